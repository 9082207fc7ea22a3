// The GTK 3 widgets of the settings dialogs. Everything they decide comes from the models;
// this file only lays the controls out, mirrors the model into them and hands their changes
// back.
#include "host/settings_dialogs.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdio>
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

GtkWidget* Named(GtkWidget* widget, const std::string& name) {
  gtk_widget_set_name(widget, name.c_str());
  return widget;
}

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

void OnResponse(GtkDialog*, gint response, gpointer self) {
  static_cast<SettingsDialog*>(self)->Respond(response);
}

// Runs a built dialog modally; what it answered.
int RunModal(SettingsDialog& dialog) {
  gtk_widget_show_all(dialog.widget());
  return gtk_dialog_run(GTK_DIALOG(dialog.widget()));
}

// ---------------------------------------------------------------------------

class SoundDialog : public SettingsDialog {
 public:
  SoundDialog(UserSettings& settings, GtkWidget* owner) : model_(settings) {
    dialog_ = NewDialog(_("Sound Settings"), owner);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    // Position 0 is at the top: full volume.
    scale_ = Named(gtk_scale_new_with_range(GTK_ORIENTATION_VERTICAL, 0, 100, 1), "volume");
    gtk_scale_set_draw_value(GTK_SCALE(scale_), FALSE);
    // A tick every 10, the ends and the middle labelled with the volume they give.
    for (int tick = 0; tick <= 100; tick += 10) {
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
    if (response != GTK_RESPONSE_OK) return;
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

class DisplayDialog : public SettingsDialog {
 public:
  DisplayDialog(CD3DScreensaver& app, GtkWidget* owner) : model_(app) {
    dialog_ = NewDialog(_("Display Settings"), owner);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
    const bool tabbed = model_.tabbed();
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
      pages_.push_back(page);
    }
    if (tabbed) {
      gtk_box_pack_start(GTK_BOX(content), notebook, TRUE, TRUE, 0);
      reverse_ = Named(gtk_check_button_new_with_mnemonic(_("Show _images in reverse order")),
                       "reverse-order");
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(reverse_), model_.reverseOrder());
      g_signal_connect(reverse_, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                         static_cast<DisplayDialog*>(self)->model_.SetReverseOrder(
                             gtk_toggle_button_get_active(b));
                       }),
                       this);
      gtk_box_pack_start(GTK_BOX(content), Framed(_("Dual Monitor Settings"), reverse_), FALSE,
                         FALSE, 0);
    }
    for (std::size_t i = 0; i < pages_.size(); ++i) Fill(i);
    g_signal_connect(dialog_, "response", G_CALLBACK(OnResponse), this);
  }

  void Respond(int response) override {
    if (response == GTK_RESPONSE_OK) {
      model_.Ok();
    } else {
      model_.Cancel();
    }
  }

 private:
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
    for (int m = 0; m < model_.monitorCount(); ++m)
      if (model_.Page(m).verdictId != 2212 || m + 1 == model_.monitorCount()) return m;
    return 0;
  }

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
                       if (s->first->filling_) return;
                       s->first->model_.SetDisableHardware(s->first->pages_[s->second].monitor,
                                                           gtk_toggle_button_get_active(b));
                       s->first->Fill(s->second);
                     }),
                     slot);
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
                       if (s->first->filling_) return;
                       s->first->model_.SelectMode(s->first->pages_[s->second].monitor,
                                                   gtk_combo_box_get_active(c));
                     }),
                     slot);
    return p;
  }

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
      gtk_toggle_button_set_active(
          GTK_TOGGLE_BUTTON(page.nothingChecked ? p.showNothing : p.showSaver), TRUE);
    }
    gtk_widget_set_sensitive(p.modeFrame, page.modeControlsEnabled);
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(p.modes));
    for (const std::string& mode : page.modes)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(p.modes), mode.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(p.modes), page.selectedMode);
    filling_ = false;
  }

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

  void Save(UserSettings& settings) const {
    settings.SetMaxFramesPerSecond(Value(maxFps_));
    settings.SetOnBatteryMaxFramesPerSecond(Value(onBattery_));
  }

 private:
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
    return static_cast<std::uint32_t>(
        std::max(0, gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin))));
  }

  GtkWidget* frame_ = nullptr;
  GtkWidget* maxFps_ = nullptr;
  GtkWidget* onBattery_ = nullptr;
};

class ConfigurationDialog : public SettingsDialog {
 public:
  ConfigurationDialog(CD3DScreensaver& app, UserSettings& settings, const std::string& notice)
      : app_(app), settings_(settings), model_(app, settings) {
    model_.Open();
    dialog_ = NewDialog(std::string(FrameworkString(1000)).c_str(), nullptr);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
    if (!notice.empty()) {
      GtkWidget* label = Named(gtk_label_new(notice.c_str()), "notice");
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
    }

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
      model_.SetPicturePosition(active < 0 ? 2u : static_cast<std::uint32_t>(active));
      model_.SetStartAfterMinutes(static_cast<std::uint32_t>(
          gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(startAfter_))));
      model_.Ok();
      frameRate_.Save(settings_);
    } else {
      model_.Cancel();
    }
  }

 private:
  CD3DScreensaver& app_;
  UserSettings& settings_;
  ConfigurationDialogModel model_;
  GtkWidget* position_ = nullptr;
  GtkWidget* startAfter_ = nullptr;
  FrameRateGroup frameRate_{settings_};
};

}  // namespace

SettingsDialog::~SettingsDialog() {
  if (dialog_ != nullptr) gtk_widget_destroy(dialog_);
}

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

std::unique_ptr<SettingsDialog> MakeConfigurationDialog(CD3DScreensaver& app,
                                                        UserSettings& settings,
                                                        const std::string& notice) {
  return std::make_unique<ConfigurationDialog>(app, settings, notice);
}

std::unique_ptr<SettingsDialog> MakeSoundDialog(UserSettings& settings, GtkWidget* owner) {
  return std::make_unique<SoundDialog>(settings, owner);
}

std::unique_ptr<SettingsDialog> MakeDisplaySettingsDialog(CD3DScreensaver& app, GtkWidget* owner) {
  return std::make_unique<DisplayDialog>(app, owner);
}

bool RunConfigurationDialog(CD3DScreensaver& app, UserSettings& settings,
                            std::optional<std::uint64_t> owner, const std::string& notice) {
  std::string why;
  if (!StartGtk(&why)) {
    std::fprintf(stderr, _("vistrello: the configuration dialog cannot open: %s\n"), why.c_str());
    return false;
  }
  auto dialog = MakeConfigurationDialog(app, settings, notice);
  gtk_widget_realize(dialog->widget());
#ifdef GDK_WINDOWING_X11
  // Over the window of the program that asked for the dialog (/c with a window id).
  GdkDisplay* display = gtk_widget_get_display(dialog->widget());
  if (owner && GDK_IS_X11_DISPLAY(display)) {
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
