// Twinkling stars: every dab of the stroke now and then flares up to one and
// a half times its size.
#include "generators/twinkling_stars.h"

#include "document/archive.h"
#include "params/random.h"

namespace vistrello {

std::unique_ptr<DS_ParticleGenerator> DS_TwinklingStars::Clone() const {
  return std::make_unique<DS_TwinklingStars>(*this);
}

void DS_TwinklingStars::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadAirBrushRecord(ar);
}

void DS_TwinklingStars::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteAirBrushRecord(ar);
  ar.EndRecord();
}

void DS_TwinklingStars::SetupTwinkleDab(GeneratorParticle& dab) {
  dab.scale = 0.5f + 0.5f * static_cast<float>(crt::rand()) / 32767.0f;
  dab.alpha = 0.5f + 0.5f * static_cast<float>(crt::rand()) / 32767.0f;
  dab.processes.clear();
  dab.processes.push_back(std::make_unique<PTwinkle>(1, dab.scale, 0.0f));
}

void DS_TwinklingStars::AddDab(const D3DXVECTOR3& p) {
  if (Full(dabs.size())) return;
  GeneratorParticle dab(p);
  SetupTwinkleDab(dab);
  dabs.push_back(std::move(dab));
  WriteDabs();
}

void DS_TwinklingStars::Attach(DS_ParticlesObj& object) {
  Trim(dabs);
  // The stroke read from the document twinkles like dabs added by hand (a
  // plain dab has no twinkle and would stand still for good).
  for (GeneratorParticle& dab : dabs) {
    if (dab.processes.empty()) SetupTwinkleDab(dab);
  }
  DS_AirBrush::Attach(object);
}

void DS_TwinklingStars::UpdateGenerator(float time, DS_ParticlesObj& /*object*/) {
  twinkleSpeed.Advance(time);
  const float dt = twinkleSpeed.step;
  for (GeneratorParticle& dab : dabs) {
    for (auto& process : dab.processes) process->Step(dt, dab);
  }
  WriteDabs();
}

}  // namespace vistrello
