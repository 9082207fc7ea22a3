#pragma once

namespace vistrello {

// Registers the text layers and their built-in effect.
void RegisterTextReaders();

}  // namespace vistrello
