// libFuzzer target: the PE resource reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "resources/pe_resources.h"

// Each entry is read by its own offset and looked up again by its own type and name, so one input
// tries both ways to the data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vistrello::PeOpenResult opened =
      vistrello::PeResourceFile::Open(std::span<const std::uint8_t>(data, size));
  if (!opened) return 0;
  const vistrello::PeResourceFile& file = *opened.file;
  std::size_t total = 0;
  for (const vistrello::PeResourceEntry& entry : file.Enumerate()) {
    total += entry.type.ToString().size() + entry.name.ToString().size();
    // Every resource must lie inside the input.
    if (entry.fileOffset > size || entry.size > size - entry.fileOffset) __builtin_trap();
    std::span<const std::uint8_t> bytes = file.Bytes(entry);
    // Reading the first and last byte touches both ends of the span. An empty one has neither, so
    // it is skipped.
    if (!bytes.empty()) total += bytes.front() + bytes.back();
    if (auto found = file.Find(entry.type, entry.name)) total += found->size();
  }
  // Fixed keys are looked up in whatever the input holds, so misses are tried too.
  total += file.Find(u"dds", 107).has_value() + file.Find(vistrello::kRtRcData, 88).has_value();
  return total == 1 ? 0 : 0;
}
