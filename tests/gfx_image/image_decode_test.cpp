#include "platform/gfx/image/image_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/gfx_image/test_pictures.h"

namespace vistrello::gfx {
namespace {

using testpics::Argb;
using testpics::Bytes;

// Frame texels as ARGB words (A8R8G8B8 / X8R8G8B8 frames only).
Argb Texels(const ImageFrame& f) {
  Argb out;
  for (std::size_t i = 0; i + 4 <= f.pixels.size(); i += 4) {
    const std::uint8_t* p = f.pixels.data() + i;
    out.push_back((std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                  (std::uint32_t{p[1]} << 8) | p[0]);
  }
  return out;
}

const Argb kOpaque3x2 = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF102030, 0xFFFFFFFF, 0xFF000000};
const Argb kAlpha2x2 = {0x80FF0000, 0x0000FF00, 0xFF0000FF, 0x40102030};

TEST(DecodeImage, LosslessFormatsGiveExactTexels) {
  struct Case {
    const char* name;
    Bytes bytes;
    int w, h;
    Argb expected;
    PixelFormat frameFormat, sourceFormat;
    SourceKind kind;
  } cases[] = {
      {"bmp24", testpics::Bmp24(3, 2, kOpaque3x2), 3, 2, kOpaque3x2, PixelFormat::X8R8G8B8,
       PixelFormat::R8G8B8, SourceKind::Bmp},
      {"png", testpics::Png(2, 2, kAlpha2x2), 2, 2, kAlpha2x2, PixelFormat::A8R8G8B8,
       PixelFormat::A8R8G8B8, SourceKind::Png},
      {"png opaque", testpics::Png(3, 2, kOpaque3x2), 3, 2, kOpaque3x2, PixelFormat::A8R8G8B8,
       PixelFormat::A8R8G8B8, SourceKind::Png},
      {"tga bottom-up", testpics::Tga24(3, 2, kOpaque3x2, false), 3, 2, kOpaque3x2,
       PixelFormat::X8R8G8B8, PixelFormat::R8G8B8, SourceKind::Tga},
      {"tga top-down", testpics::Tga24(3, 2, kOpaque3x2, true), 3, 2, kOpaque3x2,
       PixelFormat::X8R8G8B8, PixelFormat::R8G8B8, SourceKind::Tga},
      {"tga32", testpics::Tga32(2, 2, kAlpha2x2), 2, 2, kAlpha2x2, PixelFormat::A8R8G8B8,
       PixelFormat::A8R8G8B8, SourceKind::Tga},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = DecodeImage(c.bytes);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->frames.size(), 1u);
    const ImageFrame& f = result->frames[0];
    EXPECT_EQ(f.width, static_cast<std::uint32_t>(c.w));
    EXPECT_EQ(f.height, static_cast<std::uint32_t>(c.h));
    EXPECT_EQ(result->sourceWidth, f.width);
    EXPECT_EQ(result->sourceHeight, f.height);
    EXPECT_EQ(f.format, c.frameFormat);
    EXPECT_EQ(result->sourceFormat, c.sourceFormat);
    EXPECT_EQ(result->kind, c.kind);
    EXPECT_EQ(Texels(f), c.expected);
    EXPECT_TRUE(result->delays.empty());
  }
}

TEST(DecodeImage, JpegWithinTolerance) {
  // 16x8: two flat 8x8 blocks, so the only error is quantisation.
  Argb px(16 * 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) px[y * 16 + x] = x < 8 ? 0xFFC83214 : 0xFF1E64DC;
  }
  const auto result = DecodeImage(testpics::Jpeg(16, 8, px, 100));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->kind, SourceKind::Jpeg);
  EXPECT_EQ(result->sourceFormat, PixelFormat::X8R8G8B8);
  const ImageFrame& f = result->frames[0];
  ASSERT_EQ(f.width, 16u);
  ASSERT_EQ(f.height, 8u);
  EXPECT_EQ(f.format, PixelFormat::X8R8G8B8);
  const Argb got = Texels(f);
  for (std::size_t i = 0; i < px.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      EXPECT_NEAR(int((got[i] >> shift) & 0xFF), int((px[i] >> shift) & 0xFF), 6) << i;
    }
    EXPECT_EQ(got[i] >> 24, 0xFFu);
  }
}

TEST(DecodeImage, GifFramesFollowDisposalAndTransparency) {
  const auto result = DecodeImage(testpics::SampleGif());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->kind, SourceKind::Gif);
  EXPECT_EQ(result->sourceFormat, PixelFormat::P8);
  constexpr std::uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF;
  const Argb expected[] = {
      {R, G, B, W},  // full frame
      {R, G, B, R},  // transparent index keeps the first three; restored afterwards
      {G, G, B, W},  // one texel over the restored canvas; cleared afterwards
      {0, B, B, W},  // the cleared texel shows through as transparent black
  };
  ASSERT_EQ(result->frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(result->frames[i].format, PixelFormat::A8R8G8B8);
    EXPECT_EQ(Texels(result->frames[i]), expected[i]) << "frame " << i;
  }
  EXPECT_EQ(result->delays, (std::vector<double>{0.1, 0.2, 0.0, 0.0}));
}

TEST(DecodeImage, GifInterlacedRowsAndClipping) {
  // Five rows in interlace order 0, 4, 2, 1, 3 carry indices 0, 1, 2, 3, 0.
  testpics::GifFrame interlaced{0, 0, 1, 5, {0, 1, 2, 3, 0}, false};
  interlaced.interlaced = true;
  auto result = DecodeImage(testpics::Gif(1, 5, {interlaced}));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(Texels(result->frames[0]),
            (Argb{0xFFFF0000, 0xFFFFFFFF, 0xFF0000FF, 0xFFFF0000, 0xFF00FF00}));
  // A frame reaching past the screen is clipped to it.
  result = DecodeImage(testpics::Gif(2, 1, {{1, 0, 2, 2, {1, 2, 2, 2}, false}}));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(Texels(result->frames[0]), (Argb{0, 0xFF00FF00}));
}

TEST(DecodeImage, LongGifDataStreamWithClearCodes) {
  // 80x60 frame: enough codes to fill the table and need clear codes.
  testpics::GifFrame big{0, 0, 80, 60, {}, false};
  for (int i = 0; i < 80 * 60; ++i) big.indices.push_back(static_cast<std::uint8_t>(i * 7 % 4));
  const auto result = DecodeImage(testpics::Gif(80, 60, {big}));
  ASSERT_TRUE(result.ok()) << result.error();
  const Argb got = Texels(result->frames[0]);
  const std::uint32_t palette[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  for (int i = 0; i < 80 * 60; ++i) ASSERT_EQ(got[i], palette[i * 7 % 4]) << i;
}

Bytes Words16(std::initializer_list<std::uint16_t> v) {
  Bytes b;
  for (auto x : v) b.insert(b.end(), {std::uint8_t(x), std::uint8_t(x >> 8)});
  return b;
}

TEST(DecodeImage, DdsUncompressedLayouts) {
  using testpics::DdsLayout;
  using namespace testpics;
  struct Case {
    const char* name;
    DdsLayout layout;
    Bytes data;
    PixelFormat frameFormat, sourceFormat;
    Bytes expected;  // frame bytes
  } cases[] = {
      {"A8R8G8B8",
       {kDdsRgb | kDdsAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       {1, 2, 3, 4, 5, 6, 7, 8},
       PixelFormat::A8R8G8B8,
       PixelFormat::A8R8G8B8,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"X8R8G8B8",
       {kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},
       {1, 2, 3, 4, 5, 6, 7, 8},
       PixelFormat::X8R8G8B8,
       PixelFormat::X8R8G8B8,
       {1, 2, 3, 255, 5, 6, 7, 255}},
      {"A8B8G8R8",
       {kDdsRgb | kDdsAlphaPixels, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
       {1, 2, 3, 4, 5, 6, 7, 8},
       PixelFormat::A8R8G8B8,
       PixelFormat::A8B8G8R8,
       {3, 2, 1, 4, 7, 6, 5, 8}},
      {"R5G6B5",
       {kDdsRgb, 0, 16, 0xF800, 0x7E0, 0x1F, 0},
       Words16({0xF800, 0x07FF}),
       PixelFormat::X8R8G8B8,
       PixelFormat::R5G6B5,
       {0, 0, 255, 255, 255, 255, 0, 255}},
      {"A4R4G4B4",
       {kDdsRgb | kDdsAlphaPixels, 0, 16, 0xF00, 0xF0, 0xF, 0xF000},
       Words16({0x8F00, 0x1234}),
       PixelFormat::A8R8G8B8,
       PixelFormat::A4R4G4B4,
       {0, 0, 255, 0x88, 0x44, 0x33, 0x22, 0x11}},
      {"R8G8B8",
       {kDdsRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0},
       {1, 2, 3, 4, 5, 6},
       PixelFormat::X8R8G8B8,
       PixelFormat::R8G8B8,
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"L8",
       {kDdsLuminance, 0, 8, 0xFF, 0, 0, 0},
       {9, 200},
       PixelFormat::X8R8G8B8,
       PixelFormat::L8,
       {9, 9, 9, 255, 200, 200, 200, 255}},
      {"A8",
       {kDdsAlpha, 0, 8, 0, 0, 0, 0xFF},
       {9, 200},
       PixelFormat::A8,
       PixelFormat::A8,
       {9, 200}},
      {"V8U8",
       {kDdsBumpDuDv, 0, 16, 0xFF, 0xFF00, 0, 0},
       {0x81, 0x7F, 0x00, 0xF0},
       PixelFormat::V8U8,
       PixelFormat::V8U8,
       {0x81, 0x7F, 0x00, 0xF0}},
      {"V16U16",
       {kDdsBumpDuDv, 0, 32, 0xFFFF, 0xFFFF0000u, 0, 0},
       {1, 0x80, 2, 3, 4, 5, 6, 7},
       PixelFormat::V16U16,
       PixelFormat::V16U16,
       {1, 0x80, 2, 3, 4, 5, 6, 7}},
      {"V8U8 by number",
       {kDdsFourCC, 60, 0, 0, 0, 0, 0},
       {1, 2, 3, 4},
       PixelFormat::V8U8,
       PixelFormat::V8U8,
       {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = DecodeImage(Dds(2, 1, c.layout, c.data));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->kind, SourceKind::Dds);
    EXPECT_EQ(result->sourceWidth, 2u);
    EXPECT_EQ(result->sourceHeight, 1u);
    EXPECT_EQ(result->frames[0].format, c.frameFormat);
    EXPECT_EQ(result->sourceFormat, c.sourceFormat);
    EXPECT_EQ(result->frames[0].pixels, c.expected);
  }
}

TEST(DecodeImage, DdsBlockCompression) {
  using namespace testpics;
  // DXT1 block: c0 = pure red (0xF800) > c1 = pure blue (0x001F), four-colour mode;
  // texel codes row by row 0,1,2,3 repeated.
  Bytes dxt1 = Words16({0xF800, 0x001F});
  for (int i = 0; i < 4; ++i) dxt1.push_back(0xE4);  // 3,2,1,0 from the high bits
  // Same colours swapped (c0 <= c1): code 3 is transparent black, code 2 the midpoint.
  Bytes dxt1a = Words16({0x001F, 0xF800});
  for (int i = 0; i < 4; ++i) dxt1a.push_back(0xE4);
  // DXT5: alpha 255 and 0 with codes 0,1,2,... then the DXT1 colour block.
  Bytes dxt5 = {255, 0};
  // 16 3-bit codes: texel t gets code t % 8.
  std::uint64_t bits = 0;
  for (int t = 0; t < 16; ++t) bits |= std::uint64_t(t % 8) << (3 * t);
  for (int i = 0; i < 6; ++i) dxt5.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  dxt5.insert(dxt5.end(), dxt1.begin(), dxt1.end());
  // DXT3: explicit 4-bit alpha 0x0..0xF per texel, then the colour block.
  Bytes dxt3;
  for (int i = 0; i < 8; ++i)
    dxt3.push_back(static_cast<std::uint8_t>((2 * i) | ((2 * i + 1) << 4)));
  dxt3.insert(dxt3.end(), dxt1.begin(), dxt1.end());

  const std::uint32_t R = 0xFFFF0000, Bl = 0xFF0000FF;
  const std::uint32_t twoThirdsR = 0xFFAA0055, twoThirdsB = 0xFF5500AA, mid = 0xFF800080;
  struct Case {
    const char* fourCC;
    Bytes data;
    Argb row0;   // texels 0..3 colours
    Argb alpha;  // alpha of texels 0..7 (last four repeat)
  } cases[] = {
      {"DXT1", dxt1, {R, Bl, twoThirdsR, twoThirdsB}, {255, 255, 255, 255, 255, 255, 255, 255}},
      {"DXT1", dxt1a, {Bl, R, mid, 0}, {255, 255, 255, 0, 255, 255, 255, 0}},
      {"DXT5", dxt5, {R, Bl, twoThirdsR, twoThirdsB}, {255, 0, 219, 182, 146, 109, 73, 36}},
      {"DXT3", dxt3, {R, Bl, twoThirdsR, twoThirdsB}, {0, 17, 34, 51, 68, 85, 102, 119}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourCC);
    // 3x5: not a multiple of the 4x4 block; the second block row is cut.
    Bytes data = c.data;
    for (int i = 0; i < 3; ++i) data.insert(data.end(), c.data.begin(), c.data.end());
    DdsLayout layout{kDdsFourCC, FourCC(c.fourCC)};
    const auto result = DecodeImage(Dds(6, 5, layout, data));
    ASSERT_TRUE(result.ok()) << result.error();
    const ImageFrame& f = result->frames[0];
    EXPECT_EQ(f.format, PixelFormat::A8R8G8B8);
    EXPECT_EQ(static_cast<std::uint32_t>(result->sourceFormat), FourCC(c.fourCC));
    const Argb t = Texels(f);
    ASSERT_EQ(t.size(), 30u);
    for (int x = 0; x < 4; ++x) {
      const std::uint32_t a = c.alpha[x];
      // row 0 holds codes 0..3; alpha codes follow the texel index.
      EXPECT_EQ(t[x] & 0xFFFFFF, c.row0[x] & 0xFFFFFF) << x;
      EXPECT_EQ(t[x] >> 24, a) << x;
      EXPECT_EQ(t[6 + x] >> 24, std::uint32_t(c.alpha[4 + x])) << x;  // row 1 texels 4..7
    }
    EXPECT_EQ(t[4 * 6], t[0]);  // row 4 is the first row of the second block row
  }
}

TEST(DecodeImage, RejectsAbsurdSizesBeforeAllocating) {
  using namespace testpics;
  Bytes bmp = Bmp24(1, 1, {0xFF000000});
  bmp[18] = 0x21;  // width 20001
  bmp[19] = 0x4E;
  Bytes dds = Dds(1, 1, {kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, {0, 0, 0, 0});
  dds[16] = dds[17] = dds[18] = 0xFF;  // width 0xFFFFFF
  Bytes gif = Gif(1, 1, {{0, 0, 1, 1, {0}, false}});
  gif[6] = 0x01;  // width 16385
  gif[7] = 0x40;
  for (const Bytes& b : {bmp, dds, gif}) {
    const auto result = DecodeImage(b);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("picture too large", 0), 0u) << result.error();
  }
  // Frames times size over the limit.
  DecodeLimits small;
  small.maxTotalBytes = 2 * 2 * 4 * 3;
  const auto result = DecodeImage(SampleGif(), small);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("more than 3 frames"), std::string::npos) << result.error();
}

// A header claiming a large picture with its rows missing must not become a
// large picture of zeros: the fuzzer's 92-byte BMP of 1027 x 16221 took
// minutes to scale. Uncompressed BMP and TGA rows must be in the file.
TEST(DecodeImage, UncompressedPicturesMustHoldTheirRows) {
  using namespace testpics;
  Bytes bmp = Bmp24(3, 2, kOpaque3x2);
  bmp[22] = 0x5D;  // height 16221
  bmp[23] = 0x3F;
  Bytes tga = Tga24(3, 2, kOpaque3x2, false);
  tga[14] = 0x00;  // height 4096
  tga[15] = 0x10;
  for (const Bytes& b : {bmp, tga}) {
    const auto result = DecodeImage(b);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("the pixel data needs"), std::string::npos) << result.error();
  }
  // The padding of the last BMP row may be missing.
  Bytes unpadded = Bmp24(3, 2, kOpaque3x2);
  unpadded.pop_back();
  unpadded.pop_back();
  unpadded.pop_back();
  EXPECT_TRUE(DecodeImage(unpadded).ok());
}

TEST(DecodeImage, ClearErrorsForWhatIsNotAPicture) {
  struct Case {
    Bytes bytes;
    const char* prefix;
  } cases[] = {
      {{}, "not a picture"},
      {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!'},
       "not a picture: unknown format"},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, "corrupt PNG: "},
      {{'D', 'D', 'S', ' ', 124, 0}, "corrupt DDS: header truncated"},
      {testpics::Dds(1, 1, {testpics::kDdsFourCC, testpics::FourCC("DX10")}, {}),
       "unsupported DDS pixel format"},
      {{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, "corrupt GIF: no image"},
  };
  for (const Case& c : cases) {
    const auto result = DecodeImage(c.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
  }
}

TEST(DecodeImage, RejectsOversizedJpegHuffmanTables) {
  // More than 256 symbols in one table would overrun the decoder's tables; the
  // table behind extra fill bytes before the start marker is refused as well.
  Argb px(16 * 8, 0xFF336699);
  Bytes jpeg = testpics::Jpeg(16, 8, px, 90);
  std::size_t dht = 0;
  while (dht + 1 < jpeg.size() && !(jpeg[dht] == 0xFF && jpeg[dht + 1] == 0xC4)) ++dht;
  ASSERT_LT(dht + 21, jpeg.size());
  for (int i = 0; i < 16; ++i) jpeg[dht + 5 + i] = 0x20;  // 16 x 32 = 512 symbols
  Bytes padded = {0xFF, 0xFF};
  padded.insert(padded.end(), jpeg.begin(), jpeg.end());
  for (const Bytes& b : {jpeg, padded}) {
    const auto result = DecodeImage(b);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "corrupt JPEG: Bogus Huffman table definition");
  }
}

TEST(DecodeImage, EveryTruncationIsAnErrorOrAWholePicture) {
  using namespace testpics;
  Argb px(16 * 8, 0xFF336699);
  const Bytes files[] = {
      Bmp24(3, 2, kOpaque3x2),
      Bmp32(2, 2, kAlpha2x2),
      Png(3, 2, kOpaque3x2),
      Jpeg(16, 8, px, 90),
      Tga24(3, 2, kOpaque3x2, false),
      SampleGif(),
      Dds(2, 1, {kDdsRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, {1, 2, 3, 4, 5, 6, 7, 8}),
      Dds(4, 4, {kDdsFourCC, FourCC("DXT5")}, Bytes(16, 0x5A)),
  };
  for (const Bytes& file : files) {
    ASSERT_TRUE(DecodeImage(file).ok());
    for (std::size_t n = 0; n < file.size(); ++n) {
      const auto result = DecodeImage(std::span(file.data(), n));
      if (!result.ok()) {
        EXPECT_FALSE(result.error().empty());
        continue;
      }
      // Decoders that tolerate a missing tail (GIF, JPEG) still give whole frames.
      for (const ImageFrame& f : result->frames) {
        EXPECT_EQ(f.pixels.size(), f.Pitch() * f.height);
        EXPECT_GT(f.width, 0u);
      }
      EXPECT_GT(n, 12u) << "a picture from " << n << " bytes";
    }
  }
}

TEST(DecodeImage, SurvivesDamagedBytes) {
  // Deterministic byte damage over every sample: nothing may crash or hang.
  using namespace testpics;
  const Bytes files[] = {Png(3, 2, kOpaque3x2), SampleGif(), Bmp24(3, 2, kOpaque3x2),
                         Tga24(3, 2, kOpaque3x2, true)};
  std::uint32_t state = 12345;
  for (const Bytes& file : files) {
    for (int round = 0; round < 300; ++round) {
      Bytes b = file;
      for (int k = 0; k < 3; ++k) {
        state = state * 214013u + 2531011u;
        b[(state >> 8) % b.size()] = static_cast<std::uint8_t>(state >> 24);
      }
      (void)DecodeImage(b);
    }
  }
}

}  // namespace
}  // namespace vistrello::gfx
