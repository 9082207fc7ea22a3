/*
 * Runs the settings class against a real file in a temporary directory and checks both the values
 * read back and the exact text on disk. Several objects on one path play the parts of separate
 * users of the file, such as player and dialog, so a value written through one must be seen
 * through another. Raw writes go around the setters to show what reading does with values out of
 * range, of the wrong type or saved for another adapter. The fixture supplies only a path, and the
 * file first appears when a test writes a setting.
 */
#include "host/user_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vistrello {
namespace {

namespace fs = std::filesystem;

class UserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string and
    // afterwards holds the real directory name.
    std::string pattern = (fs::path(::testing::TempDir()) / "user-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The vistrello directory is not created here; the first write has to make it.
    file_ = root_ / "vistrello" / "settings.ini";
  }
  void TearDown() override { fs::remove_all(root_); }
  // Reads in binary so that line ends compare exactly. A file that does not exist gives an empty
  // string.
  std::string FileText() {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_;
  fs::path file_;
};

TEST_F(UserSettingsTest, DefaultsWhenNothingIsStored) {
  UserSettings settings(file_);
  EXPECT_EQ(settings.SoundVolume(), 100u);
  EXPECT_EQ(settings.SoundBalance(), 50u);
  EXPECT_EQ(settings.MuteSound(), 0u);
  EXPECT_EQ(settings.GetPicturePosition(), 2u);
  EXPECT_EQ(settings.AllScreensSame(), 0u);
  // An arbitrary value that must survive: a missing setting leaves the caller's variable as it
  // was.
  std::uint32_t value = 1234;
  settings.ReadSetting("missing", value);
  EXPECT_EQ(value, 1234u);
  EXPECT_FALSE(fs::exists(file_));  // reading creates no file
}

TEST_F(UserSettingsTest, StartAfterMinutesDefaultsToTenAndKeepsInRange) {
  UserSettings settings(file_);
  EXPECT_EQ(settings.StartAfterMinutes(), 10u);
  // WriteSetting stores the number unchanged, so the limit has to be applied on reading: 5000
  // reads as 720. Zero is in range and is not replaced by the default of 10.
  for (auto [stored, read] : {std::pair{0u, 0u}, {25u, 25u}, {720u, 720u}, {5000u, 720u}}) {
    settings.WriteSetting(kStartAfterMinutesValue, stored);
    EXPECT_EQ(UserSettings(file_).StartAfterMinutes(), read) << stored;
  }
  // The setter limits the value before storing it, so the file holds 720, which is 2d0 in hex, and
  // not 100000.
  settings.SetStartAfterMinutes(100000);
  EXPECT_EQ(settings.StartAfterMinutes(), 720u);
  EXPECT_NE(FileText().find("\"Start After Minutes\"=dword:000002d0"), std::string::npos)
      << FileText();
}

// Both objects exist before the writes, so the player sees the new values only if it goes back to
// the file.
TEST_F(UserSettingsTest, SoundValuesAreReadAgainAtEveryCall) {
  UserSettings player(file_);
  UserSettings dialog(file_);
  EXPECT_EQ(player.SoundVolume(), 100u);
  dialog.SetSoundVolume(35);
  dialog.SetSoundBalance(0);
  dialog.SetMuteSound(1);
  EXPECT_EQ(player.SoundVolume(), 35u);
  EXPECT_EQ(player.SoundBalance(), 0u);
  EXPECT_EQ(player.MuteSound(), 1u);
  // The quote characters belong to the names.
  const std::string text = FileText();
  // The name itself contains quotes, which the file escapes inside its own pair. 35 is 23 in hex.
  EXPECT_NE(text.find("\"\\\"SoundVolume\\\"\"=dword:00000023\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"\\\"MuteSound\\\"\"=dword:00000001\n"), std::string::npos) << text;
  // Without the quotes it is a different name with nothing stored, so the 7 stays.
  std::uint32_t unquoted = 7;
  player.ReadSetting("SoundVolume", unquoted);
  EXPECT_EQ(unquoted, 7u);
}

TEST_F(UserSettingsTest, ReadSettingKeepsTheDefaultForOtherTypes) {
  UserSettings settings(file_);
  auto key = settings.store().CreateKey(kSettingsKeyPath);
  // Stored under the right name but as a string: the text is not converted to 80, and the default
  // of 100 stands.
  settings.store().SetString(*key, "\"SoundVolume\"", "80");
  EXPECT_EQ(settings.SoundVolume(), 100u);
}

TEST_F(UserSettingsTest, PicturePositionIsReadOnceAndKeptInRange) {
  struct Case {
    std::uint32_t stored;
    std::uint32_t read;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{0xFFFFFFFF, 2}}) {
    UserSettings writer(file_);
    writer.WriteSetting(kPicPosValue, c.stored);
    UserSettings reader(file_);
    EXPECT_EQ(reader.GetPicturePosition(), c.read) << c.stored;
    // Writes a valid value that differs from the one already read (0 after 1, otherwise 1), so a
    // second read of the file would show.
    writer.WriteSetting(kPicPosValue, c.stored == 1 ? 0 : 1);
    EXPECT_EQ(reader.GetPicturePosition(), c.read) << "cached once per process";
  }
  UserSettings settings(file_);
  settings.SetPicturePosition(0);
  EXPECT_EQ(settings.GetPicturePosition(), 0u);
  EXPECT_EQ(UserSettings(file_).GetPicturePosition(), 0u);
  // The setter replaces the cached value as well as the stored one, and both get the limited 2.
  settings.SetPicturePosition(7);
  EXPECT_EQ(settings.GetPicturePosition(), 2u);
  EXPECT_EQ(UserSettings(file_).GetPicturePosition(), 2u);
}

// Only the first field varies, so two ids are equal exactly when data1 is.
Guid MakeGuid(std::uint32_t data1) {
  Guid g;
  g.data1 = data1;
  g.data2 = 0x2C8C;
  g.data3 = 0x4001;
  g.data4 = {0xB7, 0x97, 0x3B, 0x51, 0x8D, 0x39, 0x65, 0x22};
  return g;
}

// The first three fields are stored lowest byte first, so 0x27E9ED6D becomes 6D ED E9 27, and the
// last eight bytes keep their order. Input that is not 16 bytes long gives the zero id.
TEST(AdapterId, RegistryByteLayout) {
  const Guid id = MakeGuid(0x27E9ED6D);
  const std::vector<std::uint8_t> bytes = AdapterIdBytes(id);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x6D, 0xED, 0xE9, 0x27, 0x8C, 0x2C, 0x01, 0x40, 0xB7,
                                              0x97, 0x3B, 0x51, 0x8D, 0x39, 0x65, 0x22}));
  EXPECT_EQ(AdapterIdFromBytes(bytes), id);
  EXPECT_EQ(AdapterIdFromBytes({1, 2, 3}), Guid{});
}

// Leave Black is read whatever the adapter. The size, the format and Disable Hardware are skipped
// only when a usable id names another adapter; a missing, all-zero or wrongly sized id lets them
// through.
TEST_F(UserSettingsTest, ScreenValuesApplyOnlyToTheAdapterTheyWereSavedFor) {
  const Guid saved = MakeGuid(1);
  const ScreenSettings stored{1024, 768, 22, true, true};
  // Differs from stored in every field, so each field shows whether it was read or left alone.
  const ScreenSettings untouched{1, 2, 3, false, false};
  struct Case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> adapterId;  // nothing: value removed
    Guid current;
    bool applies;
  };
  const Case cases[] = {
      {"same adapter", AdapterIdBytes(saved), saved, true},
      {"another adapter", AdapterIdBytes(saved), MakeGuid(2), false},
      {"all zero", std::vector<std::uint8_t>(16, 0), MakeGuid(2), true},
      {"wrong length", std::vector<std::uint8_t>(8, 1), MakeGuid(2), true},
      {"missing", std::nullopt, MakeGuid(2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a file, so no id is left over from the case before.
    fs::remove_all(root_ / "vistrello");
    UserSettings settings(file_);
    settings.WriteScreenSettings(3, saved, stored);
    if (c.adapterId) {
      auto screen = settings.store().CreateKey(std::string(kSettingsKeyPath) + "Screen 3");
      settings.store().SetBinary(*screen, kAdapterIdValue, *c.adapterId);
    } else {
      // Rewrite the file without the adapter line.
      std::string text = FileText();
      const auto at = text.find("\"Adapter ID\"");
      // Removes the line together with its line end, hence the + 1.
      text.erase(at, text.find('\n', at) - at + 1);
      std::ofstream(file_, std::ios::binary) << text;
    }
    ScreenSettings read = untouched;
    UserSettings(file_).ReadScreenSettings(3, c.current, read);
    EXPECT_TRUE(read.leaveBlack);
    EXPECT_EQ(read.disableHardware, c.applies);
    EXPECT_EQ(read.userWidth, c.applies ? 1024u : 1u);
    EXPECT_EQ(read.userHeight, c.applies ? 768u : 2u);
    EXPECT_EQ(read.userFormat, c.applies ? 22u : 3u);
    // Other screens have nothing stored: fields keep their values.
    ScreenSettings other = untouched;
    UserSettings(file_).ReadScreenSettings(1, saved, other);
    EXPECT_EQ(other.userWidth, 1u);
    EXPECT_FALSE(other.leaveBlack);
  }
}

TEST_F(UserSettingsTest, FileShowsTheSettingsKeyAndScreenSubkeys) {
  UserSettings settings(file_);
  settings.SetAllScreensSame(0);
  settings.WriteScreenSettings(1, MakeGuid(0x27E9ED6D), ScreenSettings{});
  // Compares the whole file, so the header, the blank lines and the order of keys and values are
  // all fixed. Zeros are written out too, including the AllScreensSame value that equals its
  // default.
  EXPECT_EQ(FileText(),
            "; Vistrello settings: registry keys under HKEY_CURRENT_USER.\n"
            "; Written by Vistrello; see docs/settings.md for the format.\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Brightloom\\Vistrello Maker\\Screensaver]\n"
            "\"AllScreensSame\"=dword:00000000\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Brightloom\\Vistrello Maker\\Screensaver\\Screen 1]\n"
            "\"Leave Black\"=dword:00000000\n"
            "\"Disable Hardware\"=dword:00000000\n"
            "\"Width\"=dword:00000000\n"
            "\"Height\"=dword:00000000\n"
            "\"Format\"=dword:00000000\n"
            "\"Adapter ID\"=hex:6d,ed,e9,27,8c,2c,01,40,b7,97,3b,51,8d,39,65,22\n");
}

}  // namespace
}  // namespace vistrello

namespace vistrello {
namespace {

TEST_F(UserSettingsTest, FrameRateLimitsAreStoredUnderTheirNamesAndKeptInRange) {
  UserSettings dialog(file_);
  UserSettings player(file_);
  EXPECT_EQ(player.MaxFramesPerSecond(), 0u);  // the player's own pacing
  EXPECT_EQ(player.OnBatteryMaxFramesPerSecond(), 0u);
  dialog.SetMaxFramesPerSecond(15);
  dialog.SetOnBatteryMaxFramesPerSecond(5);
  EXPECT_EQ(player.MaxFramesPerSecond(), 15u);
  EXPECT_EQ(player.OnBatteryMaxFramesPerSecond(), 5u);
  const std::string text = FileText();
  EXPECT_NE(text.find("\"MaxFramesPerSecond\"=dword:0000000f\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"OnBatteryMaxFramesPerSecond\"=dword:00000005\n"), std::string::npos)
      << text;
  // A hand-edited file with a huge value reads as the largest limit.
  player.WriteSetting(kMaxFramesPerSecondValue, 0xFFFFFFFFu);
  // The raw write above bypasses the setter, so this limit is applied on reading.
  EXPECT_EQ(dialog.MaxFramesPerSecond(), kMaxFrameRateSetting);
}

}  // namespace
}  // namespace vistrello
