#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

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

}  // namespace vistrello
