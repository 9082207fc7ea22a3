// One call that makes the player's class readers and resource libraries
// available: every program that reads documents (the player, vistrello-tool,
// tests of whole documents) calls it once at start-up.
#pragma once

namespace vistrello {

// Registers the real readers of every class built so far (replacing their
// "unsupported" placeholders) and installs the resource-library lookup with
// the built-in library as its fallback. Safe to call more than once.
void InitialisePlayerRuntime();

}  // namespace vistrello
