/*
 * Converts text between UTF-16 code units and UTF-8, measures how far apart two names are, and
 * holds the one process-wide hook through which a resource record fetches its bytes. Both
 * conversions accept malformed input and put U+FFFD in its place instead of failing, so a lone
 * surrogate does not survive a trip through UTF-8. LoadFromLibrary depends on SetLibraryResolver
 * having run first.
 */
#include "document/archive.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace vistrello {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Expects a code point that is not itself a surrogate; FromUtf8 filters those out first. Above
// U+FFFF the value splits into ten high and ten low bits: U+1F600 less 0x10000 is 0xF600, which
// gives D83D DE00.
void AppendUtf16(ds_string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// A function-local static is built on first use, so a resolver can be installed even during
// another file's static initialisation.
LibraryResolverFunction& LibraryResolver() {
  static LibraryResolverFunction resolver;
  return resolver;
}

}  // namespace

std::string ToUtf8(const ds_string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                           (static_cast<char32_t>(s[i + 1]) - 0xDC00);
        AppendUtf8(out, c);
        ++i;
      } else {
        AppendUtf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

ds_string FromUtf8(std::string_view s) {
  ds_string out;
  // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t c = 0;
    // The smallest value that needs this sequence length. C0 80 decodes to 0, below 0x80, and is
    // therefore rejected as overlong.
    char32_t min = 0;
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, c = b0 & 0x07, min = 0x10000;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    int taken = 0;
    bool ok = true;
    for (; taken < extra; ++taken) {
      if (i + 1 + taken >= s.size()) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(s[i + 1 + taken]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    // Skips the lead byte and only the continuation bytes accepted, so the byte that broke a
    // sequence is read again as a lead. E2 82 41 becomes one U+FFFD followed by "A".
    i += 1 + taken;
    // Overlong forms, encoded surrogates and values past U+10FFFF are invalid.
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(static_cast<char16_t>(kReplacement));
      continue;
    }
    AppendUtf16(out, c);
  }
  return out;
}

DocumentError::DocumentError(std::string message, std::string className, std::string field,
                             std::uint64_t offset)
    : std::runtime_error(std::move(message)),
      className_(std::move(className)),
      field_(std::move(field)),
      offset_(offset) {}

std::size_t NameDistance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is enough: before it is overwritten, row[j] is the cell
  // above, row[j - 1] is already the new cell to the left, and diagonal keeps the old value of
  // that left cell.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

void SetLibraryResolver(LibraryResolverFunction resolver) {
  LibraryResolver() = std::move(resolver);
}

bool ResourceRecord::LoadFromLibrary() {
  const auto& resolver = LibraryResolver();
  if (!resolver) return false;
  std::optional<std::vector<std::uint8_t>> bytes = resolver(library, number);
  if (!bytes) return false;
  data = std::move(*bytes);
  return true;
}

}  // namespace vistrello
