/*
 * Declares a generator that keeps a set of picture copies moving by random wander processes. The
 * stored parameters are turned into one WanderSettings, which the processes read through a
 * pointer.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "generators/generator_base.h"

namespace vistrello {

// Copies of a picture wandering at random inside a region.
class DS_BrownAnimation : public DS_ParticleRctRgnGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_BrownAnimation";

  DS_BrownAnimation() = default;
  // Written out because the copied processes must be pointed at the new object's wanderSettings.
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
  // Derived from the region and the parameters above, so it is not saved. RefreshWanderSettings
  // overwrites it on every update.
  WanderSettings wanderSettings;
};

}  // namespace vistrello
