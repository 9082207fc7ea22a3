// The saver's user settings under its settings key: sound and picture values, the
// reverse-order flag and the per-screen display values. Reads leave the caller's default
// when a value is missing; write failures are reported by the store and otherwise ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "document/guid.h"
#include "host/settings_store.h"

namespace vistrello {

// The settings key below HKEY_CURRENT_USER (the trailing backslash belongs to it).
inline constexpr std::string_view kSettingsKeyPath =
    "Software\\Brightloom\\Vistrello Maker\\Screensaver\\";

// Value names; the quote characters are part of the first four.
inline constexpr std::string_view kSoundVolumeValue = "\"SoundVolume\"";
inline constexpr std::string_view kSoundBalanceValue = "\"SoundBalance\"";
inline constexpr std::string_view kMuteSoundValue = "\"MuteSound\"";
inline constexpr std::string_view kPicPosValue = "\"PicPos\"";
inline constexpr std::string_view kAllScreensSameValue = "AllScreensSame";
inline constexpr std::string_view kLeaveBlackValue = "Leave Black";
inline constexpr std::string_view kDisableHardwareValue = "Disable Hardware";
inline constexpr std::string_view kWidthValue = "Width";
inline constexpr std::string_view kHeightValue = "Height";
inline constexpr std::string_view kFormatValue = "Format";
inline constexpr std::string_view kAdapterIdValue = "Adapter ID";
// vistrello-idle's timeout: the saver starts after this many minutes of idleness; 0 never.
inline constexpr std::string_view kStartAfterMinutesValue = "Start After Minutes";
inline constexpr std::uint32_t kDefaultStartAfterMinutes = 10;
inline constexpr std::uint32_t kMaxStartAfterMinutes = 720;

// Frame rate values (MaxFramesPerSecond below).
inline constexpr std::string_view kMaxFramesPerSecondValue = "MaxFramesPerSecond";
inline constexpr std::string_view kOnBatteryMaxFramesPerSecondValue = "OnBatteryMaxFramesPerSecond";
inline constexpr std::uint32_t kMaxFrameRateSetting = 1000;

// The live wallpaper. "Wallpaper" 1: it starts at login (the dialog enables its user service
// and autostart entry). "Wallpaper Scenes" 0: the screen saver's scenes; 1: its own playlist,
// the playlist values with "Wallpaper " before their names. "Wallpaper Max FPS": its frame
// limit (0 the player's own pacing). "Wallpaper On Battery": what it does while the machine
// runs on its battery (WallpaperBattery), "Wallpaper On Battery FPS" the lowered limit.
inline constexpr std::string_view kWallpaperValue = "Wallpaper";
inline constexpr std::string_view kWallpaperScenesValue = "Wallpaper Scenes";
inline constexpr std::string_view kWallpaperPlaylistPrefix = "Wallpaper ";
inline constexpr std::string_view kWallpaperMaxFpsValue = "Wallpaper Max FPS";
inline constexpr std::string_view kWallpaperOnBatteryValue = "Wallpaper On Battery";
inline constexpr std::string_view kWallpaperOnBatteryFpsValue = "Wallpaper On Battery FPS";
inline constexpr std::string_view kWallpaperSoundValue = "Wallpaper Sound";
inline constexpr std::string_view kWallpaperCatchUpValue = "Wallpaper Catch Up";
// A wallpaper is looked at now and then, not watched: 30 frames a second keeps slow scenes
// smooth and draws half the frames of a 60 Hz display's rate, sparing the CPU that the
// windows in front of it are using.
inline constexpr std::uint32_t kDefaultWallpaperMaxFps = 30;
inline constexpr std::uint32_t kDefaultWallpaperOnBatteryFps = 10;

enum class WallpaperBattery : std::uint32_t {
  Keep = 0,   // the same limit as on mains power
  Lower = 1,  // "Wallpaper On Battery FPS"
  Pause = 2,  // nothing drawn until the machine is on mains power again
};

struct WallpaperSettings {
  bool atLogin = false;
  bool ownScenes = false;
  std::uint32_t maxFps = kDefaultWallpaperMaxFps;
  WallpaperBattery onBattery = WallpaperBattery::Lower;
  std::uint32_t onBatteryFps = kDefaultWallpaperOnBatteryFps;
  bool sound = false;
  bool catchUp = false;
  friend bool operator==(const WallpaperSettings&, const WallpaperSettings&) = default;
};

inline constexpr std::uint32_t kDefaultSoundVolume = 100;
inline constexpr std::uint32_t kDefaultSoundBalance = 50;
inline constexpr std::uint32_t kDefaultMuteSound = 0;
inline constexpr std::uint32_t kDefaultPicturePosition = 2;  // "Fill"

// The display values one monitor keeps (the user fields of its adapter record).
// userWidth, userHeight and userFormat all 0 mean the automatic mode.
struct ScreenSettings {
  std::uint32_t userWidth = 0;
  std::uint32_t userHeight = 0;
  std::uint32_t userFormat = 0;
  bool leaveBlack = false;
  bool disableHardware = false;
};

// "Adapter ID" holds the adapter's device identifier in the registry's binary GUID layout:
// data1, data2, data3 little-endian, then the 8 bytes of data4.
std::vector<std::uint8_t> AdapterIdBytes(const Guid& id);
Guid AdapterIdFromBytes(const std::vector<std::uint8_t>& bytes);

class UserSettings {
 public:
  // `file` is the settings file; an empty path keeps nothing (every write fails quietly).
  explicit UserSettings(std::filesystem::path file, SettingsStore::Options options = {});

  // Reads a DWORD value of the settings key into `value`, which keeps its content when the
  // value is missing or not a DWORD.
  void ReadSetting(std::string_view name, std::uint32_t& value);
  void WriteSetting(std::string_view name, std::uint32_t value);

  // "\"PicPos\"", read once per object (the process keeps one) and cached: 0 "Stretch", 1 "Fit",
  // 2 "Fill". A stored value outside 0..2 reads as 2.
  std::uint32_t GetPicturePosition();
  // Caches and writes the position (an index outside 0..2 is stored and cached as 2).
  void SetPicturePosition(std::uint32_t index);

  // Read again at every call: playback picks up the dialog's changes when it starts a sound.
  std::uint32_t SoundVolume();   // 0..100, default 100
  std::uint32_t SoundBalance();  // default 50; stored only
  std::uint32_t MuteSound();     // 1 mutes, default 0
  void SetSoundVolume(std::uint32_t volume);
  void SetSoundBalance(std::uint32_t balance);
  void SetMuteSound(std::uint32_t mute);

  // "Start After Minutes", default 10; a stored value above 720 reads as 720.
  std::uint32_t StartAfterMinutes();
  void SetStartAfterMinutes(std::uint32_t minutes);

  // "AllScreensSame": the reverse-order flag, default 0.
  std::uint32_t AllScreensSame();
  void SetAllScreensSame(std::uint32_t flag);

  // Frame rate: "MaxFramesPerSecond", "maximum frames per second" (0, the default, is the
  // player's own pacing), and "OnBatteryMaxFramesPerSecond", the limit while the machine runs
  // on its battery (0, the default, is none). Values above kMaxFrameRateSetting read as it.
  std::uint32_t MaxFramesPerSecond();
  std::uint32_t OnBatteryMaxFramesPerSecond();
  void SetMaxFramesPerSecond(std::uint32_t fps);
  void SetOnBatteryMaxFramesPerSecond(std::uint32_t fps);

  // The live wallpaper: "Wallpaper Sound" (0, the default: silent; 1: the scene's sound
  // plays) and "Wallpaper Catch Up" (0, the default: after a pause the scene goes on where it
  // was; 1: its clock catches up with the time paused).
  std::uint32_t WallpaperSound();
  std::uint32_t WallpaperCatchUp();
  // The live wallpaper's values together (kWallpaper... above); missing or out-of-range values
  // read as their defaults.
  WallpaperSettings ReadWallpaperSettings();
  void WriteWallpaperSettings(const WallpaperSettings& wallpaper);

  // Subkey "Screen <screenNumber>" (monitor index plus 1). "Leave Black" always applies;
  // "Disable Hardware", "Width", "Height" and "Format" apply only when the stored "Adapter ID"
  // equals `adapterId` or is all zero or missing (or not 16 bytes long). Missing values leave
  // the fields as they are.
  void ReadScreenSettings(int screenNumber, const Guid& adapterId, ScreenSettings& settings);
  // Writes all six values of the screen, "Adapter ID" last.
  void WriteScreenSettings(int screenNumber, const Guid& adapterId, const ScreenSettings& settings);

  SettingsStore& store() { return store_; }

 private:
  std::optional<SettingsStore::Key> SettingsKey();
  std::optional<SettingsStore::Key> ScreenKey(int screenNumber);
  std::uint32_t ReadOr(std::string_view name, std::uint32_t fallback);

  SettingsStore store_;
  std::optional<std::uint32_t> picturePosition_;
};

// The process's settings, at SettingsStore::DefaultPath().
UserSettings& ProcessUserSettings();

}  // namespace vistrello
