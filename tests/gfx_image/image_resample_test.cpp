/*
 * Checks the resampling, mip, colour-key and format-conversion functions on pictures small enough
 * to work out by hand. Frames from the two local builders go in, and the raw output bytes are
 * compared exactly, so a change in rounding by a single step fails a test. One-channel frames
 * expose filter weights and edge handling, while solid-colour frames show whether a filter or a
 * size change disturbs a colour. The tests share no state and can run in any order.
 */
#include "platform/gfx/image/image_resample.h"

#include <gtest/gtest.h>

namespace vistrello::gfx {
namespace {

// The L8 format takes one byte per texel, so values must hold w * h entries, rows top first;
// nothing here checks the count.
ImageFrame Gray(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> values) {
  ImageFrame f;
  f.width = w;
  f.height = h;
  f.format = PixelFormat::L8;
  f.pixels = std::move(values);
  return f;
}

// Texels are stored lowest byte first, so 0x80C04020 becomes 20 40 C0 80, that is blue, green,
// red, alpha.
ImageFrame Solid(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  ImageFrame f;
  f.width = w;
  f.height = h;
  f.format = PixelFormat::A8R8G8B8;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    f.pixels.insert(f.pixels.end(), {std::uint8_t(argb), std::uint8_t(argb >> 8),
                                     std::uint8_t(argb >> 16), std::uint8_t(argb >> 24)});
  }
  return f;
}

// Zero rounds up to 1 and exact powers stay put. The level count follows the larger side: 5x3 goes
// 5, 2, 1 and gives 3 levels, and 1024x1 gives 11.
TEST(Resample, PowerOfTwoRounding) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 1}, {1, 1}, {2, 2}, {3, 4}, {600, 1024}, {800, 1024}, {1024, 1024}, {1025, 2048}};
  for (auto [in, out] : cases) EXPECT_EQ(NextPowerOfTwo(in), out) << in;
  EXPECT_EQ(FullMipLevelCount(1, 1), 1u);
  EXPECT_EQ(FullMipLevelCount(4, 2), 3u);
  EXPECT_EQ(FullMipLevelCount(5, 3), 3u);
  EXPECT_EQ(FullMipLevelCount(1024, 1), 11u);
}

// This holds only if a filter's weights sum to one after rounding, in each channel including
// alpha. The sizes cover both shrinking and enlarging by uneven ratios, such as 5 to 13.
TEST(Resample, EveryFilterKeepsAFlatPictureFlat) {
  const ImageFrame src = Solid(5, 3, 0x80C04020);
  for (std::uint32_t filter :
       {D3dxFilter::Point, D3dxFilter::Linear, D3dxFilter::Triangle, D3dxFilter::Box,
        D3dxFilter::Triangle | D3dxFilter::Mirror, kD3dxDefault}) {
    for (auto [w, h] : {std::pair{8u, 4u}, {2u, 1u}, {1u, 1u}, {13u, 7u}}) {
      const ImageFrame out = ResampleImage(src, w, h, filter);
      EXPECT_EQ(out.pixels, Solid(w, h, 0x80C04020).pixels) << filter << " " << w << "x" << h;
    }
  }
}

// At equal size the sample points fall on texel centres, so a neighbour must get no weight.
// Unequal values would reveal any blur or half-texel shift.
TEST(Resample, SameSizeIsAnExactCopy) {
  const ImageFrame src = Gray(3, 2, {0, 50, 255, 7, 99, 180});
  for (std::uint32_t filter :
       {D3dxFilter::None, D3dxFilter::Point, D3dxFilter::Linear, D3dxFilter::Triangle}) {
    EXPECT_EQ(ResampleImage(src, 3, 2, filter).pixels, src.pixels) << filter;
  }
}

TEST(Resample, TriangleEnlargesByInterpolatingAndWrapsAtEdges) {
  // Texel centres of the 4-wide result sit at source x = 0.25, 0.75, 1.25, 1.75 - 0.5;
  // beyond the edges the opposite edge is used unless mirroring is asked for.
  const ImageFrame src = Gray(2, 1, {0, 255});
  // The first centre lies at -0.25, so it takes 3/4 of texel 0 and 1/4 of its left neighbour.
  // Wrapping makes that neighbour 255, giving 63.75, rounded to 64; mirroring makes it 0, giving
  // 0.
  EXPECT_EQ(ResampleImage(src, 4, 1, D3dxFilter::Triangle).pixels,
            (std::vector<std::uint8_t>{64, 64, 191, 191}));
  EXPECT_EQ(ResampleImage(src, 4, 1, D3dxFilter::Triangle | D3dxFilter::MirrorU).pixels,
            (std::vector<std::uint8_t>{0, 64, 191, 255}));
  // Vertical axis follows MirrorV.
  const ImageFrame col = Gray(1, 2, {0, 255});
  EXPECT_EQ(ResampleImage(col, 1, 4, D3dxFilter::Triangle | D3dxFilter::MirrorV).pixels,
            (std::vector<std::uint8_t>{0, 64, 191, 255}));
}

TEST(Resample, TriangleReducesWithAWiderTent) {
  // Halving: weights 1/8, 3/8, 3/8, 1/8 over four texels (wrapping at the edges).
  const ImageFrame src = Gray(8, 1, {0, 0, 80, 80, 160, 160, 240, 240});
  // The first result covers texels -1 to 2, with -1 mirrored onto 0: only the 80 at weight 1/8
  // counts, giving 10. The last is 160/8 + 240 * 7/8 = 230.
  const auto out = ResampleImage(src, 4, 1, D3dxFilter::Triangle | D3dxFilter::MirrorU).pixels;
  EXPECT_EQ(out, (std::vector<std::uint8_t>{10, 80, 160, 230}));
  // Linear keeps sampling two texels only: the midpoints between the pairs.
  EXPECT_EQ(ResampleImage(src, 4, 1, D3dxFilter::Linear).pixels,
            (std::vector<std::uint8_t>{0, 80, 160, 240}));
}

TEST(Resample, BoxHalvesByAveraging) {
  const ImageFrame src = Gray(4, 2, {0, 100, 10, 20, 50, 250, 30, 40});
  // Each result averages a 2x2 block: (0 + 100 + 50 + 250) / 4 = 100 and (10 + 20 + 30 + 40) / 4 =
  // 25.
  EXPECT_EQ(ResampleImage(src, 2, 1, D3dxFilter::Box).pixels, (std::vector<std::uint8_t>{100, 25}));
}

TEST(Resample, NoneCopiesIntoTheCornerAndLeavesTransparentBlack) {
  const ImageFrame src = Solid(3, 2, 0xFF112233);
  // The target is larger on both axes, so both the unfilled right column and the unfilled lower
  // rows are checked.
  const ImageFrame out = ResampleImage(src, 4, 4, D3dxFilter::None);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const std::uint8_t* p = out.pixels.data() + (y * 4 + x) * 4;
      const std::uint32_t argb = (std::uint32_t{p[3]} << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
      EXPECT_EQ(argb, (x < 3 && y < 2) ? 0xFF112233u : 0u) << x << "," << y;
    }
  }
}

TEST(Resample, SignedFormatsFilterAsSigned) {
  ImageFrame v;
  v.width = 2;
  v.height = 1;
  v.format = PixelFormat::V8U8;
  v.pixels = {0x7F, 0x81, 0x81, 0x7F};  // (127, -127), (-127, 127)
  // Read as unsigned bytes, 127 and 129 would average to 128 (0x80) instead of 0.
  EXPECT_EQ(ResampleImage(v, 1, 1, D3dxFilter::Box).pixels, (std::vector<std::uint8_t>{0, 0}));
  ImageFrame w = v;
  w.format = PixelFormat::V16U16;
  // Four bytes make two V8U8 texels but one V16U16 texel, so the width drops to 1. The extreme
  // values must come through point sampling unchanged.
  w.width = 1;
  w.pixels = {0x00, 0x80, 0xFF, 0x7F};  // (-32768, 32767)
  const ImageFrame up = ResampleImage(w, 2, 1, D3dxFilter::Point);
  EXPECT_EQ(up.pixels, (std::vector<std::uint8_t>{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F}));
}

TEST(Resample, MipChainHalvesDownToOneTexel) {
  const ImageFrame top = Gray(4, 2, {0, 100, 10, 20, 50, 250, 30, 40});
  // The default level count asks for the full chain, 4x2, 2x1, 1x1; a side that has reached 1
  // stays there while the other keeps halving.
  const auto chain = BuildMipChain(top, kD3dxDefault, kD3dxDefault);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].pixels, top.pixels);
  EXPECT_EQ(chain[1].width, 2u);
  EXPECT_EQ(chain[1].height, 1u);
  EXPECT_EQ(chain[1].pixels, (std::vector<std::uint8_t>{100, 25}));
  EXPECT_EQ(chain[2].width, 1u);
  EXPECT_EQ(chain[2].height, 1u);
  EXPECT_EQ(chain[2].pixels, (std::vector<std::uint8_t>{63}));  // (100 + 25) / 2, half up
  EXPECT_EQ(BuildMipChain(top, 1, kD3dxDefault).size(), 1u);
  // A request beyond the full chain is cut to its 3 levels.
  EXPECT_EQ(BuildMipChain(top, 20, kD3dxDefault).size(), 3u);
}

TEST(Resample, ColorKeyMakesMatchingTexelsTransparent) {
  ImageFrame f = Solid(2, 1, 0xFF000000);
  f.format = PixelFormat::X8R8G8B8;
  // Blue differs from the key by one, which proves that the match is exact. The frame becomes
  // A8R8G8B8 because the X8 format has no alpha to hold the result.
  f.pixels[4] = 1;  // second texel 0xFF000001
  EXPECT_TRUE(ApplyColorKey(f, 0xFF000000));
  EXPECT_EQ(f.format, PixelFormat::A8R8G8B8);
  EXPECT_EQ(f.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 255}));
  // Key 0 means no keying, so the call returns false even though the first texel is now exactly 0.
  EXPECT_FALSE(ApplyColorKey(f, 0));
}

TEST(Resample, PrepareTextureLevelsRoundsUpAndFilters) {
  const ImageFrame src = Solid(3, 5, 0xFF204060);
  TextureLevelsRequest req;  // defaults: power-of-two sizes, triangle, one level
  auto levels = PrepareTextureLevels(src, req);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].width, 4u);
  EXPECT_EQ(levels[0].height, 8u);
  EXPECT_EQ(levels[0].pixels, Solid(4, 8, 0xFF204060).pixels);
  // This size keeps the source's 3x5 instead of rounding up, so level 0 must equal the source byte
  // for byte. Zero levels asks for the full chain: 3x5, 1x2, 1x1.
  req.width = req.height = kD3dxDefaultNonPow2;
  req.mipLevels = 0;
  levels = PrepareTextureLevels(src, req);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].pixels, src.pixels);
  EXPECT_EQ(levels[2].width, 1u);
  EXPECT_EQ(levels[2].height, 1u);
}

TEST(Resample, FormatConversions) {
  const ImageFrame c = Solid(1, 1, 0x80FF8000);
  ImageFrame out;
  ASSERT_TRUE(ConvertFrameFormat(c, PixelFormat::X8R8G8B8, &out));
  // Dropping alpha writes 0xFF in its place rather than keeping 0x80.
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{0, 0x80, 0xFF, 0xFF}));
  ASSERT_TRUE(ConvertFrameFormat(c, PixelFormat::A8, &out));
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{0x80}));
  ASSERT_TRUE(ConvertFrameFormat(c, PixelFormat::L8, &out));
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{151}));  // 0.299*255 + 0.587*128
  // There is no conversion from colour to a signed bump format, and the caller learns this from
  // the false result.
  EXPECT_FALSE(ConvertFrameFormat(c, PixelFormat::V8U8, &out));
}

}  // namespace
}  // namespace vistrello::gfx
