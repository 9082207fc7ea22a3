// The slide and slide show with real light records: record round trips and
// the order in which the show drives a slide's light.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/registry.h"
#include "lights/light_base.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "test_layer.h"

namespace vistrello {
namespace {

using test::BytesOf;
using test::TestLayer;

// A light that records the operations the show calls instead of drawing.
class RecordingLight : public DS_2D_Light {
 public:
  // The log is borrowed. The tests declare it before the show, so it is destroyed after the show
  // and its lights.
  explicit RecordingLight(std::vector<std::string>* log_, bool sceneTexture_ = false)
      : log(log_), sceneTexture(sceneTexture_) {}

  // None of the overrides calls the base class, so no drawing takes place and the log holds just
  // the order and arguments of the calls.
  void RestoreDeviceObjects() override { log->push_back("RestoreDeviceObjects"); }
  void InitDeviceObjects() override { log->push_back("InitDeviceObjects"); }
  void InvalidateDeviceObjects() override { log->push_back("InvalidateDeviceObjects"); }
  void RenderBackground(bool overlay) override {
    log->push_back("RenderBackground " + std::to_string(overlay));
  }
  void RenderPicture(bool overlay) override {
    log->push_back("RenderPicture " + std::to_string(overlay));
  }
  void Update(float time) override { log->push_back("Update " + std::to_string(time)); }
  void Resize(std::uint32_t w, std::uint32_t h) override {
    log->push_back("Resize " + std::to_string(w) + "x" + std::to_string(h));
  }
  void SetPictureMode(std::uint32_t mode) override {
    log->push_back("SetPictureMode " + std::to_string(mode));
  }
  void DrawVertexColored(MeshGeometry* geometry) override {
    // Whether geometry was passed is all that gets logged, since a pointer value would differ from
    // run to run.
    log->push_back(std::string("DrawVertexColored ") + (geometry != nullptr ? "quad" : "none"));
  }
  void RenderLayerEntries(int count, std::span<const LayerEntry> layers) override {
    log->push_back("RenderLayers " + std::to_string(count) + " of " +
                   std::to_string(layers.size()));
  }
  void BeginComposition() override { log->push_back("BeginComposition"); }
  bool EnableCamera(bool on) override {
    log->push_back("EnableCamera " + std::to_string(on));
    return true;
  }
  bool UsesSceneTexture() const override { return sceneTexture; }

  std::vector<std::string>* log;
  bool sceneTexture;
};

// Stands for a layer whose drawing reads the scene rendered so far, which makes the show start a
// composition.
class SceneTextureObject : public test::TestObject {
 public:
  using TestObject::TestObject;
  bool UsesSceneTexture() const override { return true; }
};

class SlideLightTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The registries are filled once, before the first test, because reading a slide looks up the
    // class names of its light and layers there.
    RegisterSceneReaders();
    RegisterLightReaders();
    const RegisterLayer<TestLayer> layer(TestLayer::kClassName);
  }
};

// The two slides differ in show time, name and sound layers, so a reader that swaps them or
// repeats the first one is noticed.
void FillSample(DS_SlideShow_Light& show) {
  for (int i = 0; i < 2; ++i) {
    auto slide = MakeShared<DS_SlideContainer>();
    slide->fadeInTime.value = 2;
    slide->showTime.value = 30 + static_cast<unsigned>(i);
    slide->spare.value = -1;
    slide->slideName.value = i == 0 ? u"Slide 0" : u"Slide 1";
    // Stored in hundredths of a second: 2500 becomes a scaled value of 25.
    slide->loopTime.SetValue(2500);
    slide->light = MakeShared<DS_2D_Light>();
    slide->light->image.name = u"C:\\Pictures\\reef.jpg";
    slide->light->image.stamp = 1422445434;
    auto layer = std::make_unique<TestLayer>();
    layer->name = u"Bubbles";
    layer->spriteCount.value = 12;
    slide->layers.push_back(std::move(layer));
    // One slide has an empty sound list and the other has one entry, which covers both cases in a
    // single record.
    if (i == 1) slide->soundLayers.push_back(std::make_unique<TestLayer>());
    show.slides.push_back(slide);
  }
  auto music = std::make_unique<DS_AudioFile>();
  music->fileName = u"theme.mp3";
  music->content = BlobRecord{{1, 2, 3}, u"C:\\Music\\theme.mp3"};
  show.musicFiles.push_back(std::move(music));
}

TEST_F(SlideLightTest, SlideShowRecordRoundTrips) {
  DS_SlideShow_Light sample;
  FillSample(sample);
  const auto bytes = BytesOf(sample);
  DS_SlideShow_Light back;
  DocumentReader reader(bytes);
  ReadMemberRecord(reader, "", DS_SlideShow_Light::kClassName,
                   [&](std::int32_t v) { back.Read(reader, v); });
  EXPECT_EQ(reader.Remaining(), 0u);
  ASSERT_EQ(back.slides.size(), 2u);
  EXPECT_EQ(back.slides[1]->showTime.value, 31u);
  EXPECT_EQ(back.slides[1]->slideName.value, u"Slide 1");
  EXPECT_FLOAT_EQ(back.slides[0]->loopTime.scaled, 25.0f);
  EXPECT_EQ(back.slides[0]->light->image.name, u"C:\\Pictures\\reef.jpg");
  EXPECT_EQ(back.slides[1]->soundLayers.size(), 1u);
  EXPECT_EQ(BytesOf(back), bytes);

  JsonWriter jw;
  back.Write(jw);
  const auto tree = jw.TakeTree();
  const auto& slide = tree["DS_SlideShow_Light"]["slides"][0];
  // List entries and the light carry their class name in a "class" field, which tells the reader
  // what to create. The show itself is found under its class name as the key.
  EXPECT_EQ(slide["class"], "DS_SlideContainer");
  EXPECT_EQ(slide["loopTime"], 2500);
  EXPECT_EQ(slide["light"]["class"], "DS_2D_Light");
  DS_SlideShow_Light fromJson;
  JsonReader jr(tree);
  ReadMemberRecord(jr, "", DS_SlideShow_Light::kClassName,
                   [&](std::int32_t v) { fromJson.Read(jr, v); });
  EXPECT_EQ(BytesOf(fromJson), bytes);

  // A built show writes its render objects' constructor copies instead.
  back.BuildSlides();
  // Building empties the constructor lists, so the bytes compared next can no longer come from
  // them. A show can thus be saved after it has been built.
  EXPECT_TRUE(back.slides[0]->layers.empty());
  EXPECT_EQ(BytesOf(back), bytes);
}

TEST_F(SlideLightTest, TheShowDrivesTheLightInOrder) {
  std::vector<std::string> log;
  DS_SlideShow_Light show;
  // The show asks this function for the size when a slide starts, and the size reaches the light
  // as "Resize 800x600".
  show.backBufferSize = [] { return std::array<std::uint32_t, 2>{800, 600}; };
  auto slide = MakeShared<DS_SlideContainer>();
  slide->light = SharedRef<DS_2D_Light>(new RecordingLight(&log));
  slide->layers.push_back(std::make_unique<TestLayer>());
  slide->layers.push_back(std::make_unique<TestLayer>());
  show.slides.push_back(slide);

  show.BuildSlides();
  // Added after BuildSlides, because the layer list would yield plain test objects that do not
  // read the scene. With the two built ones this makes the 3 in "RenderLayers 1 of 3".
  slide->layerObjects.push_back(SharedRef<DS_ABObj>(
      new SceneTextureObject(std::make_unique<TestLayer>())));  // samples the scene
  show.ApplyPictureMode(2);
  // The first frame makes the slide current: the light gets its size, its camera and its device
  // objects before the first update, in that order.
  show.FrameMove(0.5f);
  show.Render(false);
  show.InvalidateDeviceObjects();
  show.InitDeviceObjects();
  // The whole log is compared, so an extra, missing or reordered call fails the test. In Render
  // the composition has to begin before the picture and the layers are drawn, and the background
  // and the quad come after them.
  const std::vector<std::string> expected = {
      "RestoreDeviceObjects", "Resize 1x1", "SetPictureMode 2",
      // first frame: the slide starts
      "Resize 800x600", "EnableCamera 1", "InitDeviceObjects", "Update 0.500000",
      // render
      "BeginComposition", "RenderPicture 0", "RenderLayers 1 of 3", "RenderBackground 0",
      "DrawVertexColored quad", "InvalidateDeviceObjects", "InitDeviceObjects"};
  EXPECT_EQ(log, expected);
}

TEST_F(SlideLightTest, NoCompositionWithoutASceneReader) {
  std::vector<std::string> log;
  DS_SlideShow_Light show;
  // A size of 0 x 0 means that it is not known yet; passing it on would shrink the light to
  // nothing.
  show.backBufferSize = [] { return std::array<std::uint32_t, 2>{0, 0}; };
  auto slide = MakeShared<DS_SlideContainer>();
  // Here the light itself reports that it reads the scene. The slide has no layers, so the
  // composition below can have no other cause.
  slide->light = SharedRef<DS_2D_Light>(new RecordingLight(&log, true));
  show.slides.push_back(slide);
  show.FrameMove(0);
  // No back-buffer size yet: the light keeps its size.
  EXPECT_EQ(log,
            (std::vector<std::string>{"EnableCamera 1", "InitDeviceObjects", "Update 0.000000"}));
  // Drops the calls of the first frame, so the next comparison covers Render alone.
  log.clear();
  show.Render(true);
  // The argument true arrives at the light as the overlay flag 1, for the picture and for the
  // background. The layer span is empty, yet the layer call is still made, as "1 of 0".
  const std::vector<std::string> expected = {"BeginComposition", "RenderPicture 1",
                                             "RenderLayers 1 of 0", "RenderBackground 1",
                                             "DrawVertexColored quad"};
  EXPECT_EQ(log, expected);  // the light itself reads the scene: one composition
}

}  // namespace
}  // namespace vistrello
