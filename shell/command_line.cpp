/*
 * Builds a Windows-style command line from an argument list and reads the run mode and window
 * handle back out of such a line. The argc/argv overload joins its arguments and hands the string
 * to the string_view overload, so one scanner decides the mode for both entry points. That scanner
 * moves a single position forward, from the program path to the switch letter to the digits of the
 * handle. No state is kept between calls, and a line without a switch is a normal result, not an
 * error.
 */
#include "shell/command_line.h"

#include <limits>
#include <vector>

namespace vistrello {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The handle at the first decimal digit at or after `pos`, if any.
std::optional<std::uint64_t> ReadHandle(std::string_view s, std::size_t pos) {
  while (pos < s.size() && !IsDigit(s[pos])) ++pos;
  if (pos >= s.size()) return std::nullopt;
  std::uint64_t base = 10;
  // The prefix counts only when a hexadecimal digit follows it: "0x1F" gives 31, while "0xZ" is
  // read as decimal and gives 0, ending at the x.
  if (s[pos] == '0' && pos + 2 < s.size() && (s[pos + 1] == 'x' || s[pos + 1] == 'X') &&
      HexDigit(s[pos + 2]) >= 0) {
    base = 16;
    pos += 2;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (; pos < s.size(); ++pos) {
    const int digit = base == 16 ? HexDigit(s[pos]) : (IsDigit(s[pos]) ? s[pos] - '0' : -1);
    if (digit < 0) break;
    // Tested before multiplying, so the next line cannot wrap. In decimal, 1844674407370955161 may
    // still take a 5, which gives the 64-bit maximum, but not a 6.
    if (value > (kMax - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless they precede a quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes at the end stand before the closing quote, so they are doubled as well; otherwise
  // the last one would escape that quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string QuoteProgram(std::string_view program) {
  std::string path;
  for (char c : program) {
    if (c != '"') path.push_back(c);
  }
  if (path.empty() || path.find_first_of(" \t") != std::string::npos) return '"' + path + '"';
  return path;
}

template <typename Item>
std::string Join(std::span<const Item> argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // A null entry is written as an empty argument, so those after it keep their places.
    const std::string_view arg = argv[i] ? std::string_view(argv[i]) : std::string_view();
    if (i == 0) {
      line = QuoteProgram(arg);
    } else {
      line += ' ';
      line += QuoteArgument(arg);
    }
  }
  return line;
}

}  // namespace

CommandLine ParseCommandLine(std::string_view s) {
  CommandLine result;
  std::size_t pos = 0;
  if (!s.empty() && s[0] == '"') {
    pos = 1;
    while (pos < s.size() && s[pos] != '"') ++pos;
  } else {
    while (pos < s.size() && s[pos] != ' ') ++pos;
  }
  // Past the closing quote or the blank; a line that ends inside the path has nothing more.
  if (pos < s.size()) ++pos;

  while (pos < s.size() && s[pos] != '/' && s[pos] != '-') ++pos;
  if (pos >= s.size()) return result;  // no switch: configuration
  ++pos;
  // A line that ends right after the "/" or "-" gives '\0' here, which takes the default case:
  // full screen.
  const char letter = pos < s.size() ? s[pos] : '\0';
  switch (letter) {
    case 'c':
    case 'C':
      result.mode = SaverMode::Configuration;
      result.windowHandle = ReadHandle(s, pos + 1);
      break;
    case 'p':
    case 'P':
      result.mode = SaverMode::Preview;
      result.windowHandle = ReadHandle(s, pos + 1);
      break;
    case 'a':
    case 'A':
      result.mode = SaverMode::PasswordChange;
      result.windowHandle = ReadHandle(s, pos + 1);
      break;
    case 't':
    case 'T':
      result.mode = SaverMode::Test;
      break;
    case 'r':
    case 'R':
      result.mode = SaverMode::NoWindow;
      break;
    default:
      result.mode = SaverMode::Full;
      break;
  }
  return result;
}

std::string JoinCommandLine(std::span<const char* const> argv) { return Join(argv); }

std::string JoinCommandLine(std::span<const std::string> argv) {
  // These pointers borrow the strings' own storage, which is enough because Join copies the
  // characters before this function returns.
  std::vector<const char*> pointers;
  pointers.reserve(argv.size());
  for (const std::string& arg : argv) pointers.push_back(arg.c_str());
  return Join(std::span<const char* const>(pointers));
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  if (argc <= 0 || !argv) return ParseCommandLine(std::string_view());
  return ParseCommandLine(JoinCommandLine(std::span<const char* const>(argv, argc)));
}

}  // namespace vistrello
