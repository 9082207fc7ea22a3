// The screen saver's command line: the switch that selects the run mode and the window
// handle that /p, /a and /c may carry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistrello {

enum class SaverMode {
  Configuration,   // no switch, or /c [handle]
  Preview,         // /p handle: draw inside the given parent window
  Full,            // /s and every letter not listed here
  Test,            // /t: a captioned 600 by 400 window
  PasswordChange,  // /a handle
  NoWindow,        // /r: end at once
};

struct CommandLine {
  SaverMode mode = SaverMode::Configuration;
  // The parent window of /p and /a, the owner of /c. On Linux an X11 window id.
  std::optional<std::uint64_t> windowHandle;

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Parses the whole command line, program path first, as one string. The program path is
// skipped: up to the closing quote when it starts with a quote, else up to the first blank,
// and the character after it. The first "/" or "-" after that introduces the switch letter
// (either case). For /a, /c and /p everything up to the first decimal digit is skipped and
// the number there is the window handle, in decimal or, as "0x..." , in hexadecimal (a form
// X11 tools print window ids in); a number too large for 64 bits gives no handle.
CommandLine ParseCommandLine(std::string_view commandLine);

// Joins arguments into one command line the way Windows quotes them, so that
// ParseCommandLine(JoinCommandLine(argv)) sees what a Windows program would. The program
// path is quoted when it holds a blank or is empty (a quote character in it is dropped:
// the path is only skipped); every other argument follows the usual rules (quotes when it
// is empty or holds blanks or quotes; backslashes doubled before a quote).
std::string JoinCommandLine(std::span<const char* const> argv);
std::string JoinCommandLine(std::span<const std::string> argv);

// ParseCommandLine(JoinCommandLine(argv)).
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace vistrello
