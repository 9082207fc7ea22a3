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
  // The kinds RunProcesses steps without a virtual call (every record steps
  // each of its processes every frame); kOther for all others.
  enum class Kind : std::uint8_t { kOther, kLifeConst, kAgeConst, kFade, kSteady, kKinetic, kSpin };

  PProcess() = default;
  virtual ~PProcess() = default;
  // Advances the record by dt seconds; false when the particle has died.
  virtual bool Step(float dt, GeneratorParticle& particle) = 0;
  virtual std::unique_ptr<PProcess> Clone() const = 0;

  // Set only by the final classes below.
  const Kind kind = Kind::kOther;

 protected:
  PProcess(const PProcess&) = default;
  explicit PProcess(Kind kind_) : kind(kind_) {}
};

// Life advances at a constant rate; the particle dies when it reaches 1.
class PLifeConst final : public PProcess {
 public:
  explicit PLifeConst(float rate_ = 0.0f) : PProcess(Kind::kLifeConst), rate(rate_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PLifeConst>(*this); }
  float rate;  // life fraction per second
};

// Age advances with time; the particle dies at maxAge seconds.
class PAgeConst final : public PProcess {
 public:
  explicit PAgeConst(float maxAge_ = 0.0f) : PProcess(Kind::kAgeConst), maxAge(maxAge_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PAgeConst>(*this); }
  float maxAge;
};

// Adds `remaining` to a channel spread linearly over the age window
// [from, to]; the total added is exactly the starting amount.
class PFade final : public PProcess {
 public:
  PFade(int channel_ = 0, float from_ = 0.0f, float to_ = 0.0f, float remaining_ = 0.0f)
      : PProcess(Kind::kFade), channel(channel_), from(from_), to(to_), remaining(remaining_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PFade>(*this); }
  int channel;
  float from;
  float to;
  float remaining;
};

// Changes a channel at a constant rate while life is strictly inside (from, to).
class PSteady final : public PProcess {
 public:
  PSteady(int channel_ = 0, float from_ = 0.0f, float to_ = 0.0f, float rate_ = 0.0f)
      : PProcess(Kind::kSteady), channel(channel_), from(from_), to(to_), rate(rate_) {}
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
// One step of motion under constant acceleration: position by the step's
// distance, then velocity by the step's change (shared by every process that
// moves a record, so their paths agree to the bit).
inline void MoveKinetic(D3DXVECTOR3& position, D3DXVECTOR3& velocity,
                        const D3DXVECTOR3& acceleration, float dt) {
  position.x += velocity.x * dt + dt * (dt * (acceleration.x * 0.5f));
  position.y += velocity.y * dt + dt * (dt * (acceleration.y * 0.5f));
  position.z += velocity.z * dt + dt * (dt * (acceleration.z * 0.5f));
  velocity.x += acceleration.x * dt;
  velocity.y += acceleration.y * dt;
  velocity.z += acceleration.z * dt;
}

class PKinetic final : public PProcess {
 public:
  PKinetic(const D3DXVECTOR3& velocity_ = {}, const D3DXVECTOR3& acceleration_ = {})
      : PProcess(Kind::kKinetic), velocity(velocity_), acceleration(acceleration_) {}
  bool Step(float dt, GeneratorParticle& particle) override;
  std::unique_ptr<PProcess> Clone() const override { return std::make_unique<PKinetic>(*this); }
  D3DXVECTOR3 velocity;
  D3DXVECTOR3 acceleration;
};

class PSpin final : public PProcess {
 public:
  explicit PSpin(float rate_ = 0.0f) : PProcess(Kind::kSpin), rate(rate_) {}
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

// The quad helpers are inline: generators call them for every record of every
// frame.

// Writes the four vertices of an axis-aligned quad of size w x h centred on
// `centre` with diffuse `color` in place (a locked buffer): a quad built on
// the stack and copied costs more than its arithmetic.
inline void PutQuad(DX_V::PCT* quad, const D3DXVECTOR3& c, float width, float height,
                    D3DCOLOR color) {
  const float hw = width / 2.0f, hh = height / 2.0f;
  quad[0] = {c.x - hw, c.y + hh, c.z, color, 0.0f, 1.0f};
  quad[1] = {c.x - hw, c.y - hh, c.z, color, 0.0f, 0.0f};
  quad[2] = {c.x + hw, c.y + hh, c.z, color, 1.0f, 1.0f};
  quad[3] = {c.x + hw, c.y - hh, c.z, color, 1.0f, 0.0f};
}

// The same for a quad spanned by the axes a and b with side `size`.
inline void PutAxisQuad(DX_V::PCT* quad, const D3DXVECTOR3& c, const D3DXVECTOR3& a,
                        const D3DXVECTOR3& b, float size, D3DCOLOR color) {
  const float r = size / 2.0f;
  const D3DXVECTOR3 ra{r * a.x, r * a.y, r * a.z};
  const D3DXVECTOR3 rb{r * b.x, r * b.y, r * b.z};
  quad[0] = {c.x - ra.x + rb.x, c.y - ra.y + rb.y, c.z - ra.z + rb.z, color, 0.0f, 1.0f};
  quad[1] = {c.x - ra.x - rb.x, c.y - ra.y - rb.y, c.z - ra.z - rb.z, color, 0.0f, 0.0f};
  quad[2] = {c.x + ra.x + rb.x, c.y + ra.y + rb.y, c.z + ra.z + rb.z, color, 1.0f, 1.0f};
  quad[3] = {c.x + ra.x - rb.x, c.y + ra.y - rb.y, c.z + ra.z - rb.z, color, 1.0f, 0.0f};
}

// An axis-aligned quad of size w x h centred on `centre`, diffuse white.
inline PCTQuad MakeQuad(const D3DXVECTOR3& c, float width, float height) {
  PCTQuad quad;
  PutQuad(quad.data(), c, width, height, 0xFFFFFFFF);
  return quad;
}

// A quad spanned by the axes a and b with side `size`, centred on `centre`.
inline PCTQuad MakeAxisQuad(const D3DXVECTOR3& c, const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                            float size) {
  PCTQuad quad;
  PutAxisQuad(quad.data(), c, a, b, size, 0xFFFFFFFF);
  return quad;
}

// A channel value in [0, 1] as a byte: 255 at or above 1, 0 at or below 0
// (and for NaN), else trunc(v x 255 + 0.5).
inline std::uint32_t ChannelByte(float v) {
  // Clamped first, without branches (fading records cross the ends all the
  // time): 1 gives trunc(255.5) = 255 and 0 gives trunc(0.5) = 0.
  const float atLeast0 = v > 0.0f ? v : 0.0f;
  const float clamped = atLeast0 < 1.0f ? atLeast0 : 1.0f;
  return static_cast<std::uint32_t>(clamped * 255.0f + 0.5f);
}

// ARGB from channel values in [0, 1], each by ChannelByte.
inline D3DCOLOR PackColor(float r, float g, float b, float a) {
  return (ChannelByte(a) << 24) | (ChannelByte(r) << 16) | (ChannelByte(g) << 8) | ChannelByte(b);
}

}  // namespace vistrello
