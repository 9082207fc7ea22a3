// Radial rays: a fan of rays around the point that turns, turns backwards or
// swings; with `randomize` the lengths and gaps vary, the same in every frame
// and every run (the fan reseeds the generator with its own seed).
#include "generators/radial_rays.h"

#include <algorithm>
#include <cmath>

#include "document/archive.h"
#include "params/param_io.h"
#include "params/random.h"

namespace vistrello {

// Turns the ray settings into a batch of quads. UpdateGenerator does no more than advance the spin
// and store the result in rayRotation; the quads are built afresh by WriteRays at the start of
// Draw, so changed settings show in the next drawing. WriteRays borrows the shared random
// generator and has to hand it back reseeded.
std::unique_ptr<DS_ParticleGenerator> DS_RadialRays::Clone() const {
  return std::make_unique<DS_RadialRays>(*this);
}

// The field order matches Write. Plain values are stored with kAssign, scaled ones and the speed
// with kSetValue.
void DS_RadialRays::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, rayLength, "rayLength", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, rayWidth, "rayWidth", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, rayCount, "rayCount", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, imageIndex, "imageIndex", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, randomize, "randomize", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, raySeed, "raySeed", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, irregularity, "irregularity", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, spinSpeed, "spinSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, spinMode, "spinMode", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, fadeDepth, "fadeDepth", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, swingAmplitude, "swingAmplitude", Primitive32::kUInt, ParamStore::kSetValue);
  ReadStaticRecord(ar);
}

void DS_RadialRays::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, rayLength, "rayLength", Primitive32::kUInt);
  WriteParam32(ar, rayWidth, "rayWidth", Primitive32::kUInt);
  WriteParam32(ar, rayCount, "rayCount", Primitive32::kUInt);
  WriteParam32(ar, imageIndex, "imageIndex", Primitive32::kULong);
  WriteParam32(ar, randomize, "randomize", Primitive32::kULong);
  WriteParam32(ar, raySeed, "raySeed", Primitive32::kUInt);
  WriteParam32(ar, irregularity, "irregularity", Primitive32::kUInt);
  WriteParam32(ar, spinSpeed, "spinSpeed", Primitive32::kUInt);
  WriteParam32(ar, spinMode, "spinMode", Primitive32::kULong);
  WriteParam32(ar, fadeDepth, "fadeDepth", Primitive32::kUInt);
  WriteParam32(ar, swingAmplitude, "swingAmplitude", Primitive32::kUInt);
  WriteStaticRecord(ar);
  ar.EndRecord();
}

void DS_RadialRays::Attach(DS_ParticlesObj& object) {
  DS_TexParticleGenerator::Attach(object);
  AcquireCanvas();
  object.EnsureBatch(0, 0);
}

void DS_RadialRays::UpdateGenerator(float time, DS_ParticlesObj& /*object*/) {
  spinSpeed.Advance(time);
  float a = spinSpeed.phase;
  if (spinMode.value == 1) {
    a = -a;
  } else if (spinMode.value == 2) {
    // The sine keeps the angle within plus and minus swingAmplitude, in radians: an amplitude of
    // 0.5 swings the fan 0.5 to either side of its rest position.
    a = std::sin(a) * swingAmplitude.scaled;
  }
  rayRotation = RotationZ(a);
}

void DS_RadialRays::WriteRays(DS_ParticlesObj& object) {
  // Drawn before the reseeding and used as the seed at the end. Otherwise whatever draws numbers
  // next would continue the ray seed's sequence, the same one after every frame.
  const int keep = crt::rand();
  const bool random = randomize.value != 0;
  if (random) crt::srand(raySeed.value);
  // No more rays than a batch draws.
  const auto n = static_cast<std::uint32_t>(
      std::min<std::size_t>(rayCount.value, DS_ParticleGenerator::kMaxParticles));
  object.EnsureBatch(0, n);
  // A failed lock skips the block instead of returning, so that the reseeding at the end still
  // happens. The test for zero also guards the division by n below.
  if (n != 0 && object.LockBatch(0) != nullptr) {
    float length = static_cast<float>(rayLength.value);
    float width = static_cast<float>(rayWidth.value);
    float opacity = static_cast<float>(color.transparency.scaled);
    const float depth = fadeDepth.scaled;
    // Maps the fade level from 0..1 to depth..1. With a depth of 0.4 and a fade level of 0.5, u is
    // 0.4 + 0.6 * 0.5 = 0.7; a depth of 1 switches the fade off.
    const float u = depth + (1.0f - depth) * FadeLevel();
    const int clockMode = timeLine != nullptr ? timeLine->clockMode.value : 0;
    // Mode 0, also taken without a time line, shrinks the rays; mode 1 makes them more
    // transparent. Other modes leave both alone.
    if (clockMode == 0) {
      length *= u;
      width *= u;
    } else if (clockMode == 1) {
      opacity = std::trunc(u * opacity);
    }
    // Has to follow the shrinking above, since d carries the length as well as the direction.
    D3DXVECTOR3 d = Transform({length, 0, 0}, rayRotation);
    // The even gap: 8 rays stand 0.785 radians, or 45 degrees, apart.
    const float w = 6.2831855f / static_cast<float>(n);
    D3DXMATRIX step = RotationZ(w);
    const float r = irregularity.scaled;
    const D3DCOLOR ref = color.value;
    const D3DCOLOR colour = PackColor(
        static_cast<float>(ref & 0xFF) / 255.0f, static_cast<float>((ref >> 8) & 0xFF) / 255.0f,
        static_cast<float>((ref >> 16) & 0xFF) / 255.0f, opacity / 255.0f);
    for (std::uint32_t i = 0; i < n; ++i) {
      // A share of the full size between r and 1. With r = 0.25 and a draw halfway through the
      // range, the ray gets 0.625 of its length and width. The length is drawn before the gap;
      // swapping the two would change the fan that a given seed produces.
      const float e = random ? r + static_cast<float>(crt::rand()) / 32767.0f * (1.0f - r) : 1.0f;
      PCTQuad quad = MakeSegmentQuad(position.value, e * d, e * length, e * width, e * width);
      static constexpr float kUV[4][2] = {
          {0.01f, 0.99f}, {0.01f, 0.01f}, {0.99f, 0.99f}, {0.99f, 0.01f}};
      for (std::size_t k = 0; k < 4; ++k) {
        quad[k].u = kUV[k][0];
        quad[k].v = kUV[k][1];
      }
      SetQuadColor(quad, colour);
      if (random) {
        // Between r * w and (2 - r) * w, so w on average: with r = 0.5 and 8 rays, 22.5 to 67.5
        // degrees. With r = 1 the gaps are even again.
        const float gap =
            r * w + static_cast<float>(crt::rand()) / 32767.0f * ((2 - r) * w - r * w);
        step = RotationZ(gap);
      }
      // Turns the unscaled d, so one ray's random length does not carry over to the next.
      d = Transform(d, step);
      object.WriteQuad(0, i, quad);
    }
    object.UnlockBatch(0);
  }
  if (random) crt::srand(static_cast<std::uint32_t>(keep));
}

void DS_RadialRays::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  WriteRays(object);
  DrawBatchTextured(renderer, object, ImageTexture(static_cast<std::size_t>(imageIndex.value)));
}

}  // namespace vistrello
