#include "particles/discharge_fx.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "params/param_io.h"
#include "params/random.h"

namespace vistrello {

namespace {

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector (the two ends in one place) stays zero.
  return length > 0.0f ? v * (1.0f / length) : D3DXVECTOR3{0, 0, 0};
}

D3DXVECTOR3 Lerp(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float t) { return a + (b - a) * t; }

}  // namespace

DS_DischargeFXConstructor::DS_DischargeFXConstructor() {
  spriteSize.value = 50;
  blendMode.value = 1;
  color.value = 0xFFFFCC;
  glowColor.value = 0xFF9900;
  effectLink = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

std::unique_ptr<DS_ParticleSystemCtrl> DS_DischargeFXConstructor::Clone() const {
  return std::make_unique<DS_DischargeFXConstructor>(*this);
}

void DS_DischargeFXConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadVectorParam(ar, boltStart, "boltStart", ParamStore::kAssign);
  ReadVectorParam(ar, boltEnd, "boltEnd", ParamStore::kAssign);
  ReadParam32(ar, jitter, "jitter", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, heavyBolt, "heavyBolt", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, flickerPeriod, "flickerPeriod", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, morphSpeed, "morphSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadGlowRecord(ar);
}

void DS_DischargeFXConstructor::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteVectorParam(ar, boltStart, "boltStart");
  WriteVectorParam(ar, boltEnd, "boltEnd");
  WriteParam32(ar, jitter, "jitter", Primitive32::kUInt);
  WriteParam32(ar, heavyBolt, "heavyBolt", Primitive32::kULong);
  WriteParam32(ar, flickerPeriod, "flickerPeriod", Primitive32::kUInt);
  WriteParam32(ar, morphSpeed, "morphSpeed", Primitive32::kUInt);
  WriteGlowRecord(ar);
  ar.EndRecord();
}

void DS_DischargeFXConstructor::LoadEffect() {
  spriteImage =
      DS_ImageFileLink(heavyBolt.value != 0 ? kHeavyBolt : kLightBolt, kCommonLibraryName);
  DS_GlowEffectCtrl::LoadEffect();
}

std::vector<BoltSegment> DS_DischargeFXConstructor::MakeBoltPath(std::size_t count) const {
  std::vector<BoltSegment> path;
  FillBoltPath(path, count);
  return path;
}

void DS_DischargeFXConstructor::FillBoltPath(std::vector<BoltSegment>& path,
                                             std::size_t count) const {
  path.resize(count);
  const D3DXVECTOR3 s = boltStart.value, e = boltEnd.value;
  const D3DXVECTOR3 d = e - s;
  const D3DXVECTOR3 n = Normalized(D3DXVECTOR3{d.y, -d.x, 0.0f});
  const float j = jitter.scaled;
  D3DXVECTOR3 p = s;
  for (std::size_t k = 0; k < count; ++k) {
    const D3DXVECTOR3 r = e - p;
    const float distance = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    const float length = distance / static_cast<float>(count - k);
    D3DXVECTOR3 heading = r;
    if (k + 1 < count) {
      const float j1 = RandomRange(-j, j);
      const float j2 = RandomRange(-j, j);
      heading = D3DXVECTOR3{r.x + j1 * r.y, r.y + j2 * r.x, r.z};
    }
    BoltSegment& segment = path[k];
    segment.direction = Normalized(heading);
    segment.normal = n;
    segment.length = length;
    const D3DXVECTOR3 q = p + segment.direction * length;
    segment.midpoint = (p + q) * 0.5f;
    p = q;
  }
}

std::size_t DS_DischargeFXConstructor::PathSegments() const {
  return std::min<std::size_t>(spriteCount.value, ParticleGeomArray::kMaxQuads);
}

std::uint64_t DS_DischargeFXConstructor::PathDraws(std::size_t count) {
  // Two sideways deviations for every segment but the last.
  return count > 1 ? 2u * (static_cast<std::uint64_t>(count) - 1u) : 0u;
}

void DS_DischargeFXConstructor::InitParticle(Particle& /*p*/) {
  // Every particle's start makes both paths anew, and the layers after this
  // one rely on the draws that takes. Only the last start's paths are ever
  // seen, so a start notes where its draws begin and moves the sequence past
  // them; the paths are made from the last such place when first needed (a
  // large bolt would otherwise take quadratic time to start).
  const std::size_t n = PathSegments();
  pendingPaths = PendingPaths{crt::State(), n};
  crt::Skip(2u * PathDraws(n));
}

void DS_DischargeFXConstructor::MakePendingPaths() {
  if (!pendingPaths) return;
  const PendingPaths pending = *pendingPaths;
  pendingPaths.reset();
  // Made with the values the start drew; the shared sequence goes on from
  // where it is.
  const std::uint32_t resume = crt::State();
  crt::srand(pending.state);
  FillBoltPath(pathFrom, pending.segments);
  FillBoltPath(pathTo, pending.segments);
  crt::srand(resume);
}

void DS_DischargeFXConstructor::SetEffectParameters(DS_ABRender* /*renderer*/) {
  MakePendingPaths();
  currentStart = boltStart.value;
  segmentCursor = 0;
  if (localTime - lastMorph > kMorphInterval) {
    lastMorph = localTime;
    morphed = true;
    // The old target becomes the start; the new target reuses the old start's storage.
    std::swap(pathFrom, pathTo);
    FillBoltPath(pathTo, PathSegments());
  } else {
    morphed = false;
  }
}

DS_DischargeFXConstructor::FrameRule::FrameRule(const DS_DischargeFXConstructor& c)
    : segments(std::min(c.pathFrom.size(), c.pathTo.size())),
      // A blend beyond 1 would carry the bolt past its new path and off the
      // picture when frames come late: it stops at the new path.
      blend(std::clamp((c.localTime - c.lastMorph) * c.morphSpeed.scaled, 0.0f, 1.0f)),
      halfHeight(static_cast<float>(c.spriteSize.value) * 0.5f),
      flickerPeriod(c.flickerPeriod.scaled),
      lastTime(c.lastTime),
      rgb(ParticleColorRGB(c)),
      transparency(static_cast<float>(c.transparency.scaled)) {}

[[gnu::always_inline]] inline void DS_DischargeFXConstructor::UpdateSegment(Particle& p,
                                                                            std::size_t k,
                                                                            const FrameRule& rule) {
  const std::size_t n = rule.segments;
  const float t = rule.blend;
  const BoltSegment& a = pathFrom[k];
  const BoltSegment& b = pathTo[k];
  p.position = Lerp(a.midpoint, b.midpoint, t);
  p.axisX = Lerp(a.direction, b.direction, t);
  p.axisY = Lerp(a.normal, b.normal, t);
  p.halfWidth = (a.length + (b.length - a.length) * t) * 0.5f;
  p.halfHeight = rule.halfHeight;
  p.flowScale = D3DXVECTOR3{0, 0, 0};
  p.velocity = D3DXVECTOR3{0, 0, 0};
  if (rule.lastTime - p.timerA > rule.flickerPeriod) {
    p.timerA = rule.lastTime;
    // The upper or lower half of the picture, either way up: two coin
    // tosses, chosen without branches (they are random, so a branch would be
    // mispredicted half the time).
    const int lower = crt::rand() & 1;  // 0: v in [0.5, 1], 1: v in [0, 0.5]
    const int flipped = crt::rand() & 1;
    // Computed, not indexed: a load from a just-written array waits on the
    // store, which cost more than the rest of the update.
    const float low = 0.5f * static_cast<float>(1 - lower);
    p.vRange[0] = low + 0.5f * static_cast<float>(flipped);
    p.vRange[1] = low + 0.5f * static_cast<float>(1 - flipped);
  }
  p.uRange[0] = k == 0 ? 0.0f : 0.195f;
  p.uRange[1] = k + 1 == n ? 1.0f : 0.805f;
  p.color = ParticleColorWithFade(rule.rgb, rule.transparency, p.fade);
}

void DS_DischargeFXConstructor::UpdateParticle(Particle& p) {
  MakePendingPaths();
  const FrameRule rule(*this);
  if (segmentCursor >= rule.segments) return;
  UpdateSegment(p, segmentCursor++, rule);
}

void DS_DischargeFXConstructor::UpdateAllParticles(std::span<const ParticleHandle> particles) {
  MakePendingPaths();
  const FrameRule rule(*this);
  // Particles past the last segment are left as they are.
  const std::size_t first = segmentCursor;
  const std::size_t count =
      first < rule.segments ? std::min(particles.size(), rule.segments - first) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    UpdateSegment(*particles[i], first + i, rule);
  }
  segmentCursor = static_cast<std::uint32_t>(first + count);
}

}  // namespace vistrello
