// The player's command line as Linux desktops use it, read before the screen-saver switches:
// --help and --version, and the forms screen-saver daemons start their programs with
// (XScreenSaver's "-root" with $XSCREENSAVER_WINDOW, and "-window-id ID"). Everything else is
// left to ParseCommandLine, where a single letter after "/" or "-" picks the run mode.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "shell/command_line.h"

namespace vistrello {

struct DesktopRequest {
  enum class Kind {
    Saver,    // run the saver; `commandLine` when a desktop form chose the mode
    Help,     // print HelpText() and end with 0
    Version,  // print VersionText() and end with 0
    Invalid,  // print `error` and end with 2
  };
  Kind kind = Kind::Saver;
  std::optional<CommandLine> commandLine;
  std::string error;
  // --wallpaper: the scene as the desktop's background, in the preview's way (drawn inside a
  // window, not ended by input); the window is the wallpaper's own, made by the player.
  bool wallpaper = false;
};

using GetEnv = std::function<const char*(const char*)>;

// Reads argv (program path first). "--help" or "--version" anywhere wins. "-window-id ID" (or
// "--window-id", or "=ID") draws inside window ID as the preview does; "-root" draws inside
// $XSCREENSAVER_WINDOW when it names a window, else full screen. "/p" without a number, and
// no argument at all (how xsecurelock starts its saver), take $XSCREENSAVER_WINDOW as well. Window
// ids are decimal or "0x" hexadecimal. "--wallpaper" asks for a preview without its window
// and sets `wallpaper`. `getenv` is injectable for tests (std::getenv when empty).
DesktopRequest ReadDesktopOptions(std::span<const char* const> argv, const GetEnv& getenv = {});

// The usage text, naming the program as `program`.
std::string HelpText(const std::string& program);
// "vistrello <version>".
std::string VersionText();

// Prints what a Help, Version or Invalid request asks for (the help and version on standard
// output, an error with a hint on standard error); the process's exit code.
int AnswerDesktopRequest(const DesktopRequest& request, const std::string& program);

// The saver modes need a display: false with the reason in *why when neither DISPLAY nor
// WAYLAND_DISPLAY is set (an explicit SDL_VIDEODRIVER counts as a display: it is how the
// headless drivers are chosen).
bool DisplayAvailable(std::string* why, const GetEnv& getenv = {});

}  // namespace vistrello
