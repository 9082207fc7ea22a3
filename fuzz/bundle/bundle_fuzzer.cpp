// A bundled player reads the end of its own file at start: a file changed on
// disk is outside input. Any bytes must give a found, absent or damaged
// bundle, never a crash or an allocation beyond the file; a found document is
// exactly the bytes before the trailer, and bundling it again finds it again.
//   seed corpus: fuzz/corpus/bundle
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "res/bundle.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bundle fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vistrello;
  const std::span<const std::uint8_t> file(data, size);
  const BundleLookup found = FindBundledDocument(file);
  Check(found.executableSize <= size, "executable size past the end of the file");
  if (found.status != BundleStatus::kFound) {
    Check(found.document.empty(), "a document without an intact bundle");
    Check(!found.message.empty(), "no reason given");
    return 0;
  }
  Check(found.executableSize + found.document.size() + kBundleTrailerSize == size,
        "the parts do not add up to the file");
  Check(std::equal(found.document.begin(), found.document.end(),
                   file.begin() + static_cast<std::ptrdiff_t>(found.executableSize)),
        "the document is not the bytes before the trailer");

  std::vector<std::uint8_t> again(file.begin(),
                                  file.begin() + static_cast<std::ptrdiff_t>(found.executableSize));
  again.insert(again.end(), found.document.begin(), found.document.end());
  const std::vector<std::uint8_t> trailer = MakeBundleTrailer(found.document);
  again.insert(again.end(), trailer.begin(), trailer.end());
  const BundleLookup rebundled = FindBundledDocument(again);
  Check(rebundled.status == BundleStatus::kFound && rebundled.document == found.document,
        "a rebundled document is not found again");
  return 0;
}
