// Fireworks: rockets fly out from the point in random directions and shed
// sparks along their paths; a salvo each time the layer becomes visible, or a
// steady stream when the layer is always visible. Cores and glows are
// composited with the scene.
#include "generators/firework_simple.h"

#include "document/archive.h"
#include "params/param_io.h"
#include "params/random.h"

namespace vistrello {

namespace {

// A spark's flight as one process: what PLifeConst(life rate), PSteady(alpha,
// 0..1), PSteady(scale, 0..1) and PKinetic did, in that order and with the
// same arithmetic. A salvo has thousands of sparks; four processes each were
// four allocations and four scattered steps per spark and frame.
class SparkFlight final : public PProcess {
 public:
  SparkFlight(float lifeRate_, float alphaRate_, float scaleRate_, const D3DXVECTOR3& velocity_)
      : lifeRate(lifeRate_), alphaRate(alphaRate_), scaleRate(scaleRate_), velocity(velocity_) {}

  bool Step(float dt, GeneratorParticle& p) override {
    p.life += lifeRate * dt;
    const bool alive = p.life < 1.0f;
    if (0.0f < p.life && p.life < 1.0f) p.alpha += alphaRate * dt;
    if (0.0f < p.life && p.life < 1.0f) p.scale += scaleRate * dt;
    MoveKinetic(p.position, velocity, acceleration, dt);
    return alive;
  }
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<SparkFlight>(*this); }

  float lifeRate;
  float alphaRate;
  float scaleRate;
  D3DXVECTOR3 velocity;
  D3DXVECTOR3 acceleration{0, 0, 0};
};

}  // namespace

DS_Firework::DS_Firework() {
  lifetime.SetScale(0.01f, 0.0f);
  rate.SetScale(2.0f, 1.0f);
  particleSize.SetScale(0.1f, 0.0f);
  if (timeLine != nullptr) timeLine->randomVisible = false;
}

void DS_Firework::Attach(DS_ParticlesObj& object) {
  DS_TexParticleGenerator::Attach(object);
  AcquireCanvas();
  emitters.clear();
  object.EnsureBatch(0, 0);
  object.EnsureBatch(1, 0);
}

void DS_Firework::UpdateGenerator(float time, DS_ParticlesObj& object) {
  originClock.Advance(time);
  const float dt = originClock.step, t = originClock.phase;
  RunProcesses(emitters, dt);
  RunProcesses(liveParticles, dt);
  Emit(t);
  const int mode = timeLine != nullptr ? timeLine->mode.value : 0;
  if (mode != 0) {
    if (armed && StateCode() != 1) {
      const float span = timeLine->VisibleSpan();
      const unsigned int count = std::min(rocketCount.value, kMaxSalvo);
      for (unsigned int k = 0; k < count && !Full(emitters.size()); ++k) {
        GeneratorParticle rocket(position.value);
        LaunchRocket(rocket, span);
        emitters.push_back(std::move(rocket));
      }
      armed = false;
    }
    if (StateCode() == 1) armed = true;
  } else if (t > nextLaunch) {
    GeneratorParticle rocket(position.value);
    LaunchRocket(rocket, 0.5f);
    Admit(emitters, std::move(rocket));
    nextLaunch = t + 0.5f / static_cast<float>(rocketCount.value);
  }
  WriteFireworkQuads(object);
}

void DS_Firework::WriteFireworkQuads(DS_ParticlesObj& object) {
  const auto n = static_cast<std::uint32_t>(emitters.size() + liveParticles.size());
  object.EnsureBatchRoom(0, n);
  object.EnsureBatchRoom(1, n);
  const bool locked0 = object.LockBatch(0) != nullptr;
  const bool locked1 = object.LockBatch(1) != nullptr;
  if (locked0 && locked1) {
    const float f = FadeLevel();
    const float spark = static_cast<float>(sparkSize.value);
    const float glowScale = glowSize.scaled;
    const ColorScale core(color), glow(color2);
    std::uint32_t i = 0;
    auto write = [&](const GeneratorParticle& r, float g) {
      const float w = r.scale * spark;
      if (DX_V::PCT* quad = object.QuadSlot(0, i); quad != nullptr)
        PutQuad(quad, r.position, w, w, core.At(g));
      if (DX_V::PCT* quad = object.QuadSlot(1, i); quad != nullptr)
        PutQuad(quad, r.position, w * glowScale, w * glowScale, glow.At(g));
      ++i;
    };
    for (const GeneratorParticle& rocket : emitters) write(rocket, rocket.alpha * f);
    for (const GeneratorParticle& s : liveParticles) write(s, s.alpha);
  }
  if (locked0) object.UnlockBatch(0);
  if (locked1) object.UnlockBatch(1);
}

void DS_Firework::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  DrawGlowComposite(renderer, object, {{0, 0}}, {{1, 0}});
}

std::unique_ptr<DS_ParticleGenerator> DS_FireworkSimple::Clone() const {
  return std::make_unique<DS_FireworkSimple>(*this);
}

void DS_FireworkSimple::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, rocketCount, "rocketCount", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, sparkSize, "sparkSize", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, rocketSpeed, "rocketSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, glowSize, "glowSize", Primitive32::kUInt, ParamStore::kSetValue);
  ReadOriginFields(ar);
  // The time line read with the record keeps every visible phase exactly
  // as long as its minimum.
  if (timeLine != nullptr) timeLine->randomVisible = false;
}

void DS_FireworkSimple::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, rocketCount, "rocketCount", Primitive32::kUInt);
  WriteParam32(ar, sparkSize, "sparkSize", Primitive32::kUInt);
  WriteParam32(ar, rocketSpeed, "rocketSpeed", Primitive32::kUInt);
  WriteParam32(ar, glowSize, "glowSize", Primitive32::kUInt);
  WriteOriginFields(ar);
  ar.EndRecord();
}

void DS_FireworkSimple::LaunchRocket(GeneratorParticle& r, float seconds) {
  r.life = 0.0f;
  r.scale = 1.0f;
  r.processes.reserve(2);
  // A flight of no length ends at the first step.
  r.processes.push_back(std::make_unique<PLifeConst>(seconds > 0.0f ? 1.0f / seconds : 1e30f));
  r.processes.push_back(std::make_unique<PKinetic>(RandomLaunchVector(rocketSpeed.scaled),
                                                   D3DXVECTOR3{0, rocketGravity.scaled, 0}));
}

void DS_FireworkSimple::InitLaunched(GeneratorParticle& r, const GeneratorParticle& /*rocket*/) {
  const float life = lifetime.scaled;
  r.alpha = FadeLevel();
  const float speed = static_cast<float>(crt::rand()) / 32767.0f * launchSpeed.scaled;
  const D3DXVECTOR3 velocity = RandomLaunchVector(speed);
  r.processes.push_back(std::make_unique<SparkFlight>(1.0f / life, -1.0f / life,
                                                      particleSize.scaled / life, velocity));
}

}  // namespace vistrello
