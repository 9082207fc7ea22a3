// The configuration, sound and display settings dialogs in GTK 3, over the models of
// dialog_models.h. Widgets that tests act on carry names (gtk_widget_set_name):
// "picture-position", "display-settings", "sound-settings", "website", "volume", "mute",
// "disable-hardware-N", "show-saver-N", "show-nothing-N", "mode-N" (N the monitor, from 0),
// "reverse-order", "notice", "max-fps", "battery-max-fps", and on the wallpaper page
// "wallpaper-on", "wallpaper-scenes-saver", "wallpaper-scenes-one", "wallpaper-scenes-chosen",
// "wallpaper-scene" (the one scene; entry 0 the built-in one), "wallpaper-scene-N" (the ticks),
// "wallpaper-cycle-minutes", "wallpaper-max-fps", "wallpaper-battery" (keep, lower, pause),
// "wallpaper-battery-fps", "wallpaper-sound", "wallpaper-catch-up"; OK and Cancel are the
// dialogs' response buttons.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/dialog_models.h"

typedef struct _GtkWidget GtkWidget;

namespace vistrello {

// Opens GTK on the default display once per process; false (with the reason) without one.
bool StartGtk(std::string* why);

// A dialog built and shown but not run: tests act on its widgets and read what it wrote.
// Destroying the object destroys the widgets.
class SettingsDialog {
 public:
  virtual ~SettingsDialog();
  GtkWidget* widget() const { return dialog_; }
  // What the OK and Cancel buttons do (they call this through the dialog's response).
  virtual void Respond(int gtkResponse) = 0;

 protected:
  GtkWidget* dialog_ = nullptr;
};

// Where the configuration dialog's scene page looks (tests give their own folders and
// programs): the environment's folders and DefaultScenePrograms() by default.
struct ScenePageSetup {
  GetEnvFunction getenv;
  std::optional<ScenePrograms> programs;
  // The wallpaper page's start at login and running wallpaper (not owned; the files of the
  // user's configuration folder when null).
  WallpaperControl* wallpaper = nullptr;
};

// The configuration dialog; `notice` (a problem with the settings file) is shown above the
// controls when not empty. Its buttons open the other two dialogs modally. Its second tab is
// the scene page: the library's thumbnails, what plays and how; it draws missing thumbnails
// and runs the live preview only while it is shown.
std::unique_ptr<SettingsDialog> MakeConfigurationDialog(CD3DScreensaver& app,
                                                        UserSettings& settings,
                                                        const std::string& notice,
                                                        const ScenePageSetup& scenes = {});
std::unique_ptr<SettingsDialog> MakeSoundDialog(UserSettings& settings, GtkWidget* owner);
std::unique_ptr<SettingsDialog> MakeDisplaySettingsDialog(CD3DScreensaver& app, GtkWidget* owner);

// Runs the configuration dialog modally, over the X11 window `owner` when given, until OK or
// Cancel; false when there is no display for it (the reason printed).
bool RunConfigurationDialog(CD3DScreensaver& app, UserSettings& settings,
                            std::optional<std::uint64_t> owner, const std::string& notice);

}  // namespace vistrello
