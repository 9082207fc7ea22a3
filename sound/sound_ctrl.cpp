/*
 * Holds what sound layers have in common: converting stored levels to the mixer's scale, reading
 * and writing their record, and owning a mixer voice. CreateRenderObject clones the layer and
 * prepares the clone, so playback happens on the clone and not on the document's own layer. The
 * resulting DS_Sound passes updates to it while enabled. The mixer is held weakly, so a layer may
 * outlive it.
 */
#include "sound/sound_ctrl.h"

#include <algorithm>

#include "document/archive.h"
#include "params/param_io.h"
#include "resources/links.h"
#include "sound/sound_system.h"

namespace vistrello {
namespace {

// Values above 100 (a document may store anything) give no more than full level.
long Clamped(unsigned int v) { return static_cast<long>(std::min(v, 1000u)); }

}  // namespace

// 100 gives 0, 50 gives -2500 and 0 gives -5000.
int WavVolume(unsigned int volume) { return static_cast<int>(Clamped(volume) * 50 - 5000); }
// 50 is the centre: 0 gives -5000, which lowers the right side, and 100 gives 5000, which lowers
// the left.
int WavPan(unsigned int balance) { return static_cast<int>(Clamped(balance) * 100 - 5000); }
// In signed arithmetic: the stored value is unsigned, and volume x 100 - 10000
// would wrap for every volume below 100.
int Mp3Volume(unsigned int volume) {
  // 100 gives 0, 50 gives -2000 and 0 gives -4000.
  return static_cast<int>((static_cast<double>(Clamped(volume)) * 100.0 - 10000.0) * 0.4);
}
int Mp3Balance(unsigned int balance) {
  // 50 is the centre; 0 and 100 give -4000 and 4000.
  return static_cast<int>((static_cast<double>(Clamped(balance)) * 200.0 - 10000.0) * 0.4);
}

// The voice and mixer are left out of the copy: a voice has one owner, which destroys it, and a
// clone makes its own in PrepareSound.
DS_Sound_Ctrl::DS_Sound_Ctrl(const DS_Sound_Ctrl& other)
    : DS_ABObj_Constructor(other),
      volume(other.volume),
      balance(other.balance),
      problem(other.problem) {}

DS_Sound_Ctrl::~DS_Sound_Ctrl() { DropVoice(); }

LayerImageInfo DS_Sound_Ctrl::GetImageInfo() const {
  static const DS_ImageFileLink icon(2016, kCommonLibraryName);
  return LayerImageInfo{&icon, 0, false, 1.0f};
}

std::unique_ptr<DS_ABObj> DS_Sound_Ctrl::CreateRenderObject() const {
  std::unique_ptr<DS_Sound_Ctrl> clone = Clone();
  // Taken before the move below empties `clone`; the layer itself stays where it is, now owned by
  // the DS_Sound.
  DS_Sound_Ctrl* prepared = clone.get();
  auto object = std::make_unique<DS_Sound>(std::move(clone));
  prepared->PrepareSound();
  return object;
}

void DS_Sound_Ctrl::ReadSoundRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t version) {
    ReadParam32(ar, volume, "volume", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, balance, "balance", Primitive32::kUInt, ParamStore::kAssign);
    // Records before version 3 keep three time line values here, ahead of the constructor record,
    // so they must be read at this point. Their seconds become hundredths: 5 is stored as 500.
    if (version < 3) {
      std::uint32_t mode = 0, minSeconds = 0, maxSeconds = 0;
      ar.ReadULong(mode, "timeLineMode");
      ar.ReadUInt(minSeconds, "invisibleMinSeconds");
      ar.ReadUInt(maxSeconds, "invisibleMaxSeconds");
      timeLine->mode.value = static_cast<int>(mode);
      timeLine->invisibleMin.value = minSeconds * 100u;
      timeLine->invisibleMax.value = maxSeconds * 100u;
    }
    ReadConstructorRecord(ar);
  });
}

void DS_Sound_Ctrl::WriteSoundRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, volume, "volume", Primitive32::kUInt);
  WriteParam32(ar, balance, "balance", Primitive32::kUInt);
  WriteConstructorRecord(ar);
  ar.EndRecord();
}

void DS_Sound_Ctrl::SetVisibleLength(std::uint32_t hundredths) {
  // Equal limits leave just one possible visible length, and with no fades the layer shows for
  // exactly that long.
  timeLine->visibleMax.SetValue(hundredths);
  timeLine->visibleMin.SetValue(hundredths);
  timeLine->fadeOut.SetValue(0u);
  timeLine->fadeIn.SetValue(0u);
}

void DS_Sound_Ctrl::MakeVoice(std::shared_ptr<const sound::SoundClip> clip) {
  // Frees the earlier voice first, even if no new one can be made.
  DropVoice();
  const std::shared_ptr<sound::Mixer> current = sound::CurrentMixer();
  if (!current || !clip) return;
  voice = current->CreateVoice(std::move(clip));
  // Remembered only along with a real voice, so a failure leaves both unset.
  if (voice != 0) mixer = current;
}

void DS_Sound_Ctrl::DropVoice() {
  // If the mixer is already gone, its voices went with it and only the fields need clearing.
  if (auto m = mixer.lock(); m && voice != 0) m->DestroyVoice(voice);
  voice = 0;
  mixer.reset();
}

DS_Sound::DS_Sound(std::unique_ptr<DS_Sound_Ctrl> owner_) : DS_ABObj(std::move(owner_)) {}

void DS_Sound::SetEnabled(std::int32_t flag) {
  // Stops at once, because Update no longer reaches the layer when disabled. Enabling starts
  // nothing here; the next Update does.
  if (flag == 0) sound().StopSound();
  enabled = flag;
}

void DS_Sound::Update(float time) {
  if (enabled != 0) sound().UpdateSound(time);
}

}  // namespace vistrello
