// The screen-saver player: picks the run mode from the command line and runs the
// application in it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "host/user_settings.h"
#include "render/current_device.h"
#include "res/bundle.h"
#include "shell/command_line.h"
#include "shell/desktop_options.h"
#include "shell/frame_pacer.h"
#include "shell/i18n.h"
#include "shell/screensaver.h"
#ifdef VISTRELLO_HAVE_SCENE_APP
#include "host/document_file.h"
#include "host/screensaver_app.h"
#include "tools/document_argument.h"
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

#ifdef VISTRELLO_HAVE_SCENE_APP
// --document FILE (a scene document, a Windows scene saver's .scr, or a
// scene's JSON description, built in memory as `vistrello-tool build` builds
// it): plays that document instead of the built-in one. Removes the option from `args`
// and puts the file into `path`; returns the problem when the option is
// incomplete.
std::optional<std::string> TakeDocumentOption(std::vector<char*>& args,
                                              std::optional<std::string>& path) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = args[i];
    const bool joined = arg.rfind("--document=", 0) == 0;
    if (arg != "--document" && !joined) continue;
    if (!joined && i + 1 >= args.size()) return _("--document needs a file");
    path = joined ? arg.substr(11) : std::string(args[i + 1]);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i + (joined ? 1 : 2)));
    return std::nullopt;
  }
  return std::nullopt;
}

// Plays the document of --document instead of the built-in (or bundled) one.
std::optional<std::string> UseDocumentOption(const std::string& path) {
  try {
    UseDocumentFile(tool::ReadDocumentArgument(path));
  } catch (const DocumentFileError& error) {
    return error.what();
  }
  return std::nullopt;
}
#endif

// `documentName` names the document in the reason of a load failure.
std::unique_ptr<CD3DScreensaver> MakeApplication([[maybe_unused]] const std::string& documentName) {
#ifdef VISTRELLO_HAVE_SCENE_APP
  auto app = std::make_unique<CMoireScreensaver>();
  app->SetDocumentName(documentName);
  return app;
#else
  return std::make_unique<ClearingSaver>();
#endif
}

// A failure before the saver runs: on standard error, and, when the user started the player
// (not a daemon, which owns the window and the screen), in a message box as well.
int StartUpFailure(bool daemonWindow, const std::string& problem) {
  if (daemonWindow) {
    std::fprintf(stderr, "vistrello: %s\n", problem.c_str());
  } else {
    CreateSdlSaverPlatform()->ShowMessage(std::string(FrameworkString(1000)), problem);
  }
  return 1;
}

// The frame-rate limits: --max-fps over the setting, the battery limit from the settings.
// With $VISTRELLO_DEBUG_OPTIONS set they are printed on standard error, and so is the limit in
// force whenever it changes (how the tests see that an option a daemon's description chose
// reached the player, and that the battery limit follows the power source).
void ApplyFrameRateOptions(CD3DScreensaver& app, const FrameRateOptions& options) {
  UserSettings& settings = ProcessUserSettings();
  const double maxFps = options.maxFps.value_or(static_cast<double>(settings.MaxFramesPerSecond()));
  const double onBattery = settings.OnBatteryMaxFramesPerSecond();
  app.SetFrameRateLimits(maxFps, onBattery);
  app.SetShowFps(options.showFps);
  const char* debug = std::getenv("VISTRELLO_DEBUG_OPTIONS");
  if (debug != nullptr && *debug != '\0') {
    std::fprintf(stderr, "vistrello: max-fps %g, on battery %g, show-fps %s\n", maxFps, onBattery,
                 options.showFps ? "on" : "off");
    app.SetReportFrameRateLimit(true);
  }
}

int Run(int argc, char** argv) {
  // Help, messages and dialogs in the user's language.
  StartTranslations();
  std::vector<char*> args(argv, argv + argc);
  // Before the screen-saver switches, which would read "-fps" as "/f".
  FrameRateOptions frameRate;
  const std::optional<std::string> frameRateProblem = TakeFrameRateOptions(args, frameRate);
#ifdef VISTRELLO_HAVE_SCENE_APP
  std::optional<std::string> documentPath;
  std::optional<std::string> documentProblem = TakeDocumentOption(args, documentPath);
#endif
  const DesktopRequest desktop = ReadDesktopOptions({args.data(), args.size()});
  if (desktop.kind != DesktopRequest::Kind::Saver)
    return AnswerDesktopRequest(desktop, "vistrello");
  const CommandLine commandLine =
      desktop.commandLine.value_or(ParseCommandLine(static_cast<int>(args.size()), args.data()));
  // -root, -window-id and /p: a screen-saver daemon (or the settings of a desktop) owns the
  // window and waits for the player; nothing may pop up over its screen.
  const bool daemonWindow =
      desktop.commandLine.has_value() || commandLine.mode == SaverMode::Preview;
  if (frameRateProblem) return StartUpFailure(daemonWindow, *frameRateProblem);
  InitialisePlayerRuntime();
  // A player made by `vistrello-tool bundle` carries its scene after the
  // executable; a damaged one is reported instead of playing something else.
  if (const std::optional<std::string> problem = InstallBundledDocument("/proc/self/exe"))
    return StartUpFailure(daemonWindow, *problem);
  std::string documentName = _("(built-in document)");
#ifdef VISTRELLO_HAVE_SCENE_APP
  if (!documentProblem && documentPath) documentProblem = UseDocumentOption(*documentPath);
  if (documentProblem) return StartUpFailure(daemonWindow, *documentProblem);
  if (documentPath) documentName = *documentPath;
#endif
  std::string noDisplay;
  if ((commandLine.mode == SaverMode::Full || commandLine.mode == SaverMode::Test ||
       commandLine.mode == SaverMode::Preview || commandLine.mode == SaverMode::Configuration) &&
      !DisplayAvailable(&noDisplay)) {
    std::fprintf(stderr, "vistrello: %s\n", noDisplay.c_str());
    return 1;
  }
  if (commandLine.mode == SaverMode::Preview && !commandLine.windowHandle) {
    return StartUpFailure(
        daemonWindow, _("/p needs the id of the window to draw in (decimal or 0x hexadecimal)"));
  }
  std::unique_ptr<CD3DScreensaver> app = MakeApplication(documentName);
  ApplyFrameRateOptions(*app, frameRate);
  const HRESULT hr = app->Start(commandLine);
  if (Failed(hr)) {
    if (!daemonWindow) {
      app->ShowError(hr);
      return 0;
    }
    std::string text;
    app->ErrorText(hr, text);
    std::fprintf(stderr, "vistrello: %s\n", text.c_str());
    return 1;
  }
  return app->RunMode();
}

}  // namespace
}  // namespace vistrello

int main(int argc, char** argv) { return vistrello::Run(argc, argv); }
