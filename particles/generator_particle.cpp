#include "particles/generator_particle.h"

#include <algorithm>

#include "params/random.h"
#include "platform/gfx/math/d3dx_math.h"

namespace vistrello {

GeneratorParticle::GeneratorParticle(const GeneratorParticle& other)
    : position(other.position),
      origin(other.origin),
      life(other.life),
      scale(other.scale),
      alpha(other.alpha),
      age(other.age),
      angle(other.angle) {
  processes.reserve(other.processes.size());
  for (const auto& process : other.processes) processes.push_back(process->Clone());
}

GeneratorParticle& GeneratorParticle::operator=(const GeneratorParticle& other) {
  if (this != &other) *this = GeneratorParticle(other);
  return *this;
}

GeneratorParticle::~GeneratorParticle() = default;

float& GeneratorParticle::Channel(int k) {
  switch (k) {
    case 0:
      return life;
    case 1:
      return scale;
    case 2:
      return alpha;
    case 3:
      return age;
    case 4:
      return angle;
    default:
      return scratch_;
  }
}

bool PLifeConst::Step(float dt, GeneratorParticle& particle) {
  particle.life += rate * dt;
  return particle.life < 1.0f;
}

bool PAgeConst::Step(float dt, GeneratorParticle& particle) {
  particle.age += dt;
  return maxAge > particle.age;
}

bool PFade::Step(float /*dt*/, GeneratorParticle& particle) {
  if (remaining == 0.0f) return true;
  const float age = particle.age;
  if (from > age) return true;
  float& value = particle.Channel(channel);
  if (age >= to) {
    value += remaining;
    remaining = 0.0f;
    return true;
  }
  const float d = remaining * (age - from) / (to - from);
  value += d;
  remaining -= d;
  from = age;
  return true;
}

bool PSteady::Step(float dt, GeneratorParticle& particle) {
  if (from < particle.life && particle.life < to) particle.Channel(channel) += rate * dt;
  return true;
}

bool PTwinkle::Step(float dt, GeneratorParticle& particle) {
  clock += dt;
  if (nextChange >= clock) return true;
  if (crt::rand() % 3 != 0) {
    particle.Channel(channel) = base;
    nextChange = RandomRange(0.2f, 2.5f);
  } else {
    particle.Channel(channel) = base * RandomRange(1.0f, 1.5f);
    nextChange = 0.2f;
  }
  clock = 0.0f;
  return true;
}

bool PKinetic::Step(float dt, GeneratorParticle& particle) {
  MoveKinetic(particle.position, velocity, acceleration, dt);
  return true;
}

bool PSpin::Step(float dt, GeneratorParticle& particle) {
  particle.angle += rate * dt;
  return true;
}

PBrownian::PBrownian(const WanderSettings* owner_) : owner(owner_) {
  const float vx = RandomRange(-100.0f, 100.0f);
  const float vy = RandomRange(-100.0f, 100.0f);
  velocity = {vx, vy, 0};
  retargetClock = RandomRange(1.0f, 5.0f);
}

void PBrownian::SteerTowards(const D3DXVECTOR3& target) {
  const float t = owner->steerTime;
  // A steering time of 0 would divide by zero: the velocity is taken at once.
  if (t == 0.0f) {
    velocity = target;
    acceleration = {0, 0, 0};
    steerTime = 0.0f;
    return;
  }
  acceleration = {(target.x - velocity.x) / t, (target.y - velocity.y) / t,
                  (target.z - velocity.z) / t};
  steerTime = t;
}

bool PBrownian::Step(float dt, GeneratorParticle& particle) {
  if (owner == nullptr) return true;
  const WanderSettings& o = *owner;
  const D3DXVECTOR3& p = particle.position;
  const bool outside = p.y > o.bottom || p.y < o.top || p.x < o.left || p.x > o.right;
  if (outside) {
    const bool still = acceleration.x == 0.0f && acceleration.y == 0.0f && acceleration.z == 0.0f;
    if (inside || still) {
      const D3DXVECTOR3 toCentre{(o.left + o.right) * 0.5f - p.x, (o.top + o.bottom) * 0.5f - p.y,
                                 0.0f};
      D3DXVECTOR3 home;
      D3DXVec3Normalize(&home, &toCentre);
      SteerTowards({home.x * 100.0f, home.y * 100.0f, home.z * 100.0f});
    }
    inside = false;
  } else {
    inside = true;
  }
  retargetClock -= dt;
  if (retargetClock < 0.0f) {
    retargetClock = RandomRange(o.retargetPeriod / 2.0f, 1.5f * o.retargetPeriod);
    if (inside) {
      const float vx = RandomRange(-100.0f, 100.0f);
      const float vy = RandomRange(-100.0f, 100.0f);
      SteerTowards({vx, vy, 0.0f});
    }
  }
  // The steering acts for what is left of its time within this step. Cutting
  // the acceleration before the step that ends the steering would lose that
  // part, and a steering time shorter than a frame would never steer at all:
  // the particle would leave its rectangle in a straight line for good.
  const float steered = std::clamp(steerTime, 0.0f, dt);
  const D3DXVECTOR3 a = acceleration;
  steerTime -= dt;
  if (steerTime < 0.0f) {
    acceleration = {0, 0, 0};
    steerTime = 0.0f;
  }
  const float reach = steered * (dt - steered / 2.0f);
  particle.position.x += o.speedFactor * (velocity.x * dt + a.x * reach);
  particle.position.y += o.speedFactor * (velocity.y * dt + a.y * reach);
  particle.position.z += o.speedFactor * (velocity.z * dt + a.z * reach);
  velocity.x += a.x * steered;
  velocity.y += a.y * steered;
  velocity.z += a.z * steered;
  return true;
}

namespace {

// One process's step: the kinds of this file called directly (their classes
// are final), so that they inline; others through their virtual Step.
bool StepProcess(PProcess& process, float dt, GeneratorParticle& particle) {
  switch (process.kind) {
    case PProcess::Kind::kLifeConst:
      return static_cast<PLifeConst&>(process).Step(dt, particle);
    case PProcess::Kind::kAgeConst:
      return static_cast<PAgeConst&>(process).Step(dt, particle);
    case PProcess::Kind::kFade:
      return static_cast<PFade&>(process).Step(dt, particle);
    case PProcess::Kind::kSteady:
      return static_cast<PSteady&>(process).Step(dt, particle);
    case PProcess::Kind::kKinetic:
      return static_cast<PKinetic&>(process).Step(dt, particle);
    case PProcess::Kind::kSpin:
      return static_cast<PSpin&>(process).Step(dt, particle);
    case PProcess::Kind::kOther:
      break;
  }
  return process.Step(dt, particle);
}

}  // namespace

void RunProcesses(GeneratorParticleList& list, float dt) {
  for (auto it = list.begin(); it != list.end();) {
    // Records and processes are separate allocations: ask for the next record
    // and for all of this record's processes at once, not one after another.
    if (auto next = std::next(it); next != list.end()) __builtin_prefetch(&*next);
    for (auto& process : it->processes) __builtin_prefetch(process.get());
    bool alive = true;
    for (auto& process : it->processes) alive = StepProcess(*process, dt, *it) && alive;
    it = alive ? std::next(it) : list.erase(it);
  }
}

}  // namespace vistrello
