// The application: the screensaver framework with the scene host's hooks. Each
// render unit of the framework gets its own scene (SceneHost).
#pragma once

#include "host/render_unit.h"
#include "shell/screensaver.h"

namespace vistrello {

class CMoireScreensaver : public CD3DScreensaver {
 public:
  explicit CMoireScreensaver(SceneHostSources sources = {});

  // The configuration dialog (GTK), with the settings read through a store that reports
  // an unreadable file to the dialog.
  void ShowConfiguration() override;
  void SelectRenderUnit(int index) override;
  HRESULT OnDeviceRestored() override;
  HRESULT OnRender() override;
  HRESULT OnDeviceInvalidated() override;
  void OnMediaEvent(long code) override;

  SceneHost& host() { return host_; }

 protected:
  UserSettings* Settings() override;

 private:
  SceneHost host_;
  UserSettings* dialogSettings_ = nullptr;  // while the configuration dialog is open
};

}  // namespace vistrello
