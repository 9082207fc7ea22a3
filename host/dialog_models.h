// What the configuration, sound and display settings dialogs show and do, apart from their
// widgets: values in, values out, the OK and Cancel rules and which controls are enabled. The
// GTK dialogs (settings_dialogs.cpp) only mirror these; tests drive them without a display.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/playlist.h"
#include "host/user_settings.h"
#include "shell/screensaver.h"

namespace vistrello {

class UserSettings;

// Marks a text for the message catalogues; the dialog translates it when it shows it.
#ifndef N_
#define N_(text) text
#endif

// The configuration dialog's picture positions, in list order (the setting keeps the
// position's index, so only the shown name is translated).
inline constexpr const char* kPicturePositionNames[] = {N_("Stretch"), N_("Fit"), N_("Fill")};

// The configuration dialog's information line: what makes scenes and where to read how.
inline constexpr const char* kInformationText =
    N_("This screen saver plays scene documents. Make your own with vistrello-tool (see \"man "
       "vistrello-tool\"): the scene guide, \"Making your own scene\" in the documentation, "
       "shows how.");

// Where the documentation's front page may be, first choice first: as installed, then in the
// source tree the program was built from (a player run from its build folder).
std::vector<std::string> DocumentationCandidates();

// A file:// URL of the first candidate that exists (its path percent-encoded); empty when
// none does.
std::string DocumentationUrl(
    const std::vector<std::string>& candidates = DocumentationCandidates());

// Starts the desktop's URL opener (xdg-open, found on PATH) on `url` through an argument
// vector, without a shell and without waiting for it; false, doing nothing, when there is
// none. `opener` names another program or a path (tests).
bool OpenInBrowser(const std::string& url, const std::string& opener = "xdg-open");

// The configuration dialog over the application (its settings and its adapter records).
class ConfigurationDialogModel {
 public:
  explicit ConfigurationDialogModel(CD3DScreensaver& app, UserSettings& settings);

  // Opening: writes the settings as loaded (so that they exist afterwards) and reads the
  // picture position to select.
  void Open();
  std::uint32_t picturePosition() const { return picturePosition_; }
  void SetPicturePosition(std::uint32_t index) { picturePosition_ = index; }
  // vistrello-idle's "Start after N minutes" (0 never).
  std::uint32_t startAfterMinutes() const { return startAfterMinutes_; }
  void SetStartAfterMinutes(std::uint32_t minutes) { startAfterMinutes_ = minutes; }
  // OK: the position, the idle start and the display settings are saved.
  void Ok();
  // Cancel: the display settings are read again, undoing changes of the display dialog.
  void Cancel();

 private:
  CD3DScreensaver& app_;
  UserSettings& settings_;
  std::uint32_t picturePosition_ = 2;
  std::uint32_t startAfterMinutes_ = 0;
};

// The sound dialog: a vertical scale whose top (position 0) is full volume, and "Mute".
class SoundDialogModel {
 public:
  explicit SoundDialogModel(UserSettings& settings);
  int scalePosition() const { return scalePosition_; }  // 0..100, 100 minus the volume
  bool mute() const { return mute_; }
  void SetScalePosition(int position);
  void SetMute(bool mute) { mute_ = mute; }
  // Writes the volume (100 minus the position), the balance 0 and the mute flag.
  void Ok();

 private:
  UserSettings& settings_;
  int scalePosition_ = 0;
  bool mute_ = false;
};

// One page (tab) of the display settings dialog, as it is filled for one monitor.
struct DisplayPage {
  std::string adapterDescription;
  int verdictId = 2212;  // 2210..2212
  bool disableHardwareEnabled = false;
  bool disableHardwareChecked = false;
  bool usageEnabled = false;   // the group and the two radio buttons
  bool nothingChecked = true;  // "Display &nothing on this monitor" (else "...&screen saver...")
  bool modeControlsEnabled = false;
  std::vector<std::string> modes;  // "Automatic" first, when the monitor has an adapter
  std::vector<int> modeData;       // -1, then the index of the mode in the first device
  int selectedMode = -1;
};

// The display settings dialog over the application's adapter records: changes go straight
// into them (the configuration dialog's OK saves them, its Cancel reads them again); this
// dialog's Cancel puts back what they were when it opened.
class DisplaySettingsModel {
 public:
  explicit DisplaySettingsModel(CD3DScreensaver& app);

  // One tab per monitor with two adapters or more (unless one screen only is set).
  bool tabbed() const;
  int monitorCount() const { return static_cast<int>(app_.monitors().size()); }
  std::string TabCaption(int monitor) const;  // "Monitor %d", 1-based
  DisplayPage Page(int monitor) const;
  // Which help text (2200..2209) the "&Help" button shows for the monitor, and its caption.
  int HelpId(int monitor) const;
  std::string HelpCaption(int monitor) const;

  void SetDisableHardware(int monitor, bool disabled);
  void SetNothing(int monitor, bool nothing);
  // Entry 0 is "Automatic" (0, 0, 0); others set the mode of their item data.
  void SelectMode(int monitor, int entry);
  bool reverseOrder() const { return app_.showImagesReverse(); }
  void SetReverseOrder(bool reverse) { app_.showImagesReverse() = reverse; }

  void Ok() {}
  void Cancel();

 private:
  AdapterRecord* AdapterOf(int monitor) const;

  CD3DScreensaver& app_;
  std::vector<AdapterRecord> savedAdapters_;
  bool savedReverse_ = false;
};

// The programs the scene page runs: the player (the live preview, `-window-id`) and the tool
// whose `thumbnail` command draws the thumbnails missing for the user's own scenes.
struct ScenePrograms {
  std::string player;
  std::string tool;
};
// The running player for the player (/proc/self/exe: the dialog is the player's /c); the
// tool beside it, else as installed, else in the build tree, else found on PATH.
ScenePrograms DefaultScenePrograms();

// The configuration dialog's scene page: the library's scenes (thumbnail, title, ticked
// when they play), what plays (every scene, the ticked ones, or the selected one), in order
// or shuffled, the cycle time and the monitors. The playlist settings are written on OK;
// adding and removing files acts on the user's scene folder at once (Cancel does not bring
// a removed file back: the user was asked first).
class ScenePageModel {
 public:
  struct Scene {
    std::filesystem::path file;
    std::string title;
    bool own = false;  // in the user's own folder: it may be removed
    bool included = false;
    std::filesystem::path thumbnail;  // the picture beside it, else the cached one
  };

  ScenePageModel(UserSettings& settings, GetEnvFunction getenv = {},
                 ScenePrograms programs = DefaultScenePrograms());

  const std::vector<Scene>& scenes() const { return scenes_; }
  PlaylistKind kind() const { return playlist_.kind; }
  bool shuffle() const { return playlist_.shuffle; }
  std::uint32_t cycleMinutes() const { return playlist_.cycleMinutes; }
  bool differentPerMonitor() const { return playlist_.differentPerMonitor; }
  // The selected scene (the one a "one scene" playlist plays and the preview shows), or none.
  std::optional<std::size_t> selected() const { return selected_; }

  // "Every scene" ticks them all.
  void SetKind(PlaylistKind kind);
  void SetShuffle(bool shuffle) { playlist_.shuffle = shuffle; }
  // Above kMaxCycleMinutes counts as kMaxCycleMinutes; 0 never changes.
  void SetCycleMinutes(std::uint32_t minutes);
  void SetDifferentPerMonitor(bool different) { playlist_.differentPerMonitor = different; }
  void Select(std::optional<std::size_t> index);
  // Ticks or unticks a scene (the ticks are the chosen set; with "every scene" all are
  // ticked). A changed tick makes the playlist the ticked scenes.
  void SetIncluded(std::size_t index, bool included);

  // The user's own folder, where "add" copies files.
  std::filesystem::path OwnFolder() const;
  // Copies `file` (a scene file by its name: .vistrello, .dds, .json, .scr) into the user's
  // folder, under a free name (NAME-2.EXT when NAME.EXT is taken), and lists, ticks and
  // selects it. A copy, not a link: the library keeps working when the original is moved or
  // its medium unplugged, and removing it never touches the user's original. Returns the
  // problem when it cannot.
  std::optional<std::string> Add(const std::filesystem::path& file);
  // Deletes one of the user's own scenes (with its title, thumbnail and cached thumbnail);
  // an installed one is never removed. Returns the problem when it cannot.
  std::optional<std::string> Remove(std::size_t index);

  // Where the thumbnailer puts a scene's picture when there is none beside it:
  // $XDG_CACHE_HOME/vistrello/thumbnails/ (else ~/.cache/...), named after the file's path,
  // size and time, so a changed file gets a new one.
  std::filesystem::path CachedThumbnail(const std::filesystem::path& file) const;
  // The scenes whose thumbnail is still to be drawn.
  std::vector<std::size_t> MissingThumbnails() const;
  // The thumbnailer's command line for a scene, drawing into `out`.
  std::vector<std::string> ThumbnailCommand(std::size_t index,
                                            const std::filesystem::path& out) const;
  // The live preview's command line: the player in the X11 window `window`.
  std::vector<std::string> PreviewCommand(std::size_t index, std::uint64_t window) const;

  // OK: writes the playlist settings (the ticked scenes as the chosen ones; the selected
  // scene as the one scene).
  void Ok();

 private:
  void Load();
  const char* Env(const char* name) const;

  UserSettings& settings_;
  GetEnvFunction getenv_;
  ScenePrograms programs_;
  PlaylistSettings playlist_;
  std::vector<Scene> scenes_;
  std::optional<std::size_t> selected_;
};

// What the wallpaper page does beyond the settings: the start at login (the user service and
// the autostart entry) and the wallpaper running now. Tests give their own.
class WallpaperControl {
 public:
  virtual ~WallpaperControl() = default;
  // Whether something starts the wallpaper at login now.
  virtual bool StartsAtLogin() = 0;
  // Turns the start at login on or off; the problems, one line each.
  virtual std::vector<std::string> SetStartAtLogin(bool on) = 0;
  // Whether a wallpaper runs on this display.
  virtual bool Running() = 0;
  virtual bool Start() = 0;
  // Ends the running wallpaper; whether none runs afterwards.
  virtual bool Stop() = 0;
};

// The real one: the files of the user's configuration folder and the lock of this display
// (shell/wallpaper_autostart.h); `player` starts the wallpaper.
std::unique_ptr<WallpaperControl> SystemWallpaperControl(const std::filesystem::path& player);

// Which scenes the wallpaper plays, as the page offers them.
enum class WallpaperSceneChoice {
  SameAsSaver,  // the screen saver's playlist
  One,          // one scene (or the built-in one)
  Chosen,       // the ticked scenes
};

// The configuration dialog's wallpaper page: on or off at login, its scenes, its frame rate
// and battery behaviour, its sound and whether its clock catches up after a pause. OK writes
// the settings and, when it is on, enables the start at login and starts (or, when something
// changed, restarts) the wallpaper now; when it is turned off, the start at login is disabled
// and the running wallpaper ends. A wallpaper that was off and stays off is left alone.
class WallpaperPageModel {
 public:
  struct Scene {
    std::filesystem::path file;
    std::string title;
    bool chosen = false;
  };
  struct Outcome {
    std::vector<std::string> problems;
    bool started = false;  // a wallpaper was started (or restarted)
    bool ended = false;    // the running one was ended
  };

  WallpaperPageModel(UserSettings& settings, WallpaperControl& control, GetEnvFunction getenv = {});

  bool on() const { return settings_.atLogin; }
  void SetOn(bool on) { settings_.atLogin = on; }
  WallpaperSceneChoice sceneChoice() const { return choice_; }
  void SetSceneChoice(WallpaperSceneChoice choice) { choice_ = choice; }
  // The library's scenes and, after them, stored scenes the library does not hold.
  const std::vector<Scene>& scenes() const { return scenes_; }
  // The one scene; none is the built-in scene.
  std::optional<std::size_t> oneScene() const { return oneScene_; }
  void SetOneScene(std::optional<std::size_t> index);
  void SetChosen(std::size_t index, bool chosen);
  // With the ticked scenes: change the scene every N minutes (0 never; at most kMaxCycleMinutes).
  std::uint32_t cycleMinutes() const { return playlist_.cycleMinutes; }
  void SetCycleMinutes(std::uint32_t minutes) {
    playlist_.cycleMinutes = std::min(minutes, kMaxCycleMinutes);
  }
  std::uint32_t maxFps() const { return settings_.maxFps; }
  void SetMaxFps(std::uint32_t fps) { settings_.maxFps = std::min(fps, kMaxFrameRateSetting); }
  WallpaperBattery onBattery() const { return settings_.onBattery; }
  void SetOnBattery(WallpaperBattery battery) { settings_.onBattery = battery; }
  std::uint32_t onBatteryFps() const { return settings_.onBatteryFps; }
  void SetOnBatteryFps(std::uint32_t fps) {
    settings_.onBatteryFps = std::min(fps, kMaxFrameRateSetting);
  }
  bool sound() const { return settings_.sound; }
  void SetSound(bool sound) { settings_.sound = sound; }
  bool catchUp() const { return settings_.catchUp; }
  void SetCatchUp(bool catchUp) { settings_.catchUp = catchUp; }

  // Which controls take input.
  bool oneSceneEnabled() const { return choice_ == WallpaperSceneChoice::One; }
  bool ticksEnabled() const { return choice_ == WallpaperSceneChoice::Chosen; }
  bool onBatteryFpsEnabled() const { return settings_.onBattery == WallpaperBattery::Lower; }

  Outcome Ok();

 private:
  PlaylistSettings OwnPlaylist() const;

  UserSettings& store_;
  WallpaperControl& control_;
  WallpaperSettings settings_;
  WallpaperSettings loaded_;
  PlaylistSettings playlist_;
  PlaylistSettings loadedPlaylist_;
  WallpaperSceneChoice choice_ = WallpaperSceneChoice::SameAsSaver;
  WallpaperSceneChoice loadedChoice_ = WallpaperSceneChoice::SameAsSaver;
  std::vector<Scene> scenes_;
  std::optional<std::size_t> oneScene_;
};

}  // namespace vistrello
