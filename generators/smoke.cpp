// Smoke: rotating puffs drift from the point, grow, fade in and out and are
// pushed sideways by the wind.
#include "generators/smoke.h"

#include "document/archive.h"
#include "params/param_io.h"
#include "params/random.h"
#include "render/current_device.h"

namespace vistrello {

// Spawns puffs and turns them into quads. MakePuff extends the base class's puff with a list of
// steps and a random orientation; Attach runs the spawning ahead of time, and UpdateGenerator
// rewrites batch 0 from the puffs after the base class's update. DrawSmokeBatch then draws that
// batch with the first picture, and skips an empty batch or a missing device. It takes the
// generator as a parameter because the path animation draws through it too.
void DrawSmokeBatch(DS_TexParticleGenerator& generator, DS_ABRender& renderer,
                    DS_ParticlesObj& object) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || object.batches.empty() || object.batchQuads[0] == 0) return;
  device->SetTexture(0, generator.ImageTexture(0));
  DS_TexParticleGenerator::DrawQuads(renderer, *object.batches[0], generator.effect.get(),
                                     2 * object.batchQuads[0]);
}

DS_Smoke::DS_Smoke() = default;

std::unique_ptr<DS_ParticleGenerator> DS_Smoke::Clone() const {
  return std::make_unique<DS_Smoke>(*this);
}

void DS_Smoke::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, wind, "wind", Primitive32::kUInt, ParamStore::kSetValue);
  ReadOriginFields(ar);
}

void DS_Smoke::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, wind, "wind", Primitive32::kUInt);
  WriteOriginFields(ar);
  ar.EndRecord();
}

OriginPuff DS_Smoke::MakePuff() {
  OriginPuff puff = DS_ParticleOriginGenerator::MakePuff();
  puff.acceleration.x = wind.scaled;
  // The step times below are shares of the puff's life: a life of 4 gives a growth value of 0.25,
  // a fade-in value of 3.2 and a fade-out value of 4.
  const float life = puff.remaining;
  using Kind = OriginPuff::Kind;
  puff.steps.reserve(5);
  puff.steps.push_back({Kind::kMove});
  puff.steps.push_back({Kind::kGrow, 1.0f / life});
  puff.size = 0.5f;
  // The layer's fade level is taken once, at birth; a puff already in the air keeps the value it
  // got.
  puff.steps.push_back({Kind::kFadeIn, 5.0f * FadeLevel(), 0.8f * life});
  puff.alpha = 0.0f;
  puff.steps.push_back({Kind::kFadeOut, 1.0f, life});
  // A random value from -50 to 50, so puffs spin in either direction.
  puff.steps.push_back({Kind::kSpin, static_cast<float>(crt::rand()) / 32767.0f * 100.0f - 50.0f});
  // A random angle of up to 360 degrees, converted to radians. Both axes are turned by the same
  // matrix, so they stay at right angles.
  const D3DXMATRIX r =
      RotationZ(static_cast<float>(crt::rand()) / 32767.0f * 360.0f * 3.1415927f / 180.0f);
  puff.axisA = Transform({1, 0, 0}, r);
  puff.axisB = Transform({0, 1, 0}, r);
  return puff;
}

void DS_Smoke::Attach(DS_ParticlesObj& object) {
  DS_TexParticleGenerator::Attach(object);
  object.EnsureBatch(0, 0);
  // Under way when the slide starts.
  for (int i = 0; i < 100; ++i) SpawnAndStep(0.05f);
}

void DS_Smoke::UpdateGenerator(float time, DS_ParticlesObj& object) {
  DS_ParticleOriginGenerator::UpdateGenerator(time, object);
  WritePuffQuads(object);
}

void DS_Smoke::WritePuffQuads(DS_ParticlesObj& object) {
  if (puffs.empty()) {
    // Sets the quad count to zero, so that Draw skips the batch instead of showing the last puffs
    // again.
    object.EnsureBatch(0, 0);
    return;
  }
  object.EnsureBatchRoom(0, static_cast<std::uint32_t>(puffs.size()));
  if (object.LockBatch(0) == nullptr) return;
  std::uint32_t i = 0;
  const float base = static_cast<float>(puffSize.value);
  const ColorScale puffColor(color);
  for (const OriginPuff& puff : puffs) {
    if (DX_V::PCT* quad = object.QuadSlot(0, i++); quad != nullptr)
      PutAxisQuad(quad, puff.position, puff.axisA, puff.axisB, base * puff.size,
                  puffColor.At(puff.alpha));
  }
  object.UnlockBatch(0);
}

void DS_Smoke::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  DrawSmokeBatch(*this, renderer, object);
}

}  // namespace vistrello
