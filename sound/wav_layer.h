// DS_WAV_Constructor: a sound layer playing WAV data linked from the
// document's resources. It plays when its time line turns visible: looping
// without end when the time line is always visible (mode 0), once per visible
// phase otherwise, and the visible phase is the sound's length.
#pragma once

#include <memory>

#include "resources/links.h"
#include "sound/sound_clip.h"
#include "sound/sound_ctrl.h"

namespace vistrello {

class DS_WAV_Constructor : public DS_Sound_Ctrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_WAV_Constructor";

  DS_WAV_Constructor() = default;
  DS_WAV_Constructor(const DS_WAV_Constructor& other);

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void PrepareSound() override;
  void StopSound() override;
  void UpdateSound(float time) override;
  std::unique_ptr<DS_Sound_Ctrl> Clone() const override;

  // Reads the linked bytes through the current resource manager; false
  // (with `problem`) when they do not play.
  bool LoadWav();

  DS_FileLink3 sound;
  // The parsed sound, shared by the constructor and its clones.
  std::shared_ptr<const sound::SoundClip> clip;
  // The sound was started in the visible phase in force (cleared when the
  // time line leaves it).
  bool playedThisPhase = false;
};

}  // namespace vistrello
