/*
 * Puts the twelve generator layer classes into the layer registry and gives eight of them a
 * built-in effect, held as bytes embedded in the program. RegisterGeneratorReaders first registers
 * the classes, then hands each effect's bytes to the classes that share it, under the same
 * kClassName. The smoke and the three animation classes get no effect here.
 */
#include "generators/generator_registration.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "document/registry.h"
#include "generators/generators.h"
#include "resources/class_effects.h"

namespace vistrello {

namespace res_data {
// Embedded from assets/effects/ (generators/CMakeLists.txt).
extern const std::uint8_t kGeneratorBrushEffect[];
// The arrays are declared without a bound, so sizeof cannot give their length and each needs a
// size symbol beside it.
extern const std::size_t kGeneratorBrushEffect_size;
extern const std::uint8_t kGeneratorGlowEffect[];
extern const std::size_t kGeneratorGlowEffect_size;
extern const std::uint8_t kPlantSwayEffect[];
extern const std::size_t kPlantSwayEffect_size;
}  // namespace res_data

namespace {

template <class T>
void Register() {
  // A layer writes the same constant as its record tag (see DS_LightningGN::Write), so changing a
  // kClassName changes both.
  RegisterLayer<T> registration(T::kClassName);
}

}  // namespace

void RegisterGeneratorReaders() {
  Register<DS_CustomAirBrush>();
  Register<DS_TwinklingStars>();
  Register<DS_Bling>();
  Register<DS_FallingStars>();
  Register<DS_FireworkSimple>();
  Register<DS_Smoke>();
  Register<DS_Plant>();
  Register<DS_RadialRays>();
  Register<DS_LightningGN>();
  Register<DS_StaticAnimation>();
  Register<DS_BrownAnimation>();
  Register<DS_PathAnimtion>();

  // The mask and composite techniques of the brushes and the rays; the glow
  // composites; the plant's sway.
  const std::span<const std::uint8_t> brush(res_data::kGeneratorBrushEffect,
                                            res_data::kGeneratorBrushEffect_size);
  const std::span<const std::uint8_t> glow(res_data::kGeneratorGlowEffect,
                                           res_data::kGeneratorGlowEffect_size);
  for (const char* name : {DS_CustomAirBrush::kClassName, DS_TwinklingStars::kClassName,
                           DS_Bling::kClassName, DS_RadialRays::kClassName})
    RegisterClassEffect(name, brush);
  for (const char* name :
       {DS_FallingStars::kClassName, DS_FireworkSimple::kClassName, DS_LightningGN::kClassName})
    RegisterClassEffect(name, glow);
  RegisterClassEffect(
      DS_Plant::kClassName,
      std::span<const std::uint8_t>(res_data::kPlantSwayEffect, res_data::kPlantSwayEffect_size));
}

}  // namespace vistrello
