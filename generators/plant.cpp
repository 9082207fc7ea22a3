// Plant: one picture in a rectangle that its effect makes sway.
#include "generators/plant.h"

#include <array>

#include "document/archive.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"

namespace vistrello {

// Feeds the sway values to the effect, which does the moving: the quad is not rewritten here.
// UpdateGenerator advances swayClock, and Draw hands its phase to the effect together with the
// frequency and the two magnitudes. Read and Write keep the same field order, with the rectangle's
// own record last.
std::unique_ptr<DS_ParticleGenerator> DS_Plant::Clone() const {
  return std::make_unique<DS_Plant>(*this);
}

void DS_Plant::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, swayClock, "swayClock", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, frequency, "frequency", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, wMagnitude, "wMagnitude", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, bMagnitude, "bMagnitude", Primitive32::kUInt, ParamStore::kSetValue);
  ReadRectRecord(ar);
}

void DS_Plant::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, swayClock, "swayClock", Primitive32::kUInt);
  WriteParam32(ar, frequency, "frequency", Primitive32::kUInt);
  WriteParam32(ar, wMagnitude, "wMagnitude", Primitive32::kUInt);
  WriteParam32(ar, bMagnitude, "bMagnitude", Primitive32::kUInt);
  WriteRectRecord(ar);
  ar.EndRecord();
}

void DS_Plant::UpdateGenerator(float time, DS_ParticlesObj& /*object*/) { swayClock.Advance(time); }

void DS_Plant::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  gfx::Device* device = GetCurrentDevice();
  // The order of the tests matters: batchQuads[0] is looked at after batches is known to hold an
  // entry.
  if (device == nullptr || object.batches.empty() || object.batchQuads[0] == 0) return;
  if (effect == nullptr) {
    // Without its effect the plant stands still rather than vanishing.
    device->SetTexture(0, ImageTexture(0));
    // Two triangles to a quad, hence the factor 2. The fade worked out below does not reach this
    // path.
    DrawQuads(renderer, *object.batches[0], nullptr, 2 * object.batchQuads[0]);
    return;
  }
  // The fade goes into the alpha in clock mode 1 alone. In other modes, or without a time line,
  // the picture is drawn with alpha 1.
  const float a = timeLine != nullptr && timeLine->clockMode.value == 1 ? FadeLevel() : 1.0f;
  effect->SetTechnique("Main");
  effect->SetTexture("Texture", ImageTexture(0));
  effect->SetFloat("Time", swayClock.phase);
  effect->SetFloat("Frequency", frequency.scaled);
  effect->SetFloat("WMagnitude", wMagnitude.scaled);
  effect->SetFloat("BMagnitude", bMagnitude.scaled);
  // White, so the layer's colour plays no part and the alpha is the one component that varies.
  const std::array<float, 4> colour{1.0f, 1.0f, 1.0f, a};
  effect->SetFloatArray("color", colour.data(), colour.size());
  DrawQuads(renderer, *object.batches[0], effect.get(), 2 * object.batchQuads[0]);
}

}  // namespace vistrello
