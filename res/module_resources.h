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
// as resource type names are), or nothing.
std::optional<std::span<const std::uint8_t>> FindModuleResource(int number,
                                                                std::u16string_view type);

// For tests: makes FindModuleResource return `bytes` for (number, type), or,
// with nothing, report the resource missing, until the overrides are cleared.
void OverrideModuleResource(int number, std::u16string_view type,
                            std::optional<std::vector<std::uint8_t>> bytes);
void ClearModuleResourceOverrides();

}  // namespace vistrello
