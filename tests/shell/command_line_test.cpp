#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrello {
namespace {

struct LineCase {
  const char* line;
  SaverMode mode;
  std::optional<std::uint64_t> handle;
};

class CommandLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTable, ModeAndHandle) {
  const LineCase& c = GetParam();
  const CommandLine parsed = ParseCommandLine(std::string_view(c.line));
  EXPECT_EQ(parsed.mode, c.mode) << c.line;
  EXPECT_EQ(parsed.windowHandle, c.handle) << c.line;
}

constexpr auto kConfig = SaverMode::Configuration;
constexpr auto kPreview = SaverMode::Preview;
constexpr auto kFull = SaverMode::Full;
constexpr auto kTest = SaverMode::Test;
constexpr auto kPassword = SaverMode::PasswordChange;
constexpr auto kNoWindow = SaverMode::NoWindow;
constexpr std::nullopt_t kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTable,
    ::testing::Values(
        // Only the program path: configuration, however the path is written.
        LineCase{"", kConfig, kNone}, LineCase{"saver.scr", kConfig, kNone},
        LineCase{"saver.scr ", kConfig, kNone}, LineCase{"\"C:\\My Saver.scr\"", kConfig, kNone},
        // A line that ends inside the quoted path must not be read past its end.
        LineCase{"\"C:\\unterminated /s", kConfig, kNone},
        // Dashes and slashes inside the skipped path are not switches.
        LineCase{"\"C:\\a-b/c.scr\"", kConfig, kNone},
        LineCase{"/usr/bin/my-saver", kConfig, kNone},
        // Letters in either case and either introducer; unknown letters run full screen.
        LineCase{"saver.scr /s", kFull, kNone}, LineCase{"saver.scr /S", kFull, kNone},
        LineCase{"saver.scr -s", kFull, kNone}, LineCase{"saver.scr /x", kFull, kNone},
        LineCase{"saver.scr /", kFull, kNone}, LineCase{"\"C:\\My Saver.scr\" /s", kFull, kNone},
        LineCase{"saver.scr /t", kTest, kNone}, LineCase{"saver.scr -T 12", kTest, kNone},
        LineCase{"saver.scr /r", kNoWindow, kNone}, LineCase{"saver.scr /R", kNoWindow, kNone},
        // The first switch wins.
        LineCase{"saver.scr /s /p 5", kFull, kNone}, LineCase{"saver.scr  /p 12", kPreview, 12},
        // Preview parent: blank, colon or nothing between letter and number.
        LineCase{"saver.scr /p 1234", kPreview, 1234},
        LineCase{"saver.scr /p:1234", kPreview, 1234}, LineCase{"saver.scr /P1234", kPreview, 1234},
        LineCase{"saver.scr -p abc 42", kPreview, 42}, LineCase{"saver.scr /p 12ab", kPreview, 12},
        LineCase{"saver.scr /p", kPreview, kNone}, LineCase{"\"x.scr\"/p7", kPreview, 7},
        // X11 window ids as tools print them.
        LineCase{"saver.scr /p 0x3e00004", kPreview, 0x3e00004},
        LineCase{"saver.scr /p 0X1a2B", kPreview, 0x1a2b}, LineCase{"saver.scr /p 0x", kPreview, 0},
        LineCase{"saver.scr /p 18446744073709551615", kPreview, 18446744073709551615ull},
        LineCase{"saver.scr /p 18446744073709551616", kPreview, kNone},
        LineCase{"saver.scr /c", kConfig, kNone}, LineCase{"saver.scr /c:987", kConfig, 987},
        LineCase{"saver.scr /a 55", kPassword, 55}, LineCase{"saver.scr -A", kPassword, kNone},
        // Unquoted path with a blank: the rest of the path is scanned, as on Windows.
        LineCase{"C:\\Program Files\\my-test.scr /s", kTest, kNone}));

TEST(JoinCommandLine, QuotesLikeWindows) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"/usr/bin/vistrello", "/p", "123"}, "/usr/bin/vistrello /p 123"},
      {{"/opt/My Saver/vistrello", "/s"}, "\"/opt/My Saver/vistrello\" /s"},
      {{""}, "\"\""},
      {{"p\"rog", "x"}, "prog x"},
      {{"p", ""}, "p \"\""},
      {{"p", "a b"}, "p \"a b\""},
      {{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},
      {{"p", "dir x\\"}, "p \"dir x\\\\\""},
      {{"p", "C:\\dir\\"}, "p C:\\dir\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinCommandLine(c.argv), c.line);
}

TEST(JoinCommandLine, ProgramPathNeverSuppliesTheSwitch) {
  const char* const previewFromOddPath[] = {"/tmp/a\"b -c/my saver", "-p", "0x3e00004"};
  EXPECT_EQ(ParseCommandLine(3, previewFromOddPath), (CommandLine{SaverMode::Preview, 0x3e00004}));
  const char* const onlyProgram[] = {"/home/me/x-saver dir/vistrello-player"};
  EXPECT_EQ(ParseCommandLine(1, onlyProgram), (CommandLine{SaverMode::Configuration, {}}));
  EXPECT_EQ(ParseCommandLine(0, nullptr), (CommandLine{SaverMode::Configuration, {}}));
}

}  // namespace
}  // namespace vistrello
