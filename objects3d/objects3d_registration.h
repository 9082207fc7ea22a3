#pragma once

namespace vistrello {

// Registers the 3D object layer classes in the layer registry.
void RegisterObjects3DReaders();

}  // namespace vistrello
