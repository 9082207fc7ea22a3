/*
 * Translates between typed settings and the DWORD and binary values of a SettingsStore. Values of
 * the main key go through ReadSetting and WriteSetting, with ReadOr adding a default, while
 * per-screen values go straight to the store under a subkey. The key is opened again for each
 * access, so no call has to come before another. Clamped values are limited both on reading and on
 * writing, since the file can be edited by hand.
 */
#include "host/user_settings.h"

#include <algorithm>
#include <string>

namespace vistrello {

// Shifting takes the bytes out lowest first whatever the host's byte order: a data1 of 0x11223344
// becomes 44 33 22 11. data4 is already a byte sequence and keeps its order.
std::vector<std::uint8_t> AdapterIdBytes(const Guid& id) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(16);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(id.data1 >> (8 * i)));
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(id.data2 >> (8 * i)));
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(id.data3 >> (8 * i)));
  bytes.insert(bytes.end(), id.data4.begin(), id.data4.end());
  return bytes;
}

Guid AdapterIdFromBytes(const std::vector<std::uint8_t>& bytes) {
  Guid id;
  // Any other length gives a default Guid, which ReadScreenSettings takes as no adapter recorded.
  // The check also keeps the fixed indexes below in bounds.
  if (bytes.size() != 16) return id;
  // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would run
  // into the sign bit.
  id.data1 = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
             static_cast<std::uint32_t>(bytes[2]) << 16 |
             static_cast<std::uint32_t>(bytes[3]) << 24;
  id.data2 = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
  id.data3 = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
  std::copy(bytes.begin() + 8, bytes.end(), id.data4.begin());
  return id;
}

UserSettings::UserSettings(std::filesystem::path file, SettingsStore::Options options)
    : store_(SettingsStore::Open(std::move(file), std::move(options))) {}

// Opening the key writes nothing to the file, so reads can go through here too.
std::optional<SettingsStore::Key> UserSettings::SettingsKey() {
  return store_.CreateKey(kSettingsKeyPath);
}

std::optional<SettingsStore::Key> UserSettings::ScreenKey(int screenNumber) {
  auto key = SettingsKey();
  if (!key) return std::nullopt;
  return store_.CreateKey(*key, "Screen " + std::to_string(screenNumber));
}

void UserSettings::ReadSetting(std::string_view name, std::uint32_t& value) {
  if (auto key = SettingsKey()) {
    if (auto stored = store_.QueryDword(*key, name)) value = *stored;
  }
}

void UserSettings::WriteSetting(std::string_view name, std::uint32_t value) {
  if (auto key = SettingsKey()) store_.SetDword(*key, name, value);
}

// The fallback is placed first because ReadSetting leaves its argument alone when nothing is
// found. A stored 0 counts as found and wins over the fallback.
std::uint32_t UserSettings::ReadOr(std::string_view name, std::uint32_t fallback) {
  std::uint32_t value = fallback;
  ReadSetting(name, value);
  return value;
}

std::uint32_t UserSettings::GetPicturePosition() {
  // After the first call the file is not consulted again, so a position written by another process
  // is not seen by this object.
  if (!picturePosition_) {
    std::uint32_t position = ReadOr(kPicPosValue, kDefaultPicturePosition);
    // Only the three list entries can be chosen; anything else (a hand edit) is the default.
    picturePosition_ = position <= 2 ? position : kDefaultPicturePosition;
  }
  return *picturePosition_;
}

void UserSettings::SetPicturePosition(std::uint32_t index) {
  // The cache is set before the write, so the choice holds in this process even if the file cannot
  // be written.
  picturePosition_ = index <= 2 ? index : kDefaultPicturePosition;
  WriteSetting(kPicPosValue, *picturePosition_);
}

std::uint32_t UserSettings::SoundVolume() { return ReadOr(kSoundVolumeValue, kDefaultSoundVolume); }
std::uint32_t UserSettings::SoundBalance() {
  return ReadOr(kSoundBalanceValue, kDefaultSoundBalance);
}
std::uint32_t UserSettings::MuteSound() { return ReadOr(kMuteSoundValue, kDefaultMuteSound); }
void UserSettings::SetSoundVolume(std::uint32_t volume) { WriteSetting(kSoundVolumeValue, volume); }
void UserSettings::SetSoundBalance(std::uint32_t balance) {
  WriteSetting(kSoundBalanceValue, balance);
}
void UserSettings::SetMuteSound(std::uint32_t mute) { WriteSetting(kMuteSoundValue, mute); }

std::uint32_t UserSettings::StartAfterMinutes() {
  return std::min(ReadOr(kStartAfterMinutesValue, kDefaultStartAfterMinutes),
                  kMaxStartAfterMinutes);
}
void UserSettings::SetStartAfterMinutes(std::uint32_t minutes) {
  WriteSetting(kStartAfterMinutesValue, std::min(minutes, kMaxStartAfterMinutes));
}
// Only the upper end is limited, because 0 has its own meaning: a stored 5000 reads as 1000 and 0
// stays 0.
std::uint32_t UserSettings::MaxFramesPerSecond() {
  return std::min(ReadOr(kMaxFramesPerSecondValue, 0), kMaxFrameRateSetting);
}
std::uint32_t UserSettings::OnBatteryMaxFramesPerSecond() {
  return std::min(ReadOr(kOnBatteryMaxFramesPerSecondValue, 0), kMaxFrameRateSetting);
}
void UserSettings::SetMaxFramesPerSecond(std::uint32_t fps) {
  WriteSetting(kMaxFramesPerSecondValue, std::min(fps, kMaxFrameRateSetting));
}
void UserSettings::SetOnBatteryMaxFramesPerSecond(std::uint32_t fps) {
  WriteSetting(kOnBatteryMaxFramesPerSecondValue, std::min(fps, kMaxFrameRateSetting));
}

std::uint32_t UserSettings::WallpaperSound() {
  return ReadOr(kWallpaperSoundValue, 0) != 0 ? 1 : 0;
}
std::uint32_t UserSettings::WallpaperCatchUp() {
  return ReadOr(kWallpaperCatchUpValue, 0) != 0 ? 1 : 0;
}

WallpaperSettings UserSettings::ReadWallpaperSettings() {
  WallpaperSettings wallpaper;
  wallpaper.atLogin = ReadOr(kWallpaperValue, 0) != 0;
  // Only exactly 1 selects the own playlist, unlike the flags that take any nonzero value as on; a
  // stored 2 means the screen saver's scenes.
  wallpaper.ownScenes = ReadOr(kWallpaperScenesValue, 0) == 1;
  wallpaper.maxFps =
      std::min(ReadOr(kWallpaperMaxFpsValue, kDefaultWallpaperMaxFps), kMaxFrameRateSetting);
  const std::uint32_t battery =
      ReadOr(kWallpaperOnBatteryValue, static_cast<std::uint32_t>(WallpaperBattery::Lower));
  // The range is checked before the cast, so the enum never holds an unnamed value. A stored 7
  // leaves the Lower that the struct starts with.
  if (battery <= static_cast<std::uint32_t>(WallpaperBattery::Pause))
    wallpaper.onBattery = static_cast<WallpaperBattery>(battery);
  wallpaper.onBatteryFps = std::min(
      ReadOr(kWallpaperOnBatteryFpsValue, kDefaultWallpaperOnBatteryFps), kMaxFrameRateSetting);
  wallpaper.sound = WallpaperSound() != 0;
  wallpaper.catchUp = WallpaperCatchUp() != 0;
  return wallpaper;
}

void UserSettings::WriteWallpaperSettings(const WallpaperSettings& wallpaper) {
  WriteSetting(kWallpaperValue, wallpaper.atLogin ? 1 : 0);
  WriteSetting(kWallpaperScenesValue, wallpaper.ownScenes ? 1 : 0);
  WriteSetting(kWallpaperMaxFpsValue, std::min(wallpaper.maxFps, kMaxFrameRateSetting));
  WriteSetting(kWallpaperOnBatteryValue, static_cast<std::uint32_t>(wallpaper.onBattery));
  WriteSetting(kWallpaperOnBatteryFpsValue, std::min(wallpaper.onBatteryFps, kMaxFrameRateSetting));
  WriteSetting(kWallpaperSoundValue, wallpaper.sound ? 1 : 0);
  WriteSetting(kWallpaperCatchUpValue, wallpaper.catchUp ? 1 : 0);
}

std::uint32_t UserSettings::AllScreensSame() { return ReadOr(kAllScreensSameValue, 0); }
void UserSettings::SetAllScreensSame(std::uint32_t flag) {
  WriteSetting(kAllScreensSameValue, flag);
}

void UserSettings::ReadScreenSettings(int screenNumber, const Guid& adapterId,
                                      ScreenSettings& settings) {
  auto key = ScreenKey(screenNumber);
  if (!key) return;
  Guid stored;
  // A missing value leaves `stored` all zero, which passes the adapter check below.
  if (auto bytes = store_.QueryBinary(*key, kAdapterIdValue)) stored = AdapterIdFromBytes(*bytes);
  // Read ahead of the adapter check because it does not depend on the graphics hardware. With an
  // ID stored for another adapter, this field is still updated while the other four keep the
  // caller's values.
  if (auto v = store_.QueryDword(*key, kLeaveBlackValue)) settings.leaveBlack = *v != 0;
  // Values saved for another graphics adapter do not fit this one.
  if (stored != Guid{} && stored != adapterId) return;
  if (auto v = store_.QueryDword(*key, kDisableHardwareValue)) settings.disableHardware = *v != 0;
  if (auto v = store_.QueryDword(*key, kWidthValue)) settings.userWidth = *v;
  if (auto v = store_.QueryDword(*key, kHeightValue)) settings.userHeight = *v;
  if (auto v = store_.QueryDword(*key, kFormatValue)) settings.userFormat = *v;
}

void UserSettings::WriteScreenSettings(int screenNumber, const Guid& adapterId,
                                       const ScreenSettings& settings) {
  auto key = ScreenKey(screenNumber);
  if (!key) return;
  store_.SetDword(*key, kLeaveBlackValue, settings.leaveBlack ? 1 : 0);
  store_.SetDword(*key, kDisableHardwareValue, settings.disableHardware ? 1 : 0);
  store_.SetDword(*key, kWidthValue, settings.userWidth);
  store_.SetDword(*key, kHeightValue, settings.userHeight);
  store_.SetDword(*key, kFormatValue, settings.userFormat);
  // Each call above is a separate write of the file. With the ID last, a reader using a newly
  // installed adapter keeps skipping the display values while the former adapter's ID is still
  // stored.
  store_.SetBinary(*key, kAdapterIdValue, AdapterIdBytes(adapterId));
}

// Built at the first call and then shared, so callers in the process also share the cached picture
// position.
UserSettings& ProcessUserSettings() {
  static UserSettings settings(SettingsStore::DefaultPath());
  return settings;
}

}  // namespace vistrello
