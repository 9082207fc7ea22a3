/*
 * Backs the pages of the settings dialogs with plain values that widgets can mirror. Most models
 * copy the stored settings when they are built or opened, let the setters change the copy, and
 * write it back in Ok. DisplaySettingsModel differs: it edits the application's adapter records in
 * place and keeps a saved copy for Cancel. ScenePageModel's Add and Remove change files at once
 * and then call Load, which rebuilds the scene list, so an index held from before may no longer
 * fit. The models hold references to the settings, application and control, which must outlive
 * them.
 */
#include "host/dialog_models.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/user_settings.h"
#include "shell/i18n.h"
#include "shell/wallpaper_autostart.h"

namespace vistrello {

std::vector<std::string> DocumentationCandidates() {
  return {VISTRELLO_INSTALLED_DOC_DIR "/README.md", VISTRELLO_SOURCE_TREE "/README.md"};
}

std::string DocumentationUrl(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (path.empty() || path.front() != '/' || access(path.c_str(), R_OK) != 0) continue;
    std::string url = "file://";
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The bytes are taken as unsigned: a UTF-8 byte above 127 could otherwise be negative and
    // index outside kHex. A space (0x20) becomes "%20", and the bytes C3 A9 become "%C3%A9".
    for (const unsigned char c : path) {
      // The test for c != 0 is needed because strchr also finds the string's terminating zero.
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || (c != 0 && std::strchr("/-._~", c) != nullptr);
      if (plain) {
        url += static_cast<char>(c);
      } else {
        url += '%';
        url += kHex[c >> 4];
        url += kHex[c & 15];
      }
    }
    return url;
  }
  return {};
}

namespace {

// The program's path on PATH (or as given when it holds a slash); empty when there is none.
std::string FindProgram(const std::string& name) {
  // A name with a slash is used as a path and never looked up, as a shell does.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // For the last entry colon is npos, so substr takes all that remains and the next line empties
    // rest, which ends the loop.
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty PATH entry traditionally means the current folder; here it is passed over, so the
    // opener is not looked for there.
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

// The program is looked up before the fork because a failure after it cannot be reported back.
// True therefore means that the first child was started, not that a browser opened.
bool OpenInBrowser(const std::string& url, const std::string& opener) {
  const std::string program = FindProgram(opener);
  if (program.empty()) return false;
  // Started twice removed: the child starts the opener and ends at once, so the dialog
  // neither waits for the browser (an opener can stay as long as the browser does) nor
  // leaves a zombie behind.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (fork() == 0) {
      // A session of its own detaches the opener from the dialog's terminal and process group, so
      // signals sent to that group do not reach it.
      setsid();
      char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
      execv(program.c_str(), argv);
      // Reached only when execv fails. _exit is used in both children because exit would run the
      // parent's exit handlers and flush its copied output buffers a second time.
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  // The first child ends right after its own fork, so this wait is short. A signal can interrupt
  // it; trying again makes sure the child is reaped.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// ---------------------------------------------------------------------------

ConfigurationDialogModel::ConfigurationDialogModel(CD3DScreensaver& app, UserSettings& settings)
    : app_(app), settings_(settings) {}

// Has to run before Ok: without it Ok would store the members' initial values, position 2 and 0
// minutes, over the user's settings.
void ConfigurationDialogModel::Open() {
  app_.WriteScreenSettings();
  picturePosition_ = settings_.GetPicturePosition();
  startAfterMinutes_ = settings_.StartAfterMinutes();
}

void ConfigurationDialogModel::Ok() {
  settings_.SetPicturePosition(picturePosition_);
  settings_.SetStartAfterMinutes(startAfterMinutes_);
  // The display dialog has already changed the application's records in place, so this one call
  // saves its changes too.
  app_.WriteScreenSettings();
}

// The picture position and the minutes live only in this model until Ok, so they need no undoing.
void ConfigurationDialogModel::Cancel() { app_.ReadScreenSettings(); }

// ---------------------------------------------------------------------------

SoundDialogModel::SoundDialogModel(UserSettings& settings) : settings_(settings) {
  // The volume is limited while still unsigned, so a huge stored value cannot turn negative in the
  // cast. A volume of 70 gives position 30; 250 counts as 100 and gives position 0.
  SetScalePosition(100 - static_cast<int>(std::min<std::uint32_t>(settings_.SoundVolume(), 100)));
  settings_.SoundBalance();  // read with the others, though no control shows it
  mute_ = settings_.MuteSound() != 0;
}

// Keeping the position within 0..100 means that 100 minus it is never negative, which Ok relies on
// when it casts to unsigned.
void SoundDialogModel::SetScalePosition(int position) {
  scalePosition_ = std::clamp(position, 0, 100);
}

void SoundDialogModel::Ok() {
  settings_.SetSoundVolume(static_cast<std::uint32_t>(100 - scalePosition_));
  settings_.SetSoundBalance(0);
  settings_.SetMuteSound(mute_ ? 1 : 0);
}

// ---------------------------------------------------------------------------

DisplaySettingsModel::DisplaySettingsModel(CD3DScreensaver& app)
    : app_(app),
      savedAdapters_(app.adaptersForSettings()),
      savedReverse_(app.showImagesReverse()) {}

bool DisplaySettingsModel::tabbed() const {
  return app_.adaptersForSettings().size() >= 2 && !app_.oneScreenOnly();
}

std::string DisplaySettingsModel::TabCaption(int monitor) const {
  char text[64];
  // The format comes from the translation, which must keep exactly one %d. snprintf cuts a caption
  // longer than the buffer instead of overrunning it.
  std::snprintf(text, sizeof text, _("Monitor %d"), monitor + 1);
  return text;
}

// Goes from the monitor to its adapterIndex and from there to the record, and gives null when
// either index is out of range. The pointer leads into the application's own vector: writing
// through it changes the live settings, and it must not be kept across anything that replaces or
// resizes that vector, such as Cancel.
AdapterRecord* DisplaySettingsModel::AdapterOf(int monitor) const {
  const auto& monitors = app_.monitors();
  if (monitor < 0 || monitor >= static_cast<int>(monitors.size())) return nullptr;
  const int index = monitors[monitor].adapterIndex;
  auto& adapters = app_.adaptersForSettings();
  if (index < 0 || index >= static_cast<int>(adapters.size())) return nullptr;
  return &adapters[index];
}

// Works everything out anew from the records, so after a setter has changed one, another call
// gives the matching page.
DisplayPage DisplaySettingsModel::Page(int monitor) const {
  DisplayPage page;
  const AdapterRecord* a = AdapterOf(monitor);
  if (a == nullptr) {
    // A monitor without an adapter record still shows its own description; the other fields keep
    // the defaults of DisplayPage, with all controls disabled and no modes.
    if (monitor >= 0 && monitor < monitorCount())
      page.adapterDescription = app_.monitors()[monitor].adapterDescription;
    return page;
  }
  page.adapterDescription = a->description;
  // Hardware counts only when it exists, is usable and is not switched off. With usable hardware
  // switched off and usable software present, the verdict is 2211.
  const bool halRuns = a->halTypeExists && !a->disableHardware && a->halUsable;
  page.verdictId = halRuns ? 2210 : (a->swTypeExists && a->swUsable) ? 2211 : 2212;
  // Leaves disableHardware out on purpose of the enabled state: otherwise ticking the box would
  // grey it out and it could not be unticked.
  page.disableHardwareEnabled = a->halTypeExists && a->halUsable;
  page.disableHardwareChecked = page.disableHardwareEnabled && a->disableHardware;
  page.usageEnabled = halRuns || a->swUsable;
  // With nothing able to draw, the page shows "nothing" as checked without changing leaveBlack, so
  // the stored choice is kept.
  page.nothingChecked = page.usageEnabled ? a->leaveBlack : true;
  page.modeControlsEnabled = !page.nothingChecked;
  page.modes.push_back(_("Automatic"));
  // modes and modeData grow together, one entry each. "Automatic" takes entry 0, so mode i of the
  // device stands at entry i + 1, the offset SelectMode takes off again.
  page.modeData.push_back(-1);
  page.selectedMode = 0;
  if (!a->devices.empty()) {
    const DeviceRecord& device = a->devices.front();
    for (std::size_t i = 0; i < device.modes.size(); ++i) {
      const DisplayMode& m = device.modes[i].mode;
      const bool deep = m.format == gfx::Format::X8R8G8B8 || m.format == gfx::Format::A8R8G8B8;
      char text[128];
      std::snprintf(text, sizeof text, _("%d by %d, %d bit color"), static_cast<int>(m.width),
                    static_cast<int>(m.height), deep ? 32 : 16);
      page.modes.push_back(text);
      page.modeData.push_back(static_cast<int>(i));
      // The entry just added is selected when width, height and format all match the stored ones.
      // If nothing matches, as after "Automatic" stored zeros, entry 0 stays selected; among equal
      // modes the last one wins.
      if (m.width == a->userWidth && m.height == a->userHeight &&
          static_cast<std::uint32_t>(m.format) == a->userFormat)
        page.selectedMode = static_cast<int>(page.modes.size()) - 1;
    }
  }
  return page;
}

// The ids run in threes: 2201 to 2203 for hardware that is present but unusable, 2204 to 2206 for
// none, 2207 to 2209 for hardware switched off. Within each three the order is software usable,
// present but unusable, absent. Usable hardware alone gives 2200. The switch is tested before
// usability, so disabled hardware gives 2207 to 2209 whether or not it would work.
int DisplaySettingsModel::HelpId(int monitor) const {
  const AdapterRecord* a = AdapterOf(monitor);
  if (a == nullptr) return 2206;
  if (a->halTypeExists) {
    if (a->disableHardware) return !a->swTypeExists ? 2209 : !a->swUsable ? 2208 : 2207;
    if (a->halUsable) return 2200;
    return !a->swTypeExists ? 2203 : !a->swUsable ? 2202 : 2201;
  }
  return !a->swTypeExists ? 2206 : !a->swUsable ? 2205 : 2204;
}

std::string DisplaySettingsModel::HelpCaption(int monitor) const {
  return Page(monitor).adapterDescription;
}

void DisplaySettingsModel::SetDisableHardware(int monitor, bool disabled) {
  if (AdapterRecord* a = AdapterOf(monitor)) a->disableHardware = disabled;
}

void DisplaySettingsModel::SetNothing(int monitor, bool nothing) {
  if (AdapterRecord* a = AdapterOf(monitor)) a->leaveBlack = nothing;
}

void DisplaySettingsModel::SelectMode(int monitor, int entry) {
  AdapterRecord* a = AdapterOf(monitor);
  if (a == nullptr) return;
  // Entry 0, a negative entry and one past the list all fall back to "Automatic". Otherwise entry
  // 3 takes modes[2].
  if (entry <= 0 || a->devices.empty() ||
      entry > static_cast<int>(a->devices.front().modes.size())) {
    a->userWidth = a->userHeight = a->userFormat = 0;
    return;
  }
  const DisplayMode& m = a->devices.front().modes[static_cast<std::size_t>(entry - 1)].mode;
  a->userWidth = m.width;
  a->userHeight = m.height;
  a->userFormat = static_cast<std::uint32_t>(m.format);
}

void DisplaySettingsModel::Cancel() {
  // Replaces the whole vector, so changes made on all tabs are undone together.
  app_.adaptersForSettings() = savedAdapters_;
  app_.showImagesReverse() = savedReverse_;
}

}  // namespace vistrello

// ---------------------------------------------------------------------------

namespace vistrello {

namespace {

bool Executable(const std::filesystem::path& file) {
  return !file.empty() && access(file.c_str(), X_OK) == 0;
}

const char* SystemEnv(const char* name) { return std::getenv(name); }

// FNV-1a over the bytes: a stable name for a file's cached thumbnail.
std::uint64_t Fnv1a(std::string_view bytes) {
  // The 64-bit product wraps round by design. Changing a constant or the order of the two steps
  // would give every scene another cache name, and pictures drawn earlier would no longer be
  // found.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

ScenePrograms DefaultScenePrograms() {
  ScenePrograms programs;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the bare name is left for the system to look up when the program
  // is run.
  programs.player = error ? "vistrello" : self.string();
  const std::vector<std::filesystem::path> tools = {
      error ? std::filesystem::path() : self.parent_path() / "vistrello-tool",
      VISTRELLO_INSTALLED_BIN_DIR "/vistrello-tool", VISTRELLO_BUILD_TREE "/tools/vistrello-tool"};
  programs.tool = "vistrello-tool";
  // The first tool that can be run wins. Without a path for the player the first entry is empty,
  // and Executable turns that down.
  for (const auto& tool : tools) {
    if (Executable(tool)) {
      programs.tool = tool.string();
      break;
    }
  }
  return programs;
}

// Load reads getenv_ and playlist_, so it can only run in the body, once both are set. An empty
// getenv argument is replaced by the process environment.
ScenePageModel::ScenePageModel(UserSettings& settings, GetEnvFunction getenv,
                               ScenePrograms programs)
    : settings_(settings),
      getenv_(getenv ? std::move(getenv) : GetEnvFunction(SystemEnv)),
      programs_(std::move(programs)),
      playlist_(ReadPlaylistSettings(settings)) {
  Load();
  // A stored scene that the library no longer lists leaves nothing selected, and Ok then keeps its
  // stored name.
  if (playlist_.kind == PlaylistKind::One) {
    for (std::size_t i = 0; i < scenes_.size(); ++i)
      if (scenes_[i].file.string() == playlist_.scene) selected_ = i;
  }
}

const char* ScenePageModel::Env(const char* name) const { return getenv_(name); }

// Sets the ticks from playlist_, not from the list it replaces, so ticks not yet written there are
// lost unless the caller carries them over, as Remove does. It leaves selected_ alone.
void ScenePageModel::Load() {
  const std::filesystem::path own = OwnFolder();
  scenes_.clear();
  for (const SceneEntry& entry : SceneLibrary(getenv_)) {
    Scene scene;
    scene.file = entry.file;
    scene.title = entry.title;
    // Only files directly in the user's folder count. The test for an empty folder matters because
    // a bare file name has an empty parent path, which would compare equal.
    scene.own = !own.empty() && entry.file.parent_path() == own;
    // The ticks are the chosen set (all of them for "every scene").
    scene.included = playlist_.kind == PlaylistKind::All ||
                     std::find(playlist_.chosen.begin(), playlist_.chosen.end(),
                               entry.file.string()) != playlist_.chosen.end();
    std::filesystem::path beside = entry.file;
    beside.replace_extension(".png");
    std::error_code error;
    scene.thumbnail =
        std::filesystem::is_regular_file(beside, error) ? beside : CachedThumbnail(entry.file);
    scenes_.push_back(std::move(scene));
  }
}

void ScenePageModel::SetCycleMinutes(std::uint32_t minutes) {
  playlist_.cycleMinutes = std::min(minutes, kMaxCycleMinutes);
}

void ScenePageModel::SetKind(PlaylistKind kind) {
  playlist_.kind = kind;
  // Leaving "every scene" later keeps these ticks, so the user begins with all of them and takes
  // some away.
  if (kind == PlaylistKind::All)
    for (Scene& scene : scenes_) scene.included = true;
}

void ScenePageModel::Select(std::optional<std::size_t> index) {
  // Keeps the rule that selected_ is either empty or a valid index; Ok uses it without checking.
  if (index && *index >= scenes_.size()) index.reset();
  selected_ = index;
}

void ScenePageModel::SetIncluded(std::size_t index, bool included) {
  if (index >= scenes_.size()) return;
  // Setting a tick to the value it already has must not switch "every scene" to the ticked ones,
  // for instance when a widget is merely refreshed.
  if (scenes_[index].included == included) return;
  scenes_[index].included = included;
  // A tick changed by the user asks for the ticked scenes.
  playlist_.kind = PlaylistKind::Chosen;
}

std::filesystem::path ScenePageModel::OwnFolder() const {
  const std::vector<std::filesystem::path> folders = SceneLibraryFolders(getenv_);
  // The user's folder comes first when there is a home to put it in.
  const char* dataHome = Env("XDG_DATA_HOME");
  const char* home = Env("HOME");
  // Without a home the first library folder would not be the user's, and treating it as such would
  // let Remove delete from it. A relative XDG_DATA_HOME does not count, while HOME only has to be
  // non-empty.
  const bool hasOwn = (dataHome != nullptr && std::filesystem::path(dataHome).is_absolute()) ||
                      (home != nullptr && *home != '\0');
  return hasOwn && !folders.empty() ? folders.front() : std::filesystem::path();
}

std::optional<std::string> ScenePageModel::Add(const std::filesystem::path& file) {
  if (!IsSceneFile(file)) {
    return file.string() + ": " +
           _("not a scene file (a document .vistrello or .dds, scene JSON .json, or a Windows "
             "scene saver .scr)");
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error))
    return file.string() + ": " + _("not a file that can be read");
  const std::filesystem::path folder = OwnFolder();
  if (folder.empty()) return std::string(_("there is no home folder for your own scenes"));
  std::filesystem::create_directories(folder, error);
  // The error is tested, not the result, since create_directories also returns false when the
  // folder already exists.
  if (error) return folder.string() + ": " + error.message();
  std::filesystem::path target = folder / file.filename();
  // Compares the files themselves rather than their names, so a scene picked from the user's
  // folder by another route or through a link is not copied onto itself.
  if (std::filesystem::equivalent(file, target, error)) {
    // Already one of the user's own: nothing to copy.
  } else {
    // With night.json and night-2.json taken, the copy becomes night-3.json.
    for (int n = 2; std::filesystem::exists(target, error); ++n)
      target =
          folder / (file.stem().string() + "-" + std::to_string(n) + file.extension().string());
    std::filesystem::copy_file(file, target, error);
    if (error) return target.string() + ": " + error.message();
  }
  Load();
  for (std::size_t i = 0; i < scenes_.size(); ++i) {
    if (scenes_[i].file == target) {
      // The tick is set directly, not through SetIncluded, so adding a scene does not change what
      // kind of playlist is set.
      scenes_[i].included = true;
      selected_ = i;
      return std::nullopt;
    }
  }
  // An installed scene of the same name hides nothing: the user's folder comes first.
  return target.string() + ": " + _("copied, but not found in the scene library");
}

std::optional<std::string> ScenePageModel::Remove(std::size_t index) {
  if (index >= scenes_.size() || !scenes_[index].own)
    return std::string(_("only your own scenes can be removed"));
  // Copied, not referenced: Load clears scenes_ further down. The cache name must also be worked
  // out now, while the file's size and time can still be read.
  const std::filesystem::path file = scenes_[index].file;
  const std::filesystem::path cached = CachedThumbnail(file);  // named after the file's size
  std::error_code error;
  // remove gives false without an error when the file is already gone. That counts as success, and
  // the clean-up goes on.
  if (!std::filesystem::remove(file, error) && error) return file.string() + ": " + error.message();
  std::filesystem::path extra = file;
  for (const char* extension : {".title", ".png"}) {
    extra.replace_extension(extension);
    // These files are optional, so a failure here is not reported. For night.json they are
    // night.title and night.png.
    std::filesystem::remove(extra, error);
  }
  std::filesystem::remove(cached, error);
  auto& chosen = playlist_.chosen;
  // If the path stayed in the list, Ok would take it for a chosen file outside the library and
  // write it back.
  chosen.erase(std::remove(chosen.begin(), chosen.end(), file.string()), chosen.end());
  if (playlist_.scene == file.string()) playlist_.scene.clear();
  // Keep the other scenes' ticks as they are.
  std::vector<std::pair<std::filesystem::path, bool>> ticks;
  for (const Scene& scene : scenes_) ticks.emplace_back(scene.file, scene.included);
  // Remembered by file because indexes shift: with scene 4 selected and scene 2 removed, the
  // selection moves to 3.
  const std::optional<std::filesystem::path> selectedFile =
      selected_ && *selected_ != index ? std::optional(scenes_[*selected_].file) : std::nullopt;
  Load();
  selected_.reset();
  for (std::size_t i = 0; i < scenes_.size(); ++i) {
    for (const auto& [tickFile, ticked] : ticks)
      if (tickFile == scenes_[i].file) scenes_[i].included = ticked;
    if (selectedFile && scenes_[i].file == *selectedFile) selected_ = i;
  }
  return std::nullopt;
}

std::filesystem::path ScenePageModel::CachedThumbnail(const std::filesystem::path& file) const {
  std::filesystem::path cache;
  const char* cacheHome = Env("XDG_CACHE_HOME");
  const char* home = Env("HOME");
  if (cacheHome != nullptr && std::filesystem::path(cacheHome).is_absolute()) {
    cache = cacheHome;
  } else if (home != nullptr && *home != '\0') {
    cache = std::filesystem::path(home) / ".cache";
  } else {
    return {};
  }
  std::error_code error;
  // Made absolute and normalised, so "a/../b.json" and "b.json" give the same key.
  std::string key = std::filesystem::absolute(file, error).lexically_normal().string();
  // A path cannot contain a zero byte, so it separates the parts: path "a1" with size 2 cannot be
  // confused with path "a" and size 12.
  key += '\0';
  key += std::to_string(std::filesystem::file_size(file, error));
  key += '\0';
  key += std::to_string(std::filesystem::last_write_time(file, error).time_since_epoch().count());
  char name[32];
  // The hash is padded to 16 hex digits, so each name is 20 characters long and fits the buffer.
  std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(Fnv1a(key)));
  return cache / "vistrello" / "thumbnails" / name;
}

// Looks at the disk on every call, so pictures drawn since the last one drop out. Scenes with no
// place for a cached picture have an empty path and are left out.
std::vector<std::size_t> ScenePageModel::MissingThumbnails() const {
  std::vector<std::size_t> missing;
  std::error_code error;
  for (std::size_t i = 0; i < scenes_.size(); ++i) {
    if (!scenes_[i].thumbnail.empty() && !std::filesystem::exists(scenes_[i].thumbnail, error))
      missing.push_back(i);
  }
  return missing;
}

// Each argument is its own string, so a path with spaces needs no quoting. An index outside the
// list throws std::out_of_range here, unlike in the setters, which ignore it.
std::vector<std::string> ScenePageModel::ThumbnailCommand(std::size_t index,
                                                          const std::filesystem::path& out) const {
  return {programs_.tool, "thumbnail", scenes_.at(index).file.string(),
          out.string(),   "--size",    "256"};
}

std::vector<std::string> ScenePageModel::PreviewCommand(std::size_t index,
                                                        std::uint64_t window) const {
  return {programs_.player, "--document", scenes_.at(index).file.string(), "-window-id",
          std::to_string(window)};
}

void ScenePageModel::Ok() {
  // playlist_ keeps the chosen files as they were read, since the loop below still needs them to
  // find those outside the library.
  PlaylistSettings out = playlist_;
  // The ticked scenes of the library, then the chosen files it does not list (kept); with
  // "every scene" (all ticked) the stored choice stays for later.
  if (out.kind != PlaylistKind::All) {
    out.chosen.clear();
    for (const Scene& scene : scenes_)
      if (scene.included) out.chosen.push_back(scene.file.string());
    // With A and X stored, only A and B in the library, and B alone ticked, the result is B, then
    // X.
    for (const std::string& file : playlist_.chosen) {
      const bool listed = std::any_of(scenes_.begin(), scenes_.end(),
                                      [&file](const Scene& s) { return s.file.string() == file; });
      if (!listed) out.chosen.push_back(file);
    }
  }
  if (out.kind == PlaylistKind::One && selected_) out.scene = scenes_[*selected_].file.string();
  WritePlaylistSettings(settings_, out);
}

// ---------------------------------------------------------------------------

namespace {

// Passes each request on to the autostart functions with the places and lock path worked out once
// at construction.
class SystemControl : public WallpaperControl {
 public:
  explicit SystemControl(const std::filesystem::path& player)
      : places_(DefaultWallpaperStartupPlaces()), lock_(WallpaperLockPath()) {
    // An empty path keeps the default player.
    if (!player.empty()) places_.player = player;
  }
  bool StartsAtLogin() override { return WallpaperStartsAtLogin(places_); }
  std::vector<std::string> SetStartAtLogin(bool on) override {
    return (on ? EnableWallpaperAtLogin(places_) : DisableWallpaperAtLogin(places_)).problems;
  }
  bool Running() override { return RunningWallpaper(lock_) != 0; }
  bool Start() override { return StartWallpaperNow(places_.player); }
  bool Stop() override { return EndRunningWallpaper(lock_); }

 private:
  WallpaperStartupPlaces places_;
  std::filesystem::path lock_;
};

}  // namespace

std::unique_ptr<WallpaperControl> SystemWallpaperControl(const std::filesystem::path& player) {
  return std::make_unique<SystemControl>(player);
}

WallpaperPageModel::WallpaperPageModel(UserSettings& settings, WallpaperControl& control,
                                       GetEnvFunction getenv)
    : store_(settings), control_(control) {
  settings_ = settings.ReadWallpaperSettings();
  // Started at login by hand (systemctl --user enable, an entry of the user's) counts as on.
  settings_.atLogin = settings_.atLogin || control_.StartsAtLogin();
  loaded_ = settings_;
  playlist_ = ReadPlaylistSettings(settings, kWallpaperPlaylistPrefix);
  loadedPlaylist_ = playlist_;
  if (settings_.ownScenes) {
    choice_ = playlist_.kind == PlaylistKind::One ? WallpaperSceneChoice::One
                                                  : WallpaperSceneChoice::Chosen;
  }
  loadedChoice_ = choice_;
  for (const SceneEntry& entry : SceneLibrary(getenv))
    scenes_.push_back({entry.file, entry.title, false});
  // Finds a file in the list or appends it, so a stored scene outside the library can still be
  // shown. The library has to be listed first. It returns an index because push_back may move the
  // elements.
  const auto indexOf = [this](const std::string& file) {
    for (std::size_t i = 0; i < scenes_.size(); ++i)
      if (scenes_[i].file.string() == file) return i;
    scenes_.push_back({file, SceneTitle(file), false});
    return scenes_.size() - 1;
  };
  // "Every scene" is offered as the ticks of them all.
  if (playlist_.kind == PlaylistKind::All) {
    for (Scene& scene : scenes_) scene.chosen = true;
  } else {
    for (const std::string& file : playlist_.chosen) scenes_[indexOf(file)].chosen = true;
  }
  // An empty stored name leaves oneScene_ unset, which stands for the built-in scene.
  if (!playlist_.scene.empty()) oneScene_ = indexOf(playlist_.scene);
}

void WallpaperPageModel::SetOneScene(std::optional<std::size_t> index) {
  oneScene_ = index && *index < scenes_.size() ? index : std::nullopt;
}

void WallpaperPageModel::SetChosen(std::size_t index, bool chosen) {
  if (index < scenes_.size()) scenes_[index].chosen = chosen;
}

// Starts from the playlist as loaded so that settings this page does not offer, such as shuffle,
// survive. For SameAsSaver the kind comes out as One, but Ok then neither compares nor writes the
// result.
PlaylistSettings WallpaperPageModel::OwnPlaylist() const {
  PlaylistSettings playlist = loadedPlaylist_;
  playlist.kind =
      choice_ == WallpaperSceneChoice::Chosen ? PlaylistKind::Chosen : PlaylistKind::One;
  playlist.scene = oneScene_ ? scenes_[*oneScene_].file.string() : std::string();
  playlist.chosen.clear();
  for (const Scene& scene : scenes_)
    if (scene.chosen) playlist.chosen.push_back(scene.file.string());
  playlist.cycleMinutes = playlist_.cycleMinutes;
  return playlist;
}

WallpaperPageModel::Outcome WallpaperPageModel::Ok() {
  Outcome outcome;
  WallpaperSettings written = settings_;
  written.ownScenes = choice_ != WallpaperSceneChoice::SameAsSaver;
  const PlaylistSettings own = OwnPlaylist();
  // What the running wallpaper plays or how it paces itself changed: it starts again.
  const bool changed =
      written != loaded_ || choice_ != loadedChoice_ ||
      (written.ownScenes &&
       (own.kind != loadedPlaylist_.kind || own.scene != loadedPlaylist_.scene ||
        own.chosen != loadedPlaylist_.chosen || own.cycleMinutes != loadedPlaylist_.cycleMinutes));
  // The settings and playlist are written before any start below, so that a newly started
  // wallpaper comes after them.
  store_.WriteWallpaperSettings(written);
  // The saver's scenes leave the wallpaper's own list as it was, for the next time.
  if (written.ownScenes) WritePlaylistSettings(store_, own, kWallpaperPlaylistPrefix);
  if (written.atLogin) {
    outcome.problems = control_.SetStartAtLogin(true);
    // Asked once, before stopping. A running wallpaper with nothing changed is left alone; a
    // changed one is started again only if it really ended, so that two never run side by side.
    const bool running = control_.Running();
    if (running && changed) outcome.ended = control_.Stop();
    if (!running || outcome.ended) {
      outcome.started = control_.Start();
      if (!outcome.started) outcome.problems.push_back("the wallpaper could not be started");
    }
  } else if (loaded_.atLogin) {
    outcome.problems = control_.SetStartAtLogin(false);
    if (control_.Running()) {
      outcome.ended = control_.Stop();
      if (!outcome.ended) outcome.problems.push_back("the running wallpaper did not end");
    }
  }
  // The written state becomes the new baseline, so a second Ok without edits restarts nothing.
  // With the saver's scenes the old playlist stays the baseline, because it was not written.
  loaded_ = written;
  loadedPlaylist_ = written.ownScenes ? own : loadedPlaylist_;
  loadedChoice_ = choice_;
  return outcome;
}

}  // namespace vistrello
