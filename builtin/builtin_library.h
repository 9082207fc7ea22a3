// The built-in resource library: our own stock pictures and effects, compiled
// into the player under the resource numbers documents use for the library
// "common_res.dll". Pictures are of type "DDS", effects (in our effect format)
// of type RT_RCDATA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "resources/resource_library.h"

namespace vistrello {

namespace builtin_detail {
struct BuiltInEntry {
  int number;
  ResourceType type;
  const std::uint8_t* data;
  const std::size_t* size;
};
}  // namespace builtin_detail

// Makes this library the one the resource manager and the resource libraries
// fall back to. Call once at start-up (and in tests); calling again is harmless.
void InstallBuiltInResourceLibrary();

// Resource `number` of `type`, or nothing.
std::optional<std::span<const std::uint8_t>> BuiltInLibraryResource(int number, ResourceType type);

// The numbers the library holds for `type`, ascending.
std::vector<int> BuiltInLibraryNumbers(ResourceType type);

}  // namespace vistrello
