// vistrello-tool play [--watch] [DOC]: plays a scene document (or a .scr, or
// a scene JSON file, built first) in the player's test window (a captioned
// window; a key, a click or closing the window ends it). Without DOC the
// built-in document plays. With --watch, a change to the file or to a file it
// names builds and loads the scene again in the same window; a file that does
// not build is reported on the terminal and over the window's picture, and the
// scene before it plays on until the file is fixed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/archive.h"
#include "host/player_runtime.h"
#include "host/screensaver_app.h"
#include "platform/font/font.h"
#include "platform/gfx/device.h"
#include "resources/resource_library.h"
#include "scene/scene_document.h"
#include "shell/command_line.h"
#include "shell/desktop_options.h"
#include "shell/i18n.h"
#include "tools/command.h"
#include "tools/document_argument.h"
#include "tools/watch.h"

namespace vistrello::tool {
namespace {

// The test window's application, loading the scene again when its file
// changes.
class WatchingSaver : public CMoireScreensaver {
 public:
  WatchingSaver(SceneHostSources sources, std::string path, std::vector<std::uint8_t>& bytes)
      : CMoireScreensaver(std::move(sources)), path_(std::move(path)), bytes_(bytes) {
    if (!watcher_.ok()) {
      std::fprintf(stderr, "vistrello-tool play: cannot watch %s: %s\n", path_.c_str(),
                   watcher_.problem().c_str());
    }
    watcher_.SetFiles(FilesOfScene(path_));
  }

  HRESULT OnDeviceInvalidated() override {
    if (font_) font_->OnLostDevice();
    return CMoireScreensaver::OnDeviceInvalidated();
  }
  HRESULT OnDeviceRestored() override {
    if (font_) font_->OnResetDevice();
    return CMoireScreensaver::OnDeviceRestored();
  }

  HRESULT OnRender() override {
    if (watcher_.Settled()) Reload();
    const HRESULT hr = CMoireScreensaver::OnRender();
    if (!buildError_.empty()) DrawBuildError();
    // The frame after the reload loads the scene; the one after it draws it.
    if (reloadedAt_ && --framesToGo_ <= 0) {
      const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::file_clock::now() - *reloadedAt_);
      std::fprintf(stderr, "%s: reloaded, first frame %lld ms after the file was saved\n",
                   path_.c_str(), static_cast<long long>(taken.count()));
      reloadedAt_.reset();
    }
    return hr;
  }

 private:
  void Reload() {
    try {
      DocumentFile file = ReadDocumentArgument(path_);
      (void)LoadSceneDocumentFromBytes(file.document);
      std::error_code ignored;
      reloadedAt_ = std::filesystem::last_write_time(path_, ignored);
      UseDocumentFile(file);
      bytes_ = std::move(file.document);
      host().ReloadDocuments();
      framesToGo_ = 2;
      if (!buildError_.empty()) std::fprintf(stderr, "%s: builds again\n", path_.c_str());
      buildError_.clear();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n(the scene before the change plays on until the file is fixed)\n",
                   error.what());
      buildError_ = error.what();
    }
    watcher_.SetFiles(FilesOfScene(path_));
  }

  // The error over the top of the picture: a dark red band with the message
  // wrapped to the window's width, at most half the window high.
  void DrawBuildError() {
    if (currentDevice_ == nullptr) return;
    gfx::Device& device = *currentDevice_;
    if (!font_) {
      FontDesc desc;
      desc.height = -14;
      desc.weight = 400;
      desc.face = u"DejaVu Sans";
      font_ = Font::Create(desc);
      if (!font_) return;
    }
    const gfx::Viewport whole = device.GetViewport();
    const int margin = 8;
    const int width = static_cast<int>(whole.width);
    const int lineHeight = std::max(1, font_->LineHeight());
    std::vector<std::u16string> lines =
        WrapText(*font_, FromUtf8("Does not build: " + buildError_), width - 2 * margin);
    const std::size_t maxLines =
        static_cast<std::size_t>(std::max(1, (static_cast<int>(whole.height) / 2) / lineHeight));
    if (lines.size() > maxLines) {
      lines.resize(maxLines);
      lines.back() += u" ...";
    }
    const int bandHeight = static_cast<int>(lines.size()) * lineHeight + 2 * margin;
    if (gfx::Failed(device.BeginScene())) return;
    gfx::Viewport band = whole;
    band.height = std::min<std::uint32_t>(whole.height, static_cast<std::uint32_t>(bandHeight));
    device.SetViewport(band);
    device.Clear(gfx::ClearFlags::Target, 0xFF600000, 1.0f, 0);
    device.SetViewport(whole);
    int y = static_cast<int>(whole.y) + margin;
    for (const std::u16string& line : lines) {
      RECT rect{static_cast<std::int32_t>(whole.x) + margin, y,
                static_cast<std::int32_t>(whole.x) + width - margin, y + lineHeight};
      font_->DrawText(device, line, rect, DT_LEFT | DT_TOP, 0xFFFFFFFF);
      y += lineHeight;
    }
    device.EndScene();
  }

  std::string path_;
  std::vector<std::uint8_t>& bytes_;
  FileWatcher watcher_;
  std::optional<std::filesystem::file_time_type> reloadedAt_;
  int framesToGo_ = 0;
  std::string buildError_;  // the last reload's error, until a reload succeeds
  std::unique_ptr<Font> font_;
};

int RunPlay(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool watch = false;
  for (const std::string& arg : args) {
    if (arg == "--watch") {
      watch = true;
    } else if (!arg.empty() && arg[0] != '-') {
      files.push_back(arg);
    } else {
      files.assign(2, "");
    }
  }
  if (files.size() > 1 || (watch && files.empty())) {
    std::fputs("usage: vistrello-tool play [--watch] [DOC]\n", stderr);
    return 2;
  }
  // As the player says it, before SDL and the graphics layer say it their way.
  std::string noDisplay;
  if (!DisplayAvailable(&noDisplay)) {
    std::fprintf(stderr, "vistrello-tool play: %s\n", noDisplay.c_str());
    return 1;
  }
  const std::vector<std::string>& fileArgs = files;
  std::vector<std::uint8_t> bytes;
  SceneHostSources sources;
  if (!fileArgs.empty()) {
    try {
      DocumentFile file = ReadDocumentArgument(fileArgs[0]);
      UseDocumentFile(file);
      bytes = std::move(file.document);
    } catch (const DocumentFileError& error) {
      std::fprintf(stderr, "vistrello-tool play: %s\n", error.what());
      return 1;
    }
    // Read once here so that a broken file is reported on the terminal.
    try {
      (void)LoadSceneDocumentFromBytes(bytes);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", fileArgs[0].c_str(), e.what());
      return 1;
    }
    sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
  }

  InitialisePlayerRuntime();
  std::unique_ptr<CMoireScreensaver> owned =
      watch ? std::make_unique<WatchingSaver>(std::move(sources), fileArgs[0], bytes)
            : std::make_unique<CMoireScreensaver>(std::move(sources));
  CMoireScreensaver& app = *owned;
  CommandLine commandLine;
  commandLine.mode = SaverMode::Test;
  HRESULT hr = app.Start(commandLine);
  // On a terminal the reason is more use than the bouncing error box.
  if (Succeeded(hr) && app.errorRecorded()) hr = app.errorCode();
  if (Failed(hr)) {
    std::string text;
    app.ErrorText(hr, text);
    std::fprintf(stderr, "vistrello-tool play: %s (0x%08X)\n", text.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  app.RunMode();
  if (app.errorRecorded()) {
    std::string text;
    app.ErrorText(app.errorCode(), text);
    std::fprintf(stderr, "vistrello-tool play: %s (0x%08X)\n", text.c_str(),
                 static_cast<unsigned>(app.errorCode()));
    return 1;
  }
  return 0;
}

const ToolCommand kPlay("play", "play [--watch] [DOC]",
                        N_("play a scene document (.scr and JSON too) in the player's test window;"
                           " without DOC, the built-in document; --watch: reload when the file or"
                           " a file it names changes"),
                        RunPlay);

}  // namespace
}  // namespace vistrello::tool
