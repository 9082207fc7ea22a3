#pragma once

namespace vistrello {

// Registers every particle-system layer class in the layer registry.
void RegisterParticleReaders();

}  // namespace vistrello
