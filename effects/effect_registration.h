#pragma once

namespace vistrello {

// Registers every shader-effect layer class in the layer registry and the
// lights built on an effect in the light registry.
void RegisterEffectReaders();

}  // namespace vistrello
