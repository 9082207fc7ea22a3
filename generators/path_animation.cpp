// Path animation: a picture that travels along a polyline to its last point
// and back, for ever, optionally turned or mirrored to its direction.
#include "generators/path_animation.h"

#include <cmath>

#include "document/archive.h"
#include "generators/smoke.h"
#include "params/param_io.h"

namespace vistrello {

std::unique_ptr<DS_ParticleGenerator> DS_PathAnimtion::Clone() const {
  return std::make_unique<DS_PathAnimtion>(*this);
}

void DS_PathAnimtion::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, pathSpeed, "pathSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, imageScale, "imageScale", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, orientMode, "orientMode", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, mirrorVertical, "mirrorVertical", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, mirrorHorizontal, "mirrorHorizontal", Primitive32::kULong, ParamStore::kAssign);
  ReadPathRecord(ar);
}

void DS_PathAnimtion::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, pathSpeed, "pathSpeed", Primitive32::kUInt);
  WriteParam32(ar, imageScale, "imageScale", Primitive32::kUInt);
  WriteParam32(ar, orientMode, "orientMode", Primitive32::kULong);
  WriteParam32(ar, mirrorVertical, "mirrorVertical", Primitive32::kULong);
  WriteParam32(ar, mirrorHorizontal, "mirrorHorizontal", Primitive32::kULong);
  WritePathRecord(ar);
  ar.EndRecord();
}

void DS_PathAnimtion::Attach(DS_ParticlesObj& object) {
  // Every frame walks the path's length: a path longer than the cap is cut.
  if (path.size() > kMaxParticles) {
    Full(path.size());
    path.resize(kMaxParticles);
  }
  if (!path.empty()) previousPosition = currentPosition = path.front()->value;
  DS_TexParticleGenerator::Attach(object);
  emitters.clear();
  object.EnsureBatch(0, 0);
  segmentIndex = 0;
  segmentDistance = 0.0f;
  returning = false;
}

void DS_PathAnimtion::MoveAlongPath(float d) {
  previousPosition = currentPosition;
  const std::size_t n = path.size();
  // A single point (or none) leaves nothing to travel.
  if (n < 2) return;
  float total = 0.0f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const D3DXVECTOR3 step = path[i + 1]->value - path[i]->value;
    total += D3DXVec3Length(&step);
  }
  // A path whose points all coincide (or are not numbers) has no length to
  // walk along: the picture stays at its first point.
  if (!(total > 0.0f) || !std::isfinite(total)) return;
  segmentDistance += d;
  // A step longer than many round trips only needs what is left of them.
  if (segmentDistance > 2.0f * total) segmentDistance = std::fmod(segmentDistance, 2.0f * total);
  for (;;) {
    if (segmentIndex >= n) segmentIndex = 0;
    const std::size_t next = returning ? segmentIndex - 1 : segmentIndex + 1;
    const D3DXVECTOR3 a = path[segmentIndex]->value, b = path[next]->value;
    const D3DXVECTOR3 ab = b - a;
    const float length = D3DXVec3Length(&ab);
    if (segmentDistance <= length) {
      currentPosition = length > 0.0f ? a + ab * (segmentDistance / length) : a;
      return;
    }
    segmentDistance -= length;
    segmentIndex = next;
    if (!returning && segmentIndex == n - 1) returning = true;
    if (returning && segmentIndex == 0) returning = false;
  }
}

void DS_PathAnimtion::UpdateGenerator(float time, DS_ParticlesObj& object) {
  pathSpeed.Advance(time);
  if (!imageSet.empty()) imageSet[0].StepForward(time);
  WritePathQuad(object);
}

void DS_PathAnimtion::WritePathQuad(DS_ParticlesObj& object) {
  object.EnsureBatch(0, 1);
  if (object.LockBatch(0) == nullptr) return;
  const float w = imageScale.scaled * ImageWidth(0), h = imageScale.scaled * ImageHeight(0);
  MoveAlongPath(pathSpeed.step);
  PCTQuad quad;
  const D3DXVECTOR3 motion = currentPosition - previousPosition;
  if (orientMode.value == 1 && D3DXVec3Length(&motion) > 0.0f) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &motion);
    const D3DXVECTOR3 side{n.y, -n.x, 0.0f};
    quad = MakeAxisQuad(currentPosition, w * n, h * side, 1.0f);
  } else {
    quad = MakeQuad(currentPosition, w, h);
  }
  bool fu = mirrorHorizontal.value != 0, fv = mirrorVertical.value != 0;
  if (orientMode.value == 2 && previousPosition.x - currentPosition.x >= 0.0f) fu = !fu;
  if (orientMode.value == 3 && previousPosition.y - currentPosition.y < 0.0f) fv = !fv;
  FlipQuad(quad, fu, fv);
  SetQuadColor(quad, ColorAt(color, 1.0f));
  object.WriteQuad(0, 0, quad);
  object.UnlockBatch(0);
}

void DS_PathAnimtion::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  DrawSmokeBatch(*this, renderer, object);
}

}  // namespace vistrello
