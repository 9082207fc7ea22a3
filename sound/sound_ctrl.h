// The sound layers' common part: DS_Sound_Ctrl, the constructor base of the
// WAV and MP3 layers (volume and balance, read before the layer base), and
// DS_Sound, their render object, which starts and stops the sound with the
// layer's time line and draws nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "params/media_param.h"
#include "scene/layer_base.h"
#include "sound/mixer.h"

namespace vistrello {

class DS_Sound_Ctrl : public DS_ABObj_Constructor {
 public:
  static constexpr std::int32_t kVersion = 3;
  static constexpr const char* kClassName = "DS_Sound_Ctrl";

  DS_Sound_Ctrl() = default;
  DS_Sound_Ctrl(const DS_Sound_Ctrl& other);
  ~DS_Sound_Ctrl() override;

  // The layer's icon: picture 2016 of the resource library.
  LayerImageInfo GetImageInfo() const override;
  // A DS_Sound owning a clone of this constructor, prepared.
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;

  // Reads the data and makes the sound ready to play; the time line's
  // visible phase becomes the sound's length.
  virtual void PrepareSound() = 0;
  virtual void StopSound() = 0;
  // Starts, stops or leaves the sound as the time line's state says.
  virtual void UpdateSound(float time) = 0;
  virtual std::unique_ptr<DS_Sound_Ctrl> Clone() const = 0;

  // The base-level record: tag "DS_Sound_Ctrl", volume, balance (version 2
  // and older: the time line's mode and invisible range in seconds), then
  // the layer base's record.
  void ReadSoundRecord(DS_IOF_Virtual& ar);
  void WriteSoundRecord(DS_IOF_Virtual& ar) const;

  // 0 to 100.
  MediaParamT<unsigned int> volume{100u};
  // 0 left, 50 centre, 100 right.
  MediaParamT<unsigned int> balance{50u};

  // Why the layer is silent (empty when its data plays).
  std::string problem;

  // The voice this object plays through, and its mixer.
  sound::Mixer::VoiceId voice = 0;
  std::weak_ptr<sound::Mixer> mixer;

 protected:
  // The visible phase = `hundredths`, no fades (notifying on change only).
  void SetVisibleLength(std::uint32_t hundredths);
  // The voice of `clip` in the current mixer (none without sound).
  void MakeVoice(std::shared_ptr<const sound::SoundClip> clip);
  void DropVoice();
};

// The render object of a sound layer.
class DS_Sound : public DS_ABObj {
 public:
  explicit DS_Sound(std::unique_ptr<DS_Sound_Ctrl> owner_);

  void Render(DS_ABRender&) override {}
  void Signal(std::int32_t) override {}
  void RefreshArea() override {}
  // Off stops the sound.
  void SetEnabled(std::int32_t flag) override;
  void Update(float time) override;

  DS_Sound_Ctrl& sound() { return static_cast<DS_Sound_Ctrl&>(*owner); }
};

// Volume and pan in hundredths of a decibel as the two players take them.
int WavVolume(unsigned int volume);    // volume x 50 - 5000
int WavPan(unsigned int balance);      // balance x 100 - 5000
int Mp3Volume(unsigned int volume);    // trunc((volume x 100 - 10000) x 0.4)
int Mp3Balance(unsigned int balance);  // trunc((balance x 200 - 10000) x 0.4)

}  // namespace vistrello
