#include "host/player_runtime.h"

#include <mutex>

#include "builtin/builtin_library.h"
#include "effects/effect_registration.h"
#include "generators/generator_registration.h"
#include "lights/light_base.h"
#include "objects3d/objects3d_registration.h"
#include "particles/particle_registration.h"
#include "resources/resource_library.h"
#include "scene/slide.h"
#include "sound/sound_registration.h"
#include "text/text_registration.h"

namespace vistrello {

void InitialisePlayerRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static registrar objects would be dropped by the linker from static
    // libraries, so each subsystem registers its readers from a function.
    RegisterSceneReaders();
    RegisterLightReaders();
    RegisterParticleReaders();
    RegisterEffectReaders();
    RegisterGeneratorReaders();
    RegisterTextReaders();
    RegisterObjects3DReaders();
    RegisterSoundReaders();
    InstallLibraryResolver();
    InstallBuiltInResourceLibrary();
  });
}

}  // namespace vistrello
