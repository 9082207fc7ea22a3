/*
 * Declares an air brush that paints its dabs with a picture named by a link. The link and speed
 * are saved; Attach resolves the link to frames, UpdateGenerator steps them and Draw uses the
 * current one.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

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
  // Resolved anew from brushImage on each Attach and not written to the document.
  ImageResource brushFrames;
};

}  // namespace vistrello
