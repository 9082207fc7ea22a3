// The screen-saver player: picks the run mode from the command line and runs the
// application in it.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/player_runtime.h"
#include "render/current_device.h"
#include "res/bundle.h"
#include "shell/command_line.h"
#include "shell/desktop_options.h"
#include "shell/screensaver.h"
#ifdef VISTRELLO_HAVE_SCENE_APP
#include "host/screensaver_app.h"
#endif

namespace vistrello {
namespace {

#ifndef VISTRELLO_HAVE_SCENE_APP
// Stands in for the scene application while it is not part of the build: every window
// shows a black picture.
class ClearingSaver : public CD3DScreensaver {
 public:
  ClearingSaver() { title_ = std::string(FrameworkString(1000)); }

  HRESULT OnRender() override {
    gfx::Device* device = GetCurrentDevice();
    if (device == nullptr) return kEFail;
    device->BeginScene();
    device->Clear(gfx::ClearFlags::Target, 0xFF000000, 1.0f, 0);
    device->EndScene();
    return kSOk;
  }
};
#endif

std::unique_ptr<CD3DScreensaver> MakeApplication() {
#ifdef VISTRELLO_HAVE_SCENE_APP
  return std::make_unique<CMoireScreensaver>();
#else
  return std::make_unique<ClearingSaver>();
#endif
}

int Run(int argc, char** argv) {
  const DesktopRequest desktop = ReadDesktopOptions({argv, static_cast<std::size_t>(argc)});
  if (desktop.kind != DesktopRequest::Kind::Saver)
    return AnswerDesktopRequest(desktop, "vistrello");
  InitialisePlayerRuntime();
  // A player made by `vistrello-tool bundle` carries its scene after the
  // executable; a damaged one is reported instead of playing something else.
  if (const std::optional<std::string> problem = InstallBundledDocument("/proc/self/exe")) {
    CreateSdlSaverPlatform()->ShowMessage(std::string(FrameworkString(1000)), *problem);
    return 1;
  }
  const CommandLine commandLine = desktop.commandLine.value_or(ParseCommandLine(argc, argv));
  std::string noDisplay;
  if ((commandLine.mode == SaverMode::Full || commandLine.mode == SaverMode::Test ||
       commandLine.mode == SaverMode::Preview || commandLine.mode == SaverMode::Configuration) &&
      !DisplayAvailable(&noDisplay)) {
    std::fprintf(stderr, "vistrello: %s\n", noDisplay.c_str());
    return 1;
  }
  std::unique_ptr<CD3DScreensaver> app = MakeApplication();
  const HRESULT hr = app->Start(commandLine);
  if (Failed(hr)) {
    app->ShowError(hr);
    return 0;
  }
  return app->RunMode();
}

}  // namespace
}  // namespace vistrello

int main(int argc, char** argv) { return vistrello::Run(argc, argv); }
