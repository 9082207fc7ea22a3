/*
 * Adds the particle layer classes to the layer registry, passing every class through one small
 * template that uses the class's own name. The explosion also gets an entry among the class
 * effects, made from a byte array that is linked in as data.
 */
#include "particles/particle_registration.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "document/registry.h"
#include "particles/discharge_fx.h"
#include "particles/explosion.h"
#include "particles/particle_constructors.h"
#include "resources/class_effects.h"

namespace vistrello {

namespace res_data {
extern const std::uint8_t kClassEffect_DS_ExplosionConstructor[];
extern const std::size_t kClassEffect_DS_ExplosionConstructor_size;
}  // namespace res_data

namespace {

template <class T>
void Register() {
  // T has to supply a static kClassName, the same constant the explosion's effect is filed under
  // below.
  RegisterLayer<T> registration(T::kClassName);
}

}  // namespace

void RegisterParticleReaders() {
  Register<DS_FlowConstructor>();
  Register<DS_RainConstructor>();
  Register<DS_FishConstructor>();
  Register<DS_BirdConstructor>();
  Register<DS_GhostConstructor>();
  Register<DS_FogConstructor>();
  Register<DS_SparkleConstructor>();
  Register<DS_GodRayConstructor>();
  Register<DS_LightingConstructor>();
  Register<DS_GrassConstructor>();
  Register<DS_StatObjConstructor>();
  Register<DS_FlowerConstructor>();
  Register<DS_DischargeConstructor>();
  Register<DS_DischargeFXConstructor>();
  Register<DS_ExplosionConstructor>();
  // The span views the array without copying it; pointer and length come from two separate symbols
  // that must describe the same data.
  RegisterClassEffect(
      DS_ExplosionConstructor::kClassName,
      std::span<const std::uint8_t>(res_data::kClassEffect_DS_ExplosionConstructor,
                                    res_data::kClassEffect_DS_ExplosionConstructor_size));
}

}  // namespace vistrello
