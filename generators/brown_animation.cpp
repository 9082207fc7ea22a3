// Brown animation: copies of a picture wandering at random inside a region;
// their number follows `wanderCount`.
#include "generators/brown_animation.h"

#include <algorithm>

#include "document/archive.h"
#include "generators/smoke.h"
#include "params/param_io.h"

namespace vistrello {

// The wander processes hold a pointer to the settings of the object that made them. Unless it is
// turned to this object's own settings, a copy would follow the other object's region and be left
// with a dangling pointer once that object is gone.
DS_BrownAnimation::DS_BrownAnimation(const DS_BrownAnimation& other)
    : DS_ParticleRctRgnGenerator(other),
      wanderCount(other.wanderCount),
      wanderSize(other.wanderSize),
      wanderSpeed(other.wanderSpeed),
      retargetPeriod(other.retargetPeriod),
      steeringTime(other.steeringTime),
      wanderSettings(other.wanderSettings) {
  // The copies' wander reads this object's settings.
  for (GeneratorParticle& copy : emitters) {
    for (auto& process : copy.processes) {
      if (auto* brownian = dynamic_cast<PBrownian*>(process.get()))
        brownian->owner = &wanderSettings;
    }
  }
}

std::unique_ptr<DS_ParticleGenerator> DS_BrownAnimation::Clone() const {
  return std::make_unique<DS_BrownAnimation>(*this);
}

// The order matches Write: the wander fields first, then a nested record under the base class's
// name that holds the region and the picture fields.
void DS_BrownAnimation::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, wanderCount, "wanderCount", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, wanderSize, "wanderSize", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, wanderSpeed, "wanderSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, retargetPeriod, "retargetPeriod", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, steeringTime, "steeringTime", Primitive32::kUInt, ParamStore::kSetValue);
  ReadMemberRecord(ar, "", DS_ParticleRctRgnGenerator::kClassName, [&](std::int32_t /*v*/) {
    ReadQuad(ar, region, "region");
    ReadTexRecord(ar);
  });
}

void DS_BrownAnimation::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, wanderCount, "wanderCount", Primitive32::kUInt);
  WriteParam32(ar, wanderSize, "wanderSize", Primitive32::kUInt);
  WriteParam32(ar, wanderSpeed, "wanderSpeed", Primitive32::kUInt);
  WriteParam32(ar, retargetPeriod, "retargetPeriod", Primitive32::kUInt);
  WriteParam32(ar, steeringTime, "steeringTime", Primitive32::kUInt);
  WriteMemberRecord(ar, "", DS_ParticleRctRgnGenerator::kClassName, 1, [&] {
    WriteQuad(ar, region, "region");
    WriteTexRecord(ar);
  });
  ar.EndRecord();
}

// Corners 0 and 3 are taken as opposite ones. Taking the smaller and larger of each coordinate
// keeps left <= right and top <= bottom however the region was drawn: x values 5 and -2 give left
// -2 and right 5.
void DS_BrownAnimation::RefreshWanderSettings() {
  const D3DXVECTOR3& a = region.corners[0].value;
  const D3DXVECTOR3& b = region.corners[3].value;
  wanderSettings.left = std::min(a.x, b.x);
  wanderSettings.right = std::max(a.x, b.x);
  wanderSettings.top = std::min(a.y, b.y);
  wanderSettings.bottom = std::max(a.y, b.y);
  wanderSettings.speedFactor = wanderSpeed.scaled;
  wanderSettings.retargetPeriod = retargetPeriod.scaled;
  wanderSettings.steerTime = steeringTime.scaled;
}

// The copies are thrown away here; the next UpdateGenerator makes them anew at random points.
void DS_BrownAnimation::Attach(DS_ParticlesObj& object) {
  DS_TexParticleGenerator::Attach(object);
  emitters.clear();
  object.EnsureBatch(0, 0);
  RefreshWanderSettings();
}

void DS_BrownAnimation::UpdateGenerator(float time, DS_ParticlesObj& object) {
  if (!imageSet.empty()) imageSet[0].StepForward(time);
  // Refreshed on each update, ahead of the base class's step, so that a changed region or speed
  // reaches existing copies through their shared pointer without making them again.
  RefreshWanderSettings();
  DS_ParticleGenerator::UpdateGenerator(time, object);
  // The count is limited before the loops run, so the result of Full is not needed here.
  const std::size_t count = std::min<std::size_t>(wanderCount.value, kMaxParticles);
  if (wanderCount.value > kMaxParticles) Full(wanderCount.value);
  while (emitters.size() > count) emitters.pop_back();
  // Only the difference is made or removed: going from 5 to 3 drops the two newest copies, and the
  // other three wander on undisturbed.
  while (emitters.size() < count) {
    GeneratorParticle copy(region.RandomPoint());
    // The process keeps the address of this object's wanderSettings, so the object must stay where
    // it is as long as the copies live.
    copy.processes.push_back(std::make_unique<PBrownian>(&wanderSettings));
    emitters.push_back(std::move(copy));
  }
  object.EnsureBatch(0, static_cast<std::uint32_t>(emitters.size()));
  if (object.LockBatch(0) == nullptr) return;
  // All copies share one size, the picture's own width and height times the scaled wanderSize, so
  // they keep its proportions.
  const float w = wanderSize.scaled * ImageWidth(0), h = wanderSize.scaled * ImageHeight(0);
  const D3DCOLOR colour = ColorAt(color, 1.0f);
  std::uint32_t i = 0;
  for (const GeneratorParticle& copy : emitters) {
    PCTQuad quad = MakeQuad(copy.position, w, h);
    SetQuadColor(quad, colour);
    object.WriteQuad(0, i++, quad);
  }
  object.UnlockBatch(0);
}

void DS_BrownAnimation::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  DrawSmokeBatch(*this, renderer, object);
}

}  // namespace vistrello
