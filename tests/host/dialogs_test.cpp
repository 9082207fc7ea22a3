// The settings dialogs: their logic without a display, then the GTK widgets on a private
// Xvfb server (a screenshot of each dialog, and changes made through the real widgets).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/dialog_models.h"
#include "host/settings_dialogs.h"
#include "host/user_settings.h"
#include "shell/screensaver.h"

extern char** environ;

namespace vistrello {
namespace {

namespace fs = std::filesystem;

// Displays without a display server: the display settings see these.
class ListedDisplays : public SaverPlatform {
 public:
  ListedDisplays(int count, std::string renderer, bool software)
      : count_(count), renderer_(std::move(renderer)), software_(software) {}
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
  explicit App(UserSettings& settings) : settings_(settings) {}
  UserSettings* Settings() override { return &settings_; }

 private:
  UserSettings& settings_;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "dialogs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    file_ = root_ / "settings.ini";
    settings_ = std::make_unique<UserSettings>(file_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<App> MakeApp(int monitors = 1, const std::string& renderer = "llvmpipe (LLVM)",
                               bool software = true) {
    auto app = std::make_unique<App>(*settings_);
    app->SetPlatform(std::make_unique<ListedDisplays>(monitors, renderer, software));
    EXPECT_EQ(app->EnumerateDisplaysForSettings(), kSOk);
    return app;
  }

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

TEST_F(DialogTest, SoundScaleTopIsFullVolumeAndOkWritesAllThree) {
  SoundDialogModel fresh(*settings_);
  EXPECT_EQ(fresh.scalePosition(), 0);
  EXPECT_FALSE(fresh.mute());
  for (auto [position, volume] : {std::pair{0, 100u}, {100, 0u}, {30, 70u}}) {
    SoundDialogModel model(*settings_);
    model.SetScalePosition(position);
    model.SetMute(position == 30);
    model.Ok();
    EXPECT_EQ(settings_->SoundVolume(), volume);
    EXPECT_EQ(settings_->SoundBalance(), 0u);
    EXPECT_EQ(settings_->MuteSound(), position == 30 ? 1u : 0u);
  }
  EXPECT_EQ(SoundDialogModel(*settings_).scalePosition(), 30);
  EXPECT_TRUE(SoundDialogModel(*settings_).mute());
}

TEST_F(DialogTest, OpeningWritesTheScreenSettingsOnlyAndOkThePosition) {
  auto app = MakeApp();
  ConfigurationDialogModel model(*app, *settings_);
  model.Open();
  EXPECT_EQ(model.picturePosition(), 2u);
  const std::string opened = FileText();
  EXPECT_NE(opened.find("AllScreensSame"), std::string::npos) << opened;
  EXPECT_NE(opened.find("Screen 1"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("SoundVolume"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("PicPos"), std::string::npos) << opened;
  model.SetPicturePosition(1);
  model.Ok();
  EXPECT_EQ(UserSettings(file_).GetPicturePosition(), 1u);
}

TEST_F(DialogTest, CancelOfTheConfigurationUndoesTheDisplayDialogsChanges) {
  auto app = MakeApp();
  ConfigurationDialogModel config(*app, *settings_);
  config.Open();
  DisplaySettingsModel display(*app);
  display.SelectMode(0, 2);  // 800 by 600
  display.Ok();
  EXPECT_EQ(app->adapters()[0].userWidth, 800u);
  config.Cancel();
  EXPECT_EQ(app->adapters()[0].userWidth, 0u);
  // With OK they are stored.
  DisplaySettingsModel again(*app);
  again.SelectMode(0, 2);
  config.Ok();
  ScreenSettings stored;
  UserSettings(file_).ReadScreenSettings(1, Guid{}, stored);
  EXPECT_EQ(stored.userWidth, 800u);
  EXPECT_EQ(stored.userHeight, 600u);
}

TEST_F(DialogTest, DisplayPageModesAndTheirChoice) {
  auto app = MakeApp();
  DisplaySettingsModel model(*app);
  EXPECT_FALSE(model.tabbed());
  DisplayPage page = model.Page(0);
  EXPECT_EQ(page.adapterDescription, "Adapter 1");
  ASSERT_EQ(page.modes.size(), 4u);
  EXPECT_EQ(page.modes[0], "Automatic");
  EXPECT_EQ(page.modes[1], "640 by 480, 32 bit color");
  EXPECT_EQ(page.modes[3], "1024 by 768, 32 bit color");
  EXPECT_EQ(page.selectedMode, 0);
  model.SelectMode(0, 3);
  EXPECT_EQ(model.Page(0).selectedMode, 3);
  model.SelectMode(0, 0);  // "Automatic" stores 0, 0, 0
  EXPECT_EQ(app->adapters()[0].userWidth, 0u);
  EXPECT_EQ(app->adapters()[0].userHeight, 0u);
  EXPECT_EQ(app->adapters()[0].userFormat, 0u);
}

TEST_F(DialogTest, VerdictsHelpAndEnabledControlsByRenderer) {
  struct Case {
    const char* renderer;
    bool software;
    bool disable;
    int verdict, help;
    bool checkEnabled, usageEnabled;
  };
  // A hardware renderer is the HAL kind, Mesa's software renderer the SW kind.
  for (const Case& c :
       {Case{"AMD Radeon RX 6600", true, false, 2210, 2200, true, true},
        Case{"AMD Radeon RX 6600", true, true, 2211, 2207, true, true},
        Case{"AMD Radeon RX 6600", false, true, 2212, 2209, true, false},
        Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true, false, 2211, 2204, false, true}}) {
    SCOPED_TRACE(std::string(c.renderer) + (c.disable ? " disabled" : ""));
    auto app = MakeApp(1, c.renderer, c.software);
    DisplaySettingsModel model(*app);
    model.SetDisableHardware(0, c.disable);
    const DisplayPage page = model.Page(0);
    EXPECT_EQ(page.verdictId, c.verdict);
    EXPECT_EQ(model.HelpId(0), c.help);
    EXPECT_EQ(page.disableHardwareEnabled, c.checkEnabled);
    EXPECT_EQ(page.usageEnabled, c.usageEnabled);
    // A monitor the saver cannot use shows "nothing", checked and disabled.
    if (!c.usageEnabled) {
      EXPECT_TRUE(page.nothingChecked);
    }
    EXPECT_EQ(page.modeControlsEnabled, !page.nothingChecked);
  }
}

TEST_F(DialogTest, TwoMonitorsGetTabsAndCancelPutsEverythingBack) {
  auto app = MakeApp(2);
  DisplaySettingsModel model(*app);
  EXPECT_TRUE(model.tabbed());
  EXPECT_EQ(model.TabCaption(1), "Monitor 2");
  model.SetNothing(1, true);
  EXPECT_TRUE(model.Page(1).nothingChecked);
  EXPECT_FALSE(model.Page(1).modeControlsEnabled);
  EXPECT_FALSE(model.Page(0).nothingChecked);
  model.SetReverseOrder(true);
  model.SelectMode(0, 1);
  model.Cancel();
  EXPECT_FALSE(app->adapters()[1].leaveBlack);
  EXPECT_EQ(app->adapters()[0].userWidth, 0u);
  EXPECT_FALSE(app->showImagesReverse());
}

TEST_F(DialogTest, WebsiteGoesToTheOpenerAsOneArgument) {
  const fs::path opener = root_ / "opener";
  const fs::path seen = root_ / "seen";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " << seen.string() << "\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  ASSERT_TRUE(OpenInBrowser(WebsiteUrl(), opener.string()));
  std::string text;
  for (int i = 0; i < 600 && text.empty(); ++i) {  // the opener runs on its own
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(seen);
    std::getline(in, text);
  }
  EXPECT_EQ(text, "1|" + WebsiteUrl());
  EXPECT_NE(WebsiteUrl().find("utm_source=screensaver&utm_medium=website&utm_campaign=customer_"
                              "content&utm_nooverride=1"),
            std::string::npos);
  // No opener: nothing happens.
  EXPECT_FALSE(OpenInBrowser(WebsiteUrl(), (root_ / "missing").string()));
}

// ---------------------------------------------------------------------------
// The widgets, on a private X server.

pid_t gServer = -1;

class GtkDialogs : public DialogTest {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd",  fd,          "-screen",
                                     "0",    "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&gServer, "Xvfb", nullptr, nullptr, argv.data(), environ), 0)
        << "Xvfb is not installed (scripts/setup.sh installs it)";
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 120000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    std::string why;
    ASSERT_TRUE(StartGtk(&why)) << why;
  }
  static void TearDownTestSuite() {
    if (gServer > 0) {
      kill(gServer, SIGTERM);
      waitpid(gServer, nullptr, 0);
    }
  }

  static GtkWidget* Find(GtkWidget* widget, const std::string& name) {
    if (name == gtk_widget_get_name(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* l = children; l != nullptr && found == nullptr; l = l->next)
      found = Find(GTK_WIDGET(l->data), name);
    g_list_free(children);
    return found;
  }

  static void Pump() {
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // Shows the dialog, waits until it is drawn, saves a picture of it under the build folder
  // and checks that it is not one flat colour.
  static void Screenshot(SettingsDialog& dialog, const std::string& name) {
    gtk_widget_show_all(dialog.widget());
    GdkWindow* window = nullptr;
    GdkPixbuf* picture = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      Pump();
      window = gtk_widget_get_window(dialog.widget());
      if (window != nullptr && gdk_window_is_viewable(window)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Pump();
        picture = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                             gdk_window_get_height(window));
        if (picture != nullptr && !Flat(picture)) break;
        if (picture != nullptr) g_object_unref(picture);
        picture = nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(picture, nullptr) << name << " was never drawn";
    const fs::path dir = fs::path(VISTRELLO_BINARY_DIR) / "dialog-screenshots";
    fs::create_directories(dir);
    EXPECT_TRUE(gdk_pixbuf_save(picture, (dir / (name + ".png")).c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
  }

  static bool Flat(GdkPixbuf* picture) {
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          if (pixels[y * stride + x * channels + k] != pixels[k]) return false;
    return true;
  }

  static void Click(SettingsDialog& dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog.widget()), response);
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
    Pump();
  }
};

TEST_F(GtkDialogs, ConfigurationDialogChangeReachesTheSettingsFile) {
  auto app = MakeApp();
  auto dialog = MakeConfigurationDialog(*app, *settings_, "");
  Screenshot(*dialog, "configuration");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog->widget())), "Vistrello");
  GtkWidget* position = Find(dialog->widget(), "picture-position");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(position)), 2);  // "Fill"
  for (const char* name : {"display-settings", "sound-settings", "website"})
    EXPECT_NE(Find(dialog->widget(), name), nullptr) << name;
  gtk_combo_box_set_active(GTK_COMBO_BOX(position), 0);  // "Stretch"
  Click(*dialog, GTK_RESPONSE_OK);
  EXPECT_EQ(UserSettings(file_).GetPicturePosition(), 0u) << FileText();
}

TEST_F(GtkDialogs, ConfigurationDialogSaysWhenTheSettingsWereUnreadable) {
  auto app = MakeApp();
  auto dialog = MakeConfigurationDialog(
      *app, *settings_, "The settings could not be read; the dialog shows the defaults.");
  Screenshot(*dialog, "configuration-unreadable-settings");
  EXPECT_NE(Find(dialog->widget(), "notice"), nullptr);
  Click(*dialog, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(FileText().find("PicPos"), std::string::npos);
}

TEST_F(GtkDialogs, SoundDialogThroughItsWidgets) {
  auto dialog = MakeSoundDialog(*settings_, nullptr);
  Screenshot(*dialog, "sound");
  GtkWidget* volume = Find(dialog->widget(), "volume");
  GtkWidget* mute = Find(dialog->widget(), "mute");
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(mute, nullptr);
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(volume)), 0.0);  // top: full volume
  gtk_range_set_value(GTK_RANGE(volume), 25);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mute), TRUE);
  Click(*dialog, GTK_RESPONSE_OK);
  EXPECT_EQ(settings_->SoundVolume(), 75u);
  EXPECT_EQ(settings_->MuteSound(), 1u);
}

TEST_F(GtkDialogs, DisplayDialogsOneAndTwoMonitors) {
  auto one = MakeApp(1);
  auto single = MakeDisplaySettingsDialog(*one, nullptr);
  Screenshot(*single, "display-settings");
  EXPECT_EQ(Find(single->widget(), "reverse-order"), nullptr);
  EXPECT_EQ(Find(single->widget(), "show-nothing-0"), nullptr);
  // Mesa's software renderer only: no hardware to disable.
  EXPECT_FALSE(gtk_widget_get_sensitive(Find(single->widget(), "disable-hardware-0")));

  auto two = MakeApp(2, "AMD Radeon RX 6600", true);
  auto tabbed = MakeDisplaySettingsDialog(*two, nullptr);
  Screenshot(*tabbed, "display-settings-two-monitors");
  GtkWidget* nothing = Find(tabbed->widget(), "show-nothing-1");
  ASSERT_NE(nothing, nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(nothing), TRUE);
  Pump();
  EXPECT_TRUE(two->adapters()[1].leaveBlack);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(tabbed->widget(), "disable-hardware-0")),
                               TRUE);
  EXPECT_TRUE(two->adapters()[0].disableHardware);
  Click(*tabbed, GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(two->adapters()[1].leaveBlack);
  EXPECT_FALSE(two->adapters()[0].disableHardware);
}

}  // namespace
}  // namespace vistrello
