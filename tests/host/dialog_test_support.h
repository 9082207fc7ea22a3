// What the dialog tests share: displays listed without a display server, an application
// over them, and a fresh settings file per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/dialog_models.h"
#include "host/playlist.h"
#include "host/user_settings.h"
#include "shell/screensaver.h"

namespace vistrello::dialog_test {

namespace fs = std::filesystem;

// Displays without a display server: the display settings see these.
class ListedDisplays : public SaverPlatform {
 public:
  ListedDisplays(int count, std::string renderer, bool software)
      : count_(count), renderer_(std::move(renderer)), software_(software) {}
  // Builds the list anew on every call, with the displays side by side: the second one spans x
  // from 1024 to 2048. A count of zero gives an empty list.
  std::vector<DisplayInfo> EnumerateDisplays() override {
    std::vector<DisplayInfo> out;
    for (int i = 0; i < count_; ++i) {
      DisplayInfo d;
      d.adapterDescription = "Adapter " + std::to_string(i + 1);
      d.monitorDescription = "Monitor";
      d.bounds = {i * 1024, 0, (i + 1) * 1024, 768};
      d.desktopMode = {1024, 768, gfx::Format::X8R8G8B8};
      d.modes = {
          {640, 480, gfx::Format::X8R8G8B8}, {800, 600, gfx::Format::X8R8G8B8}, d.desktopMode};
      out.push_back(d);
    }
    return out;
  }
  // No window and no device can be had from this platform, so code under test can list displays
  // and modes but not draw.
  WindowHandle CreateSaverWindow(SaverWindowKind, const RECT&, const std::string&,
                                 std::optional<std::uint64_t>, std::string*) override {
    return kNoWindow;
  }
  void DestroySaverWindow(WindowHandle) override {}
  RECT ClientRect(WindowHandle) override { return {}; }
  std::unique_ptr<gfx::Device> CreateDevice(WindowHandle, const std::optional<DisplayMode>&,
                                            const gfx::DeviceOptions&, std::string*) override {
    return nullptr;
  }
  // Never has an event to give, and Sleep returns at once, so nothing here waits on real time.
  std::optional<SaverEvent> PollEvent() override { return std::nullopt; }
  void Sleep(int) override {}
  void ShowCanvas(WindowHandle, const WindowCanvas&) override {}
  void ShowMessage(const std::string&, const std::string&) override {}
  std::string RendererName() override { return renderer_; }
  bool SoftwareRendererAvailable() override { return software_; }

 private:
  int count_;
  std::string renderer_;
  bool software_;
};

// Hands out settings it doesn't own; they must outlive the application.
class App : public CD3DScreensaver {
 public:
  explicit App(UserSettings& settings) : settings_(settings) {}
  UserSettings* Settings() override { return &settings_; }

 private:
  UserSettings& settings_;
};

// Each test gets its own folder and settings object, made in SetUp before any MakeApp call, which
// dereferences settings_.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "dialogs-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and afterwards
    // pattern holds the name of the real folder. A failure here ends SetUp before settings_
    // exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    file_ = root_ / "settings.ini";
    settings_ = std::make_unique<UserSettings>(file_);
  }
  // Deletes everything the test wrote under its folder; settings_ itself is destroyed later, with
  // the fixture.
  void TearDown() override { fs::remove_all(root_); }

  // Applications made in one test share settings_, so what one changes there the next one sees.
  // The returned application must not outlive the fixture.
  std::unique_ptr<App> MakeApp(int monitors = 1, const std::string& renderer = "llvmpipe (LLVM)",
                               bool software = true) {
    auto app = std::make_unique<App>(*settings_);
    // The platform has to be in place before the enumeration, which should find the listed
    // displays.
    app->SetPlatform(std::make_unique<ListedDisplays>(monitors, renderer, software));
    // EXPECT rather than ASSERT, as ASSERT's bare return doesn't compile in a function that
    // returns a value.
    EXPECT_EQ(app->EnumerateDisplaysForSettings(), kSOk);
    return app;
  }

  // Reads the file from disk, not the settings in memory. A missing file gives an empty string,
  // just as an empty one does.
  std::string FileText() {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  fs::path file_;
  std::unique_ptr<UserSettings> settings_;
};

// The wallpaper page's start at login and running wallpaper, recorded: what the page asks
// for; `running` and `atLogin` are the state it finds.
class FakeControl : public WallpaperControl {
 public:
  bool StartsAtLogin() override { return atLogin; }
  std::vector<std::string> SetStartAtLogin(bool on) override {
    calls.push_back(on ? "enable" : "disable");
    // The state changes even when `problems` is not empty, so a test can report trouble and still
    // see the switch made.
    atLogin = on;
    return problems;
  }
  bool Running() override { return running; }
  bool Start() override {
    calls.push_back("start");
    // With startWorks false a start also clears `running`, whatever it was before; the attempt is
    // recorded either way.
    running = startWorks;
    return startWorks;
  }
  bool Stop() override {
    calls.push_back("stop");
    running = false;
    return true;
  }

  bool atLogin = false;
  bool running = false;
  bool startWorks = true;
  std::vector<std::string> problems;
  // Requests in the order they came, as "enable", "disable", "start" and "stop"; the two state
  // queries leave no trace.
  std::vector<std::string> calls;
};

// A scene library of its own under a test's folder: the user's scenes in data/, the
// installed ones in share/, thumbnails cached in cache/; `env` names these folders only.
struct TestSceneLibrary {
  fs::path user, installed, cache;
  std::map<std::string, std::string> vars;
  GetEnvFunction env() const {
    // The function keeps a pointer to this library and returns text owned by `vars`, so the
    // library must stay alive and in place while it is used. Names not in `vars` give null, as an
    // unset variable does, so the real environment is not consulted.
    return [this](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  }
  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // Replaces any earlier content. The temporary stream closes at the end of the statement, so
    // the text can be read back at once.
    std::ofstream(file, std::ios::binary) << text;
  }
};

// Installed: `installedScenes` (copied from `from` when it is given, else a few bytes each),
// each with a NAME.png and a NAME.title; the user's own: `ownScenes` (a few bytes each),
// without either.
inline TestSceneLibrary MakeTestSceneLibrary(const fs::path& root,
                                             const std::vector<std::string>& installedScenes,
                                             const std::vector<std::string>& ownScenes,
                                             const fs::path& from = {}) {
  TestSceneLibrary library;
  library.user = root / "data" / "vistrello" / "scenes";
  library.installed = root / "share" / "vistrello" / "scenes";
  library.cache = root / "cache";
  // The data variables name the parents of vistrello/scenes, not the scene folders themselves.
  library.vars = {{"XDG_DATA_HOME", (root / "data").string()},
                  {"XDG_DATA_DIRS", (root / "share").string()},
                  {"XDG_CACHE_HOME", library.cache.string()},
                  {"HOME", root.string()}};
  // Both folders exist even when their lists of scenes are empty.
  fs::create_directories(library.user);
  fs::create_directories(library.installed);
  for (const std::string& name : installedScenes) {
    const fs::path file = library.installed / name;
    fs::path stem = file;
    if (!from.empty()) {
      for (const char* extension : {".vistrello", ".png", ".title"}) {
        fs::path source = from / name;
        // Swaps the extension on both sides, so "a.vistrello" brings a.vistrello, a.png and
        // a.title. All three must exist in `from`, and a name listed twice fails, because
        // copy_file throws on a missing source or an existing target.
        source.replace_extension(extension);
        stem.replace_extension(extension);
        fs::copy_file(source, stem);
      }
    } else {
      // The text starts with "scene " here and "own " for the user's scenes, so a test can tell
      // which copy of an equal name was read.
      TestSceneLibrary::Write(file, "scene " + name);
      stem.replace_extension(".png");
      TestSceneLibrary::Write(stem, "picture");
      stem.replace_extension(".title");
      TestSceneLibrary::Write(stem, "Title of " + name + "\n");
    }
  }
  for (const std::string& name : ownScenes)
    TestSceneLibrary::Write(library.user / name, "own " + name);
  return library;
}

}  // namespace vistrello::dialog_test
