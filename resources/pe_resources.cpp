/*
 * Opens a PE image held in memory and lists its resources as type, name, language, size and file
 * offset. Opening moves the bytes into the file object, then a parser checks the DOS, PE, optional
 * and section headers in turn, maps the resource directory's RVA to a file offset and walks the
 * type, name and language levels recursively. A format problem is thrown as one exception type
 * inside the parser and comes out of opening as an error string with no file. Look-ups then scan
 * the finished list and return views into the kept bytes.
 */
#include "resources/pe_resources.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "document/archive.h"

namespace vistrello {

namespace {

// Offsets inside the headers (Microsoft PE/COFF layout).
constexpr std::uint64_t kDosHeaderSize = 64;
// This four-byte field ends exactly at byte 64, so the DOS header size check also covers reading
// it.
constexpr std::uint64_t kLfanewOffset = 0x3C;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kDirectoryHeaderSize = 16;
constexpr std::uint64_t kDirectoryEntrySize = 8;
constexpr std::uint64_t kDataEntrySize = 16;
constexpr std::uint32_t kResourceDataDirectory = 2;
// Bit 31 is a flag in both words of a directory entry: in the first it marks a string name, in the
// second a subdirectory. The other 31 bits are then an offset from the start of the resource
// directory, so 0x80000050 means offset 0x50.
constexpr std::uint32_t kHighBit = 0x80000000u;
// Type, name, language.
constexpr int kDirectoryLevels = 3;

std::string Hex(std::uint64_t value) {
  // The longest result is "0x", 16 digits and the terminator, 19 characters in all.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

char16_t FoldCase(char16_t c) {
  // Upper case of the letters that resource names realistically use: ASCII,
  // Latin-1, Greek and Cyrillic.
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // Small letters lie 0x20 above their capitals here, so 0xE9 becomes 0xC9. The division sign 0xF7
  // is left out because it would turn into the multiplication sign 0xD7, and 0xFF has its capital
  // outside Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  // Final sigma 0x3C2 stays as it is, since 0x3A2 is not a letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // These Cyrillic letters sit 0x50 above their capitals, unlike the basic alphabet: 0x451 becomes
  // 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// The one exception type that Open turns into an error string. Others, such as a failed
// allocation, pass through to the caller.
struct PeFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Section {
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawPointer = 0;
};

// Where an RVA's bytes are in the file and how many of them the file holds
// contiguously (bounded by both the section's stored bytes and the file end).
struct Mapped {
  std::uint64_t offset = 0;
  std::uint64_t available = 0;
  bool limitedByFile = false;  // the file ends before the section's stored bytes do
};

}  // namespace

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool PeResourceName::Matches(const PeResourceName& other) const {
  // An id and a string never match, even when the string spells the number: "10" is not id 10.
  if (isString != other.isString) return false;
  return isString ? EqualsIgnoringCase(text, other.text) : id == other.id;
}

std::string PeResourceName::ToString() const {
  return isString ? ToUtf8(ds_string(text)) : std::to_string(id);
}

// Fills one PeResourceFile from the bytes it already holds. It keeps references to the file and
// its buffer, so both must outlive the parser and the buffer must not change during Parse.
// Offsets, budgets and the visited set belong to a single run.
class PeResourceParser {
 public:
  explicit PeResourceParser(PeResourceFile& file) : file_(file), bytes_(file.bytes_) {}

  void Parse() {
    const std::uint64_t size = bytes_.size();
    if (size < kDosHeaderSize) {
      throw PeFormatError("not a PE file: " + std::to_string(size) +
                          " bytes are too few for a DOS header");
    }
    if (bytes_[0] != 'M' || bytes_[1] != 'Z') {
      throw PeFormatError("not a PE file: no \"MZ\" signature at offset 0");
    }
    const std::uint64_t pe = U32(kLfanewOffset);
    // The sum is done in 64 bits, so even a header offset of 0xFFFFFFFF cannot wrap round and pass
    // the check.
    if (pe + 4 + kCoffHeaderSize > size) {
      throw PeFormatError("PE header at offset " + Hex(pe) +
                          " (named by the DOS header) runs past the end of the file");
    }
    if (bytes_[pe] != 'P' || bytes_[pe + 1] != 'E' || bytes_[pe + 2] != 0 || bytes_[pe + 3] != 0) {
      throw PeFormatError("not a PE file: no \"PE\" signature at offset " + Hex(pe));
    }
    const std::uint64_t coff = pe + 4;
    const std::uint32_t sectionCount = U16(coff + 2);
    const std::uint64_t optionalSize = U16(coff + 16);
    const std::uint64_t optional = coff + kCoffHeaderSize;
    if (optionalSize < 2 || optional + optionalSize > size) {
      throw PeFormatError("PE optional header at offset " + Hex(optional) + " (" +
                          std::to_string(optionalSize) +
                          " bytes) runs past the end of the file or is too short");
    }
    const std::uint32_t magic = U16(optional);
    std::uint64_t countField = 0;
    std::uint64_t directories = 0;
    if (magic == 0x10B) {
      // Both offsets count from the start of the optional header. PE32+ has them 16 bytes later
      // because several of its fields are 64 bits wide.
      countField = 92;
      directories = 96;
    } else if (magic == 0x20B) {
      countField = 108;
      directories = 112;
      file_.is64Bit_ = true;
    } else {
      throw PeFormatError("PE optional header at offset " + Hex(optional) + " has magic " +
                          Hex(magic) + ", neither PE32 (0x10b) nor PE32+ (0x20b)");
    }

    const std::uint64_t sectionTable = optional + optionalSize;
    if (sectionTable + sectionCount * kSectionHeaderSize > size) {
      throw PeFormatError("PE section table at offset " + Hex(sectionTable) + " (" +
                          std::to_string(sectionCount) +
                          " sections) runs past the end of the file");
    }
    sections_.reserve(sectionCount);
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
      const std::uint64_t at = sectionTable + i * kSectionHeaderSize;
      // The header stores the virtual size at 8 and the address at 12, while Section puts the
      // address first, hence the swapped reads.
      sections_.push_back({U32(at + 12), U32(at + 8), U32(at + 16), U32(at + 20)});
    }

    // No data directory for resources, or an empty one: a file without resources.
    const std::uint64_t resourceDirectory = directories + kResourceDataDirectory * 8;
    // The tests run left to right so that the directory count is read only once the header is
    // known to contain it. For PE32 the resource slot is at 96 + 2 * 8 = 112, so the header needs
    // at least 120 bytes and the count must be 3 or more.
    if (optionalSize < countField + 4 || U32(optional + countField) <= kResourceDataDirectory ||
        optionalSize < resourceDirectory + 8) {
      return;
    }
    const std::uint32_t resourceRva = U32(optional + resourceDirectory);
    const std::uint32_t resourceSize = U32(optional + resourceDirectory + 4);
    if (resourceRva == 0 || resourceSize == 0) return;

    const std::optional<Mapped> root = Map(resourceRva);
    if (!root) {
      throw PeFormatError("PE resource directory (RVA " + Hex(resourceRva) +
                          ") lies outside every section's stored bytes");
    }
    base_ = root->offset;
    available_ = root->available;
    limitedByFile_ = root->limitedByFile;
    // Every directory entry takes 8 bytes of its own in a well-formed file, and
    // a resource (at least 40 bytes of directory entries and data entry) keeps
    // its type and name strings: these budgets keep a file whose directories
    // overlap or share strings from multiplying its size in memory.
    entryBudget_ = available_ / kDirectoryEntrySize;
    // The unit is one UTF-16 code unit. A directory area of 800 bytes thus allows 100 entries in
    // all and 1600 units of names, counting each copy.
    stringBudget_ = 2 * available_;
    Walk(0, 0, {}, {});
  }

 private:
  std::uint32_t U16(std::uint64_t at) const { return bytes_[at] | (bytes_[at + 1] << 8); }
  std::uint32_t U32(std::uint64_t at) const {
    // Each byte is widened to unsigned before shifting, because a top byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return static_cast<std::uint32_t>(bytes_[at]) |
           (static_cast<std::uint32_t>(bytes_[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
  }

  // Turns an RVA into a file offset using the first section whose range contains it. With a
  // section at 0x1000, raw size 0x200 and raw pointer 0x400, RVA 0x1010 gives offset 0x410 with
  // 0x1F0 bytes available. The offset may lie past the end of the file; available is then 0, and
  // callers must check it before reading.
  std::optional<Mapped> Map(std::uint32_t rva) const {
    const std::uint64_t size = bytes_.size();
    for (const Section& s : sections_) {
      const std::uint64_t span = std::max(s.virtualSize, s.rawSize);
      if (rva < s.virtualAddress || rva - s.virtualAddress >= span) continue;
      const std::uint64_t into = rva - s.virtualAddress;
      if (into >= s.rawSize) return std::nullopt;  // only in memory, zero-filled
      const std::uint64_t offset = std::uint64_t{s.rawPointer} + into;
      const std::uint64_t stored = s.rawSize - into;
      const std::uint64_t inFile = offset <= size ? size - offset : 0;
      return Mapped{offset, std::min(stored, inFile), inFile < stored};
    }
    return std::nullopt;
  }

  // Offsets inside the resource directory are relative to its start.
  void Need(std::uint64_t relative, std::uint64_t count, const std::string& what,
            const std::string& detail = "") const {
    // Comparing against the space left, rather than adding the two values, keeps a large count
    // from wrapping. The first test must come first so that the subtraction cannot go below zero.
    if (relative > available_ || count > available_ - relative) {
      throw PeFormatError(what + " at offset " + Hex(base_ + relative) + detail +
                          (limitedByFile_ ? " runs past the end of the file"
                                          : " runs past the end of the resource section"));
    }
  }

  // Every entry keeps a copy of its type and name strings.
  void ChargeStrings(std::uint64_t units, std::uint64_t where) {
    if (units > stringBudget_) {
      throw PeFormatError("PE resource names at offset " + Hex(where) +
                          " are repeated more often than the resource section has room for");
    }
    stringBudget_ -= units;
  }

  // Reads the first word of a directory entry. A string is a 16-bit length followed by that many
  // UTF-16 units, without a terminator.
  PeResourceName ReadName(std::uint32_t field) {
    PeResourceName name;
    if ((field & kHighBit) == 0) {
      name.id = field;
      return name;
    }
    const std::uint64_t at = field & ~kHighBit;
    // Two checks are needed: the length word must be readable before it can say how long the rest
    // is. A length of 3 then needs 2 + 2 * 3 = 8 bytes.
    Need(at, 2, "PE resource name string");
    const std::uint64_t length = U16(base_ + at);
    Need(at, 2 + 2 * length, "PE resource name string");
    ChargeStrings(length, base_ + at);
    name.isString = true;
    name.text.resize(length);
    for (std::uint64_t i = 0; i < length; ++i) {
      name.text[i] = static_cast<char16_t>(U16(base_ + at + 2 + 2 * i));
    }
    return name;
  }

  void Walk(std::uint64_t directory, int level, const PeResourceName& type,
            const PeResourceName& name) {
    Need(directory, kDirectoryHeaderSize, "PE resource directory");
    // The root is recorded too, as offset 0, so an entry that points back to it is caught like any
    // other repeat.
    if (!visited_.insert(directory).second) {
      throw PeFormatError("PE resource directory at offset " + Hex(base_ + directory) +
                          " is reached twice (the directory tree has a loop)");
    }
    const std::uint64_t count =
        std::uint64_t{U16(base_ + directory + 12)} + U16(base_ + directory + 14);
    Need(directory, kDirectoryHeaderSize + count * kDirectoryEntrySize, "PE resource directory",
         " with " + std::to_string(count) + " entries");
    if (count > entryBudget_) {
      throw PeFormatError("PE resource directory at offset " + Hex(base_ + directory) +
                          " brings the entry count past what the resource section can hold");
    }
    // The budget is shared by the whole walk and is charged before the entries are read, so many
    // small directories count together.
    entryBudget_ -= count;

    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = directory + kDirectoryHeaderSize + i * kDirectoryEntrySize;
      const PeResourceName id = ReadName(U32(base_ + entry));
      const std::uint32_t target = U32(base_ + entry + 4);
      const std::uint64_t targetOffset = target & ~kHighBit;
      if ((target & kHighBit) != 0) {
        if (level + 1 >= kDirectoryLevels) {
          throw PeFormatError("PE resource entry at offset " + Hex(base_ + entry) +
                              " nests directories deeper than type, name and language");
        }
        // The id read at level 0 is the type and the one at level 1 is the name. Passing them down
        // gives the language level both halves of the key.
        if (level == 0) {
          Walk(targetOffset, 1, id, {});
        } else {
          Walk(targetOffset, 2, type, id);
        }
        continue;
      }
      if (level + 1 < kDirectoryLevels) {
        throw PeFormatError("PE resource entry at offset " + Hex(base_ + entry) +
                            " points to data where a " + (level == 0 ? "name" : "language") +
                            " directory belongs");
      }
      Need(targetOffset, kDataEntrySize, "PE resource data entry");
      const std::uint32_t dataRva = U32(base_ + targetOffset);
      const std::uint32_t dataSize = U32(base_ + targetOffset + 4);
      const std::string label = "PE resource " + type.ToString() + "/" + name.ToString() +
                                " (language " + std::to_string(id.isString ? 0 : id.id) + ")";
      const std::optional<Mapped> data = Map(dataRva);
      if (!data) {
        throw PeFormatError(label + ": data at RVA " + Hex(dataRva) +
                            " lies outside every section's stored bytes");
      }
      // An empty resource must still start inside the file.
      if (dataSize > data->available || data->offset > bytes_.size()) {
        // For a non-empty resource the available count settles it. With size 0 that test passes,
        // so the offset is compared as well; otherwise Bytes would take a view starting past the
        // end of the buffer.
        throw PeFormatError(label + ": " + std::to_string(dataSize) + " bytes at offset " +
                            Hex(data->offset) +
                            (data->limitedByFile ? " run past the end of the file"
                                                 : " run past the end of their section"));
      }
      // Each language repeats both strings in its own entry, so they are charged again here, on
      // top of the charge made when they were read.
      ChargeStrings(type.text.size() + name.text.size(), base_ + entry);
      file_.entries_.push_back({type, name, id.isString ? 0u : id.id, dataSize, data->offset});
    }
  }

  PeResourceFile& file_;
  const std::vector<std::uint8_t>& bytes_;
  std::vector<Section> sections_;
  std::uint64_t base_ = 0;
  std::uint64_t available_ = 0;
  bool limitedByFile_ = false;
  std::uint64_t entryBudget_ = 0;
  std::uint64_t stringBudget_ = 0;
  std::unordered_set<std::uint64_t> visited_;
};

PeOpenResult PeResourceFile::Open(std::vector<std::uint8_t> bytes) {
  PeOpenResult result;
  PeResourceFile file;
  file.bytes_ = std::move(bytes);
  try {
    // The bytes must already be in place, since the parser reads them through the file. On failure
    // the half-filled file is dropped and only the message is returned.
    PeResourceParser(file).Parse();
  } catch (const PeFormatError& e) {
    result.error = e.what();
    return result;
  }
  // Moving the file leaves its entries valid because they hold offsets, not pointers.
  result.file = std::move(file);
  return result;
}

PeOpenResult PeResourceFile::Open(std::span<const std::uint8_t> bytes) {
  return Open(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::span<const std::uint8_t> PeResourceFile::Bytes(const PeResourceEntry& entry) const {
  // The entry must come from this same file, whose parser checked its range. The view lasts only
  // as long as the file's buffer.
  return std::span<const std::uint8_t>(bytes_).subspan(entry.fileOffset, entry.size);
}

std::optional<std::span<const std::uint8_t>> PeResourceFile::Find(
    const PeResourceName& type, const PeResourceName& name) const {
  for (const PeResourceEntry& entry : entries_) {
    if (entry.type.Matches(type) && entry.name.Matches(name)) return Bytes(entry);
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> PeResourceFile::Find(const PeResourceName& type,
                                                                  std::int64_t number) const {
  // The range is tested before narrowing to int, so a large 64-bit number cannot wrap into a valid
  // id.
  if (number < 1 || number > 0xFFFF) return std::nullopt;
  return Find(type, PeResourceName(static_cast<int>(number)));
}

}  // namespace vistrello
