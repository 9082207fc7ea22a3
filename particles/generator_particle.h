// Generator particles: a variable population of small records, each carrying
// its own list of processes that change it every step and decide when it
// dies. Generators create the records; RunProcesses steps them and removes
// the dead ones at once.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "platform/d3dtypes.h"
#include "render/mesh.h"

namespace vistrello {

class PProcess;

struct GeneratorParticle {
  static constexpr int kChannelCount = 5;

  GeneratorParticle() = default;
  // A new record at p: position = origin = p, channels at their start values.
  explicit GeneratorParticle(const D3DXVECTOR3& p) : position(p), origin(p) {}
  // Copies positions and channels and clones every process, in order.
  GeneratorParticle(const GeneratorParticle& other);
  GeneratorParticle& operator=(const GeneratorParticle& other);
  GeneratorParticle(GeneratorParticle&&) noexcept = default;
  GeneratorParticle& operator=(GeneratorParticle&&) noexcept = default;
  ~GeneratorParticle();

  // Channel k: 0 life, 1 scale, 2 alpha, 3 age, 4 angle. An index outside
  // 0..4 addresses a scratch value that nothing reads.
  float& Channel(int k);

  D3DXVECTOR3 position{0, 0, 0};
  D3DXVECTOR3 origin{0, 0, 0};
  float life = 0.0f;   // fraction of the lifetime used
  float scale = 1.0f;  // size factor
  float alpha = 1.0f;  // opacity factor
  float age = 0.0f;    // seconds lived
  float angle = 0.0f;  // rotation, radians
  std::vector<std::unique_ptr<PProcess>> processes;

 private:
  float scratch_ = 0.0f;
};

using GeneratorParticleList = std::list<GeneratorParticle>;

// A process of a generator particle.
class PProcess {
 public:
  virtual ~PProcess() = default;
  // Advances the record by dt seconds; false when the particle has died.
  virtual bool Step(float dt, GeneratorParticle& particle) = 0;
  virtual std::unique_ptr<PProcess> Clone() const = 0;
};

// Life advances at a constant rate; the particle dies when it reaches 1.
class PLifeConst : public PProcess {
 public:
  explicit PLifeConst(float rate_ = 0.0f) : rate(rate_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PLifeConst>(*this); }
  float rate;  // life fraction per second
};

// Age advances with time; the particle dies at maxAge seconds.
class PAgeConst : public PProcess {
 public:
  explicit PAgeConst(float maxAge_ = 0.0f) : maxAge(maxAge_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PAgeConst>(*this); }
  float maxAge;
};

// Adds `remaining` to a channel spread linearly over the age window
// [from, to]; the total added is exactly the starting amount.
class PFade : public PProcess {
 public:
  PFade(int channel_ = 0, float from_ = 0.0f, float to_ = 0.0f, float remaining_ = 0.0f)
      : channel(channel_), from(from_), to(to_), remaining(remaining_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PFade>(*this); }
  int channel;
  float from;
  float to;
  float remaining;
};

// Changes a channel at a constant rate while life is strictly inside (from, to).
class PSteady : public PProcess {
 public:
  PSteady(int channel_ = 0, float from_ = 0.0f, float to_ = 0.0f, float rate_ = 0.0f)
      : channel(channel_), from(from_), to(to_), rate(rate_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PSteady>(*this); }
  int channel;
  float from;
  float to;
  float rate;
};

// Now and then sets a channel to its base value, or briefly up to 1.5 times it.
class PTwinkle : public PProcess {
 public:
  PTwinkle(int channel_ = 0, float base_ = 1.0f, float nextChange_ = 0.0f)
      : channel(channel_), base(base_), nextChange(nextChange_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PTwinkle>(*this); }
  int channel;
  float clock = 0.0f;
  float base;
  float nextChange;
};

// Motion with constant acceleration.
class PKinetic : public PProcess {
 public:
  PKinetic(const D3DXVECTOR3& velocity_ = {}, const D3DXVECTOR3& acceleration_ = {})
      : velocity(velocity_), acceleration(acceleration_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PKinetic>(*this); }
  D3DXVECTOR3 velocity;
  D3DXVECTOR3 acceleration;
};

class PSpin : public PProcess {
 public:
  explicit PSpin(float rate_ = 0.0f) : rate(rate_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PSpin>(*this); }
  float rate;  // radians per second
};

// What a wandering particle's generator supplies: the rectangle it stays in
// (pixels), a speed factor, the retarget period and the steering time.
struct WanderSettings {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  float speedFactor = 1.0f;
  float retargetPeriod = 1.0f;
  float steerTime = 1.0f;
};

// A random wander inside the owner's rectangle, steering home when outside.
class PBrownian : public PProcess {
 public:
  // Starts with a random velocity and retarget clock (three crt::rand() draws).
  explicit PBrownian(const WanderSettings* owner_);
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PBrownian>(*this); }

  const WanderSettings* owner;  // not owned
  D3DXVECTOR3 velocity{0, 0, 0};
  D3DXVECTOR3 acceleration{0, 0, 0};
  float steerTime = 0.0f;
  float retargetClock = 0.0f;
  bool inside = true;

 private:
  void SteerTowards(const D3DXVECTOR3& target);
};

// Steps every record's processes (all of them, even after one reported
// death) and removes the dead records at once.
void RunProcesses(GeneratorParticleList& list, float dt);

// Quads of generator particles, in the sprite corner order.
using PCTQuad = std::array<DX_V::PCT, 4>;
// An axis-aligned quad of size w x h centred on `centre`, diffuse white.
PCTQuad MakeQuad(const D3DXVECTOR3& centre, float width, float height);
// A quad spanned by the axes a and b with side `size`, centred on `centre`.
PCTQuad MakeAxisQuad(const D3DXVECTOR3& centre, const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                     float size);
// ARGB from channel values in [0, 1]: 255 at or above 1, 0 at or below 0,
// else trunc(v x 255 + 0.5).
D3DCOLOR PackColor(float r, float g, float b, float a);

}  // namespace vistrello
