#include "platform/gfx/image/image_decode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
// minutes to scale. Uncompressed BMP and TGA rows must be in the file, and a
// run-length coded TGA must hold enough packets to cover its texels.
TEST(DecodeImage, UncompressedPicturesMustHoldTheirRows) {
  using namespace testpics;
  Bytes bmp = Bmp24(3, 2, kOpaque3x2);
  bmp[22] = 0x5D;  // height 16221
  bmp[23] = 0x3F;
  Bytes tga = Tga24(3, 2, kOpaque3x2, false);
  tga[14] = 0x00;  // height 4096
  tga[15] = 0x10;
  // Run-length coded 4096 x 4096 TGA with one packet of 128 texels: each packet
  // covers at most 128, so the file would need 131072 of them.
  const Bytes rleTga = {0, 0,    10,   0,    0,    0,  0,    0,    0, 0, 0,
                        0, 0x00, 0x10, 0x00, 0x10, 24, 0x20, 0xFF, 1, 2, 3};
  for (const Bytes& b : {bmp, tga, rleTga}) {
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

// A valid black PNG of 1-bit grey (so that even a huge one is a small file), written
// with zlib row by row.
Bytes BlankPng(std::uint32_t w, std::uint32_t h) {
  auto be32 = [](Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  };
  auto chunk = [&](Bytes& out, const char* type, const Bytes& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  Bytes ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1-bit grey, no interlace
  Bytes idat(1 << 20);
  z_stream z{};
  deflateInit(&z, 9);
  const Bytes row(1 + (w + 7) / 8, 0);  // filter byte and the bits
  std::size_t used = 0;
  for (std::uint32_t y = 0; y <= h; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = y < h ? static_cast<uInt>(row.size()) : 0;
    do {
      if (idat.size() - used < 4096) idat.resize(idat.size() * 2);
      z.next_out = idat.data() + used;
      z.avail_out = static_cast<uInt>(idat.size() - used);
      deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
      used = idat.size() - z.avail_out;
    } while (z.avail_in > 0 || (y == h && z.avail_out == 0));
  }
  deflateEnd(&z);
  idat.resize(used);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

TEST(DecodeImage, TooLargeNamesTheLimitItIsOver) {
  // The JPEG's frame header is patched to a width of 20000.
  Bytes jpeg = testpics::Jpeg(16, 8, Argb(16 * 8, 0xFF336699), 90);
  std::size_t sof = 0;
  while (sof + 1 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 9, jpeg.size());
  jpeg[sof + 7] = 0x4E;
  jpeg[sof + 8] = 0x20;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"png 20000", BlankPng(20000, 20000),
       "picture too large: PNG of 20000x20000 (limit 16384 per side)"},
      {"png 9000", BlankPng(9000, 9000),
       "picture too large: PNG of 9000x9000 (limit 256 MiB of pixels at 4 bytes each)"},
      {"jpeg 20000", jpeg, "picture too large: JPEG of 20000x8 (limit 16384 per side)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = DecodeImage(c.bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  // The same writer within the limits gives a picture.
  const auto small = DecodeImage(BlankPng(300, 2));
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->sourceFormat, PixelFormat::L8);
  EXPECT_EQ(Texels(small->frames[0]), Argb(600, 0xFF000000));
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

const std::filesystem::path kFuzzCorpus =
    std::filesystem::path(VISTRELLO_SOURCE_DIR) / "fuzz" / "corpus" / "image";

// Inputs the fuzzer found (kept in its corpus): a JPEG whose entropy data drove the
// old Huffman decoder far outside its tables, and a PNG whose IDAT claims far more
// bytes than the file holds.
TEST(DecodeImage, FuzzFindingsAreRefusedCleanly) {
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"jpeg-huff-oob.jpg", "corrupt JPEG: Quantization table 0x00 was not defined"},
      {"png-idat-2gb.png", "corrupt PNG: IDAT: invalid stored block lengths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = ReadFile(kFuzzCorpus / c.file);
    ASSERT_FALSE(bytes.empty());
    const auto result = DecodeImage(bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VISTRELLO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VISTRELLO_TEST_ASAN 1
#endif

#ifndef VISTRELLO_TEST_ASAN
// Decodes with 64 MiB more address space than the process has, prints the outcome
// in brackets and exits.
[[noreturn]] void DecodeWithLittleAddressSpace(const Bytes& bytes) {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
  const rlimit rl{limit, limit};
  setrlimit(RLIMIT_AS, &rl);
  const auto result = DecodeImage(bytes);
  std::fprintf(stderr, "[%s]", result.ok() ? "decoded" : result.error().c_str());
  std::exit(0);
}
#endif

// Chunk lengths are claims: reading them must not allocate what the file does not
// hold. In a child with little address space the finding is refused for its data,
// not for want of memory.
TEST(DecodeImage, ChunkLengthsPastTheEndAllocateNothing) {
#ifdef VISTRELLO_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
  const Bytes finding = ReadFile(kFuzzCorpus / "png-idat-2gb.png");
  ASSERT_FALSE(finding.empty());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DecodeWithLittleAddressSpace(finding), testing::ExitedWithCode(0),
              "\\[corrupt PNG: IDAT: invalid stored block lengths\\]");
#endif
}

// Run-length coded palette BMPs, codes written by hand: runs, literal runs with their
// padding, end of line, a delta jump, end of bitmap, and runs cut at the right edge.
TEST(DecodeImage, RunLengthBmps) {
  constexpr std::uint32_t K = 0xFF000000, R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF,
                          W = 0xFFFFFFFF;
  const Argb palette = {K, R, G, B, W};
  struct Case {
    const char* name;
    int w, h, bits;
    Bytes codes;
    Argb expected;  // rows top first
  } cases[] = {
      {"RLE8",
       5,
       3,
       8,
       {0, 3, 1, 2, 3, 0,  // literal 1 2 3, padded
        2, 4,              // two of 4
        0, 0,              // end of line
        0, 2, 2, 0,        // jump two right
        1, 1,              // one of 1
        0, 0,              // end of line
        9, 2,              // nine of 2, cut at five
        0, 1},             // end of bitmap
       {G, G, G, G, G,     //
        K, K, R, K, K,     //
        R, G, B, W, W}},
      {"RLE4",
       5,
       4,
       4,
       {5, 0x12,              // five alternating 1, 2
        0, 0,                 // end of line
        0, 3,    0x34, 0x10,  // literal 3 4 1
        0, 2,    1,    1,     // jump one right, one up
        1, 0x40,              // one of 4
        0, 0,                 // end of line
        2, 0x33,              // two of 3
        0, 1},                // end of bitmap: the rest stays entry 0
       {B, B, K, K, K,        //
        K, K, K, K, W,        //
        B, W, R, K, K,        //
        R, G, R, G, R}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = DecodeImage(testpics::BmpRle(c.w, c.h, c.bits, palette, c.codes));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->kind, SourceKind::Bmp);
    EXPECT_EQ(result->sourceFormat, PixelFormat::R8G8B8);
    EXPECT_EQ(result->frames[0].format, PixelFormat::X8R8G8B8);
    EXPECT_EQ(Texels(result->frames[0]), c.expected);
  }
  struct Bad {
    const char* name;
    int bits;
    Bytes codes;
    const char* error;
  } bad[] = {
      {"no end",
       8,
       {2, 1, 0, 0},
       "corrupt BMP: RLE8 data ends at byte 78 without an end-of-bitmap code"},
      {"short literal", 4, {0, 5, 0x12}, "corrupt BMP: RLE4 literal run truncated at byte 76"},
      {"short delta", 8, {0, 2, 1}, "corrupt BMP: RLE8 delta code truncated"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    const auto result = DecodeImage(testpics::BmpRle(5, 3, c.bits, palette, c.codes));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  Bytes wrongDepth = testpics::BmpRle(5, 3, 8, palette, {0, 1});
  wrongDepth[28] = 4;
  const auto result = DecodeImage(wrongDepth);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "corrupt BMP: RLE8 with 4 bits per pixel");
}

// ImageMagick writes 8-bit palette BMPs run-length coded; the picture comes back as
// the PNG it was made from.
TEST(DecodeImage, RunLengthBmpFromImageMagick) {
  if (std::system("convert -version 2>/dev/null | grep -q ImageMagick") != 0) {
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  }
  constexpr std::uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF;
  Argb px(12 * 5, R);
  for (int i = 0; i < 12; ++i) px[12 + i] = i % 2 ? G : B;  // a row of literals
  px[3 * 12 + 7] = W;
  const auto dir =
      std::filesystem::temp_directory_path() / ("vistrello-rle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Bytes png = testpics::Png(12, 5, px);
  std::ofstream(dir / "in.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const std::string command = "convert '" + (dir / "in.png").string() +
                              "' -type Palette -compress RLE 'BMP3:" + (dir / "rle.bmp").string() +
                              "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes bmp = ReadFile(dir / "rle.bmp");
  std::filesystem::remove_all(dir);
  ASSERT_GE(bmp.size(), 34u);
  ASSERT_EQ(bmp[30], 1) << "ImageMagick did not write RLE8";
  const auto result = DecodeImage(bmp);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(Texels(result->frames[0]), px);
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
       "unsupported DDS pixel format (DX10 header)"},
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
