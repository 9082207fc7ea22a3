#include "particles/particle_registration.h"

#include "document/registry.h"
#include "particles/particle_constructors.h"

namespace vistrello {
namespace {

template <class T>
void Register() {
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
}

}  // namespace vistrello
