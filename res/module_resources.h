// The executable's own resources (pictures, the embedded scene document),
// compiled into the binary and found by number and type as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vistrello {

struct ModuleResourceEntry {
  int number;
  const char16_t* type;
  const std::uint8_t* data;
  const std::size_t* size;
};

// The bytes of resource `number` of `type` (compared without regard to case,
// as resource type names are), or nothing. Test overrides come first, then
// registered resources, then the compiled table.
std::optional<std::span<const std::uint8_t>> FindModuleResource(int number,
                                                                std::u16string_view type);

// Adds a resource that is not in the compiled table, or replaces one: the
// scene document comes this way, from its own library (so that the program
// that writes it at build time can link everything else) or from a bundle
// appended to the player. A later registration of the same (number, type)
// replaces an earlier one. The span form keeps a pointer to `bytes`, which
// must outlive the process's use of it (static data).
void RegisterModuleResource(int number, std::u16string_view type,
                            std::span<const std::uint8_t> bytes);
void RegisterModuleResource(int number, std::u16string_view type, std::vector<std::uint8_t> bytes);

// For tests: makes FindModuleResource return `bytes` for (number, type), or,
// with nothing, report the resource missing, until the overrides are cleared.
void OverrideModuleResource(int number, std::u16string_view type,
                            std::optional<std::vector<std::uint8_t>> bytes);
void ClearModuleResourceOverrides();

}  // namespace vistrello
