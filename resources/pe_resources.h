// Reader of the resource section of a PE file (a Windows .dll or .exe/.scr,
// PE32 or PE32+), so that a resource library made on Windows can be read where
// it is present.
//
// The file is outside input: every offset and size is checked against the
// bytes that exist, the directory walk is bounded (three levels, entry counts
// checked against the bytes that remain, every directory visited at most once)
// and the memory used stays proportional to the file size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrello {

// Integer id of the RT_RCDATA resource type (raw data; effects).
inline constexpr std::uint16_t kRtRcData = 10;

// A resource type or name: an integer id or a string.
struct PeResourceName {
  bool isString = false;
  std::uint32_t id = 0;  // when !isString
  std::u16string text;   // when isString

  // Implicit, so that look-ups read Find(u"DDS", 107) and Find(kRtRcData, 88).
  PeResourceName() = default;
  PeResourceName(int id_) : id(static_cast<std::uint32_t>(id_)) {}
  PeResourceName(const char16_t* text_) : isString(true), text(text_) {}
  PeResourceName(std::u16string text_) : isString(true), text(std::move(text_)) {}

  // Windows compares string names without regard to case.
  bool Matches(const PeResourceName& other) const;
  // "10" for an id, the text (UTF-8) for a string.
  std::string ToString() const;
};

// Compares two resource name strings as Windows does: case-insensitively.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

struct PeResourceEntry {
  PeResourceName type;
  PeResourceName name;
  std::uint32_t language = 0;
  std::uint32_t size = 0;
  std::uint64_t fileOffset = 0;  // where the resource's bytes start in the file
};

struct PeOpenResult;

class PeResourceFile {
 public:
  // Parses the headers and the whole resource directory. The bytes are kept
  // (Find returns views of them). A PE file without a resource directory opens
  // with no resources.
  static PeOpenResult Open(std::vector<std::uint8_t> bytes);
  static PeOpenResult Open(std::span<const std::uint8_t> bytes);

  // Bytes of resource `number` of type `type` (the first language stored), or
  // nothing. Type strings compare case-insensitively. Numbers outside
  // 1..65535 are never found (they cannot be integer resource names).
  std::optional<std::span<const std::uint8_t>> Find(const PeResourceName& type,
                                                    std::int64_t number) const;
  // Same, for a resource of any name kind.
  std::optional<std::span<const std::uint8_t>> Find(const PeResourceName& type,
                                                    const PeResourceName& name) const;

  // Every resource in directory order (type, then name, then language).
  const std::vector<PeResourceEntry>& Enumerate() const { return entries_; }

  std::span<const std::uint8_t> Bytes(const PeResourceEntry& entry) const;

  bool is64Bit() const { return is64Bit_; }

 private:
  PeResourceFile() = default;
  friend class PeResourceParser;

  std::vector<std::uint8_t> bytes_;
  std::vector<PeResourceEntry> entries_;
  bool is64Bit_ = false;
};

struct PeOpenResult {
  std::optional<PeResourceFile> file;  // set on success
  std::string error;                   // set on failure
  explicit operator bool() const { return file.has_value(); }
};

}  // namespace vistrello
