#include "effects/effect_registration.h"

namespace vistrello {

void RegisterEffectReaders() {}

}  // namespace vistrello
