#pragma once

namespace vistrello {

// Registers every generator layer class in the layer registry and the
// built-in effects of the classes whose effect only documents carry.
void RegisterGeneratorReaders();

}  // namespace vistrello
