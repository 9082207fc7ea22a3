#include "particles/particle_registration.h"

namespace vistrello {

void RegisterParticleReaders() {}

}  // namespace vistrello
