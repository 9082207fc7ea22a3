/*
 * Works out which scene files to play and in what order. Stored settings and command-line options
 * are read separately and meet in PlaylistFiles, where documents named on the command line come
 * before the settings. Its list goes to a ScenePlaylist, which maps an ever-growing position to a
 * file by arithmetic alone, so the order needs no stored state. Files that fail to read are
 * remembered under a mutex and passed over from then on.
 */
#include "host/playlist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <system_error>

#include "host/user_settings.h"

namespace vistrello {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Empty lines are dropped and a trailing carriage return is cut, so "a\r\n\nb" gives "a" and "b",
// and an empty text gives no lines. The chosen scenes and the XDG_DATA_DIRS list both go through
// here.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Takes plain decimal digits only: a sign, a space or an empty text gives nullopt. Twenty digits
// are enough for the largest 64-bit number.
std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t max) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap around. With max 100, "101" arrives here
    // with value 10 and digit 1; 99 / 10 is 9, and 10 > 9 refuses it. "100" passes, as 100 / 10 is
    // 10.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

const char* SystemGetEnv(const char* name) { return std::getenv(name); }

constexpr std::size_t kMaxTitleBytes = 200;

}  // namespace

// The prefix goes in front of every value name, which lets two independent sets of playlist
// settings lie under the same key.
PlaylistSettings ReadPlaylistSettings(UserSettings& settings, std::string_view prefix) {
  const auto name = [&](std::string_view value) {
    return std::string(prefix) + std::string(value);
  };
  PlaylistSettings playlist;
  std::uint32_t kind = static_cast<std::uint32_t>(playlist.kind);
  settings.ReadSetting(name(kPlaylistValue), kind);
  // A stored number above Chosen leaves the default kind in place instead of being cast to a value
  // the enum does not have.
  if (kind <= static_cast<std::uint32_t>(PlaylistKind::Chosen))
    playlist.kind = static_cast<PlaylistKind>(kind);
  if (auto key = settings.store().CreateKey(kSettingsKeyPath)) {
    if (auto scene = settings.store().QueryString(*key, name(kSceneValue))) playlist.scene = *scene;
    if (auto chosen = settings.store().QueryString(*key, name(kChosenScenesValue)))
      playlist.chosen = SplitLines(*chosen);
  }
  std::uint32_t shuffle = 0, cycle = 0, different = 0;
  settings.ReadSetting(name(kShuffleValue), shuffle);
  settings.ReadSetting(name(kCycleMinutesValue), cycle);
  settings.ReadSetting(name(kDifferentScenesValue), different);
  playlist.shuffle = shuffle != 0;
  // A stored time above the limit is ignored, not cut down to it; WritePlaylistSettings does cut
  // it down, so its own values pass here.
  if (cycle <= kMaxCycleMinutes) playlist.cycleMinutes = cycle;
  playlist.differentPerMonitor = different != 0;
  return playlist;
}

void WritePlaylistSettings(UserSettings& settings, const PlaylistSettings& playlist,
                           std::string_view prefix) {
  const auto name = [&](std::string_view value) {
    return std::string(prefix) + std::string(value);
  };
  settings.WriteSetting(name(kPlaylistValue), static_cast<std::uint32_t>(playlist.kind));
  if (auto key = settings.store().CreateKey(kSettingsKeyPath)) {
    settings.store().SetString(*key, name(kSceneValue), playlist.scene);
    std::string chosen;
    // One file per line, the form SplitLines takes apart again on reading.
    for (const std::string& file : playlist.chosen) chosen += (chosen.empty() ? "" : "\n") + file;
    settings.store().SetString(*key, name(kChosenScenesValue), chosen);
  }
  settings.WriteSetting(name(kShuffleValue), playlist.shuffle ? 1 : 0);
  settings.WriteSetting(name(kCycleMinutesValue),
                        std::min(playlist.cycleMinutes, kMaxCycleMinutes));
  settings.WriteSetting(name(kDifferentScenesValue), playlist.differentPerMonitor ? 1 : 0);
}

PlaylistSettings ReadWallpaperPlaylistSettings(UserSettings& settings) {
  return settings.ReadWallpaperSettings().ownScenes
             ? ReadPlaylistSettings(settings, kWallpaperPlaylistPrefix)
             : ReadPlaylistSettings(settings);
}

// Removes the options it knows from args and leaves the others in their order for the caller.
// Returns an error message, or nullopt when all went well. On an error, options before the bad one
// have already been taken out and stored. --document adds to a list; for the others the last one
// given wins.
std::optional<std::string> TakePlaylistOptions(std::vector<char*>& args, PlaylistOptions& options) {
  static const char* const kValued[] = {"--document", "--playlist", "--cycle", "--monitors",
                                        "--seed"};
  // Starts at 1 to leave the program's name alone. The index moves on only past a foreign
  // argument, because erasing brings the next one to the same place.
  for (std::size_t i = 1; i < args.size();) {
    const std::string arg = args[i];
    if (arg == "--shuffle" || arg == "--no-shuffle") {
      options.shuffle = arg == "--shuffle";
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const char* name = nullptr;
    bool joined = false;
    for (const char* candidate : kValued) {
      const std::string prefix = std::string(candidate) + "=";
      // The "=" is part of the prefix, so "--cycles" is not taken for "--cycle".
      if (arg == candidate || arg.rfind(prefix, 0) == 0) {
        name = candidate;
        joined = arg != candidate;
        break;
      }
    }
    if (name == nullptr) {
      ++i;
      continue;
    }
    const std::string option = name;
    if (!joined && i + 1 >= args.size()) {
      if (option == "--document") return "--document needs a file";
      return option + " needs a value";
    }
    // For "--cycle=5" the value starts after the seven letters of the option and the "=", and one
    // argument is erased; "--cycle 5" erases two. The copy must be made before the erase, which
    // moves the arguments.
    const std::string value = joined ? arg.substr(option.size() + 1) : std::string(args[i + 1]);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i + (joined ? 1 : 2)));
    if (option == "--document") {
      options.documents.push_back(value);
    } else if (option == "--playlist") {
      if (value == "one") {
        options.kind = PlaylistKind::One;
      } else if (value == "all") {
        options.kind = PlaylistKind::All;
      } else if (value == "chosen") {
        options.kind = PlaylistKind::Chosen;
      } else {
        return "--playlist takes one, all or chosen, not \"" + value + "\"";
      }
    } else if (option == "--cycle") {
      const auto minutes = ParseNumber(value, kMaxCycleMinutes);
      if (!minutes || *minutes > kMaxCycleMinutes) {
        return "--cycle takes minutes from 0 (never) to " + std::to_string(kMaxCycleMinutes) +
               ", not \"" + value + "\"";
      }
      options.cycleMinutes = static_cast<std::uint32_t>(*minutes);
    } else if (option == "--monitors") {
      if (value != "same" && value != "different")
        return "--monitors takes same or different, not \"" + value + "\"";
      options.differentPerMonitor = value == "different";
    } else {
      const auto seed = ParseNumber(value, UINT64_MAX);
      if (!seed) return "--seed takes a number, not \"" + value + "\"";
      options.seed = *seed;
    }
  }
  return std::nullopt;
}

// Goes by the extension alone, in either case; the content is not looked at.
bool IsSceneFile(const std::filesystem::path& file) {
  const std::string extension = Lower(file.extension().string());
  return extension == ".vistrello" || extension == ".dds" || extension == ".json" ||
         extension == ".scr";
}

std::vector<std::filesystem::path> SceneFilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return files;
  // Subfolders are not entered. An error while moving on ends the walk with the files found so
  // far, while a file whose type cannot be read is just left out, since it has an error code of
  // its own.
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code typeError;
    if (IsSceneFile(it->path()) && it->is_regular_file(typeError)) files.push_back(it->path());
  }
  // A directory lists its files in no set order; sorting keeps playlist positions, and so a seeded
  // shuffle, the same while the files stay the same.
  std::sort(files.begin(), files.end());
  return files;
}

std::string SceneTitle(const std::filesystem::path& file) {
  std::filesystem::path sidecar = file;
  sidecar.replace_extension(".title");
  // A title is a line of text: only the file's first bytes are read, whatever its size.
  std::ifstream in(sidecar, std::ios::binary);
  std::string line(kMaxTitleBytes, '\0');
  if (in) {
    in.read(line.data(), static_cast<std::streamsize>(line.size()));
    // Cuts the buffer to the bytes really read, or a short title would keep its trailing zeros.
    line.resize(static_cast<std::size_t>(in.gcount()));
    line = line.substr(0, line.find_first_of("\r\n"));
    if (!line.empty()) return line;
  }
  // Used when there is no title file or its first line is empty: "blue_night-sky.dds" becomes
  // "Blue night sky".
  std::string title = file.stem().string();
  for (char& c : title)
    if (c == '_' || c == '-') c = ' ';
  if (!title.empty())
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  return title;
}

std::vector<std::filesystem::path> SceneLibraryFolders(const GetEnvFunction& getenv) {
  const GetEnvFunction env = getenv ? getenv : GetEnvFunction(SystemGetEnv);
  std::vector<std::filesystem::path> folders;
  auto add = [&folders](const std::filesystem::path& folder) {
    // Relative folders are refused, so the library does not depend on the current directory.
    // Duplicates are dropped and the first place kept, as the order decides which file wins in
    // SceneLibrary.
    if (folder.empty() || !folder.is_absolute()) return;
    const std::filesystem::path normal = folder.lexically_normal();
    if (std::find(folders.begin(), folders.end(), normal) == folders.end())
      folders.push_back(normal);
  };
  const char* dataHome = env("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset and HOME is used instead.
  if (dataHome != nullptr && std::filesystem::path(dataHome).is_absolute()) {
    add(std::filesystem::path(dataHome) / "vistrello" / "scenes");
  } else if (const char* home = env("HOME"); home != nullptr && *home != '\0') {
    add(std::filesystem::path(home) / ".local" / "share" / "vistrello" / "scenes");
  }
  const char* dataDirs = env("XDG_DATA_DIRS");
  const std::string dirs =
      dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
  for (const std::string& dir : SplitLines([&dirs] {
         std::string lines = dirs;
         std::replace(lines.begin(), lines.end(), ':', '\n');
         return lines;
       }()))
    add(std::filesystem::path(dir) / "vistrello" / "scenes");
#ifdef VISTRELLO_INSTALLED_SCENE_DIR
  add(VISTRELLO_INSTALLED_SCENE_DIR);
#endif
  return folders;
}

std::vector<SceneEntry> SceneLibrary(const GetEnvFunction& getenv) {
  std::vector<SceneEntry> scenes;
  std::set<std::string> names;
  for (const auto& folder : SceneLibraryFolders(getenv)) {
    for (const auto& file : SceneFilesIn(folder)) {
      // The first file of a name wins, whatever its extension or case, so a scene in the user's
      // data folder hides one of the same name in the system folders.
      if (!names.insert(Lower(file.stem().string())).second) continue;
      scenes.push_back({file, SceneTitle(file)});
    }
  }
  return scenes;
}

std::vector<std::filesystem::path> PlaylistFiles(const PlaylistOptions& options,
                                                 const PlaylistSettings& settings,
                                                 const GetEnvFunction& getenv) {
  std::vector<std::filesystem::path> files;
  if (!options.documents.empty()) {
    for (const std::string& document : options.documents) {
      std::error_code error;
      if (std::filesystem::is_directory(document, error)) {
        for (auto& file : SceneFilesIn(document)) files.push_back(std::move(file));
      } else {
        // A path that does not exist also lands here, so it comes up as a failed read and is not
        // silently lost.
        files.emplace_back(document);
      }
    }
    // --playlist one: the first of those given (the settings' kind is not asked: files
    // given are played).
    if (options.kind == PlaylistKind::One && files.size() > 1) files.resize(1);
    return files;
  }
  // A kind given as an option overrides the stored one.
  switch (options.kind.value_or(settings.kind)) {
    case PlaylistKind::All:
      for (auto& scene : SceneLibrary(getenv)) files.push_back(std::move(scene.file));
      break;
    case PlaylistKind::Chosen:
      for (const std::string& file : settings.chosen) files.emplace_back(file);
      break;
    case PlaylistKind::One:
      if (!settings.scene.empty()) files.emplace_back(settings.scene);
      break;
  }
  return files;
}

ScenePlaylist::ScenePlaylist(std::vector<std::filesystem::path> files, Config config, Reader reader)
    : files_(std::move(files)), config_(config), reader_(std::move(reader)) {}

// Positions run through the list in rounds: with 3 files, position 7 is round 2, index 1. When
// shuffling, each round has its own permutation, built from seed and round alone, so the same
// position gives the same entry every time and no file comes twice within a round.
std::size_t ScenePlaylist::EntryAt(std::uint64_t position) const {
  const std::size_t count = files_.size();
  if (count == 0) return 0;
  const std::uint64_t round = position / count;
  const auto index = static_cast<std::size_t>(position % count);
  if (!config_.shuffle) return index;
  // The round's permutation, by Fisher-Yates from a generator of its own.
  std::seed_seq seed{static_cast<std::uint32_t>(config_.seed),
                     static_cast<std::uint32_t>(config_.seed >> 32),
                     static_cast<std::uint32_t>(round), static_cast<std::uint32_t>(round >> 32)};
  std::mt19937_64 generator(seed);
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  for (std::size_t i = count - 1; i > 0; --i) {
    // The plain remainder is deliberate to keep: the standard fixes this generator's numbers but
    // not those of its distributions, which may differ between libraries.
    const auto j = static_cast<std::size_t>(generator() % (i + 1));
    std::swap(order[i], order[j]);
  }
  return order[index];
}

std::uint64_t ScenePlaylist::StartPosition(std::size_t unit) const {
  // Neighbouring units start one position apart; units beyond the number of files start in the
  // next round.
  return config_.differentPerMonitor ? unit : 0;
}

// The position returned is that of the scene actually read. With 3 files unshuffled, asking for 4
// when entry 1 fails gives position 5, entry 2. An empty list gives nullopt at once.
std::optional<ScenePlaylist::Read> ScenePlaylist::ReadFrom(std::uint64_t position) {
  for (std::size_t tries = 0; tries < files_.size(); ++tries, ++position) {
    const std::size_t entry = EntryAt(position);
    if (Failed(entry)) continue;
    try {
      return Read{position, reader_(files_[entry])};
    } catch (const std::exception& error) {
      RecordFailure(entry, error.what());
    }
  }
  return std::nullopt;
}

void ScenePlaylist::RecordFailure(std::size_t entry, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    // Reading happens outside the lock, so two threads can fail on the same entry; only the first
    // reason is kept and reported.
    if (!failures_.emplace(entry, reason).second) return;
  }
  const std::string line = "skipping a scene that cannot be played: " + reason;
  // The lock is released by now, so a report function may call Reasons without waiting on its own
  // thread.
  if (report_) {
    report_(line);
  } else {
    std::fprintf(stderr, "vistrello: %s\n", line.c_str());
  }
}

bool ScenePlaylist::Failed(std::size_t entry) const {
  std::lock_guard lock(mutex_);
  return failures_.count(entry) != 0;
}

// One reason per failed entry, each on a line; empty when nothing has failed.
std::string ScenePlaylist::Reasons() const {
  std::lock_guard lock(mutex_);
  std::string reasons;
  for (const auto& [entry, reason] : failures_) reasons += (reasons.empty() ? "" : "\n") + reason;
  return reasons;
}

}  // namespace vistrello
