// Effect layers and the underwater light drawn headless on real pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "document/registry.h"
#include "effects/effect_registration.h"
#include "effects/simple_effects.h"
#include "lights/fake_undervater.h"
#include "platform/gfx/effect/effect.h"
#include "resources/doc_res_section.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/effects/effect_test_support.h"
#include "tests/support/reference_image.h"
#include "tests/support/test_bmp.h"

namespace vistrello {
namespace {

using testing::EffectScene;
using testing::Near;
using testing::Rgb;

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kYellow = 0xFFFF00, kCyan = 0x00FFFF,
                        kBlue = 0x0000FF, kWhite = 0xFFFFFF;

std::vector<std::uint8_t> Bmp(int w, int h, const std::function<std::uint32_t(int, int)>& rgb) {
  return testing::MakeBmp(w, h, rgb);
}

// The picture of the layer tests: four quadrants of 32 x 16 pixels.
std::uint32_t Quadrant(std::uint32_t x, std::uint32_t y) {
  const bool right = x >= 16, bottom = y >= 8;
  return 0xFF000000u | (bottom ? (right ? kCyan : kYellow) : (right ? kGreen : kRed));
}

class LayerRenderTest : public EffectScene {
 protected:
  void SetUp() override {
    EffectScene::SetUp();
    if (HasFatalFailure()) return;
    picture = testing::MakeTexture(*device, 32, 16, Quadrant);
    SetLightImageResolver([this](const DS_FileLink3&) {
      return LightImage{picture, 32, 16, 0.5f};
    });
    UseLight(std::make_unique<DS_2D_Light>());
  }

  // One slide frame with `layer` as the only layer.
  gfx::Image DrawSlide(const DS_FX_Constructor& layer, float time = 0.0f) {
    std::vector<std::unique_ptr<DS_ABObj>> layers;
    layers.push_back(layer.CreateRenderObject());
    layers[0]->Update(time);
    light->Update(time);
    const int count = layers[0]->UsesSceneTexture() ? 1 : 0;
    device->BeginScene();
    if (count > 0) light->BeginComposition();
    light->RenderPicture(false);
    light->RenderLayers(count, std::span<const std::unique_ptr<DS_ABObj>>(layers));
    light->RenderBackground(false);
    device->EndScene();
    return ReadTarget();
  }

  std::shared_ptr<gfx::Texture> picture;
};

struct Sample {
  int x, y;
  std::uint32_t rgb;
};

void ExpectSamples(const gfx::Image& image, std::span<const Sample> samples) {
  for (const Sample& s : samples) {
    EXPECT_TRUE(Near(Rgb(image, s.x, s.y), s.rgb))
        << "(" << s.x << ", " << s.y << ") is " << std::hex << Rgb(image, s.x, s.y) << ", expected "
        << s.rgb;
  }
}

TEST_F(LayerRenderTest, BackgroundCopyDrawsTheShiftedPictureWithAndWithoutTheScene) {
  // 160 x 100 target, picture stretched: one picture pixel is 5 x 6.25 target pixels.
  const struct {
    int useScene, shiftX, shiftY, wrapX;
    std::array<Sample, 4> samples;
  } cases[] = {
      // A shift of a quarter picture to the right: the left half reaches x = 120.
      {0, 8, 0, 0, {{{100, 20, kRed}, {130, 20, kGreen}, {100, 80, kYellow}, {130, 80, kCyan}}}},
      {1, 8, 0, 0, {{{100, 20, kRed}, {130, 20, kGreen}, {100, 80, kYellow}, {130, 80, kCyan}}}},
      // Half a picture down: the top half shows at the bottom, mirrored above.
      {0, 0, 8, 0, {{{20, 80, kRed}, {140, 80, kGreen}, {20, 20, kRed}, {140, 20, kGreen}}}},
      // Wrapped horizontally: the copy is mirrored left to right.
      {1, 0, 0, 1, {{{20, 20, kGreen}, {140, 20, kRed}, {20, 80, kCyan}, {140, 80, kYellow}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "useScene " << c.useScene << " shift " << c.shiftX << ", "
                                      << c.shiftY << " wrap " << c.wrapX);
    DS_BackgroundCopy copy;
    copy.useScene.value = c.useScene;
    copy.shift.extraA.value = c.shiftX;
    copy.shift.extraB.value = c.shiftY;
    copy.wrapX.value = c.wrapX;
    ExpectSamples(DrawSlide(copy), c.samples);
  }
}

// A copy drawn only inside its quad, through the common area procedure.
class QuadAreaCopy : public DS_BackgroundCopy {
 public:
  void AttachEffect(std::shared_ptr<gfx::Texture>* slot) override {
    DS_BackgroundCopy::AttachEffect(slot);
    Subdivide(2, 2);
    UpdateGeometry();
  }
  void Draw(DS_ABRender& renderer) override {
    if (effect == nullptr) return;
    const std::array<float, 2> offset = Offset(PictureWidthOf(renderer), PictureHeightOf(renderer));
    effect->SetFloatArray("offset", offset.data(), offset.size());
    SetScale4(renderer);
    DrawQuadArea(renderer);
  }
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<QuadAreaCopy>(*this);
  }
};

TEST_F(LayerRenderTest, QuadAreaDrawsOnlyInsideTheQuadUnlessItFiltersTheScene) {
  const struct {
    int useScene;
    std::array<Sample, 4> samples;
  } cases[] = {
      // The quad is the picture's right half; the copy is shifted right by
      // three quarters (mirror addressing folds the source back).
      {0, {{{20, 20, kRed}, {20, 80, kYellow}, {140, 20, kRed}, {140, 80, kYellow}}}},
      // Filtering the scene draws the whole picture through the effect.
      {1, {{{20, 20, kGreen}, {20, 80, kCyan}, {140, 20, kRed}, {140, 80, kYellow}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.useScene);
    QuadAreaCopy copy;
    copy.useScene.value = c.useScene;
    copy.shift.extraA.value = 24;
    copy.quad.corners[0].value = D3DXVECTOR3{16, 0, 0};
    copy.quad.corners[1].value = D3DXVECTOR3{32, 0, 0};
    copy.quad.corners[2].value = D3DXVECTOR3{16, 16, 0};
    copy.quad.corners[3].value = D3DXVECTOR3{32, 16, 0};
    ExpectSamples(DrawSlide(copy), c.samples);
  }
}

TEST_F(LayerRenderTest, PatternBrushTilesItsPatternOverThePicture) {
  // A 16 x 16 pattern, blue on the left half and white on the right: on the
  // 32 x 16 picture at zoom 1 it repeats twice across and once down.
  const ResourceKey key{u"C:\\patterns\\stripes.bmp", 77};
  ResourceRecord record;
  record.data = Bmp(16, 16, [](int x, int) { return x < 8 ? kBlue : kWhite; });
  record.sourcePath = key.name;
  DocResSection section;
  section.imageTable[key] = {record};
  manager->LoadSection(section);

  const struct {
    unsigned angle;
    int mirrorX;
    std::array<Sample, 4> samples;
  } cases[] = {
      {0, 0, {{{20, 20, kBlue}, {60, 20, kWhite}, {100, 80, kBlue}, {140, 80, kWhite}}}},
      {0, 1, {{{20, 20, kWhite}, {60, 20, kBlue}, {100, 80, kWhite}, {140, 80, kBlue}}}},
      // A quarter turn: the stripes lie across, white above blue.
      {90, 0, {{{20, 20, kWhite}, {140, 20, kWhite}, {20, 80, kBlue}, {140, 80, kBlue}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "angle " << c.angle << " mirrorX " << c.mirrorX);
    DS_PatternBrush brush;
    brush.patternImage = DS_ImageFileLink(key);
    brush.timeLine->clockMode.value = 0;  // full opacity
    brush.angle.value = c.angle;
    brush.mirrorX.value = c.mirrorX;
    const gfx::Image image = DrawSlide(brush);
    ExpectSamples(image, c.samples);
    if (c.angle == 0 && c.mirrorX == 0) {
      EXPECT_TRUE(testing::MatchesReference(image, "tests/effects/reference/pattern_brush.png"));
    }
  }
}

TEST_F(LayerRenderTest, UnderwaterLayerMovesOnlyWhereItsMaskLetsIt) {
  // Fine vertical stripes (period 4 picture pixels) show every shift.
  picture = testing::MakeTexture(*device, 32, 16, [](std::uint32_t x, std::uint32_t) {
    return (x / 2) % 2 == 0 ? 0xFF000000u : 0xFFFFFFFFu;
  });
  light->OnPictureChanged();
  DS_UnderwaterFX water;
  water.rippleAmplitude.SetValue(400);  // 0.05 of the picture: several target pixels
  // The mask lets the water act on the left half of the picture only.
  manager->PublishedTexture(water.id) = testing::MakeTexture(
      *device, 32, 16, [](std::uint32_t x, std::uint32_t) { return x < 16 ? 0xFF000000u : 0u; });
  const gfx::Image first = DrawSlide(water, 0.0f);
  water.speed.phase = 10.0f;  // a later moment of the swells
  const gfx::Image second = DrawSlide(water, 0.0f);
  const auto half = [](const gfx::Image& image, bool left) {
    gfx::Image out;
    out.width = image.width / 2 - 8;  // keep clear of the mask's soft edge
    out.height = image.height;
    for (int y = 0; y < image.height; ++y) {
      const int x0 = left ? 0 : image.width / 2 + 8;
      const auto* row = &image.rgba[(static_cast<std::size_t>(y) * image.width + x0) * 4];
      out.rgba.insert(out.rgba.end(), row, row + out.width * 4);
    }
    return out;
  };
  EXPECT_GT(testing::DifferingFraction(half(first, true), half(second, true), 32), 0.2);
  EXPECT_EQ(testing::DifferingFraction(half(first, false), half(second, false), 4), 0.0);
}

TEST_F(LayerRenderTest, PatternBrushTakesAPlainLibraryPictureWhenItIsNoAnimation) {
  DS_PatternBrush brush;
  brush.patternImage = DS_ImageFileLink(19, kCommonLibraryName);  // the bubble picture
  brush.timeLine->clockMode.value = 0;
  auto object = brush.CreateRenderObject();
  const auto& attached = static_cast<const DS_PatternBrush&>(*object->owner);
  EXPECT_EQ(attached.frames.size(), 1u);
  EXPECT_EQ(attached.patternWidth, 64u);
  DS_BackgroundCopy nothing;  // a copy without shift: the picture itself
  EXPECT_GT(testing::DifferingFraction(DrawSlide(brush), DrawSlide(nothing), 16), 0.2);
}

TEST_F(LayerRenderTest, PatternBrushWithoutAPatternLeavesThePicture) {
  DS_PatternBrush brush;
  brush.patternImage = DS_ImageFileLink(DS_FileLink3::FromPath(u"/nonexistent/pattern.png"));
  brush.timeLine->clockMode.value = 0;
  const std::array<Sample, 2> samples{{{20, 20, kRed}, {140, 80, kCyan}}};
  ExpectSamples(DrawSlide(brush), samples);
}

// The underwater light on the built-in underwater picture (library picture 5).
class UnderwaterSlideTest : public EffectScene {
 protected:
  // The frame at `time`, reached in frame steps of 0.05 s.
  gfx::Image DrawAt(DS_2D_Light& l, float time, bool compose) {
    for (float t = 0.0f; t < time; t += 0.05f) l.Update(t);
    l.Update(time);
    device->BeginScene();
    if (compose) l.BeginComposition();
    l.RenderPicture(false);
    l.RenderLayerEntries(compose ? 1 : 0, {});
    l.RenderBackground(false);
    device->EndScene();
    return ReadTarget();
  }

  static std::array<double, 3> MeanColour(const gfx::Image& image) {
    std::array<double, 3> sum{};
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
      for (int c = 0; c < 3; ++c) sum[c] += image.rgba[i + c];
    const double n = static_cast<double>(image.rgba.size() / 4);
    for (double& s : sum) s /= n;
    return sum;
  }
};

TEST_F(UnderwaterSlideTest, TheWaterMovesThePictureGentlyWithoutChangingItsColours) {
  auto plain = std::make_unique<DS_2D_Light>();
  plain->InitDeviceObjects();
  plain->RestoreDeviceObjects();
  plain->Resize(kWidth, kHeight);
  ASSERT_EQ(plain->PictureWidth(), 1024u) << "built-in picture 5 missing";
  const gfx::Image still = DrawAt(*plain, 0.0f, false);

  auto water = std::make_unique<FakeUndervater>();
  FakeUndervater& w = *water;
  UseLight(std::move(water));
  ASSERT_NE(w.effect.effect, nullptr);
  const gfx::Image early = DrawAt(w, 1.0f, true);
  const gfx::Image late = DrawAt(w, 2.5f, true);

  // The distortion runs over the whole picture: the two times differ in
  // many places...
  EXPECT_GT(testing::DifferingFraction(early, late, 8), 0.05);
  // ...but only by small shifts: nearly every pixel stays close to the still
  // picture and the overall colour does not change.
  EXPECT_LT(testing::DifferingFraction(early, still, 32), 0.05);
  EXPECT_LT(testing::DifferingFraction(late, still, 32), 0.05);
  const auto a = MeanColour(early), b = MeanColour(still);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 3.0) << "channel " << c;
  EXPECT_TRUE(testing::MatchesReference(late, "tests/effects/reference/underwater_slide.png"));
}

// Alone on its slide over an opaque picture, the light leaves the composing
// pass out and reads the picture itself: the frame is the one drawn through a
// composition, in every placement, also where the picture is much larger than
// the target (the composition's texels are then a sparse sampling of it).
TEST_F(UnderwaterSlideTest, AloneTheLightReadsThePictureAsItWouldReadItsComposition) {
  auto water = std::make_unique<FakeUndervater>();
  FakeUndervater& w = *water;
  UseLight(std::move(water));
  ASSERT_EQ(w.PictureWidth(), 1024u) << "built-in picture 5 missing";
  ASSERT_TRUE(w.ReadsPictureWhenAlone());
  for (float t = 0.0f; t < 2.5f; t += 0.05f) w.Update(t);
  const auto frame = [&](bool compose) {
    device->BeginScene();
    if (compose) w.BeginComposition();
    w.SetPictureHidden(!compose);
    w.RenderPicture(false);
    w.SetPictureHidden(false);
    w.RenderLayerEntries(compose ? 1 : 0, {});
    w.RenderBackground(false);
    device->EndScene();
    return ReadTarget();
  };
  for (const std::uint32_t mode : {PictureMode::kFit, PictureMode::kFill, PictureMode::kStretch}) {
    w.SetPictureMode(mode);
    const gfx::Image composed = frame(true);
    const gfx::Image direct = frame(false);
    EXPECT_LT(testing::DifferingFraction(composed, direct, 2), 0.002) << "mode " << mode;
  }
}

TEST_F(UnderwaterSlideTest, WithoutRenderTargetsThePictureStillGoesThroughTheWater) {
  auto water = std::make_unique<FakeUndervater>();
  FakeUndervater& w = *water;
  UseLight(std::move(water));
  w.targets.Release();  // no composition possible
  const gfx::Image image = DrawAt(w, 1.0f, true);
  // The picture, not the clear colour of an unfinished composition.
  std::size_t marker = 0;
  for (int y = 0; y < image.height; y += 5)
    for (int x = 0; x < image.width; x += 5) marker += Near(Rgb(image, x, y), 0xF00FFF, 4);
  EXPECT_EQ(marker, 0u);
}

TEST_F(UnderwaterSlideTest, ADocumentSlideWithTheLightAndALayerThatFiltersTheScene) {
  RegisterSceneReaders();
  RegisterLightReaders();
  RegisterEffectReaders();
  SceneDocument written;
  written.header = kDocumentHeader;
  auto slide = MakeShared<DS_SlideContainer>();
  slide->fadeInTime.value = 1;
  slide->light = SharedRef<DS_2D_Light>(new FakeUndervater());
  auto copy = std::make_unique<DS_BackgroundCopy>();
  copy->useScene.value = 1;
  copy->shift.extraA.value = 256;  // a quarter of the 1024-pixel picture
  slide->layers.push_back(std::move(copy));
  written.root->slides.push_back(slide);

  SceneDocument document = LoadSceneDocumentFromBytes(WriteSceneDocument(written));
  ASSERT_EQ(document.root->slides.size(), 1u);
  ASSERT_NE(dynamic_cast<FakeUndervater*>(document.root->slides[0]->light.get()), nullptr);
  manager->LoadSection(document.resources);
  DS_SlideShow_Light& show = *document.root;
  show.backBufferSize = [] { return std::array<std::uint32_t, 2>{kWidth, kHeight}; };
  show.BuildSlides();
  float now = 5.0f;
  // Frames of 50 ms up to `t`, the last one drawn.
  const auto frame = [&](float t) {
    for (; now < t; now += 0.05f) show.FrameMove(now);
    show.FrameMove(t);
    device->BeginScene();
    show.Render(false);
    device->EndScene();
    return ReadTarget();
  };
  const gfx::Image early = frame(5.0f);
  const gfx::Image late = frame(6.5f);
  EXPECT_TRUE(testing::MatchesReference(early, "tests/effects/reference/underwater_document.png"));
  EXPECT_GT(testing::DifferingFraction(early, late, 8), 0.05);
  std::size_t marker = 0;
  for (int y = 0; y < early.height; y += 4)
    for (int x = 0; x < early.width; x += 4) marker += Near(Rgb(early, x, y), 0xF00FFF, 4);
  EXPECT_EQ(marker, 0u);
}

}  // namespace
}  // namespace vistrello
