/*
 * Turns a command line and a few environment variables into a DesktopRequest, and prints the
 * answer for a request that does not run the saver. ReadDesktopOptions goes over argv twice, first
 * for help and version, then for the daemon and wallpaper forms, and asks ParseCommandLine only
 * when neither pass has returned. Window ids from a switch or from the environment go through the
 * same strict WindowId check. The environment is read through Lookup, so an injected getenv
 * replaces the process's own. Nothing is kept between calls.
 */
#include "shell/desktop_options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/i18n.h"

#ifndef VISTRELLO_VERSION
#define VISTRELLO_VERSION "unknown"
#endif

namespace vistrello {

namespace {

// An empty std::function would throw when called, so it selects std::getenv instead.
const char* Lookup(const GetEnv& getenv, const char* name) {
  return getenv ? getenv(name) : std::getenv(name);
}

// A variable that is set to nothing counts as not set.
bool Set(const char* value) { return value != nullptr && *value != '\0'; }

// A whole decimal or "0x" hexadecimal window id; nothing for anything else or 0.
std::optional<std::uint64_t> WindowId(std::string_view text) {
  int base = 10;
  // from_chars does not take a "0x" prefix, so it is cut off here: "0x1F" is read as "1F" in base
  // 16 and gives 31. A bare "0x" stays in base 10, where the parse stops at the x and the id is
  // refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  // The end must be the end of the text, so "12ab" is refused rather than read as 12. A minus sign
  // does not parse for an unsigned type, and a number beyond 64 bits comes back as an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
    return std::nullopt;
  return value;
}

CommandLine Preview(std::uint64_t window) { return {SaverMode::Preview, window}; }

}  // namespace

DesktopRequest ReadDesktopOptions(std::span<const char* const> argv, const GetEnv& getenv) {
  DesktopRequest request;
  // This pass runs to the end before any other form is looked at, so "-root --help" still gives
  // the help. The comparison is exact: "-help" with one dash does not match.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--help") return {DesktopRequest::Kind::Help, std::nullopt, {}};
    if (arg == "--version") return {DesktopRequest::Kind::Version, std::nullopt, {}};
  }
  const char* daemonWindow = Lookup(getenv, "XSCREENSAVER_WINDOW");
  for (std::size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    // One dash of two is dropped, so that "--root" and "-root" meet the same comparisons below.
    // The first form that matches returns, and the arguments after it are not examined.
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg == "-wallpaper") {
      // A preview with no window handle; the wallpaper flag is what tells it from a "/p" that
      // lacks its number.
      request.commandLine = CommandLine{SaverMode::Preview, std::nullopt};
      request.wallpaper = true;
      return request;
    }
    if (arg == "-root") {
      if (Set(daemonWindow)) {
        // A value that is present but malformed, or 0, is an error here. Only an unset or empty
        // variable leads to full screen.
        const std::optional<std::uint64_t> id = WindowId(daemonWindow);
        if (!id) {
          return {
              DesktopRequest::Kind::Invalid, std::nullopt,
              std::string(_("XSCREENSAVER_WINDOW is not a window id: \"")) + daemonWindow + "\""};
        }
        request.commandLine = Preview(*id);
      } else {
        request.commandLine = CommandLine{SaverMode::Full, std::nullopt};
      }
      return request;
    }
    if (arg == "-window-id" || arg.starts_with("-window-id=")) {
      std::string_view value;
      if (arg.size() > 10) {
        // "-window-id" has 10 characters, so the "=" is at index 10 and the value starts at 11.
        // For "-window-id=" the value is empty, which WindowId refuses.
        value = arg.substr(11);
      } else if (i + 1 < argv.size() && argv[i + 1] != nullptr) {
        // The next argument is taken whatever it looks like: "-window-id -root" fails with "-root"
        // as the bad value.
        value = argv[i + 1];
      }
      const std::optional<std::uint64_t> id = WindowId(value);
      if (!id) {
        return {DesktopRequest::Kind::Invalid, std::nullopt,
                _("-window-id needs a window id (decimal or 0x hexadecimal), not \"") +
                    std::string(value) + "\""};
      }
      request.commandLine = Preview(*id);
      return request;
    }
  }
  // A preview switch without its number, or no switch at all (xsecurelock runs its saver
  // so), run by a daemon that names its window.
  const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  // ParseCommandLine reports Configuration both for no switch and for "/c", so the argument count
  // has to tell them apart. An explicit "/c" thus keeps the dialog even when the daemon's variable
  // is set.
  const bool noSwitch = argv.size() <= 1;
  if (((line.mode == SaverMode::Preview && !line.windowHandle) || noSwitch) && Set(daemonWindow)) {
    // Unlike with "-root", a malformed id is passed over here: the request stays a Saver one with
    // no commandLine.
    if (const std::optional<std::uint64_t> id = WindowId(daemonWindow))
      request.commandLine = Preview(*id);
  }
  return request;
}

std::string HelpText(const std::string& program) {
  // The program's name takes the place of the first %s.
  std::string text =
      _("Usage: %s [SWITCH]\n"
        "Plays the Vistrello scene as a screen saver.\n"
        "\n"
        "Switches (a \"/\" or a \"-\" and one letter, either case):\n"
        "  (none), /c        the configuration dialog\n"
        "  /s                full screen on every monitor, until a key, a click or a mouse "
        "movement\n"
        "  /t                in a 600 by 400 window, until it is closed\n"
        "  /p WINDOW         inside the X11 window WINDOW (decimal or 0x hexadecimal), until "
        "it goes\n"
        "  /a                the password change (there is none: prints a note)\n"
        "  /r                ends at once\n"
        "  any other letter  full screen, as /s\n"
        "\n"
        "For screen-saver daemons:\n"
        "  -root             inside $XSCREENSAVER_WINDOW (XScreenSaver), else full screen\n"
        "  -window-id WINDOW inside WINDOW, as /p\n"
        "  (no switch)       inside $XSCREENSAVER_WINDOW when it is set (xsecurelock)\n"
        "\n"
        "  --wallpaper       the scene as the desktop background, behind every window\n"
        "                    (X11, Wayland), until the player is ended (SIGTERM); silent\n"
        "                    unless \"Wallpaper Sound\" is 1 in the settings\n"
        "\n"
        "  --document FILE   play FILE (a scene document, or a Windows scene saver's .scr)\n"
        "                    instead of the built-in scene, in any of the modes above;\n"
        "                    given again, or a folder, plays several in turn\n"
        "  --playlist one|all|chosen\n"
        "                    without --document: the scene of the settings, every scene\n"
        "                    of the library, or the ones chosen in the settings\n"
        "  --shuffle, --no-shuffle\n"
        "                    play the scenes in a random order, or in order\n"
        "  --cycle MINUTES   change scenes every MINUTES (0: never)\n"
        "  --monitors same|different\n"
        "                    the same scene on every monitor, or a different one on each\n"
        "  --seed N          the shuffle's seed (by default from the clock)\n"
        "  --max-fps N       at most N frames per second (0: the player's own pacing)\n"
        "  -fps, --show-fps  the frame rate and CPU load in a corner\n"
        "  --help            this text\n"
        "  --version         the version\n"
        "\n"
        "The settings are kept in $XDG_CONFIG_HOME/vistrello/settings.ini (by default\n"
        "~/.config/vistrello/settings.ini). The saver modes need an X11 display (DISPLAY).\n");
  // The name is put in by replacement and not by printf, so a percent sign in it is harmless. A
  // translation without "%s" is shown as it stands.
  if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, program);
  return text;
}

int AnswerDesktopRequest(const DesktopRequest& request, const std::string& program) {
  switch (request.kind) {
    case DesktopRequest::Kind::Help:
      std::fputs(HelpText(program).c_str(), stdout);
      return 0;
    case DesktopRequest::Kind::Version:
      // puts adds the line break that VersionText leaves out, while the help text brings its own.
      std::puts(VersionText().c_str());
      return 0;
    case DesktopRequest::Kind::Invalid:
      // A translation of this format must keep three string arguments in this order: program,
      // error, program.
      std::fprintf(stderr, _("%s: %s\nTry '%s --help'.\n"), program.c_str(), request.error.c_str(),
                   program.c_str());
      return 2;
    // Nothing is printed for a saver request, and its 0 is the same as after help. The caller has
    // to look at the kind to know whether to go on.
    case DesktopRequest::Kind::Saver:
      break;
  }
  return 0;
}

std::string VersionText() { return std::string("vistrello ") + VISTRELLO_VERSION; }

bool DisplayAvailable(std::string* why, const GetEnv& getenv) {
  if (Set(Lookup(getenv, "DISPLAY")) || Set(Lookup(getenv, "WAYLAND_DISPLAY")) ||
      Set(Lookup(getenv, "SDL_VIDEODRIVER")))
    return true;
  if (why != nullptr)
    *why = _("there is no display to draw on: neither DISPLAY nor WAYLAND_DISPLAY is set");
  return false;
}

}  // namespace vistrello
