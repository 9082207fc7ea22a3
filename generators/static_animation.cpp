// Static animation: an animated picture in a fixed rectangle, its frames
// played forwards or backwards, drawn through library effect 116.
#include "generators/static_animation.h"

#include <array>

#include "document/archive.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "resources/links.h"

namespace vistrello {

// Plays the frames of the first picture and draws them with a tinted blend. The constructor fills
// effectLink with the library's name and the effect number, so the effect is chosen by link and
// not by class name. UpdateGenerator advances frameClock and steps the picture; Draw then passes
// its current texture and the colour to the effect.
DS_StaticAnimation::DS_StaticAnimation() {
  effectLink.name = kCommonLibraryName;
  effectLink.stamp = kEffectNumber;
}

std::unique_ptr<DS_ParticleGenerator> DS_StaticAnimation::Clone() const {
  return std::make_unique<DS_StaticAnimation>(*this);
}

void DS_StaticAnimation::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, frameClock, "frameClock", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, playBackwards, "playBackwards", Primitive32::kULong, ParamStore::kAssign);
  ReadRectRecord(ar);
}

void DS_StaticAnimation::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, frameClock, "frameClock", Primitive32::kUInt);
  WriteParam32(ar, playBackwards, "playBackwards", Primitive32::kULong);
  WriteRectRecord(ar);
  ar.EndRecord();
}

void DS_StaticAnimation::UpdateGenerator(float time, DS_ParticlesObj& /*object*/) {
  frameClock.Advance(time);
  // The clock has already advanced here, so it keeps running while there is no picture.
  if (imageSet.empty()) return;
  if (playBackwards.value != 0) {
    imageSet[0].StepBackward(frameClock.phase);
  } else {
    imageSet[0].StepForward(frameClock.phase);
  }
}

void DS_StaticAnimation::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  gfx::Device* device = GetCurrentDevice();
  // A missing effect means that nothing is drawn; there is no plain drawing as for the plant.
  if (device == nullptr || effect == nullptr || object.batches.empty() || object.batchQuads[0] == 0)
    return;
  const D3DCOLOR ref = color.value;
  // Red sits in the lowest byte. The alpha multiplies the fade level by the layer's own opacity: a
  // fade level of 0.5 and a scaled transparency of 204 give 0.5 * 204 / 255 = 0.4.
  const std::array<float, 4> colour{
      static_cast<float>(ref & 0xFF) / 255.0f, static_cast<float>((ref >> 8) & 0xFF) / 255.0f,
      static_cast<float>((ref >> 16) & 0xFF) / 255.0f,
      FadeLevel() * static_cast<float>(color.transparency.scaled) / 255.0f};
  effect->SetTechnique("Blend_Normal");
  effect->SetTexture("Texture", ImageTexture(0));
  effect->SetFloatArray("Color", colour.data(), colour.size());
  DrawQuads(renderer, *object.batches[0], effect.get(), 2 * object.batchQuads[0]);
}

}  // namespace vistrello
