// What the configuration, sound and display settings dialogs show and do, apart from their
// widgets: values in, values out, the OK and Cancel rules and which controls are enabled. The
// GTK dialogs (settings_dialogs.cpp) only mirror these; tests drive them without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/screensaver.h"

namespace vistrello {

class UserSettings;

// Marks a text for the message catalogues; the dialog translates it when it shows it.
#ifndef N_
#define N_(text) text
#endif

// The configuration dialog's picture positions, in list order (the setting keeps the
// position's index, so only the shown name is translated).
inline constexpr const char* kPicturePositionNames[] = {N_("Stretch"), N_("Fit"), N_("Fill")};

// The configuration dialog's information line: what makes scenes and where to read how.
inline constexpr const char* kInformationText =
    N_("This screen saver plays scene documents. Make your own with vistrello-tool (see \"man "
       "vistrello-tool\"): the scene guide, \"Making your own scene\" in the documentation, "
       "shows how.");

// Where the documentation's front page may be, first choice first: as installed, then in the
// source tree the program was built from (a player run from its build folder).
std::vector<std::string> DocumentationCandidates();

// A file:// URL of the first candidate that exists (its path percent-encoded); empty when
// none does.
std::string DocumentationUrl(
    const std::vector<std::string>& candidates = DocumentationCandidates());

// Starts the desktop's URL opener (xdg-open, found on PATH) on `url` through an argument
// vector, without a shell and without waiting for it; false, doing nothing, when there is
// none. `opener` names another program or a path (tests).
bool OpenInBrowser(const std::string& url, const std::string& opener = "xdg-open");

// The configuration dialog over the application (its settings and its adapter records).
class ConfigurationDialogModel {
 public:
  explicit ConfigurationDialogModel(CD3DScreensaver& app, UserSettings& settings);

  // Opening: writes the settings as loaded (so that they exist afterwards) and reads the
  // picture position to select.
  void Open();
  std::uint32_t picturePosition() const { return picturePosition_; }
  void SetPicturePosition(std::uint32_t index) { picturePosition_ = index; }
  // vistrello-idle's "Start after N minutes" (0 never).
  std::uint32_t startAfterMinutes() const { return startAfterMinutes_; }
  void SetStartAfterMinutes(std::uint32_t minutes) { startAfterMinutes_ = minutes; }
  // OK: the position, the idle start and the display settings are saved.
  void Ok();
  // Cancel: the display settings are read again, undoing changes of the display dialog.
  void Cancel();

 private:
  CD3DScreensaver& app_;
  UserSettings& settings_;
  std::uint32_t picturePosition_ = 2;
  std::uint32_t startAfterMinutes_ = 0;
};

// The sound dialog: a vertical scale whose top (position 0) is full volume, and "Mute".
class SoundDialogModel {
 public:
  explicit SoundDialogModel(UserSettings& settings);
  int scalePosition() const { return scalePosition_; }  // 0..100, 100 minus the volume
  bool mute() const { return mute_; }
  void SetScalePosition(int position);
  void SetMute(bool mute) { mute_ = mute; }
  // Writes the volume (100 minus the position), the balance 0 and the mute flag.
  void Ok();

 private:
  UserSettings& settings_;
  int scalePosition_ = 0;
  bool mute_ = false;
};

// One page (tab) of the display settings dialog, as it is filled for one monitor.
struct DisplayPage {
  std::string adapterDescription;
  int verdictId = 2212;  // 2210..2212
  bool disableHardwareEnabled = false;
  bool disableHardwareChecked = false;
  bool usageEnabled = false;   // the group and the two radio buttons
  bool nothingChecked = true;  // "Display &nothing on this monitor" (else "...&screen saver...")
  bool modeControlsEnabled = false;
  std::vector<std::string> modes;  // "Automatic" first, when the monitor has an adapter
  std::vector<int> modeData;       // -1, then the index of the mode in the first device
  int selectedMode = -1;
};

// The display settings dialog over the application's adapter records: changes go straight
// into them (the configuration dialog's OK saves them, its Cancel reads them again); this
// dialog's Cancel puts back what they were when it opened.
class DisplaySettingsModel {
 public:
  explicit DisplaySettingsModel(CD3DScreensaver& app);

  // One tab per monitor with two adapters or more (unless one screen only is set).
  bool tabbed() const;
  int monitorCount() const { return static_cast<int>(app_.monitors().size()); }
  std::string TabCaption(int monitor) const;  // "Monitor %d", 1-based
  DisplayPage Page(int monitor) const;
  // Which help text (2200..2209) the "&Help" button shows for the monitor, and its caption.
  int HelpId(int monitor) const;
  std::string HelpCaption(int monitor) const;

  void SetDisableHardware(int monitor, bool disabled);
  void SetNothing(int monitor, bool nothing);
  // Entry 0 is "Automatic" (0, 0, 0); others set the mode of their item data.
  void SelectMode(int monitor, int entry);
  bool reverseOrder() const { return app_.showImagesReverse(); }
  void SetReverseOrder(bool reverse) { app_.showImagesReverse() = reverse; }

  void Ok() {}
  void Cancel();

 private:
  AdapterRecord* AdapterOf(int monitor) const;

  CD3DScreensaver& app_;
  std::vector<AdapterRecord> savedAdapters_;
  bool savedReverse_ = false;
};

}  // namespace vistrello
