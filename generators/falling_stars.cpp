// Falling stars: spinning heads that appear at random points of the region,
// travel in one direction, fade in, hold and fade out, leaving trails of
// fading sparks; heads and sparks glow.
#include "generators/falling_stars.h"

#include "document/archive.h"
#include "params/param_io.h"
#include "params/random.h"

namespace vistrello {

// The parameters are stored as whole numbers; these scales turn them into working values, so
// changing one alters how existing documents look.
DS_FallingStars::DS_FallingStars() {
  lifetime.SetScale(0.01f, 0.0f);
  rate.SetScale(2.0f, 0.0f);
  particleSize.SetScale(0.01f, 0.0f);
  starRate.SetScale(0.02f, 0.0f);
}

std::unique_ptr<DS_ParticleGenerator> DS_FallingStars::Clone() const {
  return std::make_unique<DS_FallingStars>(*this);
}

// Hold time is stored before fade-in and fade-out, although it lies between them in a star's life.
// The loop has to keep that order to match Write.
void DS_FallingStars::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, starSpeed, "starSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, starRate, "starRate", Primitive32::kUInt, ParamStore::kAssign);
  starRate.NotifyChanged(nullptr);
  ReadParam32(ar, starDirection, "starDirection", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, starSize, "starSize", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, glowSize, "glowSize", Primitive32::kUInt, ParamStore::kSetValue);
  for (auto [param, field] :
       {std::pair{&holdTime, "holdTime"}, std::pair{&fadeInTime, "fadeInTime"},
        std::pair{&fadeOutTime, "fadeOutTime"}}) {
    ReadParam32(ar, *param, field, Primitive32::kUInt, ParamStore::kSetValue);
    param->NotifyChanged(nullptr);
  }
  ReadQuad(ar, region, "region");
  ReadTexRecord(ar);
}

void DS_FallingStars::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, starSpeed, "starSpeed", Primitive32::kUInt);
  WriteParam32(ar, starRate, "starRate", Primitive32::kUInt);
  WriteParam32(ar, starDirection, "starDirection", Primitive32::kUInt);
  WriteParam32(ar, starSize, "starSize", Primitive32::kUInt);
  WriteParam32(ar, glowSize, "glowSize", Primitive32::kUInt);
  WriteParam32(ar, holdTime, "holdTime", Primitive32::kUInt);
  WriteParam32(ar, fadeInTime, "fadeInTime", Primitive32::kUInt);
  WriteParam32(ar, fadeOutTime, "fadeOutTime", Primitive32::kUInt);
  WriteQuad(ar, region, "region");
  WriteTexRecord(ar);
  ar.EndRecord();
}

// Batch 0 holds the heads, 1 the sparks, 2 the heads' glow and 3 the sparks' glow. All four start
// empty, and stars from an earlier attachment are dropped.
void DS_FallingStars::Attach(DS_ParticlesObj& object) {
  DS_TexParticleGenerator::Attach(object);
  AcquireCanvas();
  emitters.clear();
  for (std::size_t i = 0; i < 4; ++i) object.EnsureBatch(i, 0);
}

// A star starts invisible at a random point and carries its whole life in its processes. With
// fade-in 1, hold 2 and fade-out 1 it is given an age of 4, a fade of +1 from 0 to 1 and a fade of
// -1 from 3 to 4. The times, speed and direction are read at launch, so later changes affect new
// stars only.
void DS_FallingStars::LaunchStar() {
  GeneratorParticle star(region.RandomPoint());
  star.alpha = 0.0f;
  // A random start angle within one full turn; a draw of 16384 gives about half a turn.
  star.angle = static_cast<float>(crt::rand()) / 32767.0f * 6.2831855f;
  const float in = fadeInTime.scaled, hold = holdTime.scaled, out = fadeOutTime.scaled;
  star.processes.push_back(std::make_unique<PAgeConst>(in + hold + out));
  const D3DXVECTOR4& axis = starDirection.axisX;
  const float speed = starSpeed.scaled;
  // The y part of the direction is negated: axis (0, 1, 0) at speed 5 gives the velocity (0, -5,
  // 0).
  star.processes.push_back(std::make_unique<PKinetic>(
      D3DXVECTOR3{speed * axis.x, speed * -axis.y, speed * axis.z}, D3DXVECTOR3{0, 0, 0}));
  star.processes.push_back(std::make_unique<PFade>(2, 0.0f, in, 1.0f));
  // Spin follows the speed, and the lowest bit of a random number picks its direction. A speed of
  // 100 gives 0.2 or -0.2.
  float spin = 0.002f * speed;
  if ((crt::rand() & 1) != 0) spin = -spin;
  star.processes.push_back(std::make_unique<PSpin>(spin));
  star.processes.push_back(std::make_unique<PFade>(2, in + hold, in + hold + out, -1.0f));
  Admit(emitters, std::move(star));
}

// Existing particles move first, then sparks are emitted, then new stars are launched, and the
// quads are written last so that they show the result of all three. A star launched now is not yet
// among the emitters when Emit runs.
void DS_FallingStars::UpdateGenerator(float time, DS_ParticlesObj& object) {
  DS_ParticleGenerator::UpdateGenerator(time, object);
  const float t = clockSpeed.phase;
  Emit(t);
  const int n = starRate.Count(t);
  // Full is asked again before every launch, so a large count stops at the limit.
  for (int i = 0; i < n && !Full(emitters.size()); ++i) LaunchStar();
  WriteStarQuads(object);
}

// Heads and their glow share one index, as do sparks and theirs, so the batches of a pair are
// sized alike and written in the same loop.
void DS_FallingStars::WriteStarQuads(DS_ParticlesObj& object) {
  const auto stars = static_cast<std::uint32_t>(emitters.size());
  const auto sparks = static_cast<std::uint32_t>(liveParticles.size());
  object.EnsureBatch(0, stars);
  object.EnsureBatch(2, stars);
  object.EnsureBatch(1, sparks);
  object.EnsureBatch(3, sparks);
  const float f = FadeLevel();
  const float head = static_cast<float>(starSize.value);
  const bool heads = object.LockBatch(0) != nullptr && object.LockBatch(2) != nullptr;
  if (heads) {
    std::uint32_t i = 0;
    for (const GeneratorParticle& s : emitters) {
      // Each head turns by its own angle, while its glow is an upright square.
      const D3DXMATRIX r = RotationZ(s.angle);
      PCTQuad quad = MakeAxisQuad(s.position, Transform({1, 0, 0}, r), Transform({0, 1, 0}, r),
                                  s.scale * head);
      SetQuadColor(quad, ColorAt(color, s.alpha * f));
      object.WriteQuad(0, i, quad);
      // The glow grows with its head: scale 1, starSize 20 and a scaled glowSize of 1.5 give a
      // width of 30.
      const float w = s.scale * head * glowSize.scaled;
      PCTQuad glow = MakeQuad(s.position, w, w);
      SetQuadColor(glow, ColorAt(color2, s.alpha * f));
      object.WriteQuad(2, i, glow);
      ++i;
    }
  }
  object.UnlockBatch(0);
  object.UnlockBatch(2);
  const bool trails = object.LockBatch(1) != nullptr && object.LockBatch(3) != nullptr;
  if (trails) {
    std::uint32_t i = 0;
    for (const GeneratorParticle& s : liveParticles) {
      // Spark size is relative to the head size, so a larger starSize enlarges the trails too.
      // With a scaled particleSize of 0.3, starSize 20 and scale 0.5 the spark is 3 wide, and a
      // glowSize of 1.5 makes its glow 4.5.
      const float w = particleSize.scaled * head * s.scale;
      PCTQuad quad = MakeQuad(s.position, w, w);
      SetQuadColor(quad, ColorAt(color, s.alpha * f));
      object.WriteQuad(1, i, quad);
      PCTQuad glow = MakeQuad(s.position, w * glowSize.scaled, w * glowSize.scaled);
      SetQuadColor(glow, ColorAt(color2, s.alpha * f));
      object.WriteQuad(3, i, glow);
      ++i;
    }
  }
  object.UnlockBatch(1);
  object.UnlockBatch(3);
}

void DS_FallingStars::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  // The first list names the heads and sparks, the second their glows, with the sparks' glow ahead
  // of the heads'. The numbers have to agree with the batches filled in WriteStarQuads.
  DrawGlowComposite(renderer, object, {{0, 0}, {1, 1}}, {{3, 3}, {2, 2}});
}

}  // namespace vistrello
