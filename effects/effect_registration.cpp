/*
 * Makes the effect classes known to the program by constructing one registration object per class,
 * keyed by that class's kClassName. Layers go through RegisterLayer and the two lights through
 * RegisterLight. Rotation, bend, cloud and waterfall additionally hand over a built-in effect as
 * linked-in bytes under the same name. The function has to run before anything looks these classes
 * up in the registries.
 */
#include "effects/effect_registration.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "document/registry.h"
#include "effects/bend_fx.h"
#include "effects/cloud_fx.h"
#include "effects/expand_fx.h"
#include "effects/fire_fx.h"
#include "effects/light_fx.h"
#include "effects/light_fx_ii.h"
#include "effects/move_fx.h"
#include "effects/radial_wave_fx.h"
#include "effects/rotation_fx.h"
#include "effects/simple_effects.h"
#include "effects/water_fx.h"
#include "effects/waterfall_fx.h"
#include "effects/waves_fx.h"
#include "lights/fake_undervater.h"
#include "lights/flame_light.h"
#include "resources/class_effects.h"

namespace vistrello {

namespace res_data {
// The arrays are declared without a bound, so sizeof cannot give their length here and the paired
// _size constant carries it. DS_BendFX, for example, yields kClassEffect_DS_BendFX and
// kClassEffect_DS_BendFX_size.
#define VISTRELLO_CLASS_EFFECT(name)               \
  extern const std::uint8_t kClassEffect_##name[]; \
  extern const std::size_t kClassEffect_##name##_size;
VISTRELLO_CLASS_EFFECT(DS_RotationFX)
VISTRELLO_CLASS_EFFECT(DS_BendFX)
VISTRELLO_CLASS_EFFECT(DS_CloudFX)
VISTRELLO_CLASS_EFFECT(DS_WaterfallFX)
#undef VISTRELLO_CLASS_EFFECT
}  // namespace res_data

namespace {

// Works for layer classes only, since it names RegisterLayer; T must offer a static kClassName.
// The constructor does the registering, and the object itself ends when the function returns.
template <class T>
void Register() {
  const RegisterLayer<T> registration(T::kClassName);
}

}  // namespace

void RegisterEffectReaders() {
  const RegisterLayer<DS_BackgroundCopy> backgroundCopy(DS_BackgroundCopy::kClassName);
  const RegisterLayer<DS_PatternBrush> patternBrush(DS_PatternBrush::kClassName);
  const RegisterLayer<DS_PatternBrushC> patternBrushC(DS_PatternBrushC::kClassName);
  const RegisterLayer<DS_UnderwaterFX> underwater(DS_UnderwaterFX::kClassName);
  // Lights need RegisterLight, so they cannot go through the Register helper.
  const RegisterLight<FakeUndervater> underwaterLight(FakeUndervater::kClassName);
  const RegisterLayer<DS_FireFX> fire(DS_FireFX::kClassName);
  const RegisterLight<DS_FlameLight> flameLight(DS_FlameLight::kClassName);
  Register<DS_MoveFX>();
  Register<DS_WaterfallFX>();
  Register<DS_CloudFX>();
  Register<DS_ExpandFX>();
  Register<DS_RadialWaveFX>();
  Register<DS_RotationFX>();
  Register<DS_BendFX>();
  Register<DS_WavesFX>();
  Register<DS_WaterFX>();
  Register<DS_LightFX>();
  Register<DS_LightFX_II>();
  // Joins pointer and length into a view without copying; the bytes stay in the linked-in array.
  const auto text = [](const std::uint8_t* data, std::size_t size) {
    return std::span<const std::uint8_t>(data, size);
  };
  RegisterClassEffect(DS_RotationFX::kClassName, text(res_data::kClassEffect_DS_RotationFX,
                                                      res_data::kClassEffect_DS_RotationFX_size));
  RegisterClassEffect(DS_BendFX::kClassName, text(res_data::kClassEffect_DS_BendFX,
                                                  res_data::kClassEffect_DS_BendFX_size));
  RegisterClassEffect(DS_CloudFX::kClassName, text(res_data::kClassEffect_DS_CloudFX,
                                                   res_data::kClassEffect_DS_CloudFX_size));
  RegisterClassEffect(DS_WaterfallFX::kClassName, text(res_data::kClassEffect_DS_WaterfallFX,
                                                       res_data::kClassEffect_DS_WaterfallFX_size));
}

}  // namespace vistrello
