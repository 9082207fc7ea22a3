// Globally unique identifiers as documents store them: text in the registry
// form with braces, "{27E9ED6D-2C8C-4001-B797-3B518D396522}".
#pragma once

#include <array>
#include <compare>
#include <cstdint>

#include "document/archive.h"

namespace vistrello {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend auto operator<=>(const Guid&, const Guid&) = default;
  friend bool operator==(const Guid&, const Guid&) = default;
};

// Parses the 38-character braced form (hexadecimal digits in either case).
// Text in any other form gives the null identifier and false.
bool GuidFromString(const ds_string& text, Guid& out);
// The braced form with upper-case digits.
ds_string GuidToString(const Guid& guid);

}  // namespace vistrello
