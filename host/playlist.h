// What plays: the scene library (the installed example scenes and the user's own), the
// user's playlist settings, and the playlist itself: which document a render unit shows
// in which turn, in order or shuffled, skipping documents that cannot be read.
//
// The shuffle has its own generator (seeded from the clock or --seed): it never draws from
// the scenes' shared rand() sequence, so the order of the scenes does not change their
// frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/document_file.h"

namespace vistrello {

class UserSettings;

// Which scenes a playlist holds.
enum class PlaylistKind : std::uint32_t {
  One = 0,     // one scene ("Scene"; the built-in one when empty)
  All = 1,     // every scene of the library
  Chosen = 2,  // the scenes of "Chosen Scenes"
};

// The playlist values of the settings key (docs/settings.md).
inline constexpr std::string_view kPlaylistValue = "Playlist";
inline constexpr std::string_view kSceneValue = "Scene";
inline constexpr std::string_view kChosenScenesValue = "Chosen Scenes";
inline constexpr std::string_view kShuffleValue = "Shuffle";
inline constexpr std::string_view kCycleMinutesValue = "Cycle Minutes";
inline constexpr std::string_view kDifferentScenesValue = "Different Scene Per Monitor";

// The longest cycle accepted (a day), in minutes.
inline constexpr std::uint32_t kMaxCycleMinutes = 24 * 60;

struct PlaylistSettings {
  PlaylistKind kind = PlaylistKind::One;
  std::string scene;                // kind One: its file; empty: the built-in scene
  std::vector<std::string> chosen;  // kind Chosen: their files
  bool shuffle = false;
  std::uint32_t cycleMinutes = 0;  // 0: never change
  bool differentPerMonitor = false;
};

// Reads and writes the values above; a missing or out-of-range value keeps the default.
// "Chosen Scenes" holds one file per line. `prefix` goes before every name: the live
// wallpaper's own playlist is "Wallpaper Playlist", "Wallpaper Scene" and so on.
PlaylistSettings ReadPlaylistSettings(UserSettings& settings, std::string_view prefix = {});
void WritePlaylistSettings(UserSettings& settings, const PlaylistSettings& playlist,
                           std::string_view prefix = {});
// What the live wallpaper plays: its own playlist when "Wallpaper Scenes" is 1, else the
// screen saver's.
PlaylistSettings ReadWallpaperPlaylistSettings(UserSettings& settings);

// The playlist options of the player's command line. Every option given overrides the
// setting it names.
struct PlaylistOptions {
  std::vector<std::string> documents;         // --document, in order (files or folders)
  std::optional<PlaylistKind> kind;           // --playlist one|all|chosen
  std::optional<bool> shuffle;                // --shuffle, --no-shuffle
  std::optional<std::uint32_t> cycleMinutes;  // --cycle MINUTES
  std::optional<bool> differentPerMonitor;    // --monitors same|different
  std::optional<std::uint64_t> seed;          // --seed N (the shuffle's)
};

// Takes the playlist options out of `args` (program first; "--name VALUE" or
// "--name=VALUE"). Returns the problem of a wrong or incomplete option.
std::optional<std::string> TakePlaylistOptions(std::vector<char*>& args, PlaylistOptions& options);

// A scene of the library.
struct SceneEntry {
  std::filesystem::path file;
  std::string title;
};

// Files a scene folder offers: documents (.vistrello, .dds), scene JSON (.json) and
// Windows scene savers (.scr), any case.
bool IsSceneFile(const std::filesystem::path& file);
// The scene files of a folder, sorted by name; nothing when it cannot be read.
std::vector<std::filesystem::path> SceneFilesIn(const std::filesystem::path& folder);
// A scene's title: the first line of NAME.title beside it when there is one (at most 200
// bytes of it), else its name
// without the extension, '_' and '-' as spaces, the first letter in upper case.
std::string SceneTitle(const std::filesystem::path& file);

using GetEnvFunction = std::function<const char*(const char*)>;

// The library's folders, the user's first: $XDG_DATA_HOME/vistrello/scenes (or
// ~/.local/share/...), then vistrello/scenes in every folder of $XDG_DATA_DIRS (or
// /usr/local/share:/usr/share), then the installed one, without repeats.
std::vector<std::filesystem::path> SceneLibraryFolders(const GetEnvFunction& getenv = {});
// Every scene of those folders; a name met again in a later folder is left out (the user's
// own scene hides an installed one of the same name).
std::vector<SceneEntry> SceneLibrary(const GetEnvFunction& getenv = {});

// The files a playlist plays, from the options and settings: the --document files (a
// folder stands for its scene files; with --playlist one, only the first) when given, else
// by kind: the library, the chosen files, or the one scene. Empty means the built-in scene.
std::vector<std::filesystem::path> PlaylistFiles(const PlaylistOptions& options,
                                                 const PlaylistSettings& settings,
                                                 const GetEnvFunction& getenv = {});

// The order of a playlist's entries and which of them cannot be read.
class ScenePlaylist {
 public:
  struct Config {
    bool shuffle = false;
    std::uint64_t seed = 0;
    double cycleSeconds = 0;  // 0: never change
    bool differentPerMonitor = false;
  };
  // Reads one entry's file (a worker thread calls it: it reads bytes, it builds no scene
  // objects). Throws DocumentFileError.
  using Reader = std::function<DocumentFile(const std::filesystem::path&)>;

  ScenePlaylist(std::vector<std::filesystem::path> files, Config config, Reader reader);

  const std::vector<std::filesystem::path>& files() const { return files_; }
  const Config& config() const { return config_; }
  // Whether scenes change at all: a cycle time and more than one file.
  bool Cycles() const { return config_.cycleSeconds > 0 && files_.size() > 1; }

  // The entry played at running position `position`: in order, the positions go round
  // the files; shuffled, every round of files.size() positions is its own permutation
  // (from the seed and the round's number, so the same seed gives the same order).
  std::size_t EntryAt(std::uint64_t position) const;
  // Where unit `unit` starts: 0 for every unit showing the same scene, else the unit's
  // index (each then moves one position per change, so the units stay apart).
  std::uint64_t StartPosition(std::size_t unit) const;

  // Reads the first readable entry at or after `position` (at most one round), skipping
  // the entries known to fail. A failure is remembered and reported once through
  // `report` (standard error by default) with its reason. Returns the position read and
  // its file, or nothing when no entry can be read (`Reasons()` says why).
  struct Read {
    std::uint64_t position = 0;
    DocumentFile file;
  };
  std::optional<Read> ReadFrom(std::uint64_t position);
  // Remembers that `entry` cannot be played (reported once, with `reason`).
  void RecordFailure(std::size_t entry, const std::string& reason);
  // Every failure so far, one line each ("FILE: reason").
  std::string Reasons() const;
  bool Failed(std::size_t entry) const;

  void SetReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }

 private:
  std::vector<std::filesystem::path> files_;
  Config config_;
  Reader reader_;
  std::function<void(const std::string&)> report_;
  mutable std::mutex mutex_;
  std::map<std::size_t, std::string> failures_;
};

}  // namespace vistrello
