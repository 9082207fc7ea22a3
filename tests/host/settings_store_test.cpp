/*
 * Checks a registry-like settings store that keeps keys and typed values in one text file. The
 * tests write through one store and read back through a second one or from the raw file, so that
 * the file format is tested and not just the memory. Stores read the file on first use, and a
 * write creates the directories or moves an unreadable file aside first. The fixture gives each
 * test its own directory, collects the store's reports and fixes the clock, which makes the names
 * of files kept aside predictable.
 */
#include "host/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Binary mode keeps line ends and NUL bytes as they are. A file that cannot be opened reads as an
// empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The parent directory must already exist, otherwise nothing is written
// and no error is raised.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "settings-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and pattern holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Neither "config" nor "vistrello" exists yet; tests that want a file there beforehand create
    // the directories themselves.
    file_ = root_ / "config" / "vistrello" / "settings.ini";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call returns a separate store on the same file, as a second process would have. All of
  // them report into reports_, and the fixed time always gives the suffix 20231114T221320Z.
  SettingsStore Open() {
    SettingsStore::Options options;
    options.report = [this](const std::string& line) { reports_.push_back(line); };
    options.now = [] { return std::time_t{1700000000}; };  // 2023-11-14 22:13:20 UTC
    return SettingsStore::Open(file_, options);
  }

  std::vector<fs::path> DirectoryEntries() {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(file_.parent_path())) {
      names.push_back(e.path().filename());
    }
    // The order of a directory iterator is unspecified, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path file_;
  std::vector<std::string> reports_;
};

// The final backslash is accepted by CreateKey and dropped from the key's path.
constexpr std::string_view kKey = "Software\\Brightloom\\Vistrello Maker\\Screensaver\\";

TEST_F(SettingsStoreTest, AnyNameAndTextSurvivesTheFile) {
  // Each text serves both as a value name and as a value, so both places need full escaping. The
  // list covers quotes, line ends, text that looks like a key line or comment, invalid UTF-8 and a
  // NUL, whose string needs an explicit length of 8 so as not to end at "nul".
  const std::vector<std::string> texts = {"\"SoundVolume\"",
                                          "",
                                          "a=b",
                                          "line\nbreak\r\n",
                                          "back\\slash",
                                          "[HKEY_CURRENT_USER\\x]",
                                          "; not a comment",
                                          std::string("nul\0byte", 8),
                                          "tab\there",
                                          "caf\xc3\xa9 \xe2\x82\xac",
                                          "bad utf8 \xff\xc3(\xed\xa0\x80",
                                          "\x7f\x01",
                                          "\\x41 \\n",
                                          "\"",
                                          " padded "};
  {
    // The first store is gone before the second one opens, so everything checked below has passed
    // through the file.
    SettingsStore store = Open();
    auto key = store.CreateKey(kKey);
    ASSERT_TRUE(key);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_TRUE(store.SetString(*key, texts[i], texts[i])) << i;
      // The "d" prefix keeps the number from replacing the string of the same name, since a name
      // holds one value of one type. Entry 3 stores 0x03030303.
      ASSERT_TRUE(store.SetDword(*key, "d" + texts[i], static_cast<std::uint32_t>(i) * 0x1010101u));
    }
    ASSERT_TRUE(store.SetBinary(*key, "bytes", {0x00, 0xff, 0x10}));
    ASSERT_TRUE(store.SetBinary(*key, "empty", {}));
  }
  SettingsStore reopened = Open();
  auto key = reopened.CreateKey(kKey);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(reopened.QueryString(*key, texts[i]), texts[i]) << i;
    EXPECT_EQ(reopened.QueryDword(*key, "d" + texts[i]), i * 0x1010101u) << i;
  }
  EXPECT_EQ(reopened.QueryBinary(*key, "bytes"), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  // An empty binary value must come back as present and empty, which differs from the nullopt of a
  // missing value.
  EXPECT_EQ(reopened.QueryBinary(*key, "empty"), std::vector<std::uint8_t>{});
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SettingsStoreTest, NamesIgnoreCaseButNotQuotesAndTypesMustMatch) {
  SettingsStore store = Open();
  auto key = store.CreateKey(kKey);
  // The quotation marks belong to the value's name, so the same word without them is another name
  // and finds nothing.
  ASSERT_TRUE(store.SetDword(*key, "\"SoundVolume\"", 40));
  auto sameKey = store.CreateKey("SOFTWARE\\brightloom\\VISTRELLO maker\\screensaver");
  ASSERT_TRUE(sameKey);
  EXPECT_EQ(store.QueryDword(*sameKey, "\"soundvolume\""), 40u);
  EXPECT_EQ(store.QueryDword(*key, "SoundVolume"), std::nullopt);
  // A value asked for under another type reads as missing; nothing is converted.
  EXPECT_EQ(store.QueryString(*key, "\"SoundVolume\""), std::nullopt);
  EXPECT_EQ(store.QueryBinary(*key, "\"SoundVolume\""), std::nullopt);
  // Rewriting under another spelling keeps the first spelling and replaces the value.
  ASSERT_TRUE(store.SetString(*sameKey, "\"SOUNDVOLUME\"", "loud"));
  EXPECT_EQ(store.QueryDword(*key, "\"SoundVolume\""), std::nullopt);
  EXPECT_EQ(store.QueryString(*key, "\"SoundVolume\""), "loud");
  // In the file the name stands between quotes of its own, and the quotes that belong to it are
  // escaped with backslashes.
  EXPECT_NE(ReadFile(file_).find("\"\\\"SoundVolume\\\"\"=\"loud\""), std::string::npos);
}

TEST_F(SettingsStoreTest, KeyPaths) {
  SettingsStore store = Open();
  // Refused are empty paths, a leading backslash, empty parts between or after backslashes, and
  // control characters such as a line break or tab.
  for (const char* bad : {"", "\\", "\\Software", "a\\\\b", "a\\b\\\\", "a\nb", "a\\\tb"}) {
    EXPECT_FALSE(store.CreateKey(bad)) << bad;
  }
  // The limit lies between these two lines: a part of 255 characters is accepted, one of 256 is
  // not.
  EXPECT_FALSE(store.CreateKey(std::string(256, 'k')));
  ASSERT_TRUE(store.CreateKey(std::string(255, 'k')));
  auto parent = store.CreateKey("A\\B\\");
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->path(), "A\\B");
  // A path below a parent follows the same rules: it may not be empty or start with a backslash.
  EXPECT_FALSE(store.CreateKey(*parent, ""));
  EXPECT_FALSE(store.CreateKey(*parent, "\\C"));
  auto child = store.CreateKey(*parent, "Screen 1");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->path(), "A\\B\\Screen 1");
  // Parent and child may hold values of the same name without touching each other.
  ASSERT_TRUE(store.SetDword(*child, "Width", 640));
  ASSERT_TRUE(store.SetDword(*parent, "Width", 800));
  EXPECT_EQ(store.QueryDword(*child, "Width"), 640u);
  EXPECT_EQ(store.QueryDword(*parent, "Width"), 800u);
}

TEST_F(SettingsStoreTest, OpeningKeysWritesNothingTheFirstValueWritesSecurely) {
  {
    SettingsStore store = Open();
    auto key = store.CreateKey(kKey);
    auto screen = store.CreateKey(*key, "Screen 2");
    // Opening keys and asking for values must not even create the directory; the first SetDword
    // does that.
    EXPECT_EQ(store.QueryDword(*screen, "Width"), std::nullopt);
    EXPECT_FALSE(fs::exists(file_.parent_path()));
    ASSERT_TRUE(store.SetDword(*key, "AllScreensSame", 0));
  }
  struct stat st {};
  // Both directories that the store had to create are open to their owner alone (0700), and the
  // file is readable and writable by its owner alone (0600). The mask 0777 removes the file type
  // bits from st_mode.
  ASSERT_EQ(stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(file_.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The opened subkey exists from that write on, like a created registry key.
  const std::string text = ReadFile(file_);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Brightloom\\Vistrello Maker\\Screensaver]\n"
                      "\"AllScreensSame\"=dword:00000000\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Brightloom\\Vistrello Maker\\Screensaver"
                      "\\Screen 2]\n"),
            std::string::npos)
      << text;
  // A leftover temporary file would show up as a second entry here.
  EXPECT_EQ(DirectoryEntries(), std::vector<fs::path>{"settings.ini"});  // no temporary left
}

TEST_F(SettingsStoreTest, ReadsHandWrittenFiles) {
  fs::create_directories(file_.parent_path());
  // The parser must accept mixed line ends, blanks around tokens, upper-case type names and short
  // numbers, so "DWORD:A" is 10. The key name in "Sub]]" keeps its first bracket, because the last
  // one closes the line. The same key in another case adds to the first section, and the last line
  // needs no line break.
  WriteFile(file_,
            "; comment\r\n"
            "# another\n"
            "  [HKEY_CURRENT_USER\\Software\\X]  \r\n"
            "\t\"a\" = DWORD:A \n"
            "\"b\"=hex: 01 , ff,7f\n"
            "\n"
            "[hkey_current_user\\Software\\X\\Sub]]\n"
            "\"\"=\"default \\x41\"\n"
            "[HKEY_CURRENT_USER\\SOFTWARE\\x]\n"
            "\"c\"=\"merged\"");
  SettingsStore store = Open();
  auto key = store.CreateKey("Software\\X");
  auto sub = store.CreateKey("Software\\X\\Sub]");
  EXPECT_EQ(store.QueryDword(*key, "a"), 10u);
  EXPECT_EQ(store.QueryBinary(*key, "b"), (std::vector<std::uint8_t>{1, 255, 127}));
  EXPECT_EQ(store.QueryString(*key, "c"), "merged");
  // An empty value name is allowed, and \x41 in the text is read as "A".
  EXPECT_EQ(store.QueryString(*sub, ""), "default A");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SettingsStoreTest, CorruptFilesAreReportedOnceReadAsEmptyAndKept) {
  struct Case {
    // The damaged beginning of the file; "where" is the part of the report that must name the line
    // and the reason.
    std::string text;
    std::string where;
  };
  const std::vector<Case> cases = {
      {"\"a\"=dword:1\n", "line 1: value outside any key"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=dword:123456789\n", "line 2: dword"},
      {"[HKEY_CURRENT_USER\\S]\n\n\"a\"=dword:xyz\n", "line 3: dword"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=hex:1,2\n", "line 2: hex"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=hex:01,\n", "line 2: hex"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=\"open\n", "line 2: string value: missing closing quote"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=\"x\" y\n", "line 2: text after"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\\q\"=\"x\"\n", "line 2: value name: unknown escape"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=\"\\x4\"\n", "line 2: string value: \\x"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\" dword:1\n", "line 2: expected \"=\""},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=qword:1\n", "line 2: value must be"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=dword:1\n\"A\"=dword:2\n", "line 3: value \"A\" given twice"},
      {"[HKEY_LOCAL_MACHINE\\S]\n", "line 1: key path must start"},
      {"[HKEY_CURRENT_USER\\S\\\\T]\n", "line 1: malformed key path"},
      {"[HKEY_CURRENT_USER\\S\n", "line 1: key line does not end"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=\"x\0y\"\n"s, "line 2: NUL byte"},
      {"[HKEY_CURRENT_USER\\S]\n\"a\"=\"x\x01y\"\n", "line 2: string value: control character"},
  };
  fs::create_directories(file_.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // The clock is fixed, so a file kept aside by the previous case would already hold the
    // expected name and push this one to a numbered name.
    fs::remove_all(file_.parent_path());
    fs::create_directories(file_.parent_path());
    // A correct section follows the damage. Its value must still read as missing, which shows that
    // one bad line makes the whole file count as empty and that nothing is salvaged.
    WriteFile(file_, c.text + "[HKEY_CURRENT_USER\\S]\n\"kept\"=dword:7\n");
    const std::string original = ReadFile(file_);
    reports_.clear();
    SettingsStore store = Open();
    auto key = store.CreateKey("S");
    EXPECT_EQ(store.QueryDword(*key, "kept"), std::nullopt);
    // The second query repeats the first on purpose: the damage is reported when the file is
    // loaded, and asking again must not add another report.
    EXPECT_EQ(store.QueryDword(*key, "kept"), std::nullopt);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find(file_.string()), std::string::npos) << reports_[0];
    EXPECT_NE(reports_[0].find(c.where), std::string::npos) << reports_[0];

    // The first write moves the damaged file aside unchanged, reports its new path as the second
    // report, and starts a new file holding just the new value.
    ASSERT_TRUE(store.SetDword(*key, "new", 1));
    const fs::path aside = file_.parent_path() / "settings.ini.corrupt-20231114T221320Z";
    EXPECT_EQ(ReadFile(aside), original);
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_NE(reports_[1].find(aside.string()), std::string::npos) << reports_[1];
    EXPECT_EQ(store.QueryDword(*key, "new"), 1u);
    EXPECT_EQ(store.QueryDword(*key, "kept"), std::nullopt);
  }
}

TEST_F(SettingsStoreTest, KeptCorruptFilesAreNeverReplaced) {
  fs::create_directories(file_.parent_path());
  // The fixed clock gives all three rounds the same time stamp, so the store has to find a free
  // name by adding -2 and then -3. Each round needs a new store so that the garbage is loaded
  // again.
  for (int round = 1; round <= 3; ++round) {
    WriteFile(file_, "garbage " + std::to_string(round));
    SettingsStore store = Open();
    ASSERT_TRUE(store.SetDword(*store.CreateKey("S"), "v", 1));
  }
  const fs::path dir = file_.parent_path();
  EXPECT_EQ(ReadFile(dir / "settings.ini.corrupt-20231114T221320Z"), "garbage 1");
  EXPECT_EQ(ReadFile(dir / "settings.ini.corrupt-20231114T221320Z-2"), "garbage 2");
  EXPECT_EQ(ReadFile(dir / "settings.ini.corrupt-20231114T221320Z-3"), "garbage 3");
}

TEST_F(SettingsStoreTest, SomethingElseAtTheFilePathIsKeptAside) {
  // This makes a directory at the path where the settings file belongs, with a file inside that
  // must survive.
  fs::create_directories(file_ / "inner");
  WriteFile(file_ / "inner" / "note", "mine");
  SettingsStore store = Open();
  auto key = store.CreateKey("S");
  EXPECT_EQ(store.QueryDword(*key, "v"), std::nullopt);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("is not a regular file"), std::string::npos) << reports_[0];
  ASSERT_TRUE(store.SetDword(*key, "v", 9));
  // The directory was moved aside as a whole, with its contents.
  EXPECT_EQ(
      ReadFile(file_.parent_path() / "settings.ini.corrupt-20231114T221320Z" / "inner" / "note"),
      "mine");
  EXPECT_EQ(store.QueryDword(*key, "v"), 9u);
}

TEST_F(SettingsStoreTest, UnwritableLocationFailsWithAReport) {
  fs::create_directories(file_.parent_path().parent_path());
  // A plain file in place of the directory blocks the write for any user, including root, whom
  // permission bits would not stop.
  WriteFile(file_.parent_path(), "a file where the directory should be");
  SettingsStore store = Open();
  auto key = store.CreateKey("S");
  EXPECT_FALSE(store.SetDword(*key, "v", 1));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("settings not saved"), std::string::npos) << reports_[0];
  // A value that could not be saved is not kept in memory either, so a query agrees with the
  // failed result of SetDword.
  EXPECT_EQ(store.QueryDword(*key, "v"), std::nullopt);
}

TEST_F(SettingsStoreTest, OversizedFilesAreCorruptAndOversizedWritesRefused) {
  fs::create_directories(file_.parent_path());
  // The text value alone has the maximum size, so the key line, name and quotes around it push the
  // file over the limit.
  const std::string big =
      "[HKEY_CURRENT_USER\\S]\n\"v\"=\"" + std::string(SettingsStore::kMaxFileBytes, 'x') + "\"\n";
  WriteFile(file_, big);
  {
    SettingsStore store = Open();
    EXPECT_EQ(store.QueryString(*store.CreateKey("S"), "v"), std::nullopt);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("larger than 1048576 bytes"), std::string::npos) << reports_[0];
  }
  // Without the oversized file the second half starts clean, and its single report can come from
  // nothing but the refused write.
  fs::remove(file_);
  reports_.clear();
  SettingsStore store = Open();
  auto key = store.CreateKey("S");
  ASSERT_TRUE(store.SetDword(*key, "small", 5));
  const std::string before = ReadFile(file_);
  // A write that would make the file too large returns false, adds one report and leaves the file
  // exactly as it was.
  EXPECT_FALSE(store.SetString(*key, "huge", std::string(SettingsStore::kMaxFileBytes, 'y')));
  EXPECT_EQ(ReadFile(file_), before);
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(SettingsStoreTest, TwoProcessesKeepEachOthersValues) {
  SettingsStore saver = Open();
  SettingsStore dialog = Open();
  auto a = saver.CreateKey(kKey);
  auto b = dialog.CreateKey(kKey);
  // This query makes the saver's store load while there is no file yet, so what it remembers is
  // out of date once the dialog writes.
  EXPECT_EQ(saver.QueryDword(*a, "\"MuteSound\""), std::nullopt);  // loads (no file)
  ASSERT_TRUE(dialog.SetDword(*b, "\"MuteSound\"", 1));
  // The saver must take in the file's current content before writing. If it wrote out just what it
  // remembered, the dialog's MuteSound would be lost.
  ASSERT_TRUE(saver.SetDword(*a, "\"PicPos\"", 0));
  EXPECT_EQ(saver.QueryDword(*a, "\"MuteSound\""), 1u);
  // The dialog's store loaded earlier too, so its query must notice that the file has changed
  // since.
  EXPECT_EQ(dialog.QueryDword(*b, "\"PicPos\""), 0u);
}

TEST_F(SettingsStoreTest, LinkedSettingsFileIsWrittenThrough) {
  const fs::path real = root_ / "dotfiles" / "vistrello.ini";
  fs::create_directories(real.parent_path());
  fs::create_directories(file_.parent_path());
  WriteFile(real, "[HKEY_CURRENT_USER\\S]\n\"old\"=dword:2\n");
  // Putting a new file in place under the link's own name would replace the link and leave the
  // real file with its old content, so the store must write to the link's target.
  fs::create_symlink(real, file_);
  SettingsStore store = Open();
  auto key = store.CreateKey("S");
  ASSERT_TRUE(store.SetDword(*key, "new", 3));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_NE(ReadFile(real).find("\"new\"=dword:00000003"), std::string::npos);
  EXPECT_EQ(store.QueryDword(*key, "old"), 2u);
}

// Damaged files (every truncation, every byte replaced by a troublesome one) either read as
// corrupt or read as something that the store writes back and reads again unchanged.
TEST_F(SettingsStoreTest, DamagedFilesNeverBreakTheStore) {
  // The sample holds an escaped quote, an empty name, a line break and a control character as
  // escapes, a subkey and binary data, so the damage reaches every kind of syntax the store writes
  // here.
  const std::string valid =
      "[HKEY_CURRENT_USER\\S]\n\"a\\\"b\"=dword:0000002a\n\"\"=\"x\\ny\\x01\"\n"
      "[HKEY_CURRENT_USER\\S\\T]\n\"h\"=hex:01,ff\n";
  std::vector<std::string> damaged;
  // Cuts run from the empty file to one byte short of the whole; the intact text is not among
  // them.
  for (std::size_t n = 0; n < valid.size(); ++n) damaged.push_back(valid.substr(0, n));
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // The s suffix matters: looping over a plain literal would also visit its ending NUL. Four
    // characters are tried at each position, each in a fresh copy, so one damaged text differs in
    // at most one byte.
    for (char c : "\"\\\n\xff"s) {
      std::string d = valid;
      d[i] = c;
      damaged.push_back(d);
    }
  }
  fs::create_directories(file_.parent_path());
  for (const std::string& text : damaged) {
    WriteFile(file_, text);
    reports_.clear();
    std::string written;
    {
      SettingsStore store = Open();
      // Creating "S" also adds that key to the output when the damaged text lacks it. The second
      // store does the same, so both outputs can be compared.
      store.CreateKey("S");
      written = store.Serialize();
    }
    if (!reports_.empty()) continue;  // read as corrupt: fine
    // The file is replaced by the store's own output, which must load without a report and
    // serialize to the same bytes.
    WriteFile(file_, written);
    SettingsStore again = Open();
    again.CreateKey("S");
    EXPECT_EQ(again.Serialize(), written) << text;
    EXPECT_TRUE(reports_.empty()) << text;
  }
}

TEST(SettingsStoreDefaultPath, FromEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // An absolute XDG_CONFIG_HOME wins. If it is missing, empty or relative, ".config" below HOME is
  // used, and without an absolute HOME the path is empty.
  const Case cases[] = {
      {"/x/conf", "/home/u", "/x/conf/vistrello/settings.ini"},
      {"relative/conf", "/home/u", "/home/u/.config/vistrello/settings.ini"},
      {"", "/home/u", "/home/u/.config/vistrello/settings.ini"},
      {nullptr, "/home/u", "/home/u/.config/vistrello/settings.ini"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const Case& c : cases) {
    // The variables come from this function, so the test neither depends on the real environment
    // nor changes it.
    auto env = [&](const char* name) -> const char* {
      return std::string_view(name) == "XDG_CONFIG_HOME" ? c.xdg
             : std::string_view(name) == "HOME"          ? c.home
                                                         : nullptr;
    };
    EXPECT_EQ(SettingsStore::DefaultPath(env), fs::path(c.expected));
  }
}

}  // namespace
}  // namespace vistrello
