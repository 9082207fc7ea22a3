// The player's own copy of the resource library: stock pictures, meshes and
// effects compiled into the binary under the library's resource numbers. It
// answers when no library file is found, and it supplies our own effect in
// place of a compiled Direct3D 9 effect that a document carries (the graphics
// layer cannot run those).
//
// The library lives in builtin/ (vistrello_builtin), which installs itself
// here with InstallBuiltInLibrary at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "resources/resource_library.h"

namespace vistrello {

// Makes `library` the built-in library: for FindBuiltInResource and, through
// SetBuiltInLibrary, for the process-wide resource libraries.
void InstallBuiltInLibrary(BuiltInLibrary library);

// Resource `number` of `type` of the built-in library (never a library file),
// or nothing when none is installed or it lacks the resource.
std::optional<std::span<const std::uint8_t>> FindBuiltInResource(int number, ResourceType type);

}  // namespace vistrello
