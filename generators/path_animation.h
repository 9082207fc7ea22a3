/*
 * Carries one picture back and forth along the points of path. Attach puts it at the first point
 * and resets the walk; UpdateGenerator then advances pathSpeed and has WritePathQuad move it by
 * that step and write its single quad for Draw. The place on the path lives in segmentIndex,
 * segmentDistance and returning, which have to change together.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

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
  // Measured from path[segmentIndex] towards the following point, or towards the preceding one
  // while returning is set.
  float segmentDistance = 0.0f;
  std::size_t segmentIndex = 0;
  bool returning = false;
};

}  // namespace vistrello
