#include "scene/slide_show.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "document/registry.h"
#include "scene/slide.h"
#include "test_layer.h"

namespace vistrello {
namespace {

using test::CallLog;
using test::TestLayer;

// A light reader that reads one marker value and gives no light, so that slide
// records can be read without the lights.
class NullLightReader : public IOF_Virtual_ReaderII<DS_2D_Light> {
 public:
  DS_2D_Light* Create(DS_IOF_Virtual& ar, std::int32_t) const override {
    std::int32_t marker = 0;
    // The marker has to be consumed even though no light is made, or the layer count after it
    // would be read from the wrong place.
    ar.ReadInt(marker, "marker");
    return nullptr;
  }
  DS_IOF_Item* CreateItem(DS_IOF_Virtual& ar, std::int32_t version) const override {
    // Goes through Create so that both ways of reading consume the same bytes.
    Create(ar, version);
    return nullptr;
  }
};

class SlideTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterSceneReaders();
    const RegisterLayer<TestLayer> layer(TestLayer::kClassName);
    // The registry is given the address of this reader, so it is static and stays valid after the
    // function returns.
    static const NullLightReader nullLight;
    LightRegistry().Register(u"TestLight", &nullLight);
  }
};

TEST_F(SlideTest, TheSlideClassIsFoundOnlyInTheSlideRegistry) {
  const auto* reader = SlideRegistry().Find(u"DS_SlideContainer");
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->Supported());
  EXPECT_EQ(LightRegistry().Find(u"DS_SlideContainer"), nullptr);
  EXPECT_EQ(LayerRegistry().Find(u"DS_SlideContainer"), nullptr);
  // Names must match exactly: a different case or a trailing space finds nothing.
  EXPECT_EQ(SlideRegistry().Find(u"ds_slidecontainer"), nullptr);
  EXPECT_EQ(SlideRegistry().Find(u"DS_SlideContainer "), nullptr);
}

// A slide record of `version`; `loopTime` is written only by versions that
// store it.
std::vector<std::uint8_t> SlideRecord(std::int32_t version, std::uint32_t loopTime, int layerCount,
                                      int soundCount) {
  // The values must be written in the order in which the slide reads them. Versions 1 and 2 ignore
  // the loopTime argument, and version 1 also ignores soundCount.
  DocumentWriter w;
  w.BeginRecord("DS_SlideContainer", version);
  w.WriteUInt(2, "fadeInTime");
  w.WriteUInt(3, "fadeOutTime");
  w.WriteUInt(20, "showTime");
  w.WriteULong(7, "spare");
  w.WriteString(u"Slide 0", "slideName");
  if (version > 2) w.WriteUInt(loopTime, "loopTime");
  w.BeginRecord("TestLight", 1);
  w.WriteInt(42, "marker");
  w.WriteInt(layerCount, "layers");
  for (int i = 0; i < layerCount; ++i) TestLayer().Write(w);
  if (version > 1) {
    w.WriteInt(soundCount, "soundLayers");
    for (int i = 0; i < soundCount; ++i) TestLayer().Write(w);
  }
  return w.TakeBytes();
}

TEST_F(SlideTest, LoopTimeUnitsByVersion) {
  // The loop time is now kept in hundredths of a second, so 10 s from version 3 becomes 1000.
  // Versions 1 and 2 store nothing; the default 1000 passes through the same conversion and ends
  // as 100000. Version 5 must be read like version 4.
  const struct {
    std::int32_t version;
    std::uint32_t stored, expected;
  } cases[] = {
      {4, 10, 10},     {5, 10, 10},      // current (and newer) layout
      {3, 10, 1000},   {3, 0, 0},        // seconds before version 4
      {2, 10, 100000}, {1, 10, 100000},  // not stored: the default, converted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const auto bytes = SlideRecord(c.version, c.stored, 2, 1);
    DocumentReader reader(bytes);
    // ReadObject hands over a new object that the caller owns, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<DS_SlideContainer> slide(ReadObject(SlideRegistry(), reader));
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_EQ(slide->loopTime.value, c.expected);
    EXPECT_FLOAT_EQ(slide->loopTime.scaled, static_cast<float>(c.expected) * 0.01f);
    EXPECT_EQ(slide->fadeInTime.value, 2u);
    EXPECT_EQ(slide->fadeOutTime.value, 3u);
    EXPECT_EQ(slide->showTime.value, 20u);
    EXPECT_EQ(slide->spare.value, 7);
    EXPECT_EQ(slide->slideName.value, u"Slide 0");
    EXPECT_EQ(slide->layers.size(), 2u);
    EXPECT_EQ(slide->soundLayers.size(), c.version > 1 ? 1u : 0u);
  }
}

TEST_F(SlideTest, HugeLayerCountsAreDocumentErrors) {
  // With no layers, the two counts are the last 8 bytes, the layer count first. Writing FF FF FF
  // 7F over it, lowest byte first, gives 0x7FFFFFFF with no layer behind it.
  auto bytes = SlideRecord(4, 10, 0, 0);
  // The layer count follows the light's marker.
  bytes[bytes.size() - 8] = 0xFF, bytes[bytes.size() - 7] = 0xFF;
  bytes[bytes.size() - 6] = 0xFF, bytes[bytes.size() - 5] = 0x7F;
  DocumentReader reader(bytes);
  EXPECT_THROW(std::unique_ptr<DS_SlideContainer>(ReadObject(SlideRegistry(), reader)),
               DocumentError);
}

TEST_F(SlideTest, BuildingMakesRenderObjectsAndDeletesTheConstructors) {
  CallLog log;
  DS_SlideContainer slide;
  for (const char16_t* name : {u"Bubbles", u"Fish"}) {
    auto layer = std::make_unique<TestLayer>();
    layer->name = name;
    layer->log = &log;
    slide.layers.push_back(std::move(layer));
  }
  auto sound = std::make_unique<TestLayer>();
  sound->log = &log;
  slide.soundLayers.push_back(std::move(sound));

  slide.Build();
  EXPECT_TRUE(slide.layers.empty());
  EXPECT_TRUE(slide.soundLayers.empty());
  // Two visual layers and one sound layer. The names checked below are still readable, so each
  // render object must own a copy of its constructor.
  EXPECT_EQ(log.constructorsDestroyed, 3);
  ASSERT_EQ(slide.layerObjects.size(), 2u);
  ASSERT_EQ(slide.soundObjects.size(), 1u);
  EXPECT_EQ(slide.layerObjects[0]->owner->name, u"Bubbles");
  EXPECT_EQ(slide.layerObjects[1]->owner->name, u"Fish");
  EXPECT_EQ(slide.layerObjects[0]->enabled, 1);
  EXPECT_EQ(slide.layerObjects[0]->LayerKind(), 3);
  slide.Build();  // nothing left to build
  EXPECT_EQ(slide.layerObjects.size(), 2u);
}

// A built slide with one visual and one sound layer logging into `log`.
SharedRef<DS_SlideContainer> MakeSlide(CallLog& log, unsigned fadeIn, unsigned show,
                                       unsigned fadeOut) {
  auto slide = MakeShared<DS_SlideContainer>();
  slide->fadeInTime.value = fadeIn;
  slide->showTime.value = show;
  slide->fadeOutTime.value = fadeOut;
  // Each list gets one layer. The log pointer must be set before Build, since the render objects
  // work with copies made at that time.
  for (auto* list : {&slide->layers, &slide->soundLayers}) {
    auto layer = std::make_unique<TestLayer>();
    layer->log = &log;
    list->push_back(std::move(layer));
  }
  slide->Build();
  return slide;
}

struct Frame {
  int slide;  // index in the slide list, -1 for none
  int alpha;
};

Frame RunTo(DS_SlideShow_Light& show, float t) {
  show.FrameMove(t);
  // An alpha of -1 means that there is no quad, which differs from a quad that is fully
  // transparent.
  Frame frame{-1, show.fadeQuad ? show.fadeQuad->Alpha() : -1};
  for (std::size_t i = 0; i < show.slides.size(); ++i)
    if (show.currentSlide == show.slides[i]) frame.slide = static_cast<int>(i);
  return frame;
}

TEST_F(SlideTest, TwoSlidesFadeThroughBlackAndTakeTurns) {
  CallLog log0, log1;
  DS_SlideShow_Light show;
  show.backBufferSize = [] { return std::array<std::uint32_t, 2>{640, 480}; };
  show.slides.push_back(MakeSlide(log0, 1, 10, 1));
  show.slides.push_back(MakeSlide(log1, 1, 10, 1));

  std::vector<Frame> frames;
  // One frame per 0.1 s up to 30 s, so the frame for a time t is at index t * 10. A slide lasts 1
  // + 10 + 1 = 12 s: slide 0 counts from -1 and ends at 11, slide 1 starts at 11.1 and ends near
  // 23.1.
  for (int i = 0; i <= 300; ++i) frames.push_back(RunTo(show, static_cast<float>(i) / 10.0f));
  auto at = [&](float t) { return frames[static_cast<std::size_t>(std::lround(t * 10))]; };

  // Slide 0 starts fully visible (its start is -1) and fades to black 10..11.
  EXPECT_EQ(at(0).slide, 0);
  EXPECT_EQ(at(0).alpha, 0);
  EXPECT_EQ(at(5).alpha, 0);
  EXPECT_EQ(at(10).alpha, 0);
  EXPECT_NEAR(at(10.5f).alpha, 127, 1);
  EXPECT_EQ(at(11).slide, 0);
  EXPECT_EQ(at(11).alpha, 255);
  // Slide 1 starts at the first frame after 11, black, and is clear a second later.
  EXPECT_EQ(at(11.1f).slide, 1);
  EXPECT_EQ(at(11.1f).alpha, 255);
  EXPECT_NEAR(at(11.6f).alpha, 127, 1);
  EXPECT_LE(at(12.1f).alpha, 1);
  EXPECT_EQ(at(12.2f).alpha, 0);
  EXPECT_EQ(at(23).slide, 1);
  // Then slide 0 again.
  EXPECT_EQ(at(23.3f).slide, 0);
  EXPECT_GT(at(23.3f).alpha, 200);
  EXPECT_EQ(at(24.5f).alpha, 0);

  // Sounds on at each start, off when the slide ends; layers reset at each start.
  EXPECT_EQ(log0.enables, (std::vector<std::int32_t>{1, 0, 1}));
  EXPECT_EQ(log1.enables, (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(log0.resets, 2);
  EXPECT_EQ(log1.resets, 1);
  // Only the current slide's layers are advanced, with their layer time
  // (scene time for an always-visible layer).
  ASSERT_FALSE(log1.updates.empty());
  EXPECT_FLOAT_EQ(log1.updates.front(), 11.1f);
  // Every frame logs two updates, one for the visual and one for the sound layer, so frame 50
  // begins at index 100 and belongs to 5.0 s.
  EXPECT_FLOAT_EQ(log0.updates[2 * 50], 5.0f);

  // The slide-local time wraps every loop time (10 s) of scene time.
  EXPECT_NEAR(show.slides[0]->layerObjects[0]->owner->timeLine->currentTime, 0.0f, 1e-4f);
  // Slide 0 is still current at 33.5 s, and 33.5 less three loops of 10 s leaves 3.5.
  RunTo(show, 33.5f);
  EXPECT_NEAR(show.slides[0]->layerObjects[0]->owner->timeLine->currentTime, 3.5f, 1e-4f);

  // The quad covers the back buffer.
  const auto& v = show.fadeQuad->vertices;
  // Left bottom, left top, right bottom, right top for a 640 x 480 back buffer.
  const float expected[4][2] = {{0, 480}, {0, 0}, {640, 480}, {640, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, expected[i][0]) << i;
    EXPECT_EQ(v[i].y, expected[i][1]) << i;
  }
  // The colour part is black; the fade changes the alpha byte.
  EXPECT_EQ(v[1].diffuse & 0x00FFFFFFu, 0u);
}

TEST_F(SlideTest, OneSlideIsShownWithoutEndOrFade) {
  CallLog log;
  DS_SlideShow_Light show;
  // The slide's times add up to 3 s, but the loop runs for 100 s: with no other slide to go to, it
  // neither ends nor fades, and its sound is switched on once.
  show.slides.push_back(MakeSlide(log, 1, 1, 1));
  for (int i = 0; i < 100; ++i) {
    const Frame f = RunTo(show, static_cast<float>(i));
    EXPECT_EQ(f.slide, 0);
    EXPECT_EQ(f.alpha, 0);
  }
  EXPECT_EQ(log.enables, (std::vector<std::int32_t>{1}));
}

TEST_F(SlideTest, NoSlidesIsAnEmptyShow) {
  DS_SlideShow_Light show;
  for (float t : {0.0f, 1.0f, 100.0f}) show.FrameMove(t);
  show.Render(false);
  show.InitDeviceObjects();
  show.InvalidateDeviceObjects();
  show.ApplyPictureMode(2);
  EXPECT_FALSE(show.currentSlide);
  EXPECT_EQ(show.fadeQuad, nullptr);
}

TEST_F(SlideTest, ZeroFadeTimesSwitchAtOnceWithoutBlack) {
  CallLog log0, log1;
  DS_SlideShow_Light show;
  show.slides.push_back(MakeSlide(log0, 0, 2, 0));
  show.slides.push_back(MakeSlide(log1, 0, 2, 0));
  for (int i = 0; i <= 70; ++i) {
    const float t = static_cast<float>(i) / 10.0f;
    const Frame f = RunTo(show, t);
    EXPECT_EQ(f.alpha, 0) << t;
    // Slide 0 lasts until 2.0 and slide 1 runs from 2.1 to about 4.1. Frames 41 and 42 are left
    // out, because float rounding decides in which of them the switch falls.
    if (i == 20 || i == 43) {
      EXPECT_EQ(f.slide, 0) << t;
    } else if (i == 21 || i == 40) {
      EXPECT_EQ(f.slide, 1) << t;
    }
  }
}

TEST_F(SlideTest, FadeLevelStaysWithinZeroAndOne) {
  // a is the time since the slide started, and 1 is fully black. At 11.25 the fade-out has run for
  // 11.25 - 1 - 10 = 0.25 s of 1 s. At -1 the fade-in formula gives 2, which is limited to 1. A
  // fade time of 0 switches at once without a division, and a time that is not a number gives 0.
  const struct {
    float a, fadeIn, show, fadeOut, expected;
  } cases[] = {
      {0.5f, 1, 10, 1, 0.5f},
      {5, 1, 10, 1, 0},
      {11.25f, 1, 10, 1, 0.25f},
      {-1, 1, 10, 1, 1},
      {13, 1, 10, 1, 1},  // clock back / frame late
      {0, 0, 10, 0, 0},
      {10.5f, 0, 10, 0, 1},  // zero fades
      {std::nanf(""), 1, 1, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(DS_SlideShow_Light::FadeLevel(c.a, c.fadeIn, c.show, c.fadeOut), c.expected)
        << c.a << " " << c.fadeIn << " " << c.fadeOut;
  }
}

}  // namespace
}  // namespace vistrello
