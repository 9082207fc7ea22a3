// The screen-saver player: picks the run mode from the command line and runs the
// application in it.
#include <chrono>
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
#include "shell/session_watch.h"
#include "shell/wallpaper_autostart.h"
#include "shell/wallpaper_holds.h"
#include "shell/wallpaper_x11.h"
#ifdef VISTRELLO_HAVE_SCENE_APP
#include "host/document_file.h"
#include "host/playlist.h"
#include "host/screensaver_app.h"
#include "host/user_settings.h"
#include "tools/document_argument.h"
#endif

namespace vistrello {
namespace {

#ifdef VISTRELLO_HAVE_SCENE_APP
using ScenePlaylistHandle = ScenePlaylist;
#else
struct ScenePlaylistHandle {};
#endif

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

#ifdef VISTRELLO_HAVE_SCENE_APP
// A playlist of several files: each is read on a worker thread when its turn comes near
// (a scene JSON description only there; it is built on the render thread, where scene
// objects are made).
std::shared_ptr<ScenePlaylist> MakePlaylist(std::vector<std::filesystem::path> files,
                                            const PlaylistOptions& options,
                                            const PlaylistSettings& settings) {
  ScenePlaylist::Config config;
  config.shuffle = options.shuffle.value_or(settings.shuffle);
  config.cycleSeconds = 60.0 * options.cycleMinutes.value_or(settings.cycleMinutes);
  config.differentPerMonitor = options.differentPerMonitor.value_or(settings.differentPerMonitor);
  config.seed = options.seed.value_or(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  return std::make_shared<ScenePlaylist>(std::move(files), config,
                                         [](const std::filesystem::path& path) {
                                           if (tool::IsSceneJsonPath(path.string()))
                                             return DocumentFile{path, {}, nullptr};
                                           return ReadDocumentFile(path);
                                         });
}

SceneDocument ParsePlaylistDocument(const DocumentFile& read) {
  const DocumentFile file =
      tool::IsSceneJsonPath(read.path.string()) ? tool::ReadDocumentArgument(read.path) : read;
  UseDocumentFile(file);
  return LoadSceneDocumentFromBytes(file.document);
}
#endif

// `documentName` names the document in the reason of a load failure; `playlist`, when
// set, is what the units play.
std::unique_ptr<CD3DScreensaver> MakeApplication(
    [[maybe_unused]] const std::string& documentName,
    [[maybe_unused]] std::shared_ptr<ScenePlaylistHandle> playlist) {
#ifdef VISTRELLO_HAVE_SCENE_APP
  SceneHostSources sources;
  if (playlist) {
    sources.playlist = std::move(playlist);
    sources.parseDocument = ParsePlaylistDocument;
  }
  auto app = std::make_unique<CMoireScreensaver>(std::move(sources));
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

bool DebugOptions() {
  const char* debug = std::getenv("VISTRELLO_DEBUG_OPTIONS");
  return debug != nullptr && *debug != '\0';
}

// The frame-rate limits: --max-fps over the setting (the wallpaper's own for a wallpaper),
// the battery limit from the settings. With $VISTRELLO_DEBUG_OPTIONS set they are printed on
// standard error, and so is the limit in force whenever it changes (how the tests see that an
// option a daemon's description chose reached the player, and that the battery limit follows
// the power source).
void ApplyFrameRateOptions(CD3DScreensaver& app, const FrameRateOptions& options,
                           const WallpaperSettings* wallpaper) {
  UserSettings& settings = ProcessUserSettings();
  const double maxFps = options.maxFps.value_or(
      static_cast<double>(wallpaper ? wallpaper->maxFps : settings.MaxFramesPerSecond()));
  const double onBattery = !wallpaper ? settings.OnBatteryMaxFramesPerSecond()
                           : wallpaper->onBattery == WallpaperBattery::Lower
                               ? wallpaper->onBatteryFps
                               : 0;
  app.SetFrameRateLimits(maxFps, onBattery);
  app.SetShowFps(options.showFps);
  if (DebugOptions()) {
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
  PlaylistOptions playlistOptions;
  std::optional<std::string> documentProblem = TakePlaylistOptions(args, playlistOptions);
#endif
  const DesktopRequest desktop = ReadDesktopOptions({args.data(), args.size()});
  if (desktop.kind != DesktopRequest::Kind::Saver)
    return AnswerDesktopRequest(desktop, "vistrello");
  CommandLine commandLine =
      desktop.commandLine.value_or(ParseCommandLine(static_cast<int>(args.size()), args.data()));
  // -root, -window-id and /p: a screen-saver daemon (or the settings of a desktop) owns the
  // window and waits for the player; nothing may pop up over its screen.
  const bool daemonWindow =
      desktop.commandLine.has_value() || commandLine.mode == SaverMode::Preview;
  if (frameRateProblem) return StartUpFailure(daemonWindow, *frameRateProblem);
  InitialisePlayerRuntime();
  // A player made by `vistrello-tool bundle` carries its scene after the
  // executable; a damaged one is reported instead of playing something else.
  bool bundled = false;
  if (const std::optional<std::string> problem = InstallBundledDocument("/proc/self/exe", &bundled))
    return StartUpFailure(daemonWindow, *problem);
  std::string documentName = _("(built-in document)");
  std::shared_ptr<ScenePlaylistHandle> playlist;
#ifdef VISTRELLO_HAVE_SCENE_APP
  if (documentProblem) return StartUpFailure(daemonWindow, *documentProblem);
  // The command line's choices over the settings'. The settings' playlist is for the modes
  // that draw (the dialog opens whatever they name), and not for a bundled player, which
  // plays its own scene unless told otherwise. One file of --document plays as it always
  // did (a file that cannot be read is reported before any window opens); no file, the
  // built-in scene; the settings' scenes and several files, as a playlist (a scene that
  // cannot be read is skipped; none that can be is the error box with the reasons).
  const bool drawing = commandLine.mode == SaverMode::Full || commandLine.mode == SaverMode::Test ||
                       commandLine.mode == SaverMode::Preview;
  PlaylistSettings playlistSettings;
  if (drawing && !bundled) {
    playlistSettings = desktop.wallpaper ? ReadWallpaperPlaylistSettings(ProcessUserSettings())
                                         : ReadPlaylistSettings(ProcessUserSettings());
  }
  std::vector<std::filesystem::path> files = PlaylistFiles(playlistOptions, playlistSettings);
  if (files.empty() && !playlistOptions.documents.empty()) {
    return StartUpFailure(daemonWindow, playlistOptions.documents.front() +
                                            ": no scene files (.vistrello, .dds, .json, .scr) "
                                            "in this folder");
  }
  if (files.size() == 1 && !playlistOptions.documents.empty()) {
    if (const std::optional<std::string> problem = UseDocumentOption(files.front().string()))
      return StartUpFailure(daemonWindow, *problem);
    documentName = files.front().string();
  } else if (!files.empty()) {
    documentName = "playlist";
    playlist = MakePlaylist(std::move(files), playlistOptions, playlistSettings);
  }
#endif
  std::string noDisplay;
  if ((commandLine.mode == SaverMode::Full || commandLine.mode == SaverMode::Test ||
       commandLine.mode == SaverMode::Preview || commandLine.mode == SaverMode::Configuration) &&
      !DisplayAvailable(&noDisplay)) {
    std::fprintf(stderr, "vistrello: %s\n", noDisplay.c_str());
    return 1;
  }
  std::unique_ptr<FrameHold> wallpaperHold;
  std::unique_ptr<SaverPlatform> wallpaperPlatform;
  bool onWayland = false;
  std::unique_ptr<WallpaperInstance> wallpaperInstance;
  std::optional<WallpaperSettings> wallpaper;
  if (desktop.wallpaper) {
    // One wallpaper per display: the user service and the autostart entry may both start
    // one at login, and the second must leave the first alone.
    std::string lockProblem;
    WallpaperInstance::Result lock =
        WallpaperInstance::Acquire(WallpaperLockPath({}, &lockProblem));
    if (!lock.instance && lock.problem.empty()) {
      std::fprintf(stderr,
                   "vistrello: a live wallpaper already runs on this display (process %ld)\n",
                   static_cast<long>(lock.holder));
      return 0;
    }
    if (!lock.problem.empty()) {
      std::fprintf(stderr, "vistrello: %s: the wallpaper runs without its single-instance lock\n",
                   (lockProblem.empty() ? lock.problem : lockProblem).c_str());
    }
    wallpaperInstance = std::move(lock.instance);
    wallpaper = ProcessUserSettings().ReadWallpaperSettings();
    // A wallpaper is silent unless the user asked for its sound.
    if (!wallpaper->sound) setenv("VISTRELLO_NO_SOUND", "1", 1);
    // On a Wayland compositor with a layer shell, a background surface per output, drawn as
    // the full-screen saver is but ended by nothing the user does.
    wallpaperPlatform = CreateLayerShellWallpaperPlatform();
    if (wallpaperPlatform) commandLine = CommandLine{SaverMode::Full, std::nullopt};
    onWayland = wallpaperPlatform != nullptr;
  }
  if (desktop.wallpaper && !wallpaperPlatform) {
    // Under a window manager, a desktop window per monitor, as on Wayland; on a bare X
    // server, the root window.
    X11Wallpaper x11 = PrepareX11Wallpaper();
    if (x11.alreadyRuns) {
      // Found by its window where the lock could not be taken: left alone, as above.
      std::fprintf(stderr, "vistrello: --wallpaper: %s\n", x11.error.c_str());
      return 0;
    }
    if (!x11.error.empty()) return StartUpFailure(true, "--wallpaper: " + x11.error);
    wallpaperPlatform = std::move(x11.platform);
    if (wallpaperPlatform)
      commandLine = CommandLine{SaverMode::Full, std::nullopt};
    else
      commandLine.windowHandle = x11.rootWindow;
  }
  // Nothing is drawn while the session is locked or the screen blanked either (on X11 the
  // server's own blanking too).
  if (desktop.wallpaper) wallpaperHold = WatchSession(std::move(wallpaperHold), !onWayland);
  if (commandLine.mode == SaverMode::Preview && !commandLine.windowHandle) {
    return StartUpFailure(
        daemonWindow, _("/p needs the id of the window to draw in (decimal or 0x hexadecimal)"));
  }
  std::unique_ptr<CD3DScreensaver> app = MakeApplication(documentName, std::move(playlist));
  ApplyFrameRateOptions(*app, frameRate, wallpaper ? &*wallpaper : nullptr);
  if (wallpaperPlatform) app->SetPlatform(std::move(wallpaperPlatform));
  if (wallpaper && wallpaper->onBattery == WallpaperBattery::Pause) {
    std::vector<std::unique_ptr<FrameHold>> holds;
    holds.push_back(std::move(wallpaperHold));
    holds.push_back(HoldOnBatteryFromUPower());
    wallpaperHold = CombineFrameHolds(std::move(holds));
  }
  if (wallpaper && DebugOptions()) {
    static const char* const kBattery[] = {"keep", "lower", "pause"};
    std::fprintf(stderr, "vistrello: wallpaper: on battery %s, sound %s, catch up %s, scenes %s\n",
                 kBattery[static_cast<int>(wallpaper->onBattery)], wallpaper->sound ? "on" : "off",
                 wallpaper->catchUp ? "on" : "off", wallpaper->ownScenes ? "own" : "saver");
  }
  // The catch-up setting reaches the holds of each monitor too, with or without a hold here.
  if (wallpaper) app->SetFrameHold(std::move(wallpaperHold), wallpaper->catchUp);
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
