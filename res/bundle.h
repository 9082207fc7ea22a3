// A scene document appended to a copy of the player executable ("bundle"):
//
//   [player executable][document bytes][trailer, 24 bytes]
//
// The trailer ends the file: the document's byte count (uint64), the CRC-32
// of the document (uint32), the trailer version (uint32) and the magic
// "VSTRLDOC", all little-endian. The player reads its own file at start; an
// intact trailer's document replaces the compiled-in scene document, a file
// without the magic is a plain player, and a trailer with the magic that does
// not check out is an error shown to the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vistrello {

inline constexpr std::size_t kBundleTrailerSize = 24;
inline constexpr std::uint32_t kBundleVersion = 1;
inline constexpr char kBundleMagic[9] = "VSTRLDOC";
// Documents are read whole into memory: anything larger is refused.
inline constexpr std::uint64_t kMaxBundledDocumentBytes = std::uint64_t{512} << 20;

// CRC-32 (the zip/PNG polynomial, reflected, initial and final XOR ~0).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// The trailer that follows `document` in a bundle.
std::vector<std::uint8_t> MakeBundleTrailer(std::span<const std::uint8_t> document);

enum class BundleStatus {
  kFound,    // an intact trailer: `document` holds the bundled document
  kAbsent,   // no trailer (a plain executable): `message` says why
  kDamaged,  // the magic is there but the trailer or document does not check out
};

struct BundleLookup {
  BundleStatus status = BundleStatus::kAbsent;
  std::vector<std::uint8_t> document;
  // Byte count of the file before the bundled document (the executable
  // itself); the whole file when no intact bundle was found.
  std::uint64_t executableSize = 0;
  std::string message;
};

// Looks for a bundle at the end of `file` (the whole file's bytes).
BundleLookup FindBundledDocument(std::span<const std::uint8_t> file);

// The same over a file on disk, reading only the trailer and then the
// document it announces (never more than kMaxBundledDocumentBytes). A file
// that cannot be opened has no bundle; one that cannot be read where the
// trailer points is damaged.
BundleLookup ReadBundledDocument(const std::filesystem::path& file);

// The player's start-up step: looks for a bundle at the end of `executable`
// (the running program, /proc/self/exe) and, when one is intact, registers
// its document as resource 107 of type "DDS" in place of the compiled-in one.
// Returns the problem when the file carries a damaged bundle; nothing when
// the bundle was installed or there is none. `installed`, when given, says
// whether a bundle was installed.
std::optional<std::string> InstallBundledDocument(const std::filesystem::path& executable,
                                                  bool* installed = nullptr);

}  // namespace vistrello
