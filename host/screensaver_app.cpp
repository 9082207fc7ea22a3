#include "host/screensaver_app.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "host/dialog_models.h"
#include "host/settings_dialogs.h"
#include "host/user_settings.h"
#include "sound/music_player.h"
#include "sound/sound_system.h"

namespace vistrello {

CMoireScreensaver::CMoireScreensaver(SceneHostSources sources) : host_(std::move(sources)) {
  title_ = std::string(FrameworkString(1000));
  registryPath_ = std::string(kSettingsKeyPath);
}

UserSettings* CMoireScreensaver::Settings() {
  return dialogSettings_ != nullptr ? dialogSettings_ : CD3DScreensaver::Settings();
}

void CMoireScreensaver::ShowConfiguration() {
  std::vector<std::string> problems;
  SettingsStore::Options options;
  options.report = [&problems](const std::string& line) {
    std::fprintf(stderr, "vistrello: %s\n", line.c_str());
    problems.push_back(line);
  };
  UserSettings settings(SettingsStore::DefaultPath(), options);
  // Set before the displays are enumerated, so that Settings() already returns this store there.
  // It points at a local and has to be cleared before that local goes out of scope.
  dialogSettings_ = &settings;
  EnumerateDisplaysForSettings();
  // Opening writes the settings once, which moves an unreadable file aside: both reports
  // are known before the dialog shows.
  std::string notice;
  auto dialogProblems = [&] {
    notice.clear();
    for (const std::string& line : problems) notice += (notice.empty() ? "" : "\n") + line;
    if (!notice.empty())
      notice = "The settings could not be read; the dialog shows the defaults.\n" + notice;
  };
  // A throwaway model, opened so that the problems are collected first: the dialog takes its
  // notice as an argument and opens its own model only afterwards.
  ConfigurationDialogModel probe(*this, settings);
  probe.Open();
  dialogProblems();
  RunConfigurationDialog(*this, settings, parentWindow_, notice);
  dialogSettings_ = nullptr;
}

CMoireScreensaver::~CMoireScreensaver() { sound::ShutdownSoundOutput(); }

HRESULT CMoireScreensaver::Start(const CommandLine& commandLine) {
  if (commandLine.mode == SaverMode::Full || commandLine.mode == SaverMode::Test)
    sound::CreateMusicPlayer();
  return CD3DScreensaver::Start(commandLine);
}

void CMoireScreensaver::SelectRenderUnit(int index) {
  // Tested before the cast, which would turn -1 into a huge unsigned index.
  if (index < 0) return;
  host_.SelectRenderUnit(static_cast<std::size_t>(index), currentDevice_);
}

HRESULT CMoireScreensaver::OnDeviceRestored() {
  try {
    host_.OnDeviceRestored();
  } catch (const std::exception& error) {
    RecordError(kErrMediaNotFound, documentName_ + ": " + error.what());
  }
  return kSOk;
}

HRESULT CMoireScreensaver::OnFrame() {
  sound::PumpSoundOutput();
  host_.PollMusicEvents();
  return kSOk;
}

HRESULT CMoireScreensaver::OnRender() {
  // A document that cannot be loaded ends in the framework's error display
  // instead of taking the process down; the loader's message says what and
  // where (the offset), the name which document.
  try {
    host_.OnRender(appTime_);
  } catch (const std::exception& error) {
    RecordError(kErrMediaNotFound, documentName_ + ": " + error.what());
  }
  return kSOk;
}

HRESULT CMoireScreensaver::OnDeviceInvalidated() {
  host_.OnDeviceInvalidated();
  return kSOk;
}

HRESULT CMoireScreensaver::OnDeviceDestroyed() {
  host_.OnDeviceDestroyed();
  return kSOk;
}

void CMoireScreensaver::OnMediaEvent(long code) { host_.OnMediaEvent(code); }

// Nothing is seen: nothing is heard either, and the sounds and the music go on from where
// they were when frames are drawn again.
void CMoireScreensaver::OnFramesHeld(bool held) { sound::PauseSound(held); }

}  // namespace vistrello
