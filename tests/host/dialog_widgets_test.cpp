// The settings dialogs' GTK widgets on a private Xvfb server: a screenshot of each dialog, and
// changes made through the real widgets reaching the settings.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/dialog_models.h"
#include "host/playlist.h"
#include "host/settings_dialogs.h"
#include "host/user_settings.h"
#include "tests/host/dialog_test_support.h"
#include "tests/support/private_x_server.h"

namespace vistrello {
namespace {

using namespace dialog_test;

// Stays -1 until a server has started, and TearDownTestSuite signals only a pid above 0: kill(-1,
// ...) would go to every process the user may signal, and kill(0, ...) to the whole process group.
pid_t gServer = -1;

// Every warning and critical message GLib, GObject or GTK logs while a test runs (a
// misused widget is one); each is passed on to the usual output too.
std::vector<std::string> gLogged;

// GLib calls this for each structured log message. The level is a bit mask, so it is tested with &
// and not compared. Recording and printing are independent: the default writer gets every message
// and its result goes back to GLib.
GLogWriterOutput CountingWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer data) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    std::string domain, message;
    for (gsize i = 0; i < count; ++i) {
      // GLib marks a null-terminated string with length -1. A field with a length of 0 or more is
      // raw bytes and may have no terminator, so reading it as a C string could run past its end.
      if (fields[i].length >= 0) continue;  // only text fields
      const std::string key = fields[i].key;
      if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
      if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    }
    // A message logged without a domain is still kept, as ": text", so a missing field does not
    // hide a warning.
    gLogged.push_back(domain + ": " + message);
  }
  return g_log_writer_default(level, fields, count, data);
}

// Fixture for tests that drive real widgets. The X server and GTK start once for the suite, while
// the logged messages are collected afresh for each test and turn into failures in TearDown. A
// test must therefore provoke no GTK warning, even a harmless one.
class GtkDialogs : public DialogTest {
 protected:
  static void SetUpTestSuite() {
    g_log_set_writer_func(CountingWriter, nullptr, nullptr);
    const testing::PrivateXServer server = testing::StartPrivateXvfb(
        {"-screen", "0", "1024x768x24", "-nolisten", "tcp"}, std::chrono::minutes(2));
    // Stored before the check, because the ASSERT leaves this function at once and
    // TearDownTestSuite has nothing but gServer to go by.
    gServer = server.pid;
    ASSERT_TRUE(server.error.empty()) << server.error;
    // The display variables must be in place before StartGtk, since GDK reads them when it opens
    // its display. Server number "99", for example, gives DISPLAY ":99".
    setenv("DISPLAY", (":" + server.number).c_str(), 1);
    // Without this and the forced x11 backend, GDK could open the dialogs in the user's Wayland
    // session instead of on the private server.
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    // The file chooser keeps its own settings: in memory here, not in the user's dconf.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    std::string why;
    ASSERT_TRUE(StartGtk(&why)) << why;
  }
  static void TearDownTestSuite() {
    if (gServer > 0) {
      kill(gServer, SIGTERM);
      // Reaps the server, so that it does not stay behind as a zombie until the test program ends.
      waitpid(gServer, nullptr, 0);
    }
  }

  void SetUp() override {
    DialogTest::SetUp();
    // Also drops what was logged while the suite was being set up, so a test fails only for
    // messages that came after this point.
    gLogged.clear();
  }
  void TearDown() override {
    // Events still queued by the test may log when they are handled, so they run before the
    // messages are counted. The test body has returned by now and its local dialogs are already
    // destroyed, which means warnings from their destruction are caught as well.
    Pump();
    for (const std::string& line : gLogged) ADD_FAILURE() << "logged: " << line;
    DialogTest::TearDown();
  }

  // Depth-first search, the widget itself first, returning the first match or nullptr; tests also
  // use the nullptr to show that a widget is absent. A widget that was never given a name answers
  // with its class name, such as "GtkButton", so only names set by the dialogs are worth searching
  // for.
  static GtkWidget* Find(GtkWidget* widget, const std::string& name) {
    if (name == gtk_widget_get_name(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* l = children; l != nullptr && found == nullptr; l = l->next)
      found = Find(GTK_WIDGET(l->data), name);
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    g_list_free(children);
    return found;
  }

  // Handles what is pending now and returns; it does not wait for timers not yet due or for other
  // processes. Anything that arrives later needs a loop with pauses, as in Screenshot and
  // PumpUntil.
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
      // The GDK window exists only once the widget is realized, and it is viewable only when it
      // and all its ancestors are mapped. Before that there is nothing to read back.
      if (window != nullptr && gdk_window_is_viewable(window)) {
        // A mapped window may still be unpainted. The pause lets the expose events arrive, and the
        // second Pump draws them before the picture is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Pump();
        picture = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                             gdk_window_get_height(window));
        if (picture != nullptr && !Flat(picture)) break;
        // A flat picture is released and the pointer cleared before the next try, so that a
        // picture left after the loop is always a drawn one and nullptr means the time ran out.
        if (picture != nullptr) g_object_unref(picture);
        picture = nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // An ASSERT here leaves only this helper: the test is marked as failed, but its body carries
    // on after the call.
    ASSERT_NE(picture, nullptr) << name << " was never drawn";
    const fs::path dir = fs::path(VISTRELLO_BINARY_DIR) / "dialog-screenshots";
    fs::create_directories(dir);
    EXPECT_TRUE(gdk_pixbuf_save(picture, (dir / (name + ".png")).c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
  }

  // Compares the first three channels of each pixel with those of the top left one and stops at
  // the first difference; alpha is not looked at. Rows may be padded, so a row starts at y *
  // stride and not at y * w * channels: with 2 pixels of 3 channels and a stride of 8, pixel (1,
  // 1) starts at byte 11, not 9.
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

  // Finds the button by its response id, not its label, so it works in any language. The click
  // takes the same path as a user's, through the button's signal to the dialog's response, and
  // Pump then lets whatever that queued finish.
  static void Click(SettingsDialog& dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog.widget()), response);
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
    Pump();
  }
};

// The children of this process whose command line holds `word` (the preview's players).
std::vector<pid_t> ChildrenWith(const std::string& word) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have purely numeric names; everything else there is skipped, which
    // also keeps the std::stoi below from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field of stat is the program's name in parentheses, and it may itself hold spaces
    // or a ')'. Only the last ')' surely ends it: in "42 (a) b) S 7" the text from two characters
    // after it is "S 7", giving state S and parent 7.
    const std::size_t close = text.rfind(')');
    // A process may end between the listing and the read. Its stat then reads as empty, and it is
    // passed over.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // A zombie has ended and merely waits to be reaped, so it does not count as a running child.
    if (parent != getpid() || state == 'Z') continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // The kernel separates the arguments with null bytes. With spaces instead, the command line is
    // one readable text, and `word` may match anywhere in it: "rain.vistrello" also matches a full
    // path ending in that name.
    std::replace(args.begin(), args.end(), '\0', ' ');
    if (args.find(word) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// The chooser and the removal question are windows of their own, not children of the dialog, so
// Find cannot reach them from the dialog's widget. Returns nullptr when no window has the name,
// which is how a test sees that one has closed.
GtkWidget* Toplevel(const std::string& name) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l != nullptr; l = l->next)
    if (name == gtk_widget_get_name(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(windows);
  return found;
}

// Adds a scene library under the test's own root: two installed scenes and one of the user's. The
// configuration dialog is pointed at the real player and tool from the build folder, so previews
// and thumbnails come from actual child processes and need those programs to be built.
class GtkScenePage : public GtkDialogs {
 protected:
  void SetUp() override {
    GtkDialogs::SetUp();
    const fs::path examples = fs::path(VISTRELLO_BINARY_DIR) / "scenes";
    library_ = MakeTestSceneLibrary(root_, {"bird.vistrello", "rain.vistrello"}, {}, examples);
    // The user's own scene: an example under another name, without a picture or a title.
    fs::copy_file(examples / "fish.vistrello", library_.user / "mine.vistrello");
    // The dialog looks up its folders through this function instead of the process environment,
    // which keeps the user's real scenes and cache out of the test.
    setup_.getenv = library_.env();
    setup_.programs = ScenePrograms{VISTRELLO_BINARY_DIR "/player/vistrello",
                                    VISTRELLO_BINARY_DIR "/tools/vistrello-tool"};
  }

  // Pumps GTK until `done` holds; false after two minutes.
  static bool PumpUntil(const std::function<bool()>& done) {
    // The condition is tested after each Pump, on the GTK thread, so `done` may call GTK itself.
    // It is tested at least once, since the deadline lies ahead on entry.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
      Pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Whether the preview area shows more than one colour (the player's frames).
  static bool PreviewDrawn(GtkWidget* area) {
    GdkWindow* window = gtk_widget_get_window(area);
    // An area not yet realized or mapped counts as not drawn, so this can be polled from the
    // moment the dialog opens.
    if (window == nullptr || !gdk_window_is_viewable(window)) return false;
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                    gdk_window_get_height(window));
    if (picture == nullptr) return false;
    const bool drawn = !Flat(picture);
    g_object_unref(picture);
    return drawn;
  }

  // The page can be switched to only after show_all, because GTK refuses to switch a notebook to a
  // hidden page. The caller owns the dialog; destroying it also has to end any preview player.
  std::unique_ptr<SettingsDialog> OpenScenePage(CD3DScreensaver& app) {
    auto dialog = MakeConfigurationDialog(app, *settings_, "", setup_);
    gtk_widget_show_all(dialog->widget());
    gtk_notebook_set_current_page(GTK_NOTEBOOK(Find(dialog->widget(), "pages")), 1);
    return dialog;
  }

  TestSceneLibrary library_;
  ScenePageSetup setup_;
};

TEST_F(GtkScenePage, ShowsTheThumbnailsPreviewsTheSelectedAndItsChoicesReachThePlayer) {
  auto app = MakeApp();
  auto dialog = OpenScenePage(*app);
  GtkWidget* page = dialog->widget();
  // The user's own scene has no thumbnail beside it: the thumbnailer draws one into the
  // cache in the background while the dialog goes on.
  const fs::path thumbnails = library_.cache / "vistrello" / "thumbnails";
  ASSERT_TRUE(PumpUntil([&] {
    // The thumbnail folder may not exist during the first polls. The overload with an error code
    // then returns false, where the plain one could throw on an error.
    std::error_code error;
    return fs::is_directory(thumbnails, error) &&
           std::any_of(fs::directory_iterator(thumbnails), fs::directory_iterator(),
                       [](const fs::directory_entry& e) {
                         // The second test turns down a name such as "x.part.png": its stem is
                         // "x.part", whose extension is ".part". Only a .png without that marker
                         // counts as a drawn thumbnail.
                         return e.path().extension() == ".png" &&
                                e.path().stem().extension() != ".part";
                       });
  })) << "no thumbnail drawn in "
      << thumbnails;
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(Find(page, "scene-1"))), "Bird in Flight");
  // The user's scene comes before the installed ones, so index 0 is mine, 1 is bird and 2 is rain.
  // Having no title, it is labelled from its file name, mine.vistrello.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(Find(page, "scene-0"))), "Mine");
  // Nothing chosen yet: one scene, the built-in one, and no preview.
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Find(page, "playlist-one"))));
  // The thumbnailer may be a child too, so players are told apart by the "-window-id" argument.
  EXPECT_TRUE(ChildrenWith("-window-id").empty());

  // Selecting a scene previews it: the player draws into the page's window.
  GtkWidget* flow = Find(page, "scenes");
  gtk_flow_box_select_child(GTK_FLOW_BOX(flow),
                            gtk_flow_box_get_child_at_index(GTK_FLOW_BOX(flow), 2));
  GtkWidget* preview = Find(page, "scene-preview");
  ASSERT_TRUE(PumpUntil([&] { return PreviewDrawn(preview); })) << "the preview shows nothing";
  const std::vector<pid_t> first = ChildrenWith("rain.vistrello");
  // An ASSERT, since first[0] is used further down and an empty vector must not get that far.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(gtk_widget_get_sensitive(Find(page, "scene-remove")));  // an installed scene
  Screenshot(*dialog, "configuration-scenes");
  // Another selection ends the first player (SIGTERM) before the next starts.
  gtk_flow_box_select_child(GTK_FLOW_BOX(flow),
                            gtk_flow_box_get_child_at_index(GTK_FLOW_BOX(flow), 0));
  Pump();
  // Signal 0 sends nothing and only tests whether the pid exists. A zombie still exists for kill,
  // so this passes only if the first player was both ended and reaped.
  EXPECT_NE(kill(first[0], 0), 0) << "the first preview still runs";
  EXPECT_EQ(ChildrenWith("-window-id").size(), 1u);
  EXPECT_EQ(ChildrenWith("mine.vistrello").size(), 1u);
  EXPECT_TRUE(gtk_widget_get_sensitive(Find(page, "scene-remove")));  // the user's own

  // Ticking two makes the playlist the ticked scenes; the other choices.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(page, "scene-1")), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(page, "scene-2")), TRUE);
  // No click on "playlist-chosen" was made: ticking the scenes alone must have moved the choice
  // away from "playlist-one".
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Find(page, "playlist-chosen"))));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(page, "scene-shuffle")), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(page, "scene-cycle")), TRUE);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(Find(page, "scene-cycle-minutes")), 7);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(page, "monitors-different")), TRUE);
  Click(*dialog, GTK_RESPONSE_OK);
  // Destroyed here and not at the end of the test, so that the next check covers a player which
  // the dialog failed to stop.
  dialog.reset();
  EXPECT_TRUE(ChildrenWith("-window-id").empty()) << "the preview outlived the dialog";

  // A second UserSettings on the same file shows what was really written, not what the dialog's
  // own object holds in memory.
  UserSettings reread(file_);
  const PlaylistSettings stored = ReadPlaylistSettings(reread);
  EXPECT_EQ(stored.kind, PlaylistKind::Chosen) << FileText();
  EXPECT_TRUE(stored.shuffle);
  EXPECT_EQ(stored.cycleMinutes, 7u);
  EXPECT_TRUE(stored.differentPerMonitor);
  // What the player plays from them.
  EXPECT_EQ(PlaylistFiles({}, stored, library_.env()),
            (std::vector<fs::path>{library_.installed / "bird.vistrello",
                                   library_.installed / "rain.vistrello"}));
}

TEST_F(GtkScenePage, AddsAFileThroughTheChooserAndRemovesItAfterAsking) {
  auto app = MakeApp();
  auto dialog = OpenScenePage(*app);
  GtkWidget* page = dialog->widget();
  // Lies outside both scene folders, so the checks can tell the copy in the user's folder from the
  // file that was picked.
  const fs::path outside = root_ / "downloads" / "storm.json";
  TestSceneLibrary::Write(outside, "{}");
  // The click returns while the chooser is still open, which lets the test drive it. A chooser run
  // in its own blocking loop would stop the test here.
  gtk_button_clicked(GTK_BUTTON(Find(page, "scene-add")));
  GtkWidget* chooser = Toplevel("scene-chooser");
  ASSERT_NE(chooser, nullptr);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  ASSERT_NE(filter, nullptr);
  for (const char* name : {"a.vistrello", "b.DDS", "c.json", "d.scr", "e.txt"}) {
    GtkFileFilterInfo info{};
    // Tells the filter which fields of the structure are filled in. The rest stay null, so the
    // filter has to decide by the display name alone; "b.DDS" shows that upper case is accepted.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    EXPECT_EQ(gtk_file_filter_filter(filter, &info), std::string(name) != "e.txt") << name;
  }
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), outside.c_str());
  // The chooser loads the folder in the background and reports the file only some time after it
  // was set. Accepting earlier could hand over no file at all.
  ASSERT_TRUE(PumpUntil([&] {
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool there = chosen != nullptr && outside == chosen;
    g_free(chosen);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  Pump();
  EXPECT_EQ(Toplevel("scene-chooser"), nullptr);
  // A copy in the user's folder, listed by name after mine, ticked and selected.
  EXPECT_TRUE(fs::exists(library_.user / "storm.json"));
  EXPECT_TRUE(fs::exists(outside));
  // storm sorts after mine and takes index 1, which moves bird to 2 and rain to 3. The indices in
  // the widget names follow the list, so widgets must be looked up again after it changes.
  GtkWidget* storm = Find(page, "scene-1");
  ASSERT_NE(storm, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(storm)), "Storm");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(storm)));
  ASSERT_TRUE(gtk_widget_get_sensitive(Find(page, "scene-remove")));

  // Removing asks first: "Cancel" keeps it, "Remove" deletes the copy only.
  for (const int answer : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    gtk_button_clicked(GTK_BUTTON(Find(page, "scene-remove")));
    GtkWidget* question = Toplevel("scene-remove-question");
    ASSERT_NE(question, nullptr);
    gtk_dialog_response(GTK_DIALOG(question), answer);
    Pump();
    EXPECT_EQ(fs::exists(library_.user / "storm.json"), answer == GTK_RESPONSE_CANCEL);
  }
  EXPECT_TRUE(fs::exists(outside));
  // With storm gone the three scenes are 0 to 2 again, so a leftover "scene-3" would mean that the
  // list was not rebuilt.
  EXPECT_EQ(Find(page, "scene-3"), nullptr);
  Click(*dialog, GTK_RESPONSE_CANCEL);
}

TEST_F(GtkDialogs, ConfigurationDialogChangeReachesTheSettingsFile) {
  auto app = MakeApp();
  auto dialog = MakeConfigurationDialog(*app, *settings_, "");
  Screenshot(*dialog, "configuration");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog->widget())), "Vistrello");
  // Its window, as every dialog's, carries Vistrello's own icon.
  EXPECT_STREQ(gtk_window_get_default_icon_name(), "vistrello");
  GtkWidget* position = Find(dialog->widget(), "picture-position");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(position)), 2);  // "Fill"
  for (const char* name : {"display-settings", "sound-settings", "website"})
    EXPECT_NE(Find(dialog->widget(), name), nullptr) << name;
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Find(dialog->widget(), "information"))),
               kInformationText);
  // The documentation button opens the front page there is (the source tree's at least).
  GtkWidget* docs = Find(dialog->widget(), "website");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(docs)), "_Documentation");
  EXPECT_TRUE(gtk_widget_get_sensitive(docs));
  // GTK returns a newly allocated copy or null. Null is replaced before the std::string is built,
  // as constructing one from a null pointer is undefined, and the copy is freed below.
  gchar* tip = gtk_widget_get_tooltip_text(docs);
  EXPECT_EQ(std::string(tip != nullptr ? tip : ""), DocumentationUrl());
  g_free(tip);
  gtk_combo_box_set_active(GTK_COMBO_BOX(position), 0);  // "Stretch"
  Click(*dialog, GTK_RESPONSE_OK);
  EXPECT_EQ(UserSettings(file_).GetPicturePosition(), 0u) << FileText();
}

TEST_F(GtkDialogs, ConfigurationDialogSetsTheIdleDaemonsStart) {
  auto app = MakeApp();
  auto dialog = MakeConfigurationDialog(*app, *settings_, "");
  GtkWidget* startAfter = Find(dialog->widget(), "start-after");
  ASSERT_NE(startAfter, nullptr);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(startAfter)), 10);  // the default
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(startAfter), 3);
  Click(*dialog, GTK_RESPONSE_OK);
  EXPECT_EQ(UserSettings(file_).StartAfterMinutes(), 3u) << FileText();
}

TEST_F(GtkDialogs, ConfigurationDialogSaysWhenTheSettingsWereUnreadable) {
  auto app = MakeApp();
  auto dialog = MakeConfigurationDialog(
      *app, *settings_, "The settings could not be read; the dialog shows the defaults.");
  Screenshot(*dialog, "configuration-unreadable-settings");
  // The notice text passed to MakeConfigurationDialog must show up as a widget of its own.
  EXPECT_NE(Find(dialog->widget(), "notice"), nullptr);
  Click(*dialog, GTK_RESPONSE_CANCEL);
  // Cancel must not write the defaults over a file that could not be read, so the picture position
  // key stays absent.
  EXPECT_EQ(FileText().find("PicPos"), std::string::npos);
}

TEST_F(GtkDialogs, ConfigurationDialogFrameRateGroupReachesTheSettingsOnOkOnly) {
  settings_->SetMaxFramesPerSecond(20);
  // Cancel goes first. The second dialog must open with 20 and 0 again, which proves that the 15
  // and 5 entered in the first round did not leak into the shared settings.
  for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    auto app = MakeApp();
    auto dialog = MakeConfigurationDialog(*app, *settings_, "");
    Screenshot(*dialog, "configuration-frame-rate");
    GtkWidget* maxFps = Find(dialog->widget(), "max-fps");
    GtkWidget* onBattery = Find(dialog->widget(), "battery-max-fps");
    ASSERT_NE(maxFps, nullptr);
    ASSERT_NE(onBattery, nullptr);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(maxFps)), 20);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(onBattery)), 0);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(maxFps), 15);
    // Typed, not yet taken by the field: OK takes it.
    gtk_entry_set_text(GTK_ENTRY(onBattery), "5");
    Click(*dialog, response);
  }
  UserSettings written(file_);
  EXPECT_EQ(written.MaxFramesPerSecond(), 15u) << FileText();
  EXPECT_EQ(written.OnBatteryMaxFramesPerSecond(), 5u) << FileText();
}

TEST_F(GtkDialogs, WallpaperPageThroughItsWidgets) {
  const TestSceneLibrary library =
      MakeTestSceneLibrary(root_, {"bird.vistrello", "rain.vistrello"}, {});
  // Takes the place of the real wallpaper service and records the calls by name, so the test
  // starts nothing on the machine. It outlives both rounds, and its list covers them together.
  FakeControl control;
  ScenePageSetup setup;
  setup.getenv = library.env();
  setup.wallpaper = &control;
  for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
    auto app = MakeApp();
    auto dialog = MakeConfigurationDialog(*app, *settings_, "", setup);
    GtkWidget* pages = Find(dialog->widget(), "pages");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(pages)), 3);
    // A notebook shows only a page whose widgets are shown.
    gtk_widget_show_all(dialog->widget());
    gtk_notebook_set_current_page(GTK_NOTEBOOK(pages), 2);
    EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(pages)), 2);
    Screenshot(*dialog, "configuration-wallpaper");
    // Uses EXPECT because an ASSERT returns without a value, which a lambda returning a pointer
    // does not allow. A missing widget is thus reported by name, but the lambda still returns
    // nullptr.
    const auto widget = [&](const char* name) {
      GtkWidget* found = Find(dialog->widget(), name);
      EXPECT_NE(found, nullptr) << name;
      return found;
    };
    // As it opens with nothing stored: off, the saver's scenes, 30 frames, lowered on battery.
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget("wallpaper-on"))));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget("wallpaper-scenes-saver"))));
    // The single scene's combo box can be used only while "wallpaper-scenes-one" is chosen, as the
    // check after the switch below confirms.
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("wallpaper-scene")));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(widget("wallpaper-max-fps"))), 30);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(widget("wallpaper-battery"))), 1);
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("wallpaper-battery-fps")));
    EXPECT_NE(widget("wallpaper-scene-1"), nullptr);

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget("wallpaper-on")), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget("wallpaper-scenes-one")), TRUE);
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("wallpaper-scene")));
    gtk_combo_box_set_active(GTK_COMBO_BOX(widget("wallpaper-scene")), 2);    // rain
    gtk_combo_box_set_active(GTK_COMBO_BOX(widget("wallpaper-battery")), 2);  // pause
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("wallpaper-battery-fps")));
    // Sets the text only, as typing does; the spin button's value is still 30 until OK takes the
    // text over.
    gtk_entry_set_text(GTK_ENTRY(widget("wallpaper-max-fps")), "20");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget("wallpaper-sound")), TRUE);
    if (response == GTK_RESPONSE_OK) Screenshot(*dialog, "configuration-wallpaper-on");
    Click(*dialog, response);
    if (response == GTK_RESPONSE_CANCEL) {
      EXPECT_TRUE(control.calls.empty());
      EXPECT_EQ(FileText().find("Wallpaper"), std::string::npos) << FileText();
    }
  }
  // The cancelled round added nothing, so these are the calls of the OK round alone, in order:
  // enabled for login first, then started.
  EXPECT_EQ(control.calls, (std::vector<std::string>{"enable", "start"}));
  UserSettings written(file_);
  const WallpaperSettings wallpaper = written.ReadWallpaperSettings();
  EXPECT_TRUE(wallpaper.atLogin);
  EXPECT_TRUE(wallpaper.ownScenes);
  EXPECT_EQ(wallpaper.maxFps, 20u);
  EXPECT_EQ(wallpaper.onBattery, WallpaperBattery::Pause);
  EXPECT_TRUE(wallpaper.sound);
  // The wallpaper keeps a playlist of its own, read separately from the screensaver's.
  const PlaylistSettings playlist = ReadWallpaperPlaylistSettings(written);
  EXPECT_EQ(playlist.kind, PlaylistKind::One);
  EXPECT_EQ(playlist.scene, (library.installed / "rain.vistrello").string());
}

TEST_F(GtkDialogs, SoundDialogThroughItsWidgets) {
  auto dialog = MakeSoundDialog(*settings_, nullptr);
  Screenshot(*dialog, "sound");
  GtkWidget* volume = Find(dialog->widget(), "volume");
  GtkWidget* mute = Find(dialog->widget(), "mute");
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(mute, nullptr);
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(volume)), 0.0);  // top: full volume
  // The slider runs downwards from full volume at 0, so its value is the distance from the top: 25
  // is stored as 100 - 25 = 75.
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
  // With a single monitor there is no order to reverse and no other screen to leave the picture
  // to, so both widgets must be absent and not merely greyed out.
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
  // The toggle changes the application's adapter at once, before any button is pressed. Cancel
  // therefore has to restore the old values, which the last two checks cover. The number in a
  // widget's name is the index of its monitor.
  EXPECT_TRUE(two->adapters()[1].leaveBlack);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(tabbed->widget(), "disable-hardware-0")),
                               TRUE);
  EXPECT_TRUE(two->adapters()[0].disableHardware);
  Click(*tabbed, GTK_RESPONSE_CANCEL);
  EXPECT_FALSE(two->adapters()[1].leaveBlack);
  EXPECT_FALSE(two->adapters()[0].disableHardware);
}

// ---------------------------------------------------------------------------
// The dialogs in the user's language. The locale belongs to the whole process, so a child
// (this test program again, running DialogLanguageChild alone) opens the dialogs under the
// language's environment and writes every text they show; the test reads them.

// Every text a widget tree shows: window titles, labels (with their mnemonic underscores),
// button labels, frame titles, notebook tabs and combo box items.
void CollectTexts(GtkWidget* widget, std::set<std::string>& texts) {
  // GTK returns null for a title or label that was never set; null and empty texts are left out.
  // The set merges repeats, such as a button's label, which is met again in the label widget
  // inside the button.
  auto add = [&](const char* text) {
    if (text != nullptr && *text != '\0') texts.insert(text);
  };
  if (GTK_IS_WINDOW(widget)) add(gtk_window_get_title(GTK_WINDOW(widget)));
  // gtk_label_get_text would drop the mnemonic underscores, and expected texts such as "_Mute"
  // would not match.
  if (GTK_IS_LABEL(widget)) add(gtk_label_get_label(GTK_LABEL(widget)));
  if (GTK_IS_BUTTON(widget)) add(gtk_button_get_label(GTK_BUTTON(widget)));
  if (GTK_IS_FRAME(widget)) add(gtk_frame_get_label(GTK_FRAME(widget)));
  // The items live in the combo box's model and not in child widgets, so the walk over the
  // children would miss them.
  if (GTK_IS_COMBO_BOX_TEXT(widget)) {
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(widget));
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
      gchar* item = nullptr;
      // Hands out a copy of the string in column 0, which has to be freed; -1 ends the argument
      // list.
      gtk_tree_model_get(model, &it, 0, &item, -1);
      add(item);
      g_free(item);
    }
  }
  // A notebook lists its pages as children but not their tab labels, so those are visited
  // separately.
  if (GTK_IS_NOTEBOOK(widget)) {
    for (int i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(widget)); ++i) {
      GtkWidget* page = gtk_notebook_get_nth_page(GTK_NOTEBOOK(widget), i);
      CollectTexts(gtk_notebook_get_tab_label(GTK_NOTEBOOK(widget), page), texts);
    }
  }
  // Visibility is not checked, so texts are found even in hidden widgets and in dialogs that were
  // never shown.
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) CollectTexts(GTK_WIDGET(l->data), texts);
    g_list_free(children);
  }
}

// Names the output file and also acts as the switch: unless it is set, the child test skips itself
// in an ordinary run.
constexpr const char* kTextsFileVariable = "VISTRELLO_TEST_DIALOG_TEXTS";

// Built on DialogTest and not on GtkDialogs, because the parent has already started a server and
// put its DISPLAY into the environment.
class DialogLanguageChild : public DialogTest {};

// Only as the child of a DialogLanguage test: writes the texts of the configuration, sound
// and two-monitor display dialogs, one a line, to the file the parent named.
TEST_F(DialogLanguageChild, WritesTheDialogsTexts) {
  const char* out = std::getenv(kTextsFileVariable);
  if (out == nullptr) GTEST_SKIP() << "runs as the child of the DialogLanguage tests";
  std::string why;
  ASSERT_TRUE(StartGtk(&why)) << why;
  std::set<std::string> texts;
  auto app = MakeApp(2);
  std::vector<std::unique_ptr<SettingsDialog>> dialogs;
  dialogs.push_back(MakeConfigurationDialog(*app, *settings_, ""));
  dialogs.push_back(MakeSoundDialog(*settings_, nullptr));
  dialogs.push_back(MakeDisplaySettingsDialog(*app, nullptr));
  for (const auto& dialog : dialogs) CollectTexts(dialog->widget(), texts);
  std::ofstream file(out);
  // The parent reads the file back line by line, so a text with a line break in it would arrive as
  // two entries.
  for (const std::string& text : texts) file << text << '\n';
  ASSERT_TRUE(file.good());
}

struct LanguageCase {
  const char* name;
  std::vector<std::string> environment;  // replaces LANG, LC_ALL, LC_MESSAGES and LANGUAGE
  // With nullptr the case never skips; otherwise it skips on a machine without that locale.
  const char* locale;                    // a locale that must exist, or nullptr
  std::vector<std::string> shown;        // texts the dialogs show
  std::vector<std::string> notShown;     // their English ones
};

// A case is named by its name alone.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

// Starts no GTK in this process: the parent only compares texts, and each case gets a server and a
// child of its own.
class DialogLanguage : public ::testing::TestWithParam<LanguageCase> {};

// Serves as the texts shown for the English case and as the texts not shown for the others. An
// entry must therefore differ from its translation: "_OK" or "Information" would fail, since the
// German dialogs show the same words.
const std::vector<std::string> kEnglish = {
    "Image Settings", "_Picture position:", "Stretch",   "_Cancel",
    "_Mute",          "Monitor 1",          "Automatic", kInformationText};

TEST_P(DialogLanguage, DialogsSpeakTheLanguageOfTheEnvironment) {
  const LanguageCase& c = GetParam();
  if (c.locale != nullptr) {
    // Tries the locale without switching this process to it.
    locale_t probe = newlocale(LC_ALL_MASK, c.locale, nullptr);
    if (probe == nullptr)
      GTEST_SKIP() << "no " << c.locale << " locale (scripts/setup.sh makes it)";
    freelocale(probe);
  }
  const testing::PrivateXServer server = testing::StartPrivateXvfb(
      {"-screen", "0", "1024x768x24", "-nolisten", "tcp"}, std::chrono::minutes(2));
  ASSERT_TRUE(server.error.empty()) << server.error;
  const fs::path dir = fs::path(::testing::TempDir());
  const fs::path texts = dir / ("dialog-texts-" + std::to_string(getpid()) + ".txt");
  // The pid in the name keeps parallel runs apart. Removing a leftover file makes sure that what
  // is read later comes from this child.
  fs::remove(texts);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    // Inherited entries are dropped instead of followed by new ones, since a lookup could find the
    // older of two. A left-over LC_ALL, for instance, would override the LANG of the case.
    if (key != "LANG" && key != "LC_ALL" && key != "LC_MESSAGES" && key != "LANGUAGE" &&
        key != "DISPLAY" && key != "WAYLAND_DISPLAY" && key != "GDK_BACKEND")
      env.push_back(entry);
  }
  env.insert(env.end(), c.environment.begin(), c.environment.end());
  env.push_back("DISPLAY=:" + server.number);
  env.push_back("GDK_BACKEND=x11");
  env.push_back(std::string(kTextsFileVariable) + "=" + texts.string());
  env.push_back("VISTRELLO_TEST_KEEP_LANGUAGE=1");
  std::vector<char*> envp;
  // The pointers are taken only after the last push_back: when the vector grows, its strings move,
  // and pointers to their characters may no longer hold. `env` must stay untouched until the child
  // is spawned.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=DialogLanguageChild.WritesTheDialogsTexts";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = -1;
  // posix_spawn returns the error number itself and need not set errno, hence strerror(spawned)
  // below.
  const int spawned = posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data());
  int status = 0;
  if (spawned == 0) waitpid(child, &status, 0);
  // The server is stopped before the first check of the child, because a failed ASSERT returns at
  // once and would leave it running.
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  ASSERT_EQ(spawned, 0) << std::strerror(spawned);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;

  std::set<std::string> shown;
  std::ifstream in(texts);
  for (std::string line; std::getline(in, line);) shown.insert(line);
  fs::remove(texts);
  // Catches a child that skipped its test: it exits with 0 but writes no file, and without this
  // check the texts expected to be absent would all pass.
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.count("Vistrello")) << "the configuration dialog's title is the program's";
  for (const std::string& text : c.shown) EXPECT_TRUE(shown.count(text)) << text;
  for (const std::string& text : c.notShown) EXPECT_FALSE(shown.count(text)) << text;
}

// The texts must match the translations byte for byte, including the "…" character, the space
// before it, the "×" and the German quotation marks, as the lookup in the set is exact.
const std::vector<std::string> kGerman = {
    "Bildeinstellungen",
    "_Bildposition:",
    "Strecken",
    "Einpassen",
    "Füllen",
    "Anzeigeeinstellungen",
    "An_zeigeeinstellungen …",
    "Toneinstellungen",
    "_Toneinstellungen …",
    "Information",
    "_Dokumentation",
    "_OK",
    "_Abbrechen",
    "Lautstärke",
    "_Stumm",
    "Bildschirm 1",
    "Bildschirm 2",
    "Automatisch",
    "640 × 480, 32 Bit Farbtiefe",
    "Einstellungen für zwei Bildschirme",
    "Bilder in _umgekehrter Reihenfolge zeigen",
    "_Hilfe",
    "Darstellung:",
    "Dieser Bildschirmschoner spielt Szenendokumente ab. Eigene erstellen Sie mit vistrello-tool "
    "(siehe „man vistrello-tool“): Wie das geht, zeigt die Szenenanleitung „Making your own "
    "scene“ in der Dokumentation."};

// The last argument makes the case's name the end of the test's name. GoogleTest requires these
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Languages, DialogLanguage,
    ::testing::Values(
        LanguageCase{"LangGerman", {"LANG=de_DE.UTF-8"}, "de_DE.UTF-8", kGerman, kEnglish},
        // LANGUAGE picks the messages without a generated locale of that language.
        LanguageCase{"LanguageGerman", {"LANG=C.UTF-8", "LANGUAGE=de"}, nullptr, kGerman, kEnglish},
        LanguageCase{"LanguageFrench",
                     {"LANG=C.UTF-8", "LANGUAGE=fr"},
                     nullptr,
                     {"Paramètres de l'image", "_Position de l'image\u00a0:", "Étirer", "Ajuster",
                      "Remplir", "_Valider", "_Annuler", "_Muet", "Moniteur 1", "Automatique"},
                     kEnglish},
        // The C locale: the English texts as they stand.
        LanguageCase{"English", {"LANG=C"}, nullptr, kEnglish, {"Bildeinstellungen"}}),
    [](const ::testing::TestParamInfo<LanguageCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vistrello
