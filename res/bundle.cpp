/*
 * Looks for a document at the end of an executable and hands an intact one to the module
 * resources. Lookup does the parsing from the end of the file backwards: trailer, checks on its
 * fields, then the document and its checksum. It gets its bytes through a callback, so the
 * in-memory and on-disk entry points follow the same rules and differ just in how they read.
 * MakeBundleTrailer writes the layout that Lookup parses, so the two must change together.
 */
#include "res/bundle.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <system_error>

#include "res/module_resources.h"

namespace vistrello {
namespace {

// The eight letters without the terminating NUL that makes kBundleMagic nine chars long. With the
// 8 + 4 + 4 bytes before them they fill the 24-byte trailer.
constexpr std::size_t kMagicSize = 8;

// Entry n is what eight single-bit steps make of byte n, so Crc32 can take a whole byte per
// lookup. For n = 128, seven shifts bring the bit down to 1 and the eighth step gives 0xEDB88320.
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  // Starts at the most significant byte, p[7], so the result does not depend on the byte order of
  // the machine.
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The bytes are widened to unsigned before the shift; as a promoted int, a top byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Appends the low `bytes` bytes of `value`, lowest first: 0x0102 with bytes = 4 gives 02 01 00 00.
// Higher bytes are dropped.
void Store(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string Hex(std::uint32_t value) {
  // "0x", eight digits and the terminating NUL.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Reads `size` bytes at `offset` of the file into `out`; false on failure.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

// The status tells how far the checks got: kAbsent until the magic matches, kDamaged while the
// rest is checked, kFound at the very end. The message is set on each early return and empty on
// success.
BundleLookup Lookup(std::uint64_t fileSize, const ReadAt& readAt) {
  BundleLookup result;
  result.executableSize = fileSize;
  if (fileSize < kBundleTrailerSize) {
    result.message = "file of " + std::to_string(fileSize) + " bytes is shorter than the " +
                     std::to_string(kBundleTrailerSize) + "-byte bundle trailer";
    return result;
  }
  const std::uint64_t trailerOffset = fileSize - kBundleTrailerSize;
  std::array<std::uint8_t, kBundleTrailerSize> trailer{};
  // A failed read leaves it unknown whether the magic is there; it is reported as damaged, not
  // absent.
  if (!readAt(trailerOffset, trailer.size(), trailer.data())) {
    result.status = BundleStatus::kDamaged;
    result.message = "cannot read the bundle trailer at offset " + std::to_string(trailerOffset);
    return result;
  }
  if (std::memcmp(trailer.data() + 16, kBundleMagic, kMagicSize) != 0) {
    result.message =
        "no bundle trailer (bad magic at offset " + std::to_string(trailerOffset + 16) + ")";
    return result;
  }
  // The magic matched, so the early returns below all report damage.
  result.status = BundleStatus::kDamaged;
  const std::uint64_t length = Load64(trailer.data());
  const std::uint32_t checksum = Load32(trailer.data() + 8);
  const std::uint32_t version = Load32(trailer.data() + 12);
  if (version != kBundleVersion) {
    result.message = "bundle trailer version " + std::to_string(version) +
                     " is not supported (expected " + std::to_string(kBundleVersion) + ")";
    return result;
  }
  if (length == 0) {
    result.message = "the bundled document is empty";
    return result;
  }
  // Keeps the subtraction for documentOffset from wrapping. In a 1000-byte file the trailer starts
  // at 976: a length of 900 puts the document at 76, a length of 977 is refused.
  if (length > trailerOffset) {
    result.message = "bundled document length " + std::to_string(length) +
                     " runs past the start of the file (only " + std::to_string(trailerOffset) +
                     " bytes precede the trailer)";
    return result;
  }
  // Must come before the vector is allocated, because the length is whatever the file says.
  if (length > kMaxBundledDocumentBytes) {
    result.message = "bundled document of " + std::to_string(length) +
                     " bytes is larger than the limit of " +
                     std::to_string(kMaxBundledDocumentBytes) + " bytes";
    return result;
  }
  const std::uint64_t documentOffset = trailerOffset - length;
  std::vector<std::uint8_t> document(static_cast<std::size_t>(length));
  if (!readAt(documentOffset, document.size(), document.data())) {
    result.message = "cannot read the bundled document at offset " + std::to_string(documentOffset);
    return result;
  }
  const std::uint32_t actual = Crc32(document);
  if (actual != checksum) {
    result.message = "bad checksum of the bundled document: the trailer says " + Hex(checksum) +
                     ", the " + std::to_string(length) + " bytes give " + Hex(actual);
    return result;
  }
  result.status = BundleStatus::kFound;
  result.document = std::move(document);
  result.executableSize = documentOffset;
  result.message.clear();
  return result;
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  // Built on the first call and shared by later ones; initialisation of a local static is
  // thread-safe.
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The order of the fields fixes the offsets Lookup reads: length at 0, checksum at 8, version at
// 12, magic at 16.
std::vector<std::uint8_t> MakeBundleTrailer(std::span<const std::uint8_t> document) {
  std::vector<std::uint8_t> out;
  out.reserve(kBundleTrailerSize);
  Store(out, document.size(), 8);
  Store(out, Crc32(document), 4);
  Store(out, kBundleVersion, 4);
  out.insert(out.end(), kBundleMagic, kBundleMagic + kMagicSize);
  return out;
}

BundleLookup FindBundledDocument(std::span<const std::uint8_t> file) {
  return Lookup(file.size(), [&](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    // Compares by subtraction, since offset + size could overflow; the first test keeps the
    // subtraction from wrapping.
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, size);
    return true;
  });
}

BundleLookup ReadBundledDocument(const std::filesystem::path& file) {
  BundleLookup failed;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // Nothing to look at is no bundle (a player without /proc still runs).
    failed.message = "cannot open " + file.string() + ": " + std::strerror(errno);
    return failed;
  }
  // The file is open, so a failure from here on counts as damage until Lookup gives its own
  // result.
  failed.status = BundleStatus::kDamaged;
  // The size from the stream itself: /proc/self/exe is a link whose target
  // is what the stream opened.
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) {
    failed.message = "cannot find the size of " + file.string();
    return failed;
  }
  return Lookup(static_cast<std::uint64_t>(end),
                [&](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
                  // A stream still in a failed state would refuse the seek. A short read sets the
                  // fail bit, so it returns false too.
                  in.clear();
                  in.seekg(static_cast<std::streamoff>(offset));
                  return static_cast<bool>(
                      in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)));
                });
}

std::optional<std::string> InstallBundledDocument(const std::filesystem::path& executable,
                                                  bool* installed) {
  BundleLookup lookup = ReadBundledDocument(executable);
  // Set before the switch, so the caller gets a value for each of the three outcomes.
  if (installed != nullptr) *installed = lookup.status == BundleStatus::kFound;
  switch (lookup.status) {
    case BundleStatus::kFound:
      // Moving the vector picks the overload that takes the bytes over; the span form would point
      // into `lookup`, which ends with this function.
      RegisterModuleResource(107, u"DDS", std::move(lookup.document));
      return std::nullopt;
    case BundleStatus::kAbsent:
      return std::nullopt;
    case BundleStatus::kDamaged:
      break;
  }
  std::error_code error;
  // Names the real program file in the message instead of a link such as /proc/self/exe. On a path
  // that is not a link the call fails and the given path is shown.
  std::filesystem::path shown = std::filesystem::read_symlink(executable, error);
  if (error) shown = executable;
  return shown.string() +
         ": the scene document bundled with this player is damaged: " + lookup.message;
}

}  // namespace vistrello
