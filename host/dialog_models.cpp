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

namespace vistrello {

std::vector<std::string> DocumentationCandidates() {
  return {VISTRELLO_INSTALLED_DOC_DIR "/README.md", VISTRELLO_SOURCE_TREE "/README.md"};
}

std::string DocumentationUrl(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (path.empty() || path.front() != '/' || access(path.c_str(), R_OK) != 0) continue;
    std::string url = "file://";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : path) {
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
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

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
      setsid();
      char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
      execv(program.c_str(), argv);
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// ---------------------------------------------------------------------------

ConfigurationDialogModel::ConfigurationDialogModel(CD3DScreensaver& app, UserSettings& settings)
    : app_(app), settings_(settings) {}

void ConfigurationDialogModel::Open() {
  app_.WriteScreenSettings();
  picturePosition_ = settings_.GetPicturePosition();
  startAfterMinutes_ = settings_.StartAfterMinutes();
}

void ConfigurationDialogModel::Ok() {
  settings_.SetPicturePosition(picturePosition_);
  settings_.SetStartAfterMinutes(startAfterMinutes_);
  app_.WriteScreenSettings();
}

void ConfigurationDialogModel::Cancel() { app_.ReadScreenSettings(); }

// ---------------------------------------------------------------------------

SoundDialogModel::SoundDialogModel(UserSettings& settings) : settings_(settings) {
  SetScalePosition(100 - static_cast<int>(std::min<std::uint32_t>(settings_.SoundVolume(), 100)));
  settings_.SoundBalance();  // read with the others, though no control shows it
  mute_ = settings_.MuteSound() != 0;
}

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
  std::snprintf(text, sizeof text, _("Monitor %d"), monitor + 1);
  return text;
}

AdapterRecord* DisplaySettingsModel::AdapterOf(int monitor) const {
  const auto& monitors = app_.monitors();
  if (monitor < 0 || monitor >= static_cast<int>(monitors.size())) return nullptr;
  const int index = monitors[monitor].adapterIndex;
  auto& adapters = app_.adaptersForSettings();
  if (index < 0 || index >= static_cast<int>(adapters.size())) return nullptr;
  return &adapters[index];
}

DisplayPage DisplaySettingsModel::Page(int monitor) const {
  DisplayPage page;
  const AdapterRecord* a = AdapterOf(monitor);
  if (a == nullptr) {
    if (monitor >= 0 && monitor < monitorCount())
      page.adapterDescription = app_.monitors()[monitor].adapterDescription;
    return page;
  }
  page.adapterDescription = a->description;
  const bool halRuns = a->halTypeExists && !a->disableHardware && a->halUsable;
  page.verdictId = halRuns ? 2210 : (a->swTypeExists && a->swUsable) ? 2211 : 2212;
  page.disableHardwareEnabled = a->halTypeExists && a->halUsable;
  page.disableHardwareChecked = page.disableHardwareEnabled && a->disableHardware;
  page.usageEnabled = halRuns || a->swUsable;
  page.nothingChecked = page.usageEnabled ? a->leaveBlack : true;
  page.modeControlsEnabled = !page.nothingChecked;
  page.modes.push_back(_("Automatic"));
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
      if (m.width == a->userWidth && m.height == a->userHeight &&
          static_cast<std::uint32_t>(m.format) == a->userFormat)
        page.selectedMode = static_cast<int>(page.modes.size()) - 1;
    }
  }
  return page;
}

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
  app_.adaptersForSettings() = savedAdapters_;
  app_.showImagesReverse() = savedReverse_;
}

}  // namespace vistrello
