// The registered generator layers: three brushes, five placed generators,
// lightning and three animations. Each kind is implemented in a file of its
// own (custom_air_brush.cpp, twinkling_stars.cpp, ...).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <vector>

#include "generators/generator_base.h"
#include "lights/light_base.h"

namespace vistrello {

// Dabs drawn with the layer's own, possibly animated, brush picture.
class DS_CustomAirBrush : public DS_AirBrush {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_CustomAirBrush";

  DS_CustomAirBrush() = default;
  DS_CustomAirBrush(const DS_CustomAirBrush& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;

  DS_ImageFileLink brushImage;
  MediaSpeedParam imageSpeed{0.01f, 0.0f, 0u};
  ImageResource brushFrames;
};

// Dabs that twinkle: now and then one flares up to 1.5 times its size.
class DS_TwinklingStars : public DS_AirBrush {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_TwinklingStars";

  DS_TwinklingStars() = default;
  DS_TwinklingStars(const DS_TwinklingStars& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void AddDab(const D3DXVECTOR3& p) override;
  // Gives a dab its random size, opacity and twinkle.
  static void SetupTwinkleDab(GeneratorParticle& dab);

  MediaSpeedParam twinkleSpeed{0.01f, 1.0f, 0u};
};

// Dabs that are rotating sparkles, growing and shrinking forever.
class DS_Bling : public DS_AirBrush {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_Bling";

  DS_Bling() = default;
  DS_Bling(const DS_Bling& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  bool NeedsEffect() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  void AddDab(const D3DXVECTOR3& p) override;
  // Life and scale back to 0 and the grow/shrink processes; returns the cycle.
  float SetupBlingDab(GeneratorParticle& dab) const;
  // Starts the dab at a random point of its cycle.
  void RandomPhase(GeneratorParticle& dab) const;

  MediaSpeedParam blingSpeed{0.02f, 0.0f, 0u};
  TimeParam riseTime;
  TimeParam fallTime;
  MediaSpeedParam spinSpeed{0.02f, 0.0f, 0u};
  UINTSclaleTo<float> minScale{0.01f, 0.0f, 0u};
};

// Shooting stars: spinning heads with a glow that cross the region, leaving
// trails of fading sparks.
class DS_FallingStars : public DS_ParticleRctRgnGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_FallingStars";

  DS_FallingStars();
  DS_FallingStars(const DS_FallingStars& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  bool NeedsEffect() const override { return true; }
  bool UsesSceneTexture() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  void LaunchStar();
  void WriteStarQuads(DS_ParticlesObj& object);

  UINTSclaleTo<float> starSpeed{8.0f, 0.0f, 0u};
  PerSecondCounterRnd starRate;
  MediaDirection starDirection;
  MediaParamT<unsigned int> starSize{0u};
  UINTSclaleTo<float> glowSize{0.04f, 1.0f, 0u};
  TimeParam holdTime;
  TimeParam fadeInTime;
  TimeParam fadeOutTime;
};

// Rockets flying out from a point and shedding sparks, with a glow.
class DS_Firework : public DS_ParticleOriginGenerator {
 public:
  // Rockets of one salvo at most (a salvo is also bounded by the list cap).
  static constexpr unsigned int kMaxSalvo = 4096;

  DS_Firework();
  DS_Firework(const DS_Firework& other) = default;

  std::string_view EffectClassName() const override { return "DS_FireworkSimple"; }
  bool NeedsEffect() const override { return true; }
  // The glow composite redraws the picture from the scene copy, whatever the
  // technique: without the copy it would black the picture out.
  bool UsesSceneTexture() const override { return true; }
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  virtual void LaunchRocket(GeneratorParticle& record, float seconds) = 0;
  void WriteFireworkQuads(DS_ParticlesObj& object);

  MediaParamT<unsigned int> rocketCount{0u};
  MediaParamT<unsigned int> sparkSize{0u};
  UINTSclaleTo<float> rocketSpeed{4.0f, 0.0f, 0u};
  UINTSclaleTo<float> glowSize{0.04f, 1.0f, 0u};
  UINTSclaleTo<float> rocketGravity{4.0f, 0.0f, 0u};
  bool armed = true;
  float nextLaunch = 0.0f;
};

class DS_FireworkSimple : public DS_Firework {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_FireworkSimple";

  DS_FireworkSimple() = default;
  DS_FireworkSimple(const DS_FireworkSimple& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void LaunchRocket(GeneratorParticle& record, float seconds) override;
  void InitLaunched(GeneratorParticle& record, const GeneratorParticle& emitter) override;
};

// Rotating puffs drifting from a point, growing, fading, pushed by wind.
class DS_Smoke : public DS_ParticleOriginGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_Smoke";

  DS_Smoke();
  DS_Smoke(const DS_Smoke& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  OriginPuff MakePuff() override;
  void WritePuffQuads(DS_ParticlesObj& object);

  UINTSclaleTo<float> wind{2.0f, -100.0f, 50u};
};

// One picture in a rectangle that its effect makes sway.
class DS_Plant : public DS_SingleRectGN {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_Plant";

  DS_Plant() = default;
  DS_Plant(const DS_Plant& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  bool NeedsEffect() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;

  MediaSpeedParam swayClock{0.02f, 0.0f, 0u};
  UINTSclaleTo<float> frequency{0.1f, 0.0f, 0u};
  UINTSclaleTo<float> wMagnitude{0.002f, 0.0f, 0u};
  UINTSclaleTo<float> bMagnitude{0.002f, 0.0f, 0u};
};

// A fan of rays around a point that turns, turns backwards or swings.
class DS_RadialRays : public DS_StaticGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_RadialRays";

  DS_RadialRays() = default;
  DS_RadialRays(const DS_RadialRays& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  void WriteRays(DS_ParticlesObj& object);

  MediaParamT<unsigned int> rayLength{0u};
  MediaParamT<unsigned int> rayWidth{0u};
  MediaParamT<unsigned int> rayCount{0u};
  MediaParamT<int> imageIndex{0};
  MediaParamT<int> randomize{0};
  MediaParamT<unsigned int> raySeed{0u};
  UINTSclaleTo<float> irregularity{-0.01f, 1.0f, 0u};
  MediaSpeedParam spinSpeed{0.02f, 0.0f, 0u};
  MediaParamT<int> spinMode{0};
  UINTSclaleTo<float> fadeDepth{-0.01f, 1.0f, 0u};
  UINTSclaleTo<float> swingAmplitude{0.02f, 0.0f, 0u};
  D3DXMATRIX rayRotation = IdentityMatrix();
};

// One point of a lightning bolt and the branch that starts there.
struct BoltNode {
  D3DXVECTOR3 position{0, 0, 0};
  float width = 1.0f;
  float reach = 0.0f;
  std::list<BoltNode> branches;
};

// A branching bolt between two points with a glow: a new bolt each time the
// layer becomes visible, flickering while visible.
class DS_LightningGN : public DS_StringGenerator {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_LightningGN";
  // Passes of midpoint displacement and branches per level at most: a bolt
  // stays below a few thousand nodes whatever the document asks.
  static constexpr unsigned int kMaxSubdivisions = 8;
  static constexpr unsigned int kMaxBranches = 16;

  DS_LightningGN() = default;
  DS_LightningGN(const DS_LightningGN& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  bool NeedsEffect() const override { return true; }
  // As for the fireworks: the glow composite needs the scene copy.
  bool UsesSceneTexture() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void ResetClocks() override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  void BuildLightning();
  float BoltBrightness(float reach) const;
  void WriteBolt(DS_ParticlesObj& object);

  MediaParamT<unsigned int> coreWidth{0u};
  MediaParamT<unsigned int> subdivisions{0u};
  UINTSclaleTo<float> boltJitter{0.004f, 0.0f, 0u};
  MediaParamT<unsigned int> boltSeed{0u};
  UINTSclaleTo<float> branchLength{0.01f, 0.0f, 0u};
  UINTSclaleTo<float> branchAngle{0.015707964f, 0.0f, 0u};
  UINTSclaleTo<float> taper{-0.01f, 1.0f, 0u};
  MediaParamT<unsigned int> branchCount{0u};
  MediaParamT<unsigned int> subBranchCount{0u};
  MediaParamT<unsigned int> twigCount{0u};
  UINTSclaleTo<float> flickerDepth{0.01f, 0.0f, 0u};
  MediaParamT<unsigned int> glowWidth{0u};
  MediaParamT<int> newShapeEachTime{0};
  std::list<BoltNode> bolt;
  float lastTime = 0.0f;
  bool shapeBuilt = false;
};

// FractalNoise1D(t x 75, 75, 0.5, 4): the flicker of a visible bolt.
float LightningNoise(float t);

// An animated picture in a fixed rectangle, played forwards or backwards.
class DS_StaticAnimation : public DS_SingleRectGN {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_StaticAnimation";
  static constexpr int kEffectNumber = 116;

  DS_StaticAnimation();
  DS_StaticAnimation(const DS_StaticAnimation& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return {}; }
  bool NeedsEffect() const override { return true; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;

  MediaSpeedParam frameClock{0.01f, 0.0f, 0u};
  MediaParamT<int> playBackwards{0};
};

// Copies of a picture wandering at random inside a region.
class DS_BrownAnimation : public DS_ParticleRctRgnGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_BrownAnimation";

  DS_BrownAnimation() = default;
  DS_BrownAnimation(const DS_BrownAnimation& other);

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  // The region and settings the wander processes read, from the fields.
  void RefreshWanderSettings();

  MediaParamT<unsigned int> wanderCount{0u};
  UINTSclaleTo<float> wanderSize{0.01f, 0.0f, 0u};
  UINTSclaleTo<float> wanderSpeed{0.04f, 0.0f, 0u};
  UINTSclaleTo<float> retargetPeriod{0.08f, 0.25f, 0u};
  UINTSclaleTo<float> steeringTime{0.02f, 0.02f, 0u};
  WanderSettings wanderSettings;
};

// A picture travelling along a polyline and back.
class DS_PathAnimtion : public DS_PathGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_PathAnimtion";

  DS_PathAnimtion() = default;
  DS_PathAnimtion(const DS_PathAnimtion& other) = default;

  std::unique_ptr<DS_ParticleGenerator> Clone() const override;
  std::string_view EffectClassName() const override { return kClassName; }
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void Attach(DS_ParticlesObj& object) override;
  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  // Moves the picture d pixels along the path.
  void MoveAlongPath(float d);
  void WritePathQuad(DS_ParticlesObj& object);

  MediaSpeedParam pathSpeed{3.0f, 0.0f, 0u};
  UINTSclaleTo<float> imageScale{0.01f, 0.0f, 0u};
  MediaParamT<int> orientMode{0};
  MediaParamT<int> mirrorVertical{0};
  MediaParamT<int> mirrorHorizontal{0};
  D3DXVECTOR3 previousPosition{0, 0, 0};
  D3DXVECTOR3 currentPosition{0, 0, 0};
  float segmentDistance = 0.0f;
  std::size_t segmentIndex = 0;
  bool returning = false;
};

// The smoke draw: texture 0 the current frame of imageSet entry 0, batch 0
// drawn with the loaded effect or fixed-function.
void DrawSmokeBatch(DS_TexParticleGenerator& generator, DS_ABRender& renderer,
                    DS_ParticlesObj& object);

}  // namespace vistrello
