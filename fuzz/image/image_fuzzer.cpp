// Picture bytes of any kind through the decoder and, when they decode, through the
// texture preparation (power-of-two resampling and a mip chain). Seeds: fuzz/corpus/image/.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gfx/image/image_decode.h"
#include "platform/gfx/image/image_resample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vistrello::gfx;
  DecodeLimits limits;
  limits.maxSide = 4096;  // keep each run small; the limits themselves are tested
  limits.maxTotalBytes = 16u << 20;
  auto image = DecodeImage(std::span(data, size), limits);
  if (!image.ok()) return 0;
  for (const ImageFrame& f : image->frames) {
    if (f.pixels.size() != f.Pitch() * f.height) __builtin_trap();
  }
  const ImageFrame& first = image->frames[0];
  if (std::uint64_t{first.width} * first.height <= 256 * 256) {
    TextureLevelsRequest request;
    request.mipLevels = 0;
    request.colorKey = 0xFF000000;
    (void)PrepareTextureLevels(first, request);
  }
  return 0;
}
