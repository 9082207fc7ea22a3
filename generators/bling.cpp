// Bling: every dab is a rotating sparkle that grows and shrinks for ever. The
// sparkles (two pictures in two colours) are joined in a canvas that is then
// composited with the scene.
#include "generators/bling.h"

#include "document/archive.h"
#include "lights/light_base.h"
#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"

namespace vistrello {

std::unique_ptr<DS_ParticleGenerator> DS_Bling::Clone() const {
  return std::make_unique<DS_Bling>(*this);
}

// Fields come in the order in which Write puts them, with the shared air brush record last. A
// version 1 record holds neither spinSpeed nor minScale, so both keep the values they had before
// the call.
void DS_Bling::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, blingSpeed, "blingSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, fallTime, "fallTime", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, riseTime, "riseTime", Primitive32::kUInt, ParamStore::kSetValue);
  if (version > 1) {
    ReadParam32(ar, spinSpeed, "spinSpeed", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, minScale, "minScale", Primitive32::kUInt, ParamStore::kSetValue);
  }
  fallTime.NotifyChanged(nullptr);
  riseTime.NotifyChanged(nullptr);
  ReadAirBrushRecord(ar);
}

void DS_Bling::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, blingSpeed, "blingSpeed", Primitive32::kUInt);
  WriteParam32(ar, fallTime, "fallTime", Primitive32::kUInt);
  WriteParam32(ar, riseTime, "riseTime", Primitive32::kUInt);
  WriteParam32(ar, spinSpeed, "spinSpeed", Primitive32::kUInt);
  WriteParam32(ar, minScale, "minScale", Primitive32::kUInt);
  WriteAirBrushRecord(ar);
  ar.EndRecord();
}

float DS_Bling::SetupBlingDab(GeneratorParticle& dab) const {
  const float a = riseTime.scaled, f = fallTime.scaled;
  const float t = a + f;
  dab.life = 0.0f;
  dab.scale = 0.0f;
  dab.processes.clear();
  // A cycle of no length would never end nor grow: such a dab stays as it is.
  // A rise or a fall of no length alone still cycles: its window of the life
  // is empty, so only the other one moves the scale.
  if (!(t > 0.0f)) return t;
  const float rise = a / t, fall = f / t;
  // The rate of an empty window is never used; it is not divided out.
  const auto windowRate = [t](float width) { return width > 0.0f ? (1.0f / t) / width : 0.0f; };
  dab.processes.push_back(std::make_unique<PLifeConst>(1.0f / t));
  dab.processes.push_back(std::make_unique<PSteady>(1, 0.0f, rise, windowRate(rise)));
  dab.processes.push_back(std::make_unique<PSteady>(1, rise, rise + fall, -windowRate(fall)));
  return t;
}

// Ten random steps of at most a tenth of the cycle each add up to one cycle at most. A draw of
// 16384, for example, steps by about 0.05 t. A dab without processes does not change, though the
// ten numbers are still drawn.
void DS_Bling::RandomPhase(GeneratorParticle& dab) const {
  const float t = riseTime.scaled + fallTime.scaled;
  for (int i = 0; i < 10; ++i) {
    const float dt = static_cast<float>(crt::rand()) / 32767.0f * t * 0.1f;
    for (auto& process : dab.processes) process->Step(dt, dab);
  }
}

// SetupBlingDab has to come first, because RandomPhase moves the dab by stepping the processes
// made there. When the generator is full, the new dab is dropped.
void DS_Bling::AddDab(const D3DXVECTOR3& p) {
  if (Full(dabs.size())) return;
  GeneratorParticle dab(p);
  SetupBlingDab(dab);
  RandomPhase(dab);
  dabs.push_back(std::move(dab));
}

void DS_Bling::Attach(DS_ParticlesObj& object) {
  Trim(dabs);
  DS_TexParticleGenerator::Attach(object);
  object.EnsureBatch(0, 0);
  object.EnsureBatch(1, 0);
  AcquireCanvas();
  // Processes hold rates worked out from the rise and fall times when they were made, so every dab
  // gets new ones here and a new random place in its cycle.
  for (GeneratorParticle& dab : dabs) {
    SetupBlingDab(dab);
    RandomPhase(dab);
  }
}

void DS_Bling::UpdateGenerator(float time, DS_ParticlesObj& object) {
  blingSpeed.Advance(time);
  spinSpeed.Advance(time);
  const float dt = blingSpeed.step;
  for (GeneratorParticle& dab : dabs) {
    bool alive = true;
    // Step stands before the && so that each process is stepped even after another has ended. With
    // the operands swapped, the ones after it would miss this frame.
    for (auto& process : dab.processes) alive = process->Step(dt, dab) && alive;
    // A restart takes no random phase: the dab begins again from scale 0, where its shrinking
    // ended.
    if (!alive) SetupBlingDab(dab);
  }
  const auto n = static_cast<std::uint32_t>(dabs.size());
  object.EnsureBatch(0, n);
  object.EnsureBatch(1, n);
  // Both locks are tried and remembered apart, so that a batch is unlocked below just when its own
  // lock succeeded, even if the other failed.
  const bool locked0 = object.LockBatch(0) != nullptr;
  const bool locked1 = object.LockBatch(1) != nullptr;
  if (locked0 && locked1) {
    // One rotation serves all dabs, so they turn together.
    const D3DXMATRIX r = RotationZ(spinSpeed.phase);
    const D3DXVECTOR3 x = Transform({1, 0, 0}, r), y = Transform({0, 1, 0}, r);
    const float lowest = minScale.scaled;
    const float fade = FadeLevel();
    std::uint32_t i = 0;
    ClearCoverage();
    for (const GeneratorParticle& dab : dabs) {
      // minScale sets the size at scale 0, and the full brush size is reached at scale 1. With
      // brush size 40, lowest 0.25 and scale 0.5 the size is 40 * (0.75 * 0.5 + 0.25) = 25.
      const float size =
          static_cast<float>(brushSize.value) * ((1.0f - lowest) * dab.scale + lowest);
      PCTQuad quad = MakeAxisQuad(dab.position, x, y, size);
      const float g = fade * dab.alpha;
      SetQuadColor(quad, ColorAt(color2, g));
      object.WriteQuad(0, i, quad);
      SetQuadColor(quad, ColorAt(color, g));
      object.WriteQuad(1, i, quad);
      // A dab at no opacity leaves the canvas as it is.
      if (g > 0.0f) CoverQuad(quad);
      ++i;
    }
  }
  if (locked0) object.UnlockBatch(0);
  if (locked1) object.UnlockBatch(1);
}

void DS_Bling::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || effect == nullptr || canvas == nullptr || canvas->current() == nullptr)
    return;
  effect->SetTechnique("JoinMask");
  canvas->Begin();
  renderer.BeginOffscreen(*canvas, 3);
  constexpr D3DCOLOR kClear = 0x00FFFFFF;
  device->Clear(gfx::ClearFlags::Target, kClear, 1.0f, 0);
  for (std::size_t i = 0; i < 2 && i < object.batches.size(); ++i) {
    if (object.batchQuads[i] == 0) continue;
    effect->SetTexture("Texture1", ImageTexture(i));
    DrawQuads(renderer, *object.batches[i], effect.get(), 2 * object.batchQuads[i]);
  }
  canvas->End();
  renderer.EndOffscreen();
  Composite(renderer, kClear);
}

}  // namespace vistrello
