// The scene host on headless devices: a unit's first frames, the current
// pointers per unit, reference renders of one-slide documents, device loss in
// the middle of a run and the music cursor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "tests/support/pixels.h"
#include "tests/support/reference_image.h"
#include "tests/support/test_bmp.h"

namespace vistrello {
namespace {

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kYellow = 0xFFFF00, kCyan = 0x00FFFF;

// A w x h picture: red, green over yellow, cyan.
std::vector<std::uint8_t> QuadrantBmp(int w, int h) {
  return testing::MakeBmp(w, h, [w, h](int x, int y) {
    const bool bottom = y >= h / 2, right = x >= w / 2;
    return bottom ? (right ? kCyan : kYellow) : (right ? kGreen : kRed);
  });
}

// One slide with a plain light showing a w x h quadrant picture.
std::vector<std::uint8_t> OneSlideDocument(int w, int h, int musicFiles = 0) {
  const ResourceKey key{u"C:\\pictures\\quadrants.bmp", 77};
  SceneDocument document;
  document.header = kDocumentHeader;
  auto slide = MakeShared<DS_SlideContainer>();
  slide->fadeInTime.value = 1;
  slide->light = MakeShared<DS_2D_Light>();
  slide->light->image.name = key.name;
  slide->light->image.stamp = key.stamp;
  document.root->slides.push_back(slide);
  for (int i = 0; i < musicFiles; ++i) {
    auto file = MakeShared<DS_AudioFile>();
    file->fileName = u"music.mp3";
    document.root->musicFiles.push_back(file);
  }
  ResourceRecord record;
  record.data = QuadrantBmp(w, h);
  record.sourcePath = key.name;
  document.resources.imageTable[key] = {record};
  return WriteSceneDocument(document);
}

std::uint32_t Rgb(const gfx::Image& image, int x, int y) { return testing::PixelRgb(image, x, y); }

bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 8) {
  return testing::RgbNear(a, b, tolerance);
}

struct Sample {
  int x, y;
  std::uint32_t rgb;
};

void ExpectSamples(gfx::Device& device, const std::vector<Sample>& samples) {
  const gfx::Image image = device.ReadRenderTarget(device.GetBackBuffer());
  ASSERT_GT(image.width, 0);
  for (const auto& s : samples) {
    EXPECT_TRUE(Near(Rgb(image, s.x, s.y), s.rgb))
        << "(" << s.x << ", " << s.y << ") is " << std::hex << Rgb(image, s.x, s.y) << ", not "
        << s.rgb;
  }
}

class SceneHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }

  void SetUp() override {
    std::string error;
    device_ = gfx::CreateHeadlessDevice(64, 64, {}, &error);
    ASSERT_NE(device_, nullptr) << error;
  }
  void TearDown() override { SetCurrentDevice(nullptr); }

  // A host reading `bytes` for every unit, picture position `mode`.
  static SceneHostSources Sources(std::vector<std::uint8_t> bytes, std::uint32_t mode,
                                  int* loads = nullptr) {
    SceneHostSources sources;
    sources.loadDocument = [bytes = std::move(bytes), loads] {
      if (loads) ++*loads;
      return LoadSceneDocumentFromBytes(bytes);
    };
    sources.picturePosition = [mode] { return mode; };
    sources.prepareMusicFiles = false;
    return sources;
  }

  std::unique_ptr<gfx::Device> device_;
};

TEST(SplashTest, SquareOfTwoThirdsTheHeightCentred) {
  const struct {
    std::uint32_t w, h;
    float left, top, side;
  } cases[] = {
      {1280, 1024, 298.6667f, 170.6667f, 682.6667f},
      {640, 480, 160.0f, 80.0f, 320.0f},
      {300, 900, -150.0f, 150.0f, 600.0f},  // narrower than the square: it overhangs
      {0, 0, 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto v = SplashVertices(c.w, c.h);
    const float expected[4][4] = {{c.left, c.top + c.side, 0, 1},
                                  {c.left, c.top, 0, 0},
                                  {c.left + c.side, c.top + c.side, 1, 1},
                                  {c.left + c.side, c.top, 1, 0}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(v[i].x, expected[i][0], 1e-3f);
      EXPECT_NEAR(v[i].y, expected[i][1], 1e-3f);
      EXPECT_EQ(v[i].u, expected[i][2]);
      EXPECT_EQ(v[i].v, expected[i][3]);
      EXPECT_EQ(v[i].z, 0.0f);
      EXPECT_EQ(v[i].rhw, 1.0f);
      EXPECT_EQ(v[i].color, 0xFFFFFFFFu);
    }
  }
}

TEST_F(SceneHostTest, SplashFirstThenLoadingThenTheScene) {
  int loads = 0;
  SceneHost host(Sources(OneSlideDocument(32, 16), 1, &loads));
  auto& unit = host.unit(0);

  // Frame 1: the splash, centred, on black.
  EXPECT_EQ(RunUnitFrame(host, 0, *device_, 0.0f), gfx::Result::Ok);
  EXPECT_TRUE(unit.splashShown);
  EXPECT_FALSE(unit.loaded);
  EXPECT_NE(unit.splashTexture, nullptr);
  EXPECT_EQ(&CurrentBackgroundView(), &unit.backgroundView);
  EXPECT_EQ(GetCurrentDevice(), device_.get());
  ExpectSamples(*device_, {{2, 2, 0}, {61, 61, 0}, {5, 32, 0}, {58, 32, 0}});
  {
    const gfx::Image image = device_->ReadRenderTarget(device_->GetBackBuffer());
    EXPECT_FALSE(Near(Rgb(image, 32, 32), 0)) << "the splash picture is not drawn";
  }
  EXPECT_EQ(loads, 0);

  // Frame 2: loading; its manager becomes current.
  RunUnitFrame(host, 0, *device_, 0.5f);
  EXPECT_TRUE(unit.loaded);
  EXPECT_EQ(loads, 1);
  ASSERT_NE(unit.slideShow, nullptr);
  ASSERT_NE(unit.resourceManager, nullptr);
  EXPECT_EQ(GetCurrentResourceManager(), unit.resourceManager.get());
  EXPECT_EQ(GetCurrentResourceCache(), &unit.resourceManager->cache());

  // Frame 3 on: the picture, fitted (32 x 16 on 64 x 64: rows 16..47).
  RunUnitFrame(host, 0, *device_, 1.0f);
  ExpectSamples(*device_, {{10, 20, kRed}, {54, 20, kGreen}, {10, 43, kYellow}, {54, 43, kCyan}});
  EXPECT_EQ(loads, 1);
}

TEST_F(SceneHostTest, ReferenceRendersPerPicturePosition) {
  // A 16 x 32 picture (portrait) on the 64 x 64 target.
  const struct {
    std::uint32_t mode;
    std::vector<Sample> samples;
  } cases[] = {
      // Stretch: the quadrants fill the target.
      {0, {{4, 4, kRed}, {59, 4, kGreen}, {4, 59, kYellow}, {59, 59, kCyan}}},
      // Fit: columns 16..47 only.
      {1, {{20, 10, kRed}, {43, 10, kGreen}, {20, 54, kYellow}, {43, 54, kCyan}}},
      // Fill: the width fills the target, the middle rows show.
      {2, {{4, 4, kRed}, {59, 4, kGreen}, {4, 59, kYellow}, {59, 59, kCyan}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SceneHost host(Sources(OneSlideDocument(16, 32), c.mode));
    for (int frame = 0; frame < 3; ++frame)
      RunUnitFrame(host, 0, *device_, static_cast<float>(frame) * 0.04f);
    ExpectSamples(*device_, c.samples);
  }
}

// A document may carry only the library's name and number for its picture:
// the player draws its own built-in picture under that number. When the
// document carries the bytes, those are drawn instead.
TEST_F(SceneHostTest, LibraryLinksDrawTheBuiltInPictureUnlessTheDocumentCarriesBytes) {
  const ResourceKey key{u"common_res.dll", 5};
  auto document = [&](std::vector<std::uint8_t> bytes) {
    SceneDocument doc;
    doc.header = kDocumentHeader;
    auto slide = MakeShared<DS_SlideContainer>();
    slide->light = MakeShared<DS_2D_Light>();
    slide->light->image.name = key.name;
    slide->light->image.stamp = key.stamp;
    doc.root->slides.push_back(slide);
    ResourceRecord record;
    record.number = 5;
    record.library = key.name;
    record.data = std::move(bytes);
    doc.resources.imageTable[key] = {record};
    return WriteSceneDocument(doc);
  };
  auto render = [&](std::vector<std::uint8_t> bytes) {
    SceneHost host(Sources(std::move(bytes), 0));
    for (int frame = 0; frame < 3; ++frame)
      RunUnitFrame(host, 0, *device_, static_cast<float>(frame) * 0.04f);
    return device_->ReadRenderTarget(device_->GetBackBuffer());
  };

  const gfx::Image linked = render(document({}));
  EXPECT_TRUE(testing::MatchesReference(linked, "tests/host/reference/library_picture_5.png"));
  EXPECT_FALSE(Near(Rgb(linked, 32, 32), 0, 2)) << "the built-in picture is not drawn";

  const gfx::Image carried = render(document(QuadrantBmp(32, 32)));
  EXPECT_TRUE(Near(Rgb(carried, 10, 10), kRed));
  EXPECT_TRUE(Near(Rgb(carried, 54, 54), kCyan));
}

TEST_F(SceneHostTest, RenderingContinuesAcrossADeviceLoss) {
  SceneHost host(Sources(OneSlideDocument(32, 16), 1));
  const std::vector<Sample> picture = {
      {10, 20, kRed}, {54, 20, kGreen}, {10, 43, kYellow}, {54, 43, kCyan}};
  float t = 0.0f;
  for (int frame = 0; frame < 4; ++frame, t += 0.04f) RunUnitFrame(host, 0, *device_, t);
  ExpectSamples(*device_, picture);

  device_->SimulateDeviceLoss();
  // The lost frame ends without drawing or presenting.
  EXPECT_EQ(RunUnitFrame(host, 0, *device_, t), gfx::Result::DeviceLost);
  // The next one resets the device between the hooks and draws again.
  EXPECT_EQ(RunUnitFrame(host, 0, *device_, t += 0.04f), gfx::Result::Ok);
  ExpectSamples(*device_, picture);
  for (int frame = 0; frame < 3; ++frame) RunUnitFrame(host, 0, *device_, t += 0.04f);
  ExpectSamples(*device_, picture);
  EXPECT_TRUE(host.unit(0).loaded);
}

TEST_F(SceneHostTest, EachUnitLoadsItsOwnDocumentAndManager) {
  std::string error;
  auto second = gfx::CreateHeadlessDevice(64, 64, {}, &error);
  ASSERT_NE(second, nullptr) << error;
  int loads = 0;
  SceneHost host(Sources(OneSlideDocument(32, 16), 1, &loads));

  RunUnitFrame(host, 0, *device_, 0.0f);
  RunUnitFrame(host, 0, *device_, 0.1f);  // unit 0 loads
  DS_DocResManager* first = host.unit(0).resourceManager.get();
  ASSERT_NE(first, nullptr);
  // Unit 1 has not loaded: selecting it keeps unit 0's manager current.
  host.SelectRenderUnit(1, second.get());
  EXPECT_EQ(GetCurrentResourceManager(), first);
  EXPECT_EQ(&CurrentBackgroundView(), &host.unit(1).backgroundView);
  EXPECT_EQ(GetCurrentDevice(), second.get());

  RunUnitFrame(host, 1, *second, 0.1f);
  RunUnitFrame(host, 1, *second, 0.2f);  // unit 1 loads its own copy
  EXPECT_EQ(loads, 2);
  ASSERT_NE(host.unit(1).resourceManager, nullptr);
  EXPECT_NE(host.unit(1).resourceManager.get(), first);
  EXPECT_NE(host.unit(1).slideShow.get(), host.unit(0).slideShow.get());
  host.SelectRenderUnit(0, device_.get());
  EXPECT_EQ(GetCurrentResourceManager(), first);

  for (int frame = 0; frame < 2; ++frame) {
    RunUnitFrame(host, 0, *device_, 0.3f);
    RunUnitFrame(host, 1, *second, 0.3f);
  }
  const std::vector<Sample> picture = {{10, 20, kRed}, {54, 43, kCyan}};
  ExpectSamples(*device_, picture);
  ExpectSamples(*second, picture);
  // Untouched units stay untouched; an index past the units selects nothing.
  host.SelectRenderUnit(SceneHost::kUnitCount, device_.get());
  EXPECT_EQ(host.currentUnit(), &host.unit(1));
  EXPECT_FALSE(host.unit(2).splashShown);
}

TEST_F(SceneHostTest, ALoadErrorPropagatesAndTheUnitDoesNotRetry) {
  SceneHostSources sources = Sources({}, 1);
  int loads = 0;
  sources.loadDocument = [&loads]() -> SceneDocument {
    ++loads;
    throw ResultCodeError(kErrorNoDocument, "missing");
  };
  SceneHost host(std::move(sources));
  RunUnitFrame(host, 0, *device_, 0.0f);
  EXPECT_THROW(RunUnitFrame(host, 0, *device_, 0.1f), ResultCodeError);
  EXPECT_TRUE(host.unit(0).loaded);
  EXPECT_EQ(host.unit(0).slideShow, nullptr);
  EXPECT_EQ(RunUnitFrame(host, 0, *device_, 0.2f), gfx::Result::Ok);
  EXPECT_EQ(loads, 1);
}

TEST_F(SceneHostTest, MusicFilesPlayInTurnAndASingleFileLoops) {
  const struct {
    int files;
    std::vector<std::size_t> cursorAfterEvents;  // after loading, then after each completion
  } cases[] = {
      {0, {0, 0, 0}},
      {1, {1, 1, 1}},
      {3, {1, 2, 3, 1, 2, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    SceneHost host(Sources(OneSlideDocument(8, 8, c.files), 1));
    RunUnitFrame(host, 0, *device_, 0.0f);
    RunUnitFrame(host, 0, *device_, 0.1f);
    std::vector<std::size_t> cursors = {host.unit(0).musicCursor};
    for (std::size_t i = 1; i < c.cursorAfterEvents.size(); ++i) {
      host.OnMediaEvent(2);  // not a completion: nothing happens
      host.OnMediaEvent(1);
      cursors.push_back(host.unit(0).musicCursor);
    }
    EXPECT_EQ(cursors, c.cursorAfterEvents);
    // Every completion starts a file again unless the list is empty.
    const std::size_t events = c.cursorAfterEvents.size() - 1;
    EXPECT_EQ(host.musicFilesStarted(), c.files == 0 ? 0 : 1 + events);
  }
}

}  // namespace
}  // namespace vistrello
