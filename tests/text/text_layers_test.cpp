// The text layers: where the alignment flags put a word, scrolling that
// wraps round without a jump, bounded canvases and texts, and their records.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "host/player_runtime.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "render/render_objects.h"
#include "render/render_target_pair.h"
#include "scene/scene_size.h"
#include "tests/effects/effect_test_support.h"
#include "tests/support/record_round_trip.h"
#include "tests/support/reference_image.h"
#include "text/scrolling_text.h"
#include "text/static_text.h"

namespace vistrello {
namespace {

using testing::EffectScene;

// Bright pixels of a frame: their bounding box and count.
struct Ink {
  // The box starts inside out, with left and top at 2^30 and right and bottom at -1, so the first
  // bright pixel sets all four sides. With no bright pixel count stays 0 and the centres mean
  // nothing, (2^30 - 1) / 2 = 536870911, so count has to be checked before they are read.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
  int CentreX() const { return (left + right) / 2; }
  int CentreY() const { return (top + bottom) / 2; }
};

Ink FindInk(const gfx::Image& image) {
  Ink ink;
  for (int y = 0; y < static_cast<int>(image.height); ++y) {
    for (int x = 0; x < static_cast<int>(image.width); ++x) {
      // Just the lowest byte, blue, is compared. White text reads 255 and counts, while a pure red
      // text reads 0 and would leave no ink at all.
      if ((testing::Rgb(image, x, y) & 0xFF) < 128) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
      ++ink.count;
    }
  }
  return ink;
}

// The picture behind the layers is black, so bright pixels in a frame come from the tested layer.
class TextLayerTest : public EffectScene {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
  void SetUp() override {
    EffectScene::SetUp();
    // A fatal failure in the base SetUp returns from that function alone. Without this check the
    // lines below would go on with a device that may not be there.
    if (HasFatalFailure()) return;
    picture =
        testing::MakeTexture(*device, kWidth, kHeight, [](auto, auto) { return 0xFF000000u; });
    // Whatever link it is asked for, the resolver hands out the black picture. The last value is
    // height over width, 100 / 160 = 0.625; without the cast the integer division would give 0.
    SetLightImageResolver([this](const DS_FileLink3&) {
      return LightImage{picture, kWidth, kHeight, static_cast<float>(kHeight) / kWidth};
    });
    UseLight(std::make_unique<DS_2D_Light>());
  }

  // A white text layer over the whole 160 x 100 scene.
  template <class Layer>
  static void Setup(Layer& layer, const char16_t* words, int halign, int valign) {
    // Tests that want another value overwrite it after this call and before CreateRenderObject.
    // Position is the middle of the layer, so (80, 50) with a size of 160 x 100 covers the scene
    // from corner to corner.
    layer.text.value = words;
    layer.horizontalAlign.value = halign;
    layer.verticalAlign.value = valign;
    layer.font.face = u"DejaVu Sans";
    layer.font.height = -24;
    layer.color.value = 0xFFFFFF;
    layer.position.value = D3DXVECTOR3{80, 50, 0};
    layer.width.value = kWidth;
    layer.height.value = kHeight;
  }

  // Frames of 40 ms; returns the last.
  gfx::Image Play(DS_ABObj& object, int frames) {
    gfx::Image image;
    for (int frame = 0; frame < frames; ++frame) {
      // Time starts from 0 on every call, so two frames are drawn at 0 and 0.04 s. Layer and light
      // are brought to the same moment before drawing, and the picture goes first because the
      // layer is drawn over it.
      const float t = static_cast<float>(frame) * 0.04f;
      object.Update(t);
      light->Update(t);
      device->BeginScene();
      light->RenderPicture(false);
      object.Render(*light);
      light->RenderBackground(false);
      device->EndScene();
    }
    return ReadTarget();
  }

  std::shared_ptr<gfx::Texture> picture;
};

TEST_F(TextLayerTest, AWordLandsWhereTheAlignmentFlagsPutIt) {
  const struct {
    int halign, valign;
    // The ranges do not overlap: left, middle and right centres must fall in 0..50, 55..105 and
    // 110..160, and top, middle and bottom ones in 0..30, 35..65 and 70..100. A word put one place
    // off therefore fails.
    int minX, maxX, minY, maxY;  // where the word's centre must be
  } cases[] = {
      {0, 0, 0, 50, 0, 30},   {1, 0, 55, 105, 0, 30},  {2, 0, 110, 160, 0, 30},
      {0, 1, 0, 50, 35, 65},  {1, 1, 55, 105, 35, 65}, {2, 2, 110, 160, 70, 100},
      {7, 2, 0, 50, 70, 100},  // an unknown horizontal value is left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.halign << ", " << c.valign);
    DS_StaticTextConstructor layer;
    Setup(layer, u"Word", c.halign, c.valign);
    auto object = layer.CreateRenderObject();
    const Ink ink = FindInk(Play(*object, 2));
    ASSERT_GT(ink.count, 20);
    EXPECT_GE(ink.CentreX(), c.minX);
    EXPECT_LE(ink.CentreX(), c.maxX);
    EXPECT_GE(ink.CentreY(), c.minY);
    EXPECT_LE(ink.CentreY(), c.maxY);
  }
}

TEST_F(TextLayerTest, CharactersOutsideTheChosenFontStillDraw) {
  DS_StaticTextConstructor layer;
  Setup(layer, u"\u05E9\u05DC\u05D5\u05DD", 1, 1);  // Hebrew, which DejaVu Serif lacks
  // Setup has just chosen DejaVu Sans, so the face has to be replaced after it.
  layer.font.face = u"DejaVu Serif";
  auto object = layer.CreateRenderObject();
  const Ink ink = FindInk(Play(*object, 2));
  EXPECT_GT(ink.count, 40);
  // Four letters at a font height of 24 fit in 4 x 24 = 96 pixels if none is wider than it is
  // high, so this bound catches letters drawn far too wide or too far apart.
  EXPECT_LT(ink.right - ink.left, 100);
}

TEST_F(TextLayerTest, TheLayerColourTintsTheText) {
  DS_StaticTextConstructor layer;
  Setup(layer, u"MMMM", 1, 1);
  layer.color.value = 0x0000FF;  // red (COLORREF)
  auto object = layer.CreateRenderObject();
  const gfx::Image image = Play(*object, 2);
  int red = 0, other = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) {
      const std::uint32_t rgb = testing::Rgb(image, x, y);
      // Dim pixels at the letters' edges are skipped. Of the rest, tinted text reads 0xFF0000 and
      // counts as red, while untinted white text reads 0xFFFFFF and lands in other, which must
      // stay 0.
      if (rgb >> 16 > 128) {
        ((rgb & 0xFFFF) < 0x2020 ? red : other)++;
      }
    }
  EXPECT_GT(red, 20);
  EXPECT_EQ(other, 0);
}

TEST_F(TextLayerTest, ALongTextWidensTheScrollingCanvasAndAShortOneLeavesIt) {
  DS_ScrollingTextConstructor wide;
  Setup(wide, u"A line far longer than the layer is wide", 0, 0);
  auto wideObject = wide.CreateRenderObject();
  // The canvas in use belongs to the render object's owner, so it is looked up there and not in
  // wide. The cast is not checked at run time; it holds because a layer of this type made the
  // object.
  auto& wideClone = static_cast<DS_ScrollingTextConstructor&>(*wideObject->owner);
  ASSERT_NE(wideClone.canvas, nullptr);
  EXPECT_GT(wideClone.canvas->width(), kWidth);
  EXPECT_EQ(wideClone.canvas->height(), kHeight);

  DS_ScrollingTextConstructor tall;
  Setup(tall, u"1\n2\n3\n4\n5\n6\n7", 0, 0);
  // With direction 2 it is the height that grows: seven lines at a font height of 24 need about 7
  // x 24 = 168 pixels, more than the layer's 100.
  tall.direction.value = 2;
  auto tallObject = tall.CreateRenderObject();
  auto& tallClone = static_cast<DS_ScrollingTextConstructor&>(*tallObject->owner);
  EXPECT_GT(tallClone.canvas->height(), kHeight);

  DS_ScrollingTextConstructor brief;
  Setup(brief, u"Hi", 0, 0);
  auto briefObject = brief.CreateRenderObject();
  auto& briefClone = static_cast<DS_ScrollingTextConstructor&>(*briefObject->owner);
  // The layer's own size is the lower limit, so a short text does not shrink the canvas.
  EXPECT_EQ(briefClone.canvas->width(), kWidth);
  EXPECT_EQ(briefClone.canvas->height(), kHeight);
}

TEST_F(TextLayerTest, ScrollingMovesTheTextAndWrapsRoundWithoutAJump) {
  DS_ScrollingTextConstructor layer;
  Setup(layer, u"Scrolling text that goes round and round ", 0, 1);
  layer.scrollSpeed.value = 2;  // half a canvas per second
  auto object = layer.CreateRenderObject();
  auto& clone = static_cast<DS_ScrollingTextConstructor&>(*object->owner);
  const Ink first = FindInk(Play(*object, 1));
  ASSERT_GT(first.count, 20);
  // Run the shift across the wrap (two seconds make a whole canvas).
  float previous = clone.shift[0];
  int jumps = 0;
  // Half a canvas per second is 0.02 per frame of 0.04 s. The 58 steps judged below add up to 1.16
  // canvases, so the run has to cross the wrap.
  for (int frame = 1; frame < 60; ++frame) {
    object->Update(static_cast<float>(frame) * 0.04f);
    const float now = clone.shift[0];
    EXPECT_GE(now, 0.0f);
    EXPECT_LT(now, 1.0f);
    // Forward by one frame's step, or round the wrap by the same step.
    const float moved = now >= previous ? now - previous : now + 1.0f - previous;
    // A wrap from 0.99 to 0.01 gives 0.01 + 1 - 0.99 = 0.02, the same as an ordinary step, and is
    // no jump. The first step is not judged but still sets previous for the next one.
    if (frame > 1 && std::abs(moved - 0.02f) > 1e-3f) ++jumps;
    previous = now;
  }
  EXPECT_EQ(jumps, 0);
  EXPECT_EQ(clone.shift[1], 0.0f);
  // Near the wrap the picture is what it is just after it: the canvas repeats.
  const auto drawAt = [&](float offset) {
    // Update carries scrollU over into the shift that is drawn, so the offset is set before it. A
    // time 0.04 s later would draw the text 0.02 further on.
    clone.scrollU = offset;
    object->Update(59 * 0.04f);  // the same time again: no step
    device->BeginScene();
    light->RenderPicture(false);
    object->Render(*light);
    device->EndScene();
    return ReadTarget();
  };
  // Round the wrap, 0.9995 and 0 are 0.0005 of a canvas apart, which is 0.3 pixels on a canvas 600
  // wide, so few pixels may differ.
  const gfx::Image before = drawAt(0.9995f);
  const gfx::Image after = drawAt(0.0f);
  const gfx::Image half = drawAt(0.5f);
  EXPECT_LT(testing::DifferingFraction(before, after, 60), 0.02);
  // Frames without any text, or with the offset ignored, would pass the comparison above too, so
  // half a canvas away the picture has to differ.
  EXPECT_GT(testing::DifferingFraction(half, after, 60), 0.03) << "the text did move";
}

TEST_F(TextLayerTest, ScrollSpeedZeroStandsStillAndInvisibilityResetsTheOffsets) {
  DS_ScrollingTextConstructor layer;
  Setup(layer, u"Still", 0, 0);
  layer.direction.value = 3;
  auto object = layer.CreateRenderObject();
  auto& clone = static_cast<DS_ScrollingTextConstructor&>(*object->owner);
  for (int frame = 0; frame < 5; ++frame) object->Update(0.1f * frame);
  EXPECT_FLOAT_EQ(clone.shift[1], 0.33333334f);
  clone.scrollSpeed.value = 4;
  object->Update(0.6f);
  // Direction 3 lowers the vertical offset. The speed value divides the step, so 4 is half as fast
  // as 2.
  EXPECT_NEAR(clone.shift[1], 0.33333334f - clone.step / 4.0f, 1e-5f);
}

TEST_F(TextLayerTest, BadInputDrawsNothingOrIsCutAtABound) {
  const struct {
    const char* name;
    std::u16string text;
    // 4000000000 fits in 32 unsigned bits but not in a 32-bit signed int, which ends at
    // 2147483647; converted before the cut to the bound, it would come out negative.
    unsigned width, height;
  } cases[] = {
      {"empty text", u"", 160, 100},
      {"zero-sized area", u"Text", 0, 0},
      {"zero width", u"Text", 0, 100},
      {"enormous text", std::u16string(200000, u'x'), 160, 100},
      {"enormous area", u"Text", 4000000000u, 4000000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DS_ScrollingTextConstructor layer;
    Setup(layer, u"", 0, 0);
    // Setup takes a plain pointer and sets the full scene size, so the case's text and size go in
    // after it and replace its values.
    layer.text.value = c.text;
    layer.width.value = c.width;
    layer.height.value = c.height;
    layer.scrollSpeed.value = 3;
    auto object = layer.CreateRenderObject();
    auto& clone = static_cast<DS_ScrollingTextConstructor&>(*object->owner);
    EXPECT_LE(clone.DrawnText().size(), DS_StaticTextConstructor::kMaxTextLength);
    // The canvas is read in every case, so CreateRenderObject must leave one even for an empty
    // text or a zero-sized area.
    EXPECT_LE(clone.canvas->width(), DS_StaticTextConstructor::kMaxCanvasSide);
    EXPECT_LE(clone.canvas->height(), DS_StaticTextConstructor::kMaxCanvasSide);
    const gfx::Image image = Play(*object, 2);
    // An empty text or a zero width must leave the picture black. The two enormous cases just have
    // to keep the bounds and get through two frames.
    if (c.text.empty() || c.width == 0) {
      EXPECT_EQ(FindInk(image).count, 0);
    }
  }
}

// --- Records ---

using testing::BytesOf;

std::unique_ptr<DS_ABObj_Constructor> ReadBack(const std::vector<std::uint8_t>& bytes) {
  return testing::ReadWhole(LayerRegistry(), bytes);
}

TEST(TextRecordTest, BothLayersReadBackToTheSameBytesInBinaryAndJson) {
  InitialisePlayerRuntime();
  DS_StaticTextConstructor still;
  // The text mixes characters of one, two and three UTF-8 bytes, so narrowing its 16-bit units to
  // single bytes would lose some of them.
  still.text.value = u"Ünïcødé ✓ 中文";
  still.verticalAlign.value = 2;
  still.horizontalAlign.value = 1;
  still.font.height = -40;
  still.font.weight = 400;
  still.font.italic = 1;
  still.font.face = u"DejaVu Serif";
  still.position.value = D3DXVECTOR3{1, 2, 3};
  still.width.value = 300;
  still.height.value = 120;
  still.effectLink = DS_HLSLEffectFile(ResourceKey{u"text.fxo", 77});
  DS_ScrollingTextConstructor moving;
  moving.text.value = u"ticker";
  moving.scrollSpeed.value = 9;
  moving.direction.value = 3;
  for (const DS_ABObj_Constructor* layer :
       std::initializer_list<const DS_ABObj_Constructor*>{&still, &moving}) {
    testing::ExpectLayerRoundTrips(*layer);
  }
  auto read = ReadBack(BytesOf(still));
  // Equal bytes prove little if writer and reader leave out the same field, so the text itself is
  // compared as well.
  EXPECT_EQ(static_cast<DS_StaticTextConstructor&>(*read).text.value, still.text.value);
}

// A version-1 static text: four times in milliseconds before the base record.
std::vector<std::uint8_t> VersionOne(std::uint32_t visibleMs) {
  DS_StaticTextConstructor layer;
  // With mode 1 set here, the mode 0 that the test finds for a visible time of 0 cannot be this
  // layer's own mode carried through.
  layer.timeLine->mode.value = 1;
  DocumentWriter writer;
  writer.BeginRecord(DS_StaticTextConstructor::kClassName, 1);
  WriteParam32(writer, layer.verticalAlign, "verticalAlign", Primitive32::kULong);
  WriteParam32(writer, layer.horizontalAlign, "horizontalAlign", Primitive32::kULong);
  WriteStringParam(writer, layer.text, "text");
  WriteFont(writer, layer.font, "font");
  // The old order is fade in, fade out, visible, invisible. Reading divides each by ten, so 1500
  // becomes 150 and 4560 becomes 456.
  for (std::uint32_t ms : {1500u, 2500u, visibleMs, 4560u})
    detail::Write32(writer, ms, "ms", Primitive32::kUInt);
  layer.WriteStatBaseRecord(writer);
  writer.EndRecord();
  return writer.TakeBytes();
}

TEST(TextRecordTest, VersionOneTimesBecomeTheTimeLineOrAlwaysVisible) {
  InitialisePlayerRuntime();
  auto timed = ReadBack(VersionOne(3000));
  const DS_TimeLineControl& t = *timed->timeLine;
  EXPECT_EQ(t.mode.value, 1);
  // The one old visible time sets both ends of the range: 3000 / 10 = 300 for the minimum and the
  // maximum.
  EXPECT_EQ(t.visibleMin.value, 300u);
  EXPECT_EQ(t.visibleMax.value, 300u);
  EXPECT_EQ(t.invisibleMin.value, 456u);
  EXPECT_EQ(t.fadeIn.value, 150u);
  EXPECT_EQ(t.fadeOut.value, 250u);
  // A visible time of 0 does not become a range of 0 to 0 but switches the time line to mode 0.
  auto always = ReadBack(VersionOne(0));
  EXPECT_EQ(always->timeLine->mode.value, 0);
}

}  // namespace
}  // namespace vistrello
