/*
 * Checks how arguments and environment together decide what the program does: run as a saver,
 * print help or the version, or refuse. Table rows go through Read, which puts a program path
 * before the arguments and answers variable lookups from the row's own map, so no variable has to
 * be set in the process. The remaining tests cover the help and version texts and the check for a
 * display, which takes a lookup of the same shape.
 */
#include "shell/desktop_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vistrello {
namespace {

using Kind = DesktopRequest::Kind;

// An empty `line` expects a request without a command line of its own, which differs from a Full
// or Preview line that merely has no window handle.
struct OptionCase {
  std::vector<const char*> args;  // after the program path
  std::map<std::string, std::string> env;
  Kind kind;
  std::optional<CommandLine> line;
};

// A name missing from the map yields null and one set to nothing yields "", so a row can express
// both. The returned pointers refer into c.env and stay valid for the whole call.
DesktopRequest Read(const OptionCase& c) {
  std::vector<const char*> argv = {"/usr/bin/vistrello"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return ReadDesktopOptions(argv, [&](const char* name) -> const char* {
    const auto it = c.env.find(name);
    return it == c.env.end() ? nullptr : it->second.c_str();
  });
}

// Window numbers may be decimal or hexadecimal: 0x10 is expected as handle 16. For -root an unset
// or empty variable means plain full screen, but a value that is no number, such as "window", is
// Invalid.
TEST(DesktopOptions, Table) {
  const CommandLine full{SaverMode::Full, std::nullopt};
  const std::vector<OptionCase> cases = {
      {{}, {}, Kind::Saver, std::nullopt},
      {{"/s"}, {}, Kind::Saver, std::nullopt},
      {{"--help"}, {}, Kind::Help, std::nullopt},
      {{"/s", "--help"}, {}, Kind::Help, std::nullopt},
      {{"--version"}, {}, Kind::Version, std::nullopt},
      // Single letters stay the screen saver's switches: "-h" is full screen.
      {{"-h"}, {}, Kind::Saver, std::nullopt},
      {{"-root"}, {}, Kind::Saver, full},
      {{"-root"}, {{"XSCREENSAVER_WINDOW", ""}}, Kind::Saver, full},
      {{"-root"},
       {{"XSCREENSAVER_WINDOW", "0x1a00007"}},
       Kind::Saver,
       CommandLine{SaverMode::Preview, 0x1a00007}},
      {{"--root"},
       {{"XSCREENSAVER_WINDOW", "4242"}},
       Kind::Saver,
       CommandLine{SaverMode::Preview, 4242}},
      {{"-root"}, {{"XSCREENSAVER_WINDOW", "window"}}, Kind::Invalid, std::nullopt},
      {{"-window-id", "0x400001"}, {}, Kind::Saver, CommandLine{SaverMode::Preview, 0x400001}},
      {{"--window-id=77"}, {}, Kind::Saver, CommandLine{SaverMode::Preview, 77}},
      {{"-window-id"}, {}, Kind::Invalid, std::nullopt},
      {{"-window-id", "0"}, {}, Kind::Invalid, std::nullopt},
      {{"-window-id", "12x"}, {}, Kind::Invalid, std::nullopt},
      {{"-window-id", "99999999999999999999999"}, {}, Kind::Invalid, std::nullopt},
      // A preview switch without its number takes the daemon's window; with one, its own.
      {{"/p"}, {{"XSCREENSAVER_WINDOW", "0x10"}}, Kind::Saver, CommandLine{SaverMode::Preview, 16}},
      {{"/p", "5"}, {{"XSCREENSAVER_WINDOW", "0x10"}}, Kind::Saver, std::nullopt},
      {{"/s"}, {{"XSCREENSAVER_WINDOW", "0x10"}}, Kind::Saver, std::nullopt},
      // No argument: the dialog, unless a daemon (xsecurelock) names its window.
      {{}, {{"XSCREENSAVER_WINDOW", "0x10"}}, Kind::Saver, CommandLine{SaverMode::Preview, 16}},
      {{"/c"}, {{"XSCREENSAVER_WINDOW", "0x10"}}, Kind::Saver, std::nullopt},
      // The wallpaper draws as the preview does, in a window the player finds or makes, and
      // not in the daemon's.
      {{"--wallpaper"}, {}, Kind::Saver, CommandLine{SaverMode::Preview, std::nullopt}},
      {{"--wallpaper"},
       {{"XSCREENSAVER_WINDOW", "0x10"}},
       Kind::Saver,
       CommandLine{SaverMode::Preview, std::nullopt}},
  };
  for (const OptionCase& c : cases) {
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    // Rows that differ only in their environment show the same name here.
    SCOPED_TRACE(name);
    const DesktopRequest r = Read(c);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.commandLine, c.line);
    // Holds in both directions: an Invalid request must carry a message, and any other kind must
    // not.
    EXPECT_EQ(r.error.empty(), c.kind != Kind::Invalid);
    // The expectation looks at the first argument only, so a new wallpaper row has to put
    // --wallpaper first. Rows without arguments are handled apart because args[0] would not exist.
    EXPECT_EQ(r.wallpaper, std::string_view(c.args.empty() ? "" : c.args[0]) == "--wallpaper");
  }
}

TEST(DesktopOptions, HelpNamesEveryModeAndVersionTheNumber) {
  const std::string help = HelpText("vistrello");
  for (const char* word :
       {"/c", "/s", "/t", "/p", "/a", "/r", "-root", "-window-id", "--help", "--version",
        "--document FILE", "XSCREENSAVER_WINDOW", "--max-fps N", "--show-fps", "--wallpaper"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  // With start position 0, rfind can match only at the very beginning, which makes this a prefix
  // test.
  EXPECT_EQ(VersionText().rfind("vistrello ", 0), 0u);
  EXPECT_NE(VersionText(), "vistrello unknown");
}

TEST(DesktopOptions, DisplayNeedsOneOfTheVariables) {
  const auto env = [](std::map<std::string, std::string> values) {
    // The map is captured by value because the outer parameter is gone by the time the lookup
    // runs.
    return [values](const char* name) -> const char* {
      const auto it = values.find(name);
      return it == values.end() ? nullptr : it->second.c_str();
    };
  };
  std::string why;
  EXPECT_FALSE(DisplayAvailable(&why, env({})));
  EXPECT_NE(why.find("DISPLAY"), std::string::npos);
  // A variable that is set but empty counts as no display, and a null message pointer must be
  // accepted on failure too.
  EXPECT_FALSE(DisplayAvailable(nullptr, env({{"DISPLAY", ""}})));
  EXPECT_TRUE(DisplayAvailable(nullptr, env({{"DISPLAY", ":0"}})));
  EXPECT_TRUE(DisplayAvailable(nullptr, env({{"WAYLAND_DISPLAY", "wayland-0"}})));
  EXPECT_TRUE(DisplayAvailable(nullptr, env({{"SDL_VIDEODRIVER", "offscreen"}})));
}

}  // namespace
}  // namespace vistrello
