// The GTK 3 widgets of the settings dialogs. Everything they decide comes from the models;
// this file only lays the controls out, mirrors the model into them and hands their changes
// back.
#include "host/settings_dialogs.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/user_settings.h"
#include "shell/i18n.h"

namespace vistrello {

namespace {

// A group box around `child`, with room between its frame and the child. Only containers
// have a border width: anything else (the volume scale) gets margins instead.
GtkWidget* Framed(const char* title, GtkWidget* child) {
  GtkWidget* frame = gtk_frame_new(title);
  if (GTK_IS_CONTAINER(child)) {
    gtk_container_set_border_width(GTK_CONTAINER(child), 8);
  } else {
    gtk_widget_set_margin_start(child, 8);
    gtk_widget_set_margin_end(child, 8);
    gtk_widget_set_margin_top(child, 8);
    gtk_widget_set_margin_bottom(child, 8);
  }
  gtk_container_add(GTK_CONTAINER(frame), child);
  return frame;
}

// The same widget comes back, so a call can wrap a constructor inside an assignment. GTK copies
// the name, which lets callers pass a temporary such as "help-" + n.
GtkWidget* Named(GtkWidget* widget, const std::string& name) {
  gtk_widget_set_name(widget, name.c_str());
  return widget;
}

// The dialog comes back hidden and with an empty content area; RunModal shows it. With a null
// owner it gets no parent window. OK is the default response, so Enter in a field that passes it
// on answers with OK. The window is a toplevel that GTK keeps until gtk_widget_destroy, which
// ~SettingsDialog calls.
GtkWidget* NewDialog(const char* title, GtkWidget* owner) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title, owner != nullptr ? GTK_WINDOW(owner) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), _("_OK"),
      GTK_RESPONSE_OK, _("_Cancel"), GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 10);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  return dialog;
}

// Bridges GTK's C signal to the virtual Respond. The constructors connect it before gtk_dialog_run
// adds its own handler, so Respond has finished by the time RunModal returns. Closing the window
// arrives here too, as GTK_RESPONSE_DELETE_EVENT, and since that is not OK the dialogs treat it
// like Cancel.
void OnResponse(GtkDialog*, gint response, gpointer self) {
  static_cast<SettingsDialog*>(self)->Respond(response);
}

// Runs a built dialog modally; what it answered.
int RunModal(SettingsDialog& dialog) {
  // gtk_dialog_run shows the dialog window itself but not the widgets packed into it, so the whole
  // tree is shown first.
  gtk_widget_show_all(dialog.widget());
  return gtk_dialog_run(GTK_DIALOG(dialog.widget()));
}

// ---------------------------------------------------------------------------

class SoundDialog : public SettingsDialog {
 public:
  // The model is read into the controls once, and no control has a change handler. What the user
  // moves stays in the widgets until Respond reads them.
  SoundDialog(UserSettings& settings, GtkWidget* owner) : model_(settings) {
    dialog_ = NewDialog(_("Sound Settings"), owner);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    // Position 0 is at the top: full volume.
    scale_ = Named(gtk_scale_new_with_range(GTK_ORIENTATION_VERTICAL, 0, 100, 1), "volume");
    // The number GTK would draw is the position, which runs against the volume: position 30 stands
    // for 70 %. The labelled ticks give the volume instead.
    gtk_scale_set_draw_value(GTK_SCALE(scale_), FALSE);
    // A tick every 10, the ends and the middle labelled with the volume they give.
    for (int tick = 0; tick <= 100; tick += 10) {
      // Tick 0 is labelled "100%", tick 50 "50%" and tick 100 "0%". The other ticks get an empty
      // string, which is passed on as null so that just the line is drawn.
      const std::string label = tick % 50 == 0 ? std::to_string(100 - tick) + "%" : "";
      gtk_scale_add_mark(GTK_SCALE(scale_), tick, GTK_POS_RIGHT,
                         label.empty() ? nullptr : label.c_str());
    }
    gtk_range_set_value(GTK_RANGE(scale_), model_.scalePosition());
    gtk_widget_set_size_request(scale_, -1, 160);
    gtk_box_pack_start(GTK_BOX(box), Framed(_("Volume"), scale_), FALSE, FALSE, 0);
    mute_ = Named(gtk_check_button_new_with_mnemonic(_("_Mute")), "mute");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mute_), model_.mute());
    gtk_widget_set_valign(mute_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(box), mute_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog_))), box, TRUE, TRUE,
                       0);
    g_signal_connect(dialog_, "response", G_CALLBACK(OnResponse), this);
  }

  void Respond(int response) override {
    // Nothing needs undoing here, because the model has not been told of any change yet.
    if (response != GTK_RESPONSE_OK) return;
    // Adding 0.5 before the cast rounds to the nearest whole position: 69.6 becomes 70.1 and then
    // 70, while 70.4 becomes 70.9 and stays 70. The cast alone would turn 69.6 into 69.
    model_.SetScalePosition(static_cast<int>(gtk_range_get_value(GTK_RANGE(scale_)) + 0.5));
    model_.SetMute(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(mute_)));
    model_.Ok();
  }

 private:
  SoundDialogModel model_;
  GtkWidget* scale_ = nullptr;
  GtkWidget* mute_ = nullptr;
};

// ---------------------------------------------------------------------------

class DisplayDialog;
// What a page's signal handlers know: the dialog and the page's index.
using PageSlot = std::pair<DisplayDialog*, std::size_t>;

// Unlike the sound dialog, this one hands changes to the model as they are made, since one choice
// can alter what the other controls of the page show. The loop is: a handler tells the model, then
// Fill reads the page back into the widgets. Cancel therefore has to reach the model as well.
class DisplayDialog : public SettingsDialog {
 public:
  DisplayDialog(CD3DScreensaver& app, GtkWidget* owner) : model_(app) {
    dialog_ = NewDialog(_("Display Settings"), owner);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
    const bool tabbed = model_.tabbed();
    // Without tabs there is exactly one page, whatever the monitor count, and SingleMonitor picks
    // the monitor it describes.
    const int pages = tabbed ? model_.monitorCount() : 1;
    GtkWidget* notebook = tabbed ? gtk_notebook_new() : nullptr;
    for (int m = 0; m < pages; ++m) {
      const int monitor = tabbed ? m : SingleMonitor();
      Page page = MakePage(monitor, tabbed);
      if (tabbed) {
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page.box,
                                 gtk_label_new(model_.TabCaption(monitor).c_str()));
      } else {
        gtk_box_pack_start(GTK_BOX(content), page.box, TRUE, TRUE, 0);
      }
      // MakePage took pages_.size() as the index for its signal handlers, so the page must be
      // appended before the next one is made. The handlers keep that index and not a pointer,
      // because growing the vector may move its elements.
      pages_.push_back(page);
    }
    if (tabbed) {
      gtk_box_pack_start(GTK_BOX(content), notebook, TRUE, TRUE, 0);
      reverse_ = Named(gtk_check_button_new_with_mnemonic(_("Show _images in reverse order")),
                       "reverse-order");
      // Set before the handler is connected, so the initial state is not sent back to the model as
      // if the user had changed it.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(reverse_), model_.reverseOrder());
      g_signal_connect(reverse_, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                         static_cast<DisplayDialog*>(self)->model_.SetReverseOrder(
                             gtk_toggle_button_get_active(b));
                       }),
                       this);
      gtk_box_pack_start(GTK_BOX(content), Framed(_("Dual Monitor Settings"), reverse_), FALSE,
                         FALSE, 0);
    }
    // The pages are filled once the vector is complete. Their handlers are already connected by
    // now, which is why Fill raises filling_ while it works.
    for (std::size_t i = 0; i < pages_.size(); ++i) Fill(i);
    g_signal_connect(dialog_, "response", G_CALLBACK(OnResponse), this);
  }

  // Any answer other than OK, closing the window included, makes the model drop the changes it has
  // collected while the dialog was open.
  void Respond(int response) override {
    if (response == GTK_RESPONSE_OK) {
      model_.Ok();
    } else {
      model_.Cancel();
    }
  }

 private:
  // The widgets of one page. They belong to the GTK tree, so copying a Page copies plain pointers.
  // usage, showSaver and showNothing stay null when there are no tabs; Fill and MakePage test for
  // that before using them.
  struct Page {
    int monitor = 0;
    GtkWidget* box = nullptr;
    GtkWidget* name = nullptr;
    GtkWidget* verdict = nullptr;
    GtkWidget* disableHardware = nullptr;
    GtkWidget* usage = nullptr;
    GtkWidget* showSaver = nullptr;
    GtkWidget* showNothing = nullptr;
    GtkWidget* modeFrame = nullptr;
    GtkWidget* modes = nullptr;
    DisplayDialog* dialog = nullptr;
  };

  // With one page only: the first monitor that has an adapter (the best one).
  int SingleMonitor() const {
    // A monitor with verdict 2212 is passed over unless it is the last one. With verdicts 2212 and
    // then another number, the result is 1; with three monitors that all have 2212, it is 2. A
    // count of zero skips the loop and gives 0.
    for (int m = 0; m < model_.monitorCount(); ++m)
      if (model_.Page(m).verdictId != 2212 || m + 1 == model_.monitorCount()) return m;
    return 0;
  }

  // Builds one page and connects its handlers but leaves the labels, ticks and mode list empty for
  // Fill. The monitor number is part of the widget names, so the pages of a tabbed dialog stay
  // apart: "mode-0", "mode-1".
  Page MakePage(int monitor, bool tabbed) {
    Page p;
    p.monitor = monitor;
    p.dialog = this;
    const std::string n = std::to_string(monitor);
    p.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(p.box), 8);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    p.name = gtk_label_new("");
    p.verdict = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(p.verdict), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(p.verdict), 48);
    for (GtkWidget* label : {p.name, p.verdict}) gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* nameCaption = gtk_label_new(_("Name:"));
    GtkWidget* verdictCaption = gtk_label_new(_("Rendering:"));
    for (GtkWidget* label : {nameCaption, verdictCaption})
      gtk_label_set_xalign(GTK_LABEL(label), 1);
    gtk_grid_attach(GTK_GRID(grid), nameCaption, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), p.name, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), verdictCaption, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), p.verdict, 1, 1, 1, 1);
    GtkWidget* help = Named(gtk_button_new_with_mnemonic(_("_Help")), "help-" + n);
    gtk_widget_set_valign(help, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), help, 2, 0, 1, 2);
    gtk_box_pack_start(GTK_BOX(p.box), grid, FALSE, FALSE, 0);

    p.disableHardware = Named(gtk_check_button_new_with_mnemonic(
                                  tabbed ? _("_Disable hardware 3D rendering on this monitor")
                                         : _("_Disable hardware 3D rendering")),
                              "disable-hardware-" + n);
    gtk_box_pack_start(GTK_BOX(p.box), p.disableHardware, FALSE, FALSE, 0);

    if (tabbed) {
      GtkWidget* radios = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      p.showSaver = Named(
          gtk_radio_button_new_with_mnemonic(nullptr, _("Display _screen saver on this monitor")),
          "show-saver-" + n);
      // Joining the first button's group makes GTK switch one off when the other goes on.
      p.showNothing =
          Named(gtk_radio_button_new_with_mnemonic_from_widget(
                    GTK_RADIO_BUTTON(p.showSaver), _("Display _nothing on this monitor")),
                "show-nothing-" + n);
      gtk_box_pack_start(GTK_BOX(radios), p.showSaver, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(radios), p.showNothing, FALSE, FALSE, 0);
      p.usage = Framed(_("Monitor usage"), radios);
      gtk_box_pack_start(GTK_BOX(p.box), p.usage, FALSE, FALSE, 0);
    }

    GtkWidget* modeBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    p.modes = Named(gtk_combo_box_text_new(), "mode-" + n);
    GtkWidget* modeCaption =
        gtk_label_new_with_mnemonic(_("Display _mode for this video adapter:"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(modeCaption), p.modes);
    gtk_label_set_xalign(GTK_LABEL(modeCaption), 0);
    GtkWidget* note = gtk_label_new(
        _("Note: The Automatic display mode finds a mode that works well with your current "
          "screen saver settings and video adapter."));
    gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(note), 56);
    gtk_label_set_xalign(GTK_LABEL(note), 0);
    gtk_box_pack_start(GTK_BOX(modeBox), modeCaption, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(modeBox), p.modes, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(modeBox), note, FALSE, FALSE, 0);
    p.modeFrame = Framed(_("Display mode"), modeBox);
    gtk_box_pack_start(GTK_BOX(p.box), p.modeFrame, FALSE, FALSE, 0);

    const std::size_t index = pages_.size();
    // GTK's handlers take a single pointer, so the dialog and the page index travel together in a
    // heap pair. The page's box owns it and deletes it when the box is finalised; the widgets that
    // use it sit inside that box.
    auto* slot = new PageSlot(this, index);
    g_object_set_data_full(G_OBJECT(p.box), "vistrello-page", slot,
                           [](gpointer data) { delete static_cast<PageSlot*>(data); });
    g_signal_connect(help, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       auto* s = static_cast<PageSlot*>(data);
                       s->first->ShowHelp(s->second);
                     }),
                     slot);
    g_signal_connect(p.disableHardware, "toggled",
                     G_CALLBACK(+[](GtkToggleButton* b, gpointer data) {
                       auto* s = static_cast<PageSlot*>(data);
                       // Fill sets this check box itself. Without the test its own update would be
                       // written to the model as a user's choice and would call Fill again from
                       // inside Fill.
                       if (s->first->filling_) return;
                       s->first->model_.SetDisableHardware(s->first->pages_[s->second].monitor,
                                                           gtk_toggle_button_get_active(b));
                       // The whole page is read again, because the model may now give another
                       // verdict, other modes or other enabled controls.
                       s->first->Fill(s->second);
                     }),
                     slot);
    // Listening to one button of the pair is enough: its "toggled" fires when it goes on and when
    // it goes off, and the state passed to SetNothing tells which. The pointer is null on an
    // untabbed page.
    if (p.showNothing != nullptr) {
      g_signal_connect(p.showNothing, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer data) {
                         auto* s = static_cast<PageSlot*>(data);
                         if (s->first->filling_) return;
                         s->first->model_.SetNothing(s->first->pages_[s->second].monitor,
                                                     gtk_toggle_button_get_active(b));
                         s->first->Fill(s->second);
                       }),
                       slot);
    }
    g_signal_connect(p.modes, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer data) {
                       auto* s = static_cast<PageSlot*>(data);
                       // Emptying and refilling the list in Fill also emits "changed", at first
                       // with no active row (-1); the flag keeps those away from the model. After
                       // a real choice the page is not filled again, so the list is not rebuilt
                       // from within its own signal.
                       if (s->first->filling_) return;
                       s->first->model_.SelectMode(s->first->pages_[s->second].monitor,
                                                   gtk_combo_box_get_active(c));
                     }),
                     slot);
    return p;
  }

  // Copies the model's view of one monitor into the widgets, in that direction only. It may be
  // called as often as needed. filling_ covers the whole update, since nearly every setter below
  // can emit a signal that the page's handlers listen to.
  void Fill(std::size_t index) {
    Page& p = pages_[index];
    const DisplayPage page = model_.Page(p.monitor);
    filling_ = true;
    gtk_label_set_text(GTK_LABEL(p.name), page.adapterDescription.c_str());
    gtk_label_set_text(GTK_LABEL(p.verdict), std::string(FrameworkString(page.verdictId)).c_str());
    gtk_widget_set_sensitive(p.disableHardware, page.disableHardwareEnabled);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p.disableHardware), page.disableHardwareChecked);
    if (p.usage != nullptr) {
      gtk_widget_set_sensitive(p.usage, page.usageEnabled);
      // The button that should be on is switched on, and its group clears the other. Switching the
      // wrong one off would not do, as a radio button does not give up its state without another
      // taking over.
      gtk_toggle_button_set_active(
          GTK_TOGGLE_BUTTON(page.nothingChecked ? p.showNothing : p.showSaver), TRUE);
    }
    gtk_widget_set_sensitive(p.modeFrame, page.modeControlsEnabled);
    // The old rows go first, then the new ones are added, and the selection comes last: an index
    // can be made active only once its row exists.
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(p.modes));
    for (const std::string& mode : page.modes)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(p.modes), mode.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(p.modes), page.selectedMode);
    filling_ = false;
  }

  // Shows the model's help text for the page's monitor in a nested modal box and blocks until it
  // is answered. The text goes in through "%s", so a percent sign in it is printed and not taken
  // as a format.
  void ShowHelp(std::size_t index) {
    const int monitor = pages_[index].monitor;
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(dialog_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
        std::string(FrameworkString(model_.HelpId(monitor))).c_str());
    gtk_window_set_title(GTK_WINDOW(box), model_.HelpCaption(monitor).c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

  DisplaySettingsModel model_;
  // Filled in the constructor and not changed in length afterwards, so the indices held by the
  // signal handlers stay valid.
  std::vector<Page> pages_;
  GtkWidget* reverse_ = nullptr;
  bool filling_ = false;
};

// ---------------------------------------------------------------------------

// The configuration dialog's "Frame Rate" group: the maximum frames per second, and the
// maximum while the machine runs on its battery; 0 in either is no limit. Read when the
// dialog opens, written on OK.
class FrameRateGroup {
 public:
  // The group can be built before the dialog exists: its widgets hang together under frame_, which
  // the configuration dialog later packs and from then on owns through GTK.
  explicit FrameRateGroup(UserSettings& settings) {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    maxFps_ = Spin("max-fps", settings.MaxFramesPerSecond());
    onBattery_ = Spin("battery-max-fps", settings.OnBatteryMaxFramesPerSecond());
    Row(grid, 0, _("_Maximum frames per second:"), maxFps_);
    Row(grid, 1, _("On _battery: maximum frames per second:"), onBattery_);
    GtkWidget* note = gtk_label_new(_("0: no limit (the player's own pacing)."));
    gtk_label_set_xalign(GTK_LABEL(note), 0);
    gtk_grid_attach(GTK_GRID(grid), note, 0, 2, 2, 1);
    frame_ = Framed(_("Frame Rate"), grid);
  }

  GtkWidget* widget() const { return frame_; }

  // Writes straight to the settings, without a model in between. It is called on OK alone, so on
  // Cancel the typed numbers are dropped with the widgets.
  void Save(UserSettings& settings) const {
    settings.SetMaxFramesPerSecond(Value(maxFps_));
    settings.SetOnBatteryMaxFramesPerSecond(Value(onBattery_));
  }

 private:
  // The spin button clamps to its range, so a stored value above kMaxFrameRateSetting shows as
  // that maximum, and OK then writes the maximum back.
  static GtkWidget* Spin(const char* name, std::uint32_t value) {
    GtkWidget* spin = Named(gtk_spin_button_new_with_range(0, kMaxFrameRateSetting, 1), name);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
    return spin;
  }

  static void Row(GtkWidget* grid, int row, const char* text, GtkWidget* spin) {
    GtkWidget* caption = gtk_label_new_with_mnemonic(text);
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption), spin);
    gtk_label_set_xalign(GTK_LABEL(caption), 0);
    gtk_grid_attach(GTK_GRID(grid), caption, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), spin, 1, row, 1, 1);
  }

  static std::uint32_t Value(GtkWidget* spin) {
    // A number typed but not yet taken (the field still has the focus) counts as well.
    gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
    // GTK returns a signed int. The range starts at 0 already; the max keeps a negative number
    // from wrapping to a huge one in the unsigned cast.
    return static_cast<std::uint32_t>(
        std::max(0, gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin))));
  }

  GtkWidget* frame_ = nullptr;
  GtkWidget* maxFps_ = nullptr;
  GtkWidget* onBattery_ = nullptr;
};

// The configuration dialog's scene page: the library as thumbnails with their titles and
// ticks, what plays and how, "Add..." and "Remove", and a live preview of the selected scene
// (the player drawing into a child window of the page). Missing thumbnails are drawn one at
// a time by the thumbnailer in the background; the preview and the thumbnailer run only
// while the page is shown.
class ScenePage {
 public:
  // The box, in pixels, that pictures are scaled to fit and that the grey placeholder fills. At
  // 128 by 72 it has the 16:9 shape of the 192 by 108 preview.
  static constexpr int kThumbWidth = 128;
  static constexpr int kThumbHeight = 72;

  // Handlers are connected while the widgets are built, and Fill comes last because it touches the
  // grid, the radio buttons and the Remove button. The preview and the thumbnailer do not start
  // here: shown_ is still false, and the "map" handler sets them going when the page becomes
  // visible.
  ScenePage(UserSettings& settings, GtkWidget* dialog, const ScenePageSetup& setup)
      : dialog_(dialog),
        model_(settings, setup.getenv, setup.programs ? *setup.programs : DefaultScenePrograms()),
        cancel_(g_cancellable_new()) {
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box_), 8);

    GtkWidget* kinds = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    all_ =
        Named(gtk_radio_button_new_with_mnemonic(nullptr, _("Play e_very scene")), "playlist-all");
    chosen_ = Named(gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(all_),
                                                                   _("Play the _ticked scenes")),
                    "playlist-chosen");
    one_ = Named(gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(all_),
                                                                _("Play only the se_lected scene")),
                 "playlist-one");
    for (GtkWidget* radio : {all_, chosen_, one_}) {
      gtk_box_pack_start(GTK_BOX(kinds), radio, FALSE, FALSE, 0);
      g_signal_connect(radio, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                         auto* me = static_cast<ScenePage*>(self);
                         // One change of choice fires "toggled" twice, for the button going off
                         // and for the one going on. Ignoring the first makes SetKind run once,
                         // with the new kind.
                         if (me->filling_ || !gtk_toggle_button_get_active(b)) return;
                         me->model_.SetKind(GTK_WIDGET(b) == me->all_      ? PlaylistKind::All
                                            : GTK_WIDGET(b) == me->chosen_ ? PlaylistKind::Chosen
                                                                           : PlaylistKind::One);
                         // The ticks are read again, since the model may report other scenes as
                         // included under the new kind.
                         me->FillTicks();
                       }),
                       this);
    }

    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(top), kinds, TRUE, TRUE, 0);
    preview_ = Named(gtk_drawing_area_new(), "scene-preview");
    gtk_widget_set_size_request(preview_, 192, 108);
    // The player draws into the area's own X11 window; GTK paints nothing over it.
    g_signal_connect(
        preview_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) {
          // Returning TRUE ends GTK's drawing of the area, so the player's picture is left alone.
          // With no player it returns FALSE and GTK paints the area as usual.
          return static_cast<gboolean>(static_cast<ScenePage*>(self)->preview_ != nullptr &&
                                       static_cast<ScenePage*>(self)->player_ != nullptr);
        }),
        this);
    g_signal_connect(preview_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* me = static_cast<ScenePage*>(self);
                       // GTK maps the area when the user turns to this tab and unmaps it when they
                       // leave. The flag is set first because StartPreview and NextThumbnail both
                       // return at once while it is false.
                       me->shown_ = true;
                       me->StartPreview();
                       me->NextThumbnail();
                     }),
                     this);
    g_signal_connect(preview_, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* me = static_cast<ScenePage*>(self);
                       // The preview ends here, but a thumbnailer already at work may finish its
                       // picture. With the flag down, ThumbnailDone starts no further one until
                       // the page is shown again.
                       me->shown_ = false;
                       me->StopPreview();
                     }),
                     this);
    GtkWidget* previewFrame = gtk_frame_new(_("Preview"));
    gtk_container_add(GTK_CONTAINER(previewFrame), preview_);
    gtk_box_pack_start(GTK_BOX(top), previewFrame, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), top, FALSE, FALSE, 0);

    flow_ = Named(gtk_flow_box_new(), "scenes");
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(flow_), GTK_SELECTION_SINGLE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(flow_), TRUE);
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(flow_), 3);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(flow_), 4);
    gtk_flow_box_set_activate_on_single_click(GTK_FLOW_BOX(flow_), FALSE);
    gtk_widget_set_valign(flow_, GTK_ALIGN_START);
    g_signal_connect(flow_, "selected-children-changed",
                     G_CALLBACK(+[](GtkFlowBox* flow, gpointer self) {
                       auto* me = static_cast<ScenePage*>(self);
                       if (me->filling_) return;
                       // The list belongs to the caller and is freed below, while the children in
                       // it do not. An empty selection gives a null list and leaves the index
                       // without a value, which clears the model's selection. The child's index
                       // serves as the scene's index because Fill adds the cells in the model's
                       // order.
                       GList* selected = gtk_flow_box_get_selected_children(flow);
                       std::optional<std::size_t> index;
                       if (selected != nullptr)
                         index = static_cast<std::size_t>(
                             gtk_flow_box_child_get_index(GTK_FLOW_BOX_CHILD(selected->data)));
                       g_list_free(selected);
                       me->model_.Select(index);
                       me->SelectionChanged();
                     }),
                     this);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroll, -1, 260);
    gtk_container_add(GTK_CONTAINER(scroll), flow_);
    gtk_box_pack_start(GTK_BOX(box_), scroll, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    add_ = Named(gtk_button_new_with_mnemonic(_("_Add...")), "scene-add");
    remove_ = Named(gtk_button_new_with_mnemonic(_("_Remove")), "scene-remove");
    gtk_widget_set_tooltip_text(remove_, _("Only your own scenes can be removed."));
    g_signal_connect(add_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<ScenePage*>(self)->ChooseFile();
                     }),
                     this);
    g_signal_connect(remove_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<ScenePage*>(self)->AskRemove();
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(buttons), add_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), remove_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), buttons, FALSE, FALSE, 0);

    GtkWidget* options = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(options), 4);
    gtk_grid_set_column_spacing(GTK_GRID(options), 8);
    // Shuffle goes to the model as soon as it is toggled. The minutes and the choice between same
    // and different scenes have no such path and are read in Ok.
    shuffle_ = Named(gtk_check_button_new_with_mnemonic(_("_Shuffle the scenes")), "scene-shuffle");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(shuffle_), model_.shuffle());
    g_signal_connect(
        shuffle_, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
          static_cast<ScenePage*>(self)->model_.SetShuffle(gtk_toggle_button_get_active(b));
        }),
        this);
    gtk_grid_attach(GTK_GRID(options), shuffle_, 0, 0, 3, 1);
    cycle_ = Named(gtk_check_button_new_with_mnemonic(_("C_hange the scene every")), "scene-cycle");
    minutes_ = Named(gtk_spin_button_new_with_range(1, kMaxCycleMinutes, 1), "scene-cycle-minutes");
    // Zero minutes means no cycling, which the spin button cannot show, as its range starts at 1.
    // With 0 stored it holds 10, greyed, beside an empty tick box; ticking the box and pressing OK
    // then stores 10, and leaving it empty stores 0.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(minutes_),
                              model_.cycleMinutes() > 0 ? model_.cycleMinutes() : 10);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(cycle_), model_.cycleMinutes() > 0);
    gtk_widget_set_sensitive(minutes_, model_.cycleMinutes() > 0);
    g_signal_connect(cycle_, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                       gtk_widget_set_sensitive(static_cast<ScenePage*>(self)->minutes_,
                                                gtk_toggle_button_get_active(b));
                     }),
                     this);
    gtk_grid_attach(GTK_GRID(options), cycle_, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(options), minutes_, 1, 1, 1, 1);
    GtkWidget* unit = gtk_label_new(_("minutes"));
    gtk_label_set_xalign(GTK_LABEL(unit), 0);
    gtk_grid_attach(GTK_GRID(options), unit, 2, 1, 1, 1);
    same_ =
        Named(gtk_radio_button_new_with_mnemonic(nullptr, _("The sa_me scene on every monitor")),
              "monitors-same");
    different_ = Named(gtk_radio_button_new_with_mnemonic_from_widget(
                           GTK_RADIO_BUTTON(same_), _("A d_ifferent scene on each monitor")),
                       "monitors-different");
    gtk_toggle_button_set_active(
        GTK_TOGGLE_BUTTON(model_.differentPerMonitor() ? different_ : same_), TRUE);
    gtk_grid_attach(GTK_GRID(options), same_, 0, 2, 3, 1);
    gtk_grid_attach(GTK_GRID(options), different_, 0, 3, 3, 1);
    gtk_box_pack_start(GTK_BOX(box_), Framed(_("Playing"), options), FALSE, FALSE, 0);

    Fill();
  }

  // Runs before ~SettingsDialog destroys the window, since members go before the base class. The
  // order inside matters too: first no widget can call back, then the two child processes are
  // ended and waited for, and last the page's own toplevel windows are closed, whose response
  // handlers also point here.
  ~ScenePage() {
    // The widgets outlive the page (the dialog destroys them): none may call back into it.
    for (GtkWidget* widget :
         {preview_, flow_, all_, chosen_, one_, shuffle_, cycle_, add_, remove_})
      g_signal_handlers_disconnect_by_data(widget, this);
    for (GtkWidget* tick : ticks_) g_signal_handlers_disconnect_by_data(tick, this);
    // The pending wait now finishes as cancelled, and ThumbnailDone returns on that without
    // touching its page pointer. Killing the process without cancelling first would let the
    // callback use a page that no longer exists.
    g_cancellable_cancel(cancel_);
    if (thumbnailer_ != nullptr) {
      g_subprocess_force_exit(thumbnailer_);
      g_subprocess_wait(thumbnailer_, nullptr, nullptr);
      g_object_unref(thumbnailer_);
    }
    StopPreview();
    for (GtkWidget* window : {chooser_, question_})
      if (window != nullptr) gtk_widget_destroy(window);
    g_object_unref(cancel_);
  }

  GtkWidget* widget() const { return box_; }

  void Ok() {
    model_.SetDifferentPerMonitor(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(different_)));
    // Takes over a number that was typed while the field still has the focus; otherwise the value
    // before the typing would be read.
    gtk_spin_button_update(GTK_SPIN_BUTTON(minutes_));
    model_.SetCycleMinutes(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(cycle_))
                               ? static_cast<std::uint32_t>(
                                     gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(minutes_)))
                               : 0);
    model_.Ok();
  }

 private:
  // Rebuilds the thumbnails from the model (after opening, adding or removing).
  void Fill() {
    // The handlers for selection and ticks must stay quiet while cells are destroyed and created,
    // or the rebuild would change the model it is reading from.
    filling_ = true;
    // GTK returns a copy of the child list, so destroying the children while walking it does not
    // disturb the loop. The list itself still has to be freed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(flow_));
    for (GList* l = children; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
    // The stored pointers refer to widgets just destroyed. After the loop below, entry i of
    // images_, entry i of ticks_ and scene i of the model belong together again, and the rest of
    // the class relies on that.
    images_.clear();
    ticks_.clear();
    const auto& scenes = model_.scenes();
    for (std::size_t i = 0; i < scenes.size(); ++i) {
      GtkWidget* cell = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
      GtkWidget* image = gtk_image_new();
      SetThumbnail(image, scenes[i].thumbnail);
      GtkWidget* tick = Named(gtk_check_button_new_with_label(scenes[i].title.c_str()),
                              "scene-" + std::to_string(i));
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(tick));
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      gtk_label_set_max_width_chars(GTK_LABEL(label), 14);
      // The whole title (the label may be cut short) and where the scene is.
      const std::string tip = scenes[i].title + "\n" + scenes[i].file.string();
      gtk_widget_set_tooltip_text(tick, tip.c_str());
      // The index is stored in the pointer itself, with nothing allocated. Scene 0 becomes a null
      // pointer, which reads back as 0, the same as if no data had been set.
      g_object_set_data(G_OBJECT(tick), "vistrello-scene", GSIZE_TO_POINTER(i));
      g_signal_connect(tick, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                         auto* me = static_cast<ScenePage*>(self);
                         if (me->filling_) return;
                         me->model_.SetIncluded(
                             GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "vistrello-scene")),
                             gtk_toggle_button_get_active(b));
                         // Ticking a scene may change the kind of playlist in the model, so the
                         // radio buttons follow it.
                         me->FillKind();
                       }),
                       this);
      gtk_box_pack_start(GTK_BOX(cell), image, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(cell), tick, FALSE, FALSE, 0);
      // Position -1 appends, which keeps a cell's place in the grid equal to its scene's index.
      // Sorting or filtering the grid would break the selection handler.
      gtk_flow_box_insert(GTK_FLOW_BOX(flow_), cell, -1);
      images_.push_back(image);
      ticks_.push_back(tick);
    }
    if (const auto selected = model_.selected()) {
      gtk_flow_box_select_child(
          GTK_FLOW_BOX(flow_),
          gtk_flow_box_get_child_at_index(GTK_FLOW_BOX(flow_), static_cast<gint>(*selected)));
    }
    // The flag is a plain bool and does not nest: FillTicks and FillKind each clear it when they
    // return. They are therefore called after this block and not inside it, where they would lift
    // the guard too early.
    filling_ = false;
    FillTicks();
    FillKind();
    SelectionChanged();
    // Cells added to a dialog that is already open start hidden, so they are shown here after each
    // rebuild.
    gtk_widget_show_all(flow_);
  }

  void FillTicks() {
    filling_ = true;
    for (std::size_t i = 0; i < ticks_.size(); ++i)
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ticks_[i]), model_.scenes()[i].included);
    filling_ = false;
  }

  // Switches on the radio button for the model's kind, and the group clears the others. The guard
  // stops this from being sent back through SetKind.
  void FillKind() {
    filling_ = true;
    GtkWidget* radio = model_.kind() == PlaylistKind::All      ? all_
                       : model_.kind() == PlaylistKind::Chosen ? chosen_
                                                               : one_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
    filling_ = false;
  }

  // Remove is enabled for the user's own scenes only. A player process shows the one scene named
  // in its command, so a new selection means ending the old process and starting another; the wait
  // for the old one happens here, in the GTK thread.
  void SelectionChanged() {
    const auto selected = model_.selected();
    gtk_widget_set_sensitive(remove_, selected && model_.scenes()[*selected].own);
    StopPreview();
    StartPreview();
  }

  // The picture at its place in the grid, or a grey field while there is none.
  static void SetThumbnail(GtkWidget* image, const std::filesystem::path& file) {
    // Three cases end in the grey field: no path, no regular file there, and a file that cannot be
    // decoded, for which the loader returns null. The error code overload keeps a file system
    // failure from throwing through GTK. Scaling keeps the proportions, so a 4:3 picture comes out
    // 96 by 72.
    GdkPixbuf* picture = nullptr;
    std::error_code error;
    if (!file.empty() && std::filesystem::is_regular_file(file, error))
      picture =
          gdk_pixbuf_new_from_file_at_scale(file.c_str(), kThumbWidth, kThumbHeight, TRUE, nullptr);
    if (picture == nullptr) {
      picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kThumbWidth, kThumbHeight);
      gdk_pixbuf_fill(picture, 0x404040ff);
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture);
    // The image widget holds its own reference, so the one from creating the picture is given up
    // here.
    g_object_unref(picture);
  }

  // Starts the thumbnailer on the next scene without a picture, if none is running.
  void NextThumbnail() {
    // At most one thumbnailer runs at a time. The chain goes on by itself: ThumbnailDone calls
    // this method again after a picture, until no untried scene is left or the page is hidden.
    if (!shown_ || thumbnailer_ != nullptr) return;
    for (const std::size_t index : model_.MissingThumbnails()) {
      // A file is tried once in the life of the page. Without this, a scene whose picture fails
      // would still count as lacking one and would be started again without end. Files are
      // remembered and not indices, because adding and removing scenes shifts the indices.
      if (std::find(tried_.begin(), tried_.end(), model_.scenes()[index].file) != tried_.end())
        continue;
      tried_.push_back(model_.scenes()[index].file);
      const std::filesystem::path out = model_.scenes()[index].thumbnail;
      std::error_code error;
      std::filesystem::create_directories(out.parent_path(), error);
      std::filesystem::path part = out;
      // The picture is written under a neighbouring name, for example a.part.png for a.png, and
      // renamed when it is complete. A thumbnailer that is stopped halfway thus leaves no broken
      // file under the final name.
      part.replace_extension(".part.png");
      thumbnailing_ = {index, out, part};
      // When the process cannot be started, Spawn has left thumbnailer_ null and the loop goes on
      // to the next scene. After a successful start the method returns to the main loop, and the
      // result arrives in ThumbnailDone.
      if (Spawn(model_.ThumbnailCommand(index, part), &thumbnailer_)) {
        g_subprocess_wait_check_async(thumbnailer_, cancel_, &ScenePage::ThumbnailDone, this);
        return;
      }
    }
  }

  // Called from the main loop when the thumbnailer has ended or the wait was cancelled. ok is true
  // only for an exit status of 0.
  static void ThumbnailDone(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    const gboolean ok = g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &error);
    const bool cancelled =
        error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error != nullptr) g_error_free(error);
    if (cancelled) return;  // the page is gone
    // The page pointer may be used only from here on, after the check for cancellation above.
    auto* me = static_cast<ScenePage*>(self);
    g_object_unref(me->thumbnailer_);
    me->thumbnailer_ = nullptr;
    // Copied because NextThumbnail, at the end of this function, overwrites the member.
    const Thumbnailing done = me->thumbnailing_;
    std::error_code fsError;
    // A successful rename moves the partial file away, and the remove that follows then finds
    // nothing. After a failure it clears up what the thumbnailer left. Errors go into fsError and
    // are not reported.
    if (ok) std::filesystem::rename(done.part, done.out, fsError);
    std::filesystem::remove(done.part, fsError);
    // Scenes may have been added or removed while the picture was drawn, so the remembered index
    // can be past the end or belong to another scene. Comparing the thumbnail path as well keeps
    // the picture out of a wrong cell.
    if (ok && done.index < me->images_.size() &&
        me->model_.scenes()[done.index].thumbnail == done.out)
      SetThumbnail(me->images_[done.index], done.out);
    me->NextThumbnail();
  }

  // Runs `argv` with the dialog's standard output and error; false (reported) when it cannot.
  // A silent child plays no sound (the preview: the user is choosing, not listening).
  static bool Spawn(const std::vector<std::string>& argv, GSubprocess** child,
                    bool silent = false) {
    // The array holds pointers into the strings of argv, which must stay unchanged until the
    // process is started, and ends with the null that the launcher expects. argv needs at least
    // the program's name, since the error message below uses its first element.
    std::vector<const gchar*> args;
    for (const std::string& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    if (silent) g_subprocess_launcher_setenv(launcher, "VISTRELLO_NO_SOUND", "1", TRUE);
    *child = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    // The caller now owns the reference in *child and has to unref it. On failure *child is null,
    // so a member passed in reads as "not running".
    if (*child != nullptr) return true;
    std::fprintf(stderr, "vistrello: %s: %s\n", argv.front().c_str(), error->message);
    g_error_free(error);
    return false;
  }

  // The live preview: the player in the area's X11 window (under X11 only).
  void StartPreview() {
    const auto selected = model_.selected();
    // Does nothing while a player is running, so whoever wants another scene calls StopPreview
    // first, as SelectionChanged does. It is also called during construction, when the page is not
    // shown yet, and then just returns.
    if (!shown_ || player_ != nullptr || !selected) return;
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(preview_);
    if (window == nullptr || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(preview_))) return;
    // GTK usually draws child widgets into their parent's X11 window. The player needs a window
    // with an id of its own, which this call creates if necessary.
    if (!gdk_window_ensure_native(window)) return;
    // Waits until the X server has handled the requests sent so far. Otherwise the player, on its
    // own connection, could ask for the window before the server has created it.
    gdk_display_sync(gtk_widget_get_display(preview_));
    if (!Spawn(model_.PreviewCommand(*selected, gdk_x11_window_get_xid(window)), &player_,
               /*silent=*/true))
      player_ = nullptr;
#endif
  }

  // Ends the preview's player (it ends within milliseconds of SIGTERM) and waits for it; one
  // that has not ended two seconds later is killed, so the dialog never hangs on it.
  void StopPreview() {
    // May be called at any time, as it returns at once when no player runs. The destructor, the
    // "unmap" handler and each change of selection use it without checking first.
    if (player_ == nullptr) return;
    g_subprocess_send_signal(player_, SIGTERM);
    // The monotonic clock counts microseconds and does not jump when the system time is set. The
    // loop looks every 2 ms, and it blocks the dialog meanwhile.
    const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!PreviewEnded() && g_get_monotonic_time() < deadline) g_usleep(2000);
    if (!PreviewEnded()) g_subprocess_force_exit(player_);
    // Collects the exit status after either way of ending, so that no zombie process stays behind.
    // At this point the player has ended or has been sent a kill signal, which keeps the wait
    // short.
    g_subprocess_wait(player_, nullptr, nullptr);
    g_object_unref(player_);
    player_ = nullptr;
    // With player_ now null, the "draw" handler lets GTK paint again and the player's last frame
    // is covered.
    if (preview_ != nullptr) gtk_widget_queue_draw(preview_);
  }

  // Whether the preview's player has ended (reaped without blocking; GSubprocess reaps it
  // through GLib's child watch, which needs the main context: checked here by waitid).
  bool PreviewEnded() const {
    // GSubprocess gives no identifier once it has collected the process itself, so null means that
    // it has ended.
    const gchar* id = g_subprocess_get_identifier(player_);
    if (id == nullptr) return true;
    // Zeroed because waitid with WNOHANG also returns 0 when the child is still running, and
    // si_pid is then 0. That is why the result below compares si_pid with the process id and does
    // not trust the return value alone.
    siginfo_t info{};
    const pid_t pid = static_cast<pid_t>(std::atoi(id));
    // WNOWAIT leaves the exit status in place. The child watch of GLib can still collect it, and
    // so the g_subprocess_wait in StopPreview works as usual.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  }

  // Opens the chooser and returns without waiting; the work is done in the response handler.
  // chooser_ is set for as long as the window exists, which prevents a second one and lets the
  // destructor close it.
  void ChooseFile() {
    if (chooser_ != nullptr) return;
    chooser_ =
        Named(gtk_file_chooser_dialog_new(
                  _("Add a Scene"), GTK_WINDOW(dialog_), GTK_FILE_CHOOSER_ACTION_OPEN, _("_Cancel"),
                  GTK_RESPONSE_CANCEL, _("_Add"), GTK_RESPONSE_ACCEPT, nullptr),
              "scene-chooser");
    gtk_window_set_modal(GTK_WINDOW(chooser_), TRUE);
    GtkFileFilter* scenes = gtk_file_filter_new();
    gtk_file_filter_set_name(scenes, _("Scenes (documents, scene JSON, Windows .scr)"));
    // The patterns are case-sensitive, hence both spellings. A name in mixed case, such as
    // Scene.Scr, does not pass this filter.
    for (const char* pattern :
         {"*.vistrello", "*.dds", "*.json", "*.scr", "*.VISTRELLO", "*.DDS", "*.JSON", "*.SCR"})
      gtk_file_filter_add_pattern(scenes, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser_), scenes);
    g_signal_connect(chooser_, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer self) {
                       auto* me = static_cast<ScenePage*>(self);
                       // The file name must be fetched before the chooser is destroyed. GTK
                       // allocates it for the caller, so it is freed once Add has returned; on
                       // Cancel it is null and nothing happens.
                       gchar* file = response == GTK_RESPONSE_ACCEPT
                                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))
                                         : nullptr;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       me->chooser_ = nullptr;
                       if (file == nullptr) return;
                       const std::optional<std::string> problem = me->model_.Add(file);
                       g_free(file);
                       // The grid is rebuilt whether or not Add reported a problem, so it shows
                       // what the model now holds. A new scene may lack a picture, so the
                       // thumbnailer is given a chance to start before the problem is shown.
                       me->Fill();
                       me->NextThumbnail();
                       if (problem) me->ShowProblem(*problem);
                     }),
                     this);
    gtk_widget_show_all(chooser_);
  }

  void AskRemove() {
    const auto selected = model_.selected();
    // Checks again what the button's enabled state already implies, and refuses to open a second
    // question while one is open.
    if (!selected || !model_.scenes()[*selected].own || question_ != nullptr) return;
    question_ =
        Named(gtk_message_dialog_new(GTK_WINDOW(dialog_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                     GTK_BUTTONS_NONE, _("Remove the scene \"%s\"?"),
                                     model_.scenes()[*selected].title.c_str()),
              "scene-remove-question");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question_),
                                             _("The file %s is deleted."),
                                             model_.scenes()[*selected].file.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(question_), _("_Cancel"), GTK_RESPONSE_CANCEL, _("_Remove"),
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Removing deletes a file, so Enter answers with Cancel.
    gtk_dialog_set_default_response(GTK_DIALOG(question_), GTK_RESPONSE_CANCEL);
    // The question keeps the index of the scene it names, and the answer applies to that scene and
    // not to whatever is selected by then.
    g_object_set_data(G_OBJECT(question_), "vistrello-scene", GSIZE_TO_POINTER(*selected));
    g_signal_connect(question_, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer self) {
                       auto* me = static_cast<ScenePage*>(self);
                       // Read before the question is destroyed, because the data goes with it.
                       const std::size_t index =
                           GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(d), "vistrello-scene"));
                       gtk_widget_destroy(GTK_WIDGET(d));
                       me->question_ = nullptr;
                       if (response != GTK_RESPONSE_ACCEPT) return;
                       // The player is ended before its scene's file is deleted. Fill then selects
                       // what the model offers next and, through SelectionChanged, starts a
                       // preview for it.
                       me->StopPreview();
                       const std::optional<std::string> problem = me->model_.Remove(index);
                       me->Fill();
                       if (problem) me->ShowProblem(*problem);
                     }),
                     this);
    gtk_widget_show_all(question_);
  }

  // Does not wait for the answer and keeps no pointer: the box destroys itself on any response.
  // "%s" keeps percent signs in a file name from being read as a format.
  void ShowProblem(const std::string& problem) {
    GtkWidget* box =
        Named(gtk_message_dialog_new(GTK_WINDOW(dialog_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                     GTK_BUTTONS_OK, "%s", problem.c_str()),
              "scene-problem");
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(box);
  }

  // What the running thumbnailer is working on: the scene's index when it was started, the final
  // file and the partial one. It has meaning only while thumbnailer_ is set.
  struct Thumbnailing {
    std::size_t index = 0;
    std::filesystem::path out, part;
  };

  GtkWidget* dialog_;
  ScenePageModel model_;
  GCancellable* cancel_;
  GtkWidget* box_ = nullptr;
  GtkWidget* all_ = nullptr;
  GtkWidget* chosen_ = nullptr;
  GtkWidget* one_ = nullptr;
  GtkWidget* preview_ = nullptr;
  GtkWidget* flow_ = nullptr;
  GtkWidget* add_ = nullptr;
  GtkWidget* remove_ = nullptr;
  GtkWidget* shuffle_ = nullptr;
  GtkWidget* cycle_ = nullptr;
  GtkWidget* minutes_ = nullptr;
  GtkWidget* same_ = nullptr;
  GtkWidget* different_ = nullptr;
  GtkWidget* chooser_ = nullptr;
  GtkWidget* question_ = nullptr;
  std::vector<GtkWidget*> images_;
  std::vector<GtkWidget*> ticks_;
  std::vector<std::filesystem::path> tried_;
  GSubprocess* thumbnailer_ = nullptr;
  Thumbnailing thumbnailing_;
  GSubprocess* player_ = nullptr;
  bool shown_ = false;
  bool filling_ = false;
};

// ---------------------------------------------------------------------------

// The configuration dialog's wallpaper page: the live wallpaper on or off at login, what it
// plays, its frame rate, what it does on battery, its sound and its clock after a pause.
class WallpaperPage {
 public:
  // Only the scene choice and the battery list have handlers, since they decide which other
  // controls take input. The remaining controls are read in Ok. The closing call of Take greys the
  // right controls from the start.
  WallpaperPage(UserSettings& settings, GtkWidget* dialog, const ScenePageSetup& setup)
      : dialog_(dialog),
        ownControl_(setup.wallpaper != nullptr
                        ? nullptr
                        : SystemWallpaperControl(setup.programs ? setup.programs->player
                                                                : DefaultScenePrograms().player)),
        model_(settings, setup.wallpaper != nullptr ? *setup.wallpaper : *ownControl_,
               setup.getenv) {
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box_), 8);
    on_ = Named(gtk_check_button_new_with_mnemonic(
                    _("_Show a scene as the desktop background (from the next login on)")),
                "wallpaper-on");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(on_), model_.on());
    gtk_box_pack_start(GTK_BOX(box_), on_, FALSE, FALSE, 0);
    GtkWidget* note = gtk_label_new(
        _("OK starts it now as well; turned off, the running wallpaper ends. Windows in full "
          "screen or maximised over it, and a locked screen, pause it."));
    gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(note), 56);
    gtk_label_set_xalign(GTK_LABEL(note), 0);
    gtk_box_pack_start(GTK_BOX(box_), note, FALSE, FALSE, 0);

    GtkWidget* scenes = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(scenes), 4);
    gtk_grid_set_column_spacing(GTK_GRID(scenes), 8);
    saver_ = Named(gtk_radio_button_new_with_mnemonic(nullptr, _("The screen sa_ver's scenes")),
                   "wallpaper-scenes-saver");
    one_ = Named(
        gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(saver_), _("_One scene:")),
        "wallpaper-scenes-one");
    chosen_ = Named(gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(saver_),
                                                                   _("The _ticked scenes:")),
                    "wallpaper-scenes-chosen");
    scene_ = Named(gtk_combo_box_text_new(), "wallpaper-scene");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(scene_), _("(built-in scene)"));
    for (const auto& entry : model_.scenes())
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(scene_), entry.title.c_str());
    // Row 0 is the built-in scene, so scene i sits in row i + 1: scene 2 is row 3, and no chosen
    // scene is row 0. Ok takes the 1 off again.
    gtk_combo_box_set_active(GTK_COMBO_BOX(scene_),
                             model_.oneScene() ? static_cast<gint>(*model_.oneScene()) + 1 : 0);
    GtkWidget* ticks = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    for (std::size_t i = 0; i < model_.scenes().size(); ++i) {
      GtkWidget* tick = Named(gtk_check_button_new_with_label(model_.scenes()[i].title.c_str()),
                              "wallpaper-scene-" + std::to_string(i));
      gtk_widget_set_tooltip_text(tick, model_.scenes()[i].file.c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tick), model_.scenes()[i].chosen);
      gtk_box_pack_start(GTK_BOX(ticks), tick, FALSE, FALSE, 0);
      ticks_.push_back(tick);
    }
    ticksScroll_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(ticksScroll_), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(ticksScroll_), GTK_SHADOW_IN);
    gtk_widget_set_size_request(ticksScroll_, -1, 110);
    gtk_container_add(GTK_CONTAINER(ticksScroll_), ticks);
    cycle_ =
        Named(gtk_spin_button_new_with_range(0, kMaxCycleMinutes, 1), "wallpaper-cycle-minutes");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(cycle_), model_.cycleMinutes());
    cycleRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* cycleCaption = gtk_label_new_with_mnemonic(_("C_hange the scene every"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(cycleCaption), cycle_);
    gtk_box_pack_start(GTK_BOX(cycleRow_), cycleCaption, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(cycleRow_), cycle_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(cycleRow_), gtk_label_new(_("minutes (0: never)")), FALSE, FALSE, 0);
    gtk_grid_attach(GTK_GRID(scenes), saver_, 0, 0, 2, 1);
    gtk_grid_attach(GTK_GRID(scenes), one_, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(scenes), scene_, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(scenes), chosen_, 0, 2, 2, 1);
    gtk_grid_attach(GTK_GRID(scenes), ticksScroll_, 0, 3, 2, 1);
    gtk_grid_attach(GTK_GRID(scenes), cycleRow_, 0, 4, 2, 1);
    GtkWidget* choice = model_.sceneChoice() == WallpaperSceneChoice::One      ? one_
                        : model_.sceneChoice() == WallpaperSceneChoice::Chosen ? chosen_
                                                                               : saver_;
    // The button is set before the handlers are connected. Take reads the battery list and changes
    // the battery frame rate field, and neither has been created at this point.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(choice), TRUE);
    for (GtkWidget* radio : {saver_, one_, chosen_})
      g_signal_connect(radio, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer self) {
                         static_cast<WallpaperPage*>(self)->Take();
                       }),
                       this);
    gtk_box_pack_start(GTK_BOX(box_), Framed(_("Scenes"), scenes), FALSE, FALSE, 0);

    GtkWidget* rate = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(rate), 6);
    gtk_grid_set_column_spacing(GTK_GRID(rate), 8);
    maxFps_ =
        Named(gtk_spin_button_new_with_range(0, kMaxFrameRateSetting, 1), "wallpaper-max-fps");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(maxFps_), model_.maxFps());
    GtkWidget* maxCaption = gtk_label_new_with_mnemonic(_("_Maximum frames per second:"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(maxCaption), maxFps_);
    gtk_label_set_xalign(GTK_LABEL(maxCaption), 0);
    battery_ = Named(gtk_combo_box_text_new(), "wallpaper-battery");
    // The row order is part of the contract: the model's value is cast to a row number just below,
    // and Take reads row 0 as Keep, row 2 as Pause and the rest as Lower.
    for (const char* text : {_("keep the frame rate"), _("lower the frame rate to"), _("pause")})
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(battery_), text);
    gtk_combo_box_set_active(GTK_COMBO_BOX(battery_), static_cast<gint>(model_.onBattery()));
    g_signal_connect(battery_, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer self) {
                       static_cast<WallpaperPage*>(self)->Take();
                     }),
                     this);
    batteryFps_ =
        Named(gtk_spin_button_new_with_range(1, kMaxFrameRateSetting, 1), "wallpaper-battery-fps");
    // The field starts at 1, so a stored 0 is shown as 1, and OK then stores 1.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(batteryFps_), std::max(1u, model_.onBatteryFps()));
    GtkWidget* batteryCaption = gtk_label_new_with_mnemonic(_("On _battery:"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(batteryCaption), battery_);
    gtk_label_set_xalign(GTK_LABEL(batteryCaption), 0);
    gtk_grid_attach(GTK_GRID(rate), maxCaption, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(rate), maxFps_, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(rate), batteryCaption, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(rate), battery_, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(rate), batteryFps_, 2, 1, 1, 1);
    GtkWidget* rateNote = gtk_label_new(_("0: no limit (the player's own pacing)."));
    gtk_label_set_xalign(GTK_LABEL(rateNote), 0);
    gtk_grid_attach(GTK_GRID(rate), rateNote, 0, 2, 3, 1);
    gtk_box_pack_start(GTK_BOX(box_), Framed(_("Frame Rate"), rate), FALSE, FALSE, 0);

    sound_ =
        Named(gtk_check_button_new_with_mnemonic(_("Play the scene's so_und")), "wallpaper-sound");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(sound_), model_.sound());
    catchUp_ = Named(gtk_check_button_new_with_mnemonic(
                         _("After a _pause, go on as if the scene had played on")),
                     "wallpaper-catch-up");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(catchUp_), model_.catchUp());
    gtk_box_pack_start(GTK_BOX(box_), sound_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), catchUp_, FALSE, FALSE, 0);
    Take();
  }

  // The four widgets with handlers outlive this object until the dialog is destroyed, so their
  // handlers are taken off here. The others have none.
  ~WallpaperPage() {
    for (GtkWidget* widget : {saver_, one_, chosen_, battery_})
      g_signal_handlers_disconnect_by_data(widget, this);
  }

  GtkWidget* widget() const { return box_; }

  // Hands every control to the model, writes and acts; the problems on standard error and in
  // a message box over the dialog.
  void Ok() {
    Take();
    model_.SetOn(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(on_)));
    // The reverse of the row numbering above: row 3 gives scene 2, while row 0 and "no row" (-1)
    // both give no scene, which is the built-in one.
    const gint scene = gtk_combo_box_get_active(GTK_COMBO_BOX(scene_));
    model_.SetOneScene(scene > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(scene - 1))
                                 : std::nullopt);
    for (std::size_t i = 0; i < ticks_.size(); ++i)
      model_.SetChosen(i, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ticks_[i])));
    model_.SetCycleMinutes(SpinValue(cycle_));
    model_.SetMaxFps(SpinValue(maxFps_));
    model_.SetOnBatteryFps(SpinValue(batteryFps_));
    model_.SetSound(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sound_)));
    model_.SetCatchUp(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(catchUp_)));
    const WallpaperPageModel::Outcome outcome = model_.Ok();
    // The model has already done its work by now; what follows only reports. The problems are
    // joined with line breaks, one per line, and the box blocks until it is answered.
    if (outcome.problems.empty()) return;
    std::string text;
    for (const std::string& problem : outcome.problems) {
      std::fprintf(stderr, "vistrello: %s\n", problem.c_str());
      text += (text.empty() ? "" : "\n") + problem;
    }
    GtkWidget* box = Named(
        gtk_message_dialog_new(GTK_WINDOW(dialog_), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                               GTK_BUTTONS_OK, "%s", _("The live wallpaper's start at login")),
        "wallpaper-problem");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

 private:
  static std::uint32_t SpinValue(GtkWidget* spin) {
    gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
    return static_cast<std::uint32_t>(
        std::max(0, gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin))));
  }

  // The scene choice and the battery behaviour into the model, and which controls they leave
  // taking input.
  void Take() {
    // A change of radio button calls this twice, once for the button going off and once for the
    // one going on. It reads the complete state each time and not the button that fired, so the
    // last call leaves the model right.
    model_.SetSceneChoice(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(one_))
                              ? WallpaperSceneChoice::One
                          : gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(chosen_))
                              ? WallpaperSceneChoice::Chosen
                              : WallpaperSceneChoice::SameAsSaver);
    const gint battery = gtk_combo_box_get_active(GTK_COMBO_BOX(battery_));
    model_.SetOnBattery(battery == 0   ? WallpaperBattery::Keep
                        : battery == 2 ? WallpaperBattery::Pause
                                       : WallpaperBattery::Lower);
    gtk_widget_set_sensitive(scene_, model_.oneSceneEnabled());
    gtk_widget_set_sensitive(ticksScroll_, model_.ticksEnabled());
    gtk_widget_set_sensitive(cycleRow_, model_.ticksEnabled());
    gtk_widget_set_sensitive(batteryFps_, model_.onBatteryFpsEnabled());
  }

  GtkWidget* dialog_;
  // Set only when the caller brings no control of its own. It must stay declared before model_,
  // which is given *ownControl_: members are initialised in this order and destroyed in reverse.
  std::unique_ptr<WallpaperControl> ownControl_;
  WallpaperPageModel model_;
  GtkWidget* box_ = nullptr;
  GtkWidget* on_ = nullptr;
  GtkWidget* saver_ = nullptr;
  GtkWidget* one_ = nullptr;
  GtkWidget* chosen_ = nullptr;
  GtkWidget* scene_ = nullptr;
  GtkWidget* ticksScroll_ = nullptr;
  GtkWidget* cycleRow_ = nullptr;
  GtkWidget* cycle_ = nullptr;
  GtkWidget* maxFps_ = nullptr;
  GtkWidget* battery_ = nullptr;
  GtkWidget* batteryFps_ = nullptr;
  GtkWidget* sound_ = nullptr;
  GtkWidget* catchUp_ = nullptr;
  std::vector<GtkWidget*> ticks_;
};

// ---------------------------------------------------------------------------

class ConfigurationDialog : public SettingsDialog {
 public:
  // app and settings are kept as references and used by the buttons and by OK, so they must
  // outlive the dialog. dialog_ is made before the two pages because they use it as the parent of
  // their message boxes.
  ConfigurationDialog(CD3DScreensaver& app, UserSettings& settings, const std::string& notice,
                      const ScenePageSetup& scenes)
      : app_(app), settings_(settings), model_(app, settings) {
    model_.Open();
    dialog_ = NewDialog(std::string(FrameworkString(1000)).c_str(), nullptr);
    GtkWidget* outer = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
    if (!notice.empty()) {
      GtkWidget* label = Named(gtk_label_new(notice.c_str()), "notice");
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_box_pack_start(GTK_BOX(outer), label, FALSE, FALSE, 0);
    }
    // Three tabs: the settings as they always were, the scene page and the live wallpaper's.
    GtkWidget* pages = Named(gtk_notebook_new(), "pages");
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(content), 8);
    gtk_notebook_append_page(GTK_NOTEBOOK(pages), content,
                             gtk_label_new_with_mnemonic(_("_General")));
    scenes_ = std::make_unique<ScenePage>(settings, dialog_, scenes);
    gtk_notebook_append_page(GTK_NOTEBOOK(pages), scenes_->widget(),
                             gtk_label_new_with_mnemonic(_("Sc_enes")));
    wallpaper_ = std::make_unique<WallpaperPage>(settings, dialog_, scenes);
    gtk_notebook_append_page(GTK_NOTEBOOK(pages), wallpaper_->widget(),
                             gtk_label_new_with_mnemonic(_("_Wallpaper")));
    gtk_box_pack_start(GTK_BOX(outer), pages, TRUE, TRUE, 0);

    GtkWidget* image = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    position_ = Named(gtk_combo_box_text_new(), "picture-position");
    for (const char* name : kPicturePositionNames)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(position_), _(name));
    gtk_combo_box_set_active(GTK_COMBO_BOX(position_), static_cast<gint>(model_.picturePosition()));
    GtkWidget* caption = gtk_label_new_with_mnemonic(_("_Picture position:"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption), position_);
    gtk_box_pack_start(GTK_BOX(image), caption, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(image), position_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), Framed(_("Image Settings"), image), FALSE, FALSE, 0);

    // Read by vistrello-idle, the daemon that starts the saver on idleness.
    GtkWidget* idle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    startAfter_ = Named(gtk_spin_button_new_with_range(0, kMaxStartAfterMinutes, 1), "start-after");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(startAfter_), model_.startAfterMinutes());
    GtkWidget* before = gtk_label_new_with_mnemonic(_("Start _after"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(before), startAfter_);
    gtk_box_pack_start(GTK_BOX(idle), before, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(idle), startAfter_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(idle), gtk_label_new(_("minutes of idleness (0: never)")), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), Framed(_("Idle Start"), idle), FALSE, FALSE, 0);

    GtkWidget* display =
        Named(gtk_button_new_with_mnemonic(_("_Display Settings...")), "display-settings");
    // The sub-dialog is built anew for each click, runs modally over this one, and is destroyed
    // with its window when the handler returns. It answers for itself: its own Respond has run
    // before control comes back here.
    g_signal_connect(display, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       auto* me = static_cast<ConfigurationDialog*>(self);
                       auto sub = MakeDisplaySettingsDialog(me->app_, me->dialog_);
                       RunModal(*sub);
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(content), Framed(_("Display Settings"), display), FALSE, FALSE, 0);

    GtkWidget* sound =
        Named(gtk_button_new_with_mnemonic(_("_Sound Settings...")), "sound-settings");
    g_signal_connect(sound, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       auto* me = static_cast<ConfigurationDialog*>(self);
                       auto sub = MakeSoundDialog(me->settings_, me->dialog_);
                       RunModal(*sub);
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(content), Framed(_("Sound Settings"), sound), FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(content), frameRate_.widget(), FALSE, FALSE, 0);

    GtkWidget* info = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* line = Named(gtk_label_new(_(kInformationText)), "information");
    gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(line), 56);
    gtk_label_set_xalign(GTK_LABEL(line), 0);
    // The documentation as installed (or beside the sources in a build tree); without it
    // the button is greyed, and without an opener it does nothing.
    GtkWidget* website = Named(gtk_button_new_with_mnemonic(_("_Documentation")), "website");
    gtk_widget_set_halign(website, GTK_ALIGN_START);
    const std::string url = DocumentationUrl();
    gtk_widget_set_sensitive(website, !url.empty());
    if (!url.empty()) gtk_widget_set_tooltip_text(website, url.c_str());
    // The address is looked up again at the click, since a lambda converted to a C callback cannot
    // capture url. It may have become empty in the meantime, hence the second test.
    g_signal_connect(website, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) {
                       const std::string target = DocumentationUrl();
                       if (!target.empty()) OpenInBrowser(target);
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(info), line, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(info), website, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), Framed(_("Information"), info), FALSE, FALSE, 0);
    g_signal_connect(dialog_, "response", G_CALLBACK(OnResponse), this);
  }

  void Respond(int response) override {
    if (response == GTK_RESPONSE_OK) {
      const gint active = gtk_combo_box_get_active(GTK_COMBO_BOX(position_));
      // The row number is the stored value. If no row is active, GTK reports -1, and 2 is used in
      // its place.
      model_.SetPicturePosition(active < 0 ? 2u : static_cast<std::uint32_t>(active));
      model_.SetStartAfterMinutes(static_cast<std::uint32_t>(
          gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(startAfter_))));
      model_.Ok();
      frameRate_.Save(settings_);
      scenes_->Ok();
      // Comes last because it may open a message box and wait for the user; by then the other
      // parts have already been told to write.
      wallpaper_->Ok();
    } else {
      // The frame rate group and the two pages are not told anything: their Ok or Save is simply
      // not called, and what their controls hold goes away with the dialog.
      model_.Cancel();
    }
  }

 private:
  CD3DScreensaver& app_;
  UserSettings& settings_;
  ConfigurationDialogModel model_;
  GtkWidget* position_ = nullptr;
  GtkWidget* startAfter_ = nullptr;
  // Built from settings_, so it has to be declared after it. Its widgets are created before the
  // constructor's body runs, which means GTK must already be started when a ConfigurationDialog is
  // made.
  FrameRateGroup frameRate_{settings_};
  // The pages are destroyed before the base class destroys the window, so their destructors still
  // find the widgets from which they disconnect their handlers.
  std::unique_ptr<ScenePage> scenes_;
  std::unique_ptr<WallpaperPage> wallpaper_;
};

}  // namespace

// Runs after the derived class's members are gone. Destroying the toplevel takes the widgets
// packed into it along, so the derived classes do not free them one by one.
SettingsDialog::~SettingsDialog() {
  if (dialog_ != nullptr) gtk_widget_destroy(dialog_);
}

// The outcome of the first try is kept for the life of the process. If the display could not be
// opened, later calls return false without trying again but still fill in why. Translations start
// before that, so the message is already in the user's language.
bool StartGtk(std::string* why) {
  static int state = 0;  // 0 not tried, 1 open, 2 failed
  // The dialogs speak the user's language (GTK's own texts too).
  StartTranslations();
  if (state == 0) state = gtk_init_check(nullptr, nullptr) ? 1 : 2;
  // Every dialog's window shows Vistrello's icon from the icon theme (once installed; before,
  // the window manager's own).
  if (state == 1) gtk_window_set_default_icon_name("vistrello");
  if (state == 2 && why != nullptr) *why = _("GTK cannot open the display");
  return state == 1;
}

// StartGtk must have succeeded before this is called, as the constructor creates widgets at once.
// Destroying the returned object closes the window.
std::unique_ptr<SettingsDialog> MakeConfigurationDialog(CD3DScreensaver& app,
                                                        UserSettings& settings,
                                                        const std::string& notice,
                                                        const ScenePageSetup& scenes) {
  return std::make_unique<ConfigurationDialog>(app, settings, notice, scenes);
}

std::unique_ptr<SettingsDialog> MakeSoundDialog(UserSettings& settings, GtkWidget* owner) {
  return std::make_unique<SoundDialog>(settings, owner);
}

std::unique_ptr<SettingsDialog> MakeDisplaySettingsDialog(CD3DScreensaver& app, GtkWidget* owner) {
  return std::make_unique<DisplayDialog>(app, owner);
}

// Blocks until the dialog is answered. True means that the dialog was shown, whether the user
// chose OK or Cancel; false means that GTK could not open the display. What the user chose has
// been handled in Respond by the time this returns.
bool RunConfigurationDialog(CD3DScreensaver& app, UserSettings& settings,
                            std::optional<std::uint64_t> owner, const std::string& notice) {
  std::string why;
  if (!StartGtk(&why)) {
    std::fprintf(stderr, _("vistrello: the configuration dialog cannot open: %s\n"), why.c_str());
    return false;
  }
  auto dialog = MakeConfigurationDialog(app, settings, notice);
  // Creates the dialog's window without showing it yet. gtk_widget_get_window below would
  // otherwise return null, and this way the owner is set before the window first appears.
  gtk_widget_realize(dialog->widget());
#ifdef GDK_WINDOWING_X11
  // Over the window of the program that asked for the dialog (/c with a window id).
  GdkDisplay* display = gtk_widget_get_display(dialog->widget());
  if (owner && GDK_IS_X11_DISPLAY(display)) {
    // The result is null when the window with that id no longer exists; the dialog then opens
    // without an owner.
    if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, *owner)) {
      gdk_window_set_transient_for(gtk_widget_get_window(dialog->widget()), foreign);
      g_object_unref(foreign);
    }
  }
#endif
  RunModal(*dialog);
  return true;
}

}  // namespace vistrello
