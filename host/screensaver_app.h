// The application: the screensaver framework with the scene host's hooks. Each
// render unit of the framework gets its own scene (SceneHost).
#pragma once

#include <string>
#include <utility>

#include "host/render_unit.h"
#include "shell/screensaver.h"

namespace vistrello {

class CMoireScreensaver : public CD3DScreensaver {
 public:
  explicit CMoireScreensaver(SceneHostSources sources = {});
  // Closes the sound device.
  ~CMoireScreensaver() override;

  // The configuration dialog (GTK), with the settings read through a store that reports
  // an unreadable file to the dialog.
  void ShowConfiguration() override;
  // The music player is made in the full-screen and test modes.
  HRESULT Start(const CommandLine& commandLine) override;
  void SelectRenderUnit(int index) override;
  HRESULT OnDeviceRestored() override;
  // The frame's sound work: the device gets the next part of the mix, and
  // the music's events reach the scene host.
  HRESULT OnFrame() override;
  HRESULT OnRender() override;
  HRESULT OnDeviceInvalidated() override;
  // The unit's device goes (its display went, or the saver ends): its scene goes with it.
  HRESULT OnDeviceDestroyed() override;
  void OnMediaEvent(long code) override;
  void OnFramesHeld(bool held) override;

  SceneHost& host() { return host_; }

  // How the reason of a document that cannot be loaded names it: its file (as `inspect`
  // prints it), "(built-in document)" by default.
  void SetDocumentName(std::string name) { documentName_ = std::move(name); }

 protected:
  UserSettings* Settings() override;

 private:
  SceneHost host_;
  std::string documentName_ = "(built-in document)";
  UserSettings* dialogSettings_ = nullptr;  // while the configuration dialog is open
};

}  // namespace vistrello
