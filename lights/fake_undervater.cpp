#include "lights/fake_undervater.h"

#include <memory>

#include "params/param_io.h"
#include "platform/gfx/device.h"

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

namespace {

// True when the picture pass writes the picture's colour as it is, whatever
// blending is on: a picture without alpha.
bool IsOpaque(const std::shared_ptr<gfx::Texture>& texture) {
  if (texture == nullptr) return false;
  const gfx::Format format = texture->GetLevelDesc(0).format;
  return format == gfx::Format::X8R8G8B8 || format == gfx::Format::L8;
}

}  // namespace

bool FakeUndervater::ReadsPictureWhenAlone() const {
  return targets.current() != nullptr && IsOpaque(pictureQuad.sourceTexture) &&
         effect.CanDrawAsComposed();
}

void FakeUndervater::RenderBackground(bool overlay) {
  const bool composed = composing_;
  RenderTargetPair& pair = EndComposition(false);
  if (composed && pair.current() != nullptr) {
    sceneTexture = pair.current();
    effect.Draw(*this);
  } else {
    // Nothing was composed: the picture itself goes through the water, read
    // as the composition of it would have been where there is a pair to
    // compose into (without render targets, as it is).
    sceneTexture = pictureQuad.sourceTexture;
    if (pair.current() == nullptr || !IsOpaque(pictureQuad.sourceTexture) ||
        !effect.DrawAsComposed(*this, pair.width(), pair.height()))
      effect.Draw(*this);
  }
  if (!overlay) CurrentBackgroundView().DrawBorders();
}

}  // namespace vistrello
