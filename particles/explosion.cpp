/*
 * Drives a one-sprite effect whose look comes from shader inputs computed on the CPU.
 * UpdateParticle advances the drift phase and sets the sprite's position, size and fade from the
 * timeline's state; SetEffectParameters uploads colours, textures and the values StepInputs
 * derives from that same timeline, drift phase and noise pair. Reseed supplies the noise, from the
 * shared generator or from a private sequence restarted whenever reseedCount is 1. LoadEffect
 * resolves the textures and draws the first target pair.
 */
#include "particles/explosion.h"

#include <algorithm>
#include <cmath>

#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/effect/effect.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

namespace {

// The runtime library's generator on a state of our own: the values
// srand(seed) and rand() would give, without touching the shared sequence.
float SeededRange(std::uint32_t& state, float lo, float hi) {
  // Unsigned wraparound is part of the generator. From state 0 the new state is 2531011, whose
  // bits 16 to 30 give 38, so the range 0 to 1 yields about 0.00116.
  state = state * 214013u + 2531011u;
  const int r = static_cast<int>((state >> 16) & 0x7FFF);
  return static_cast<float>(lo + (static_cast<double>(r) / 32767.0) * (hi - lo));
}

// Element 0 is the lowest byte and the top byte is dropped: 0xFF9900 gives {0, 0.6, 1}.
std::array<float, 3> Rgb(D3DCOLOR colour) {
  return {static_cast<float>(colour & 0xFF) / 255.0f,
          static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
          static_cast<float>((colour >> 16) & 0xFF) / 255.0f};
}

}  // namespace

DS_ExplosionConstructor::DS_ExplosionConstructor() {
  spriteSize.value = 250;
  speed.value = 100;
}

// The copy also recomputes drift's axes, which Read leaves untouched because it only assigns the
// angle.
std::unique_ptr<DS_ParticleSystemCtrl> DS_ExplosionConstructor::Clone() const {
  return std::make_unique<DS_ExplosionConstructor>(*this);
}

void DS_ExplosionConstructor::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, noiseA, "noiseA", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, noiseB, "noiseB", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, noiseC, "noiseC", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, drift, "drift", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, driftSpeed, "driftSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  // Version 1 records hold these five values between driftSpeed and seed, so they must be consumed
  // here to keep later fields aligned.
  std::uint32_t legacy[5] = {};  // milliseconds a to e
  if (version < 2) {
    static constexpr const char* kNames[5] = {"legacyA", "legacyB", "legacyC", "legacyD",
                                              "legacyE"};
    for (int i = 0; i < 5; ++i) legacy[i] = detail::Read32(ar, kNames[i], Primitive32::kUInt);
  }
  ReadParam32(ar, seed, "seed", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, randomNoise, "randomNoise", Primitive32::kULong, ParamStore::kAssign);
  ReadColorValue(ar, color2, "color2", Primitive32::kInt, ParamStore::kAssign);
  ReadStatBaseRecord(ar);
  if (version < 2) {
    // Applied after the base record so that these are the last values set. Equal minimum and
    // maximum leave no random spread. The sum is divided once: 15 and 15 give 3, where dividing
    // each first would give 2.
    DS_TimeLineControl& t = *timeLine;
    t.invisibleMin.SetValue((legacy[3] + legacy[4]) / 10);
    t.invisibleMax.SetValue((legacy[3] + legacy[4]) / 10);
    t.visibleMin.SetValue(legacy[1] / 10);
    t.visibleMax.SetValue(legacy[1] / 10);
    t.fadeIn.SetValue(legacy[2] / 10);
    t.fadeOut.SetValue(legacy[0] / 10);
    t.mode.SetValue(1);
  }
}

void DS_ExplosionConstructor::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, noiseA, "noiseA", Primitive32::kUInt);
  WriteParam32(ar, noiseB, "noiseB", Primitive32::kUInt);
  WriteParam32(ar, noiseC, "noiseC", Primitive32::kUInt);
  WriteParam32(ar, drift, "drift", Primitive32::kUInt);
  WriteParam32(ar, driftSpeed, "driftSpeed", Primitive32::kUInt);
  WriteParam32(ar, seed, "seed", Primitive32::kUInt);
  WriteParam32(ar, randomNoise, "randomNoise", Primitive32::kULong);
  WriteColorValue(ar, color2, "color2", Primitive32::kInt);
  WriteStatBaseRecord(ar);
  ar.EndRecord();
}

void DS_ExplosionConstructor::ResetClocks() {
  DS_StatBaseFXCtrl::ResetClocks();
  reseedCount = 1;
  seedState = seed.value;
  noiseNow = noiseNext = {0.0f, 0.0f};
  driftSpeed.step = driftSpeed.phase = 0.0f;
}

void DS_ExplosionConstructor::LoadEffect() {
  DS_StatBaseFXCtrl::LoadEffect();
  // Cleared first, so an empty name or an absent manager leaves no texture from an earlier load.
  gradientTexture.reset();
  noiseTexture.reset();
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr) {
    if (!spriteImage.name.empty())
      gradientTexture = manager->ResolveImage(spriteImage).CurrentTexture();
    if (!overlayImage.name.empty())
      noiseTexture = manager->ResolveImage(overlayImage).CurrentTexture();
  }
  seedState = seed.value;
  Reseed();
}

void DS_ExplosionConstructor::Reseed() {
  if (randomNoise.value != 0) {
    const float x = RandomRange(0.0f, 1.0f);
    noiseNext = {x, RandomRange(0.0f, 1.0f)};
    return;
  }
  // The reseedCount-th pair of the seed's sequence (the state holds the
  // previous ones; it restarts from the seed when the count does).
  if (reseedCount == 1) seedState = seed.value;
  const float x = SeededRange(seedState, 0.0f, 1.0f);
  noiseNext = {x, SeededRange(seedState, 0.0f, 1.0f)};
  ++reseedCount;
}

void DS_ExplosionConstructor::UpdateParticle(Particle& p) {
  driftSpeed.Advance(localTime);
  const int state = timeLine->StateCode();
  if (state == 1) {
    noiseNow = noiseNext = {0.0f, 0.0f};
    driftSpeed.step = driftSpeed.phase = 0.0f;
    // The next seeded draw starts the sequence over, so each cycle repeats the same offsets unless
    // randomNoise is set.
    reseedCount = 1;
  }
  p.position = position.value;
  float a = 1.0f;
  const float fade = timeLine->FadeLevel();
  if (state == 2) {
    // Opacity is full from fade 0.2 on, while the size keeps growing from a quarter to the whole:
    // sprite size 250 at fade 0.5 gives 125 * 0.625 = 78.125 as half-size.
    p.fade = std::min(5.0f * fade, 1.0f);
    UpdateParticleColor(p, *this);
    a = 0.75f * fade + 0.25f;
  }
  const float half =
      state == 1 ? 0.0f : std::trunc(static_cast<float>(spriteSize.value) / 2.0f) * a;
  p.halfWidth = p.halfHeight = half;
}

DS_ExplosionConstructor::Inputs DS_ExplosionConstructor::StepInputs() {
  Inputs in;
  const float w = std::floor(localTime);
  const float f = localTime - w;
  // nextReseed holds the second of the last change, so further calls within that second draw
  // nothing, and a jump over several seconds draws one pair. At 3.25 with nextReseed 2, the old
  // target becomes current and time is {0.25, 0.75}.
  if (nextReseed < w) {
    noiseNow = noiseNext;
    Reseed();
    nextReseed = w;
  }
  const float sx = -drift.axisX.x * driftSpeed.phase;
  const float sy = -drift.axisX.y * driftSpeed.phase;
  // Both pairs get the same drift, so it moves the noise without altering the difference between
  // them.
  in.noiseShift = {noiseNow[0] + sx, noiseNow[1] + sy, sx + noiseNext[0], sy + noiseNext[1]};
  in.time = {f, 1.0f - f};
  const int state = timeLine->StateCode();
  const float fade = timeLine->FadeLevel();
  // In state 3, fade 0.75 gives phase3rd {0.25, 0.75}; in state 2 it gives phase1st 0.5.
  const float q = state == 3 ? 1.0f - fade : 0.0f;
  in.phase3rd = {q, 1.0f - q};
  in.phase1st = state == 2 ? 2.0f * (1.0f - fade) : 0.0f;
  return in;
}

void DS_ExplosionConstructor::SetEffectParameters(DS_ABRender* /*renderer*/) {
  gfx::Effect* effect = controlEffect.get();
  if (effect == nullptr) return;
  effect->SetTechnique("Main");
  effect->SetTexture("GradientTex", gradientTexture);
  effect->SetTexture("NoiseTex", noiseTexture);
  const std::array<float, 3> c1 = Rgb(color.value), c2 = Rgb(color2.value);
  effect->SetFloatArray("color1", c1.data(), c1.size());
  effect->SetFloatArray("color2", c2.data(), c2.size());
  const std::array<float, 3> params{noiseA.scaled, noiseB.scaled, noiseC.scaled};
  effect->SetFloatArray("noise_params", params.data(), params.size());
  // StepInputs changes the noise state, so without an effect the offsets do not move on.
  const Inputs in = StepInputs();
  effect->SetFloatArray("noise_shift", in.noiseShift.data(), in.noiseShift.size());
  effect->SetFloatArray("time", in.time.data(), in.time.size());
  effect->SetFloatArray("phase_3rd", in.phase3rd.data(), in.phase3rd.size());
  effect->SetFloat("phase_1st", in.phase1st);
}

}  // namespace vistrello
