// The work behind every picture a scene shows: decoding, and rounding an 800x600
// picture up to 1024x1024 with the triangle filter (plus a full mip chain).
#include <benchmark/benchmark.h>

#include "platform/gfx/image/image_decode.h"
#include "platform/gfx/image/image_resample.h"
#include "tests/gfx_image/test_pictures.h"

namespace vistrello::gfx {
namespace {

// An opaque gradient with an XOR pattern in blue, so neighbouring pixels differ and the codecs
// have fine detail to work through. Integer division keeps red and green below 255: with w = 800
// the last column gives 799 * 255 / 800 = 254. A zero size skips the loops, so nothing is divided
// by zero.
testpics::Argb Pattern(int w, int h) {
  testpics::Argb px(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      px[y * w + x] = 0xFF000000u | ((x * 255 / w) << 16) | ((y * 255 / h) << 8) | ((x ^ y) & 255);
    }
  }
  return px;
}

void BM_DecodePng800x600(benchmark::State& state) {
  // Encoded once before the loop, so the timing holds the decoding alone.
  const auto bytes = testpics::Png(800, 600, Pattern(800, 600));
  for (auto _ : state) benchmark::DoNotOptimize(DecodeImage(bytes));
}
BENCHMARK(BM_DecodePng800x600)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg800x600(benchmark::State& state) {
  const auto bytes = testpics::Jpeg(800, 600, Pattern(800, 600), 90);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeImage(bytes));
}
BENCHMARK(BM_DecodeJpeg800x600)->Unit(benchmark::kMillisecond);

void BM_Triangle800x600To1024(benchmark::State& state) {
  // The picture is decoded before the loop, so only the resampling is timed.
  const auto image = DecodeImage(testpics::Bmp24(800, 600, Pattern(800, 600)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResampleImage(image->frames[0], 1024, 1024, D3dxFilter::Triangle));
  }
}
BENCHMARK(BM_Triangle800x600To1024)->Unit(benchmark::kMillisecond);

void BM_BoxMipChain1024(benchmark::State& state) {
  const auto image = DecodeImage(testpics::Bmp24(1024, 1024, Pattern(1024, 1024)));
  for (auto _ : state) {
    // 1024 halves evenly ten times down to 1, so each box step can average whole 2 x 2 blocks.
    benchmark::DoNotOptimize(BuildMipChain(image->frames[0], 0, D3dxFilter::Box));
  }
}
BENCHMARK(BM_BoxMipChain1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vistrello::gfx
