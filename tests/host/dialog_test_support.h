// What the dialog tests share: displays listed without a display server, an application
// over them, and a fresh settings file per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/user_settings.h"
#include "shell/screensaver.h"

namespace vistrello::dialog_test {

namespace fs = std::filesystem;

// Displays without a display server: the display settings see these.
class ListedDisplays : public SaverPlatform {
 public:
  // The renderer name and the software flag are handed back as given, which lets a test act as a
  // machine with or without a graphics card.
  ListedDisplays(int count, std::string renderer, bool software)
      : count_(count), renderer_(std::move(renderer)), software_(software) {}
  std::vector<DisplayInfo> EnumerateDisplays() override {
    std::vector<DisplayInfo> out;
    for (int i = 0; i < count_; ++i) {
      DisplayInfo d;
      d.adapterDescription = "Adapter " + std::to_string(i + 1);
      d.monitorDescription = "Monitor";
      // Monitors stand side by side from left to right: the second one spans x = 1024 to 2048.
      d.bounds = {i * 1024, 0, (i + 1) * 1024, 768};
      d.desktopMode = {1024, 768, gfx::Format::X8R8G8B8};
      d.modes = {
          {640, 480, gfx::Format::X8R8G8B8}, {800, 600, gfx::Format::X8R8G8B8}, d.desktopMode};
      out.push_back(d);
    }
    return out;
  }
  // Windows and devices are refused and no events arrive: the platform serves for listing
  // displays, not for running the saver.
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

class App : public CD3DScreensaver {
 public:
  // Keeps a reference, so the settings must outlive the app.
  explicit App(UserSettings& settings) : settings_(settings) {}
  UserSettings* Settings() override { return &settings_; }

 private:
  UserSettings& settings_;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (fs::path(::testing::TempDir()) / "dialogs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    file_ = root_ / "settings.ini";
    // The folder is new and empty, so each test starts with no settings file.
    settings_ = std::make_unique<UserSettings>(file_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<App> MakeApp(int monitors = 1, const std::string& renderer = "llvmpipe (LLVM)",
                               bool software = true) {
    auto app = std::make_unique<App>(*settings_);
    app->SetPlatform(std::make_unique<ListedDisplays>(monitors, renderer, software));
    // A function that returns a value cannot use ASSERT, so a failed listing is recorded and the
    // app is returned anyway.
    EXPECT_EQ(app->EnumerateDisplaysForSettings(), kSOk);
    return app;
  }

  // A missing file reads as empty text, so a test can look for a key without checking first that
  // anything was saved.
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

}  // namespace vistrello::dialog_test
