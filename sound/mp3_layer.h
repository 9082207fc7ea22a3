// DS_MP3_Constructor: a sound layer playing MP3 data the document carries.
// It starts from the beginning whenever its time line is visible and it is
// not playing, and stops at the end of the track or when the layer turns
// invisible; the visible phase is the track's length in whole seconds.
//
// The bytes are decoded from memory: no temporary file is written. A record
// without bytes plays the file at its stored path when that is a regular file
// of at most kMaxMusicFileBytes.
#pragma once

#include <memory>

#include "document/archive.h"
#include "sound/sound_clip.h"
#include "sound/sound_ctrl.h"

namespace vistrello {

class DS_MP3_Constructor : public DS_Sound_Ctrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_MP3_Constructor";

  DS_MP3_Constructor() = default;
  DS_MP3_Constructor(const DS_MP3_Constructor& other);

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void PrepareSound() override;
  void StopSound() override;
  void UpdateSound(float time) override;
  std::unique_ptr<DS_Sound_Ctrl> Clone() const override;

  // Decodes the first frames and measures the track; false (with `problem`)
  // when the data does not play.
  bool LoadMp3();

  BlobRecord sound;
  std::shared_ptr<const sound::SoundClip> clip;
};

}  // namespace vistrello
