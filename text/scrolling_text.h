// Text that scrolls: drawn once into a canvas as large as the text needs,
// the visible window of which moves through an effect parameter. The effect
// wraps the canvas round, so the text comes round again without a jump.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "text/static_text.h"

namespace vistrello {

class DS_ScrollingTextConstructor : public DS_StaticTextConstructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_ScrollingTextConstructor";

  DS_ScrollingTextConstructor() = default;
  DS_ScrollingTextConstructor(const DS_ScrollingTextConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  std::string_view EffectClassName() const override { return kClassName; }

  void LoadEffect() override;
  void SetEffectParameters(DS_ABRender* renderer) override;
  void UpdateParticle(Particle& p) override;

  MediaParamT<unsigned int> scrollSpeed{0u};
  MediaParamT<int> direction{0};
  float scrollU = 0.0f;
  float scrollV = 0.33333334f;
  std::array<float, 2> shift{};
};

}  // namespace vistrello
