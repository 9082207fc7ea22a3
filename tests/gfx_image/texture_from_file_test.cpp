/*
 * Checks that pictures become textures of the right size, format and content, and that one texture
 * level can be resampled into another. The first test copies between textures held in plain memory
 * and needs no device; the others share a fixture that makes a headless device and are skipped
 * where none can be made. Successful loads are read back with ReadTextureLevel and compared byte
 * by byte, 32-bit colours coming out in the order blue, green, red, alpha. Input that cannot be
 * used must give no texture and an exact error text.
 */
#include "platform/gfx/image/texture_from_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/gfx_image/test_pictures.h"

namespace vistrello::gfx {
namespace {

// A texture kept in memory, for the surface copy without a device.
class MemoryTexture : public Texture {
 public:
  MemoryTexture(std::uint32_t w, std::uint32_t h, std::uint32_t levels, gfx::Format format)
      : format_(format) {
    for (std::uint32_t i = 0; i < levels; ++i) {
      // Each level halves the one before, and a side never falls below 1: 4x2 gives 4x2, 2x1, 1x1.
      const std::uint32_t lw = std::max(1u, w >> i), lh = std::max(1u, h >> i);
      sizes_.push_back({lw, lh});
      // A wider pitch than the row, as real locks may give.
      data_.emplace_back(std::size_t{Pitch(lw)} * lh, std::uint8_t{0xEE});
    }
  }
  std::uint32_t Width() const override { return sizes_[0].first; }
  std::uint32_t Height() const override { return sizes_[0].second; }
  std::uint32_t Levels() const override { return static_cast<std::uint32_t>(sizes_.size()); }
  std::uint32_t Usage() const override { return 0; }
  gfx::Pool Pool() const override { return gfx::Pool::Managed; }
  gfx::Format Format() const override { return format_; }
  SurfaceDesc GetLevelDesc(std::uint32_t level) const override {
    return {format_, 0, gfx::Pool::Managed, sizes_[level].first, sizes_[level].second};
  }
  // Hands out a pointer straight into data_ and keeps no lock state, so the bits stay valid as
  // long as the texture lives and UnlockRect has nothing to write back.
  LockedRect LockRect(std::uint32_t level, std::uint32_t) override {
    return {data_[level].data(), static_cast<int>(Pitch(sizes_[level].first))};
  }
  Result UnlockRect(std::uint32_t) override { return Result::Ok; }
  std::shared_ptr<Surface> GetSurfaceLevel(std::uint32_t) override { return nullptr; }
  void GenerateMipSubLevels() override {}

  // The 8 spare bytes keep the 0xEE they were filled with, so code that takes the pitch for the
  // row length reads or writes in the wrong place: a 4-pixel row of 32-bit colour is 16 bytes, its
  // pitch 24.
  std::uint32_t Pitch(std::uint32_t w) const {
    return w * FrameBytesPerPixel(static_cast<PixelFormat>(format_)) + 8;
  }

 private:
  gfx::Format format_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_;
  std::vector<std::vector<std::uint8_t>> data_;
};

TEST(LoadSurfaceFromSurface, ResamplesBetweenLevelsThroughPitchedLocks) {
  MemoryTexture src(4, 2, 1, Format::A8R8G8B8);
  {
    const LockedRect r = src.LockRect(0, 0);
    const std::uint8_t rows[2][16] = {
        {0, 0, 0, 255, 100, 100, 100, 255, 10, 10, 10, 255, 20, 20, 20, 255},
        {50, 50, 50, 255, 250, 250, 250, 255, 30, 30, 30, 255, 40, 40, 40, 255}};
    // Rows are placed by pitch, not by their 16 bytes, which leaves the padding between them
    // untouched.
    for (int y = 0; y < 2; ++y)
      std::memcpy(static_cast<std::uint8_t*>(r.bits) + y * r.pitch, rows[y], 16);
  }
  MemoryTexture dst(4, 2, 2, Format::X8R8G8B8);
  // Level 1 of a 4x2 texture is 2x1, so each target pixel averages a 2x2 block: (0 + 100 + 50 +
  // 250) / 4 = 100 on the left and (10 + 20 + 30 + 40) / 4 = 25 on the right.
  ASSERT_EQ(LoadSurfaceFromSurface(dst, 1, src, 0, D3dxFilter::Box), Result::Ok);
  ImageFrame out;
  ASSERT_TRUE(ReadTextureLevel(dst, 1, &out));
  EXPECT_EQ(out.width, 2u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{100, 100, 100, 255, 25, 25, 25, 255}));
  // dst has levels 0 and 1 only, so level 2 must be refused, not read past the end.
  EXPECT_EQ(LoadSurfaceFromSurface(dst, 2, src, 0, D3dxFilter::Box), Result::InvalidCall);
  // The size would fit here; what is refused is turning unsigned colour into the signed V8U8
  // format.
  MemoryTexture bump(2, 1, 1, Format::V8U8);
  EXPECT_EQ(LoadSurfaceFromSurface(bump, 0, src, 0, D3dxFilter::Box), Result::InvalidCall);
}

class TextureFromFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device_ = CreateHeadlessDevice(64, 64, {}, &error);
    // GTEST_SKIP in SetUp also keeps the test body from running, so the tests may use device_
    // without a null check.
    if (!device_) GTEST_SKIP() << "no headless device: " << error;
  }
  std::unique_ptr<Device> device_;
};

TEST_F(TextureFromFile, PictureIsRoundedUpAndKeepsItsSourceSize) {
  // One flat colour, so stretching the picture cannot change any pixel and the readback can be
  // compared exactly.
  const testpics::Argb px(3 * 5, 0xFF336699);
  const auto bytes = testpics::Bmp24(3, 5, px);
  ImageInfo info;
  std::string error;
  // With default sizes each side goes up to the next power of two, 3 to 4 and 5 to 8, while info
  // goes on describing the picture as it was stored.
  auto tex = CreateTextureFromFileInMemoryEx(*device_, bytes, kD3dxDefault, kD3dxDefault, 1, 0,
                                             Format::Unknown, Pool::Managed, D3dxFilter::Triangle,
                                             D3dxFilter::None, 0, &info, &error);
  ASSERT_TRUE(tex) << error;
  EXPECT_EQ(info.Width, 3u);
  EXPECT_EQ(info.Height, 5u);
  EXPECT_EQ(info.Format, PixelFormat::R8G8B8);
  EXPECT_EQ(tex->Width(), 4u);
  EXPECT_EQ(tex->Height(), 8u);
  EXPECT_EQ(tex->Levels(), 1u);
  EXPECT_EQ(tex->Format(), Format::X8R8G8B8);
  ImageFrame level;
  ASSERT_TRUE(ReadTextureLevel(*tex, 0, &level));
  // 0xFF336699 is read back from its lowest byte up: 0x99, 0x66, 0x33. The fourth byte is not
  // compared, as X8R8G8B8 gives it no meaning.
  for (std::size_t i = 0; i < level.pixels.size(); i += 4) {
    ASSERT_EQ(level.pixels[i + 0], 0x99) << i;
    ASSERT_EQ(level.pixels[i + 1], 0x66) << i;
    ASSERT_EQ(level.pixels[i + 2], 0x33) << i;
  }
}

TEST_F(TextureFromFile, FullChainAndSignedFormats) {
  using namespace testpics;
  // Two bytes a pixel, two rows of four: the left half holds (127, -127) above (16, 32), the right
  // half zeros, so level 1 gets one averaged pixel and one zero pixel.
  const Bytes dds = Dds(4, 2, {kDdsBumpDuDv, 0, 16, 0xFF, 0xFF00, 0, 0},
                        {0x7F, 0x81, 0x7F, 0x81, 0, 0, 0, 0, 0x10, 0x20, 0x10, 0x20, 0, 0, 0, 0});
  ImageInfo info;
  auto tex = CreateTextureFromFileInMemoryEx(*device_, dds, kD3dxDefault, kD3dxDefault,
                                             kD3dxDefault, 0, Format::Unknown, Pool::Managed,
                                             D3dxFilter::None, kD3dxDefault, 0, &info);
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->Format(), Format::V8U8);
  // The default level count asks for the full chain down to 1x1: 4x2, 2x1, 1x1.
  EXPECT_EQ(tex->Levels(), 3u);
  ImageFrame level;
  ASSERT_TRUE(ReadTextureLevel(*tex, 0, &level));
  EXPECT_EQ(level.pixels[0], 0x7F);
  EXPECT_EQ(level.pixels[1], 0x81);
  ASSERT_TRUE(ReadTextureLevel(*tex, 1, &level));
  // Box average of (127, -127) twice and (16, 32) twice: (71.5, -47.5), halves away from 0.
  EXPECT_EQ(level.pixels, (std::vector<std::uint8_t>{72, 0xD0, 0, 0}));
}

TEST_F(TextureFromFile, AnimatedGifGivesOneTexturePerFrame) {
  auto result = CreateTexturesFromAnimatedImage(*device_, testpics::SampleGif(), kD3dxDefault,
                                                kD3dxDefault, 1, 0, Format::Unknown, Pool::Managed,
                                                D3dxFilter::None, D3dxFilter::None, 0);
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->frames.size(), 4u);
  EXPECT_EQ(result->delays, (std::vector<double>{0.1, 0.2, 0.0, 0.0}));
  EXPECT_EQ(result->info.FrameCount, 4u);
  ImageFrame level;
  // The last frame is checked because it shows what the earlier ones left behind: one transparent
  // pixel, two blue ones and a white one.
  ASSERT_TRUE(ReadTextureLevel(*result->frames[3], 0, &level));
  EXPECT_EQ(level.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255,
                                                     255, 255, 255, 255}));
}

TEST_F(TextureFromFile, SurfaceCopyReadsARenderTargetBack) {
  auto target =
      device_->CreateTexture(8, 8, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default);
  auto copy = device_->CreateTexture(2, 2, 1, 0, Format::A8R8G8B8, Pool::Managed);
  ASSERT_TRUE(target && copy);
  ASSERT_EQ(device_->SetRenderTarget(0, target->GetSurfaceLevel(0)), Result::Ok);
  ASSERT_EQ(device_->Clear(ClearFlags::Target, 0xFF204080, 1.0f, 0), Result::Ok);
  // The back buffer is bound again first, so the target is no longer being drawn to when it is
  // read.
  ASSERT_EQ(device_->SetRenderTarget(0, device_->GetBackBuffer()), Result::Ok);
  // An 8x8 target in the default pool shrinks to a 2x2 managed texture; as it was cleared to one
  // colour, the filter must return 0xFF204080 unchanged.
  ASSERT_EQ(LoadSurfaceFromSurface(*copy, 0, *target, 0, D3dxFilter::Triangle), Result::Ok);
  ImageFrame level;
  ASSERT_TRUE(ReadTextureLevel(*copy, 0, &level));
  for (std::size_t i = 0; i < level.pixels.size(); i += 4) {
    EXPECT_EQ(level.pixels[i + 0], 0x80);
    EXPECT_EQ(level.pixels[i + 1], 0x40);
    EXPECT_EQ(level.pixels[i + 2], 0x20);
    EXPECT_EQ(level.pixels[i + 3], 0xFF);
  }
}

TEST_F(TextureFromFile, UndecodableBytesGiveNoTexture) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  std::string error;
  ImageInfo info;
  // A marker value: if the loader filled info before it knew that the bytes decode, 77 would be
  // lost.
  info.Width = 77;
  EXPECT_FALSE(CreateTextureFromFileInMemoryEx(*device_, junk, 0, 0, 1, 0, Format::Unknown,
                                               Pool::Managed, kD3dxDefault, kD3dxDefault, 0, &info,
                                               &error));
  EXPECT_EQ(error, "not a picture: unknown format");
  EXPECT_EQ(info.Width, 77u);  // untouched on failure
}

// A path a document names may be anything on the machine: a FIFO would block
// the player on open, a directory or device gives no picture bytes.
TEST_F(TextureFromFile, PathsThatAreNotRegularFilesAreRefusedWithoutOpening) {
  // The process id keeps runs that go on at the same time from clashing, since mkfifo fails on a
  // name that exists.
  const std::filesystem::path fifo =
      std::filesystem::temp_directory_path() / ("vistrello-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to the FIFO, so a plain open for reading would hang this test instead of failing
  // it. The checks in the loop are EXPECTs, which carry on after a failure, so the FIFO is still
  // removed at the end.
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), std::string("/")}) {
    std::string error;
    EXPECT_FALSE(CreateTextureFromFileEx(*device_, path, 0, 0, 1, 0, Format::Unknown, Pool::Managed,
                                         kD3dxDefault, kD3dxDefault, 0, nullptr, &error));
    EXPECT_EQ(error, "cannot open " + path + ": not a regular file");
  }
  std::filesystem::remove(fifo);
}

}  // namespace
}  // namespace vistrello::gfx
