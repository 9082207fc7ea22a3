#include "lights/fake_undervater.h"

#include "params/param_io.h"

namespace vistrello {

void FakeUndervater::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  if (version <= 1) {
    ReadParam32(ar, effect.speed, "speed", Primitive32::kUInt, ParamStore::kSetValue);
    effect.speed.SetValue(effect.speed.value / 2);
  } else {
    // The nested tag's name is not checked: the fields are always read in the
    // underwater effect's layout.
    ReadMemberRecord(ar, "effect", DS_UnderwaterFX::kClassName, [&](std::int32_t effectVersion) {
      DS_UnderwaterFX read;
      read.Read(ar, effectVersion);
      effect.AssignValues(read);
    });
  }
  ReadBaseRecord(ar);
}

void FakeUndervater::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  ar.Key("effect");
  effect.Write(ar);
  DS_2D_Light::Write(ar);
  ar.EndRecord();
}

void FakeUndervater::RestoreDeviceObjects() {
  DS_2D_Light::RestoreDeviceObjects();
  effect.AttachEffect(nullptr);
}

void FakeUndervater::Update(float time) {
  DS_2D_Light::Update(time);
  effect.Update(time);
}

void FakeUndervater::RenderBackground(bool overlay) {
  const bool composed = composing_;
  RenderTargetPair& pair = EndComposition(false);
  // Without render targets nothing was composed offscreen: the picture
  // itself goes through the water.
  sceneTexture = composed && pair.current() != nullptr ? pair.current() : pictureQuad.sourceTexture;
  effect.Draw(*this);
  if (!overlay) CurrentBackgroundView().DrawBorders();
}

}  // namespace vistrello
