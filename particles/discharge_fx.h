// An electric discharge between two points: a bolt of segments, one particle
// each, that jumps to a new random path every 0.1 s and blends towards it,
// with a glow around it (library effect 97, bolt pictures 95 and 98).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "particles/glow_effect_ctrl.h"

namespace vistrello {

struct BoltSegment {
  D3DXVECTOR3 midpoint{0, 0, 0};
  D3DXVECTOR3 direction{1, 0, 0};
  D3DXVECTOR3 normal{0, 1, 0};
  float length = 0.0f;
};

class DS_DischargeFXConstructor : public DS_GlowEffectCtrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_DischargeFXConstructor";
  static constexpr std::int32_t kDefaultEffect = 97;
  static constexpr std::int32_t kHeavyBolt = 95;
  static constexpr std::int32_t kLightBolt = 98;
  // Seconds between two new paths.
  static constexpr float kMorphInterval = 0.1f;

  DS_DischargeFXConstructor();
  DS_DischargeFXConstructor(const DS_DischargeFXConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void LoadEffect() override;
  void SetEffectParameters(DS_ABRender* renderer) override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;
  void UpdateAllParticles(std::span<const ParticleHandle> particles) override;

  // A random path of `count` segments from boltStart to boltEnd.
  std::vector<BoltSegment> MakeBoltPath(std::size_t count) const;
  // The same into `path` (its storage reused).
  void FillBoltPath(std::vector<BoltSegment>& path, std::size_t count) const;
  // Segments of a path: one per particle drawn.
  std::size_t PathSegments() const;
  // Values a path of `count` segments draws from the random sequence.
  static std::uint64_t PathDraws(std::size_t count);
  // Makes the paths of the last particle start, if not made yet (the
  // frame's operations do this first).
  void MakePendingPaths();

  MediaParamT<D3DXVECTOR3> boltStart{D3DXVECTOR3{0, 0, 0}};
  MediaParamT<D3DXVECTOR3> boltEnd{D3DXVECTOR3{0, 0, 0}};
  UINTSclaleTo<float> jitter{0.01f, 0.0f, 50u};
  MediaParamT<int> heavyBolt{1};
  UINTSclaleTo<float> flickerPeriod{-0.001f, 0.1f, 100u};
  UINTSclaleTo<float> morphSpeed{0.1f, 0.0f, 50u};
  std::vector<BoltSegment> pathFrom;
  std::vector<BoltSegment> pathTo;
  D3DXVECTOR3 currentStart{0, 0, 0};
  std::uint32_t segmentCursor = 0;
  float lastMorph = 0.0f;
  bool morphed = true;

 private:
  // Where in the random sequence the last particle start's paths begin.
  struct PendingPaths {
    std::uint32_t state;
    std::size_t segments;
  };
  std::optional<PendingPaths> pendingPaths;

  // What one frame's particle rule shares between the segments.
  struct FrameRule {
    explicit FrameRule(const DS_DischargeFXConstructor& c);
    std::size_t segments;
    float blend;
    float halfHeight;
    float flickerPeriod;
    float lastTime;
    D3DCOLOR rgb;
    float transparency;
  };
  // Segment k's particle; k must be below rule.segments.
  void UpdateSegment(Particle& p, std::size_t k, const FrameRule& rule);
};

}  // namespace vistrello
