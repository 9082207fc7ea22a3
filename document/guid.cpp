/*
 * Converts a Guid to and from its 38-character braced text form. Parsing accepts hexadecimal
 * digits in either case, while printing gives upper case, so a round trip can change the letters'
 * case but not the value.
 */
#include "document/guid.h"

#include <cstdio>

namespace vistrello {
namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at `pos`.
bool Hex(const ds_string& text, std::size_t pos, int digits, std::uint64_t& value) {
  // Does no bounds check: the caller's test for 38 characters keeps each position inside the text.
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + static_cast<std::size_t>(i)]);
    if (d < 0) return false;
    value = (value << 4) | static_cast<std::uint64_t>(d);
  }
  return true;
}

}  // namespace

bool GuidFromString(const ds_string& text, Guid& out) {
  // Cleared first, so text that fails to parse leaves an all-zero Guid, not the previous value.
  out = Guid{};
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
      text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
    return false;
  Guid guid;
  std::uint64_t v = 0;
  if (!Hex(text, 1, 8, v)) return false;
  guid.data1 = static_cast<std::uint32_t>(v);
  if (!Hex(text, 10, 4, v)) return false;
  guid.data2 = static_cast<std::uint16_t>(v);
  if (!Hex(text, 15, 4, v)) return false;
  guid.data3 = static_cast<std::uint16_t>(v);
  for (int i = 0; i < 8; ++i) {
    // Steps over the dash at 24: bytes 0 and 1 sit at 20 and 22, bytes 2 to 7 at 25 to 35.
    const std::size_t pos = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
    if (!Hex(text, pos, 2, v)) return false;
    guid.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  out = guid;
  return true;
}

ds_string GuidToString(const Guid& g) {
  // Holds the 38 characters and the terminating zero.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return FromUtf8(text);
}

}  // namespace vistrello
