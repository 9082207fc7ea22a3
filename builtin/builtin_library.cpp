/*
 * Serves stock resources from a compiled-in table, found by a linear scan on number and type
 * together, and registers that look-up with the resource layer. The spans handed out point
 * straight at the table's data, so nothing is copied.
 */
#include "builtin/builtin_library.h"

#include <algorithm>

#include "resources/built_in_library.h"

namespace vistrello {

namespace builtin_detail {
// Defined by the generated table.
extern const BuiltInEntry kBuiltInTable[];
extern const std::size_t kBuiltInCount;
}  // namespace builtin_detail

std::optional<std::span<const std::uint8_t>> BuiltInLibraryResource(int number, ResourceType type) {
  for (std::size_t i = 0; i < builtin_detail::kBuiltInCount; ++i) {
    const builtin_detail::BuiltInEntry& entry = builtin_detail::kBuiltInTable[i];
    if (entry.number == number && entry.type == type) {
      // The entry holds a pointer to its size, so the length is fetched through it here.
      return std::span<const std::uint8_t>(entry.data, *entry.size);
    }
  }
  return std::nullopt;
}

std::vector<int> BuiltInLibraryNumbers(ResourceType type) {
  std::vector<int> numbers;
  for (std::size_t i = 0; i < builtin_detail::kBuiltInCount; ++i) {
    if (builtin_detail::kBuiltInTable[i].type == type) {
      numbers.push_back(builtin_detail::kBuiltInTable[i].number);
    }
  }
  // The table's order is not relied on; this sort gives the ascending result.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void InstallBuiltInResourceLibrary() { InstallBuiltInLibrary(&BuiltInLibraryResource); }

}  // namespace vistrello
