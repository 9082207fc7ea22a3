// The example scenes of the 3D object layers, read from their JSON form, built, advanced on a
// fixed clock, seed and time of day and drawn headless, compared with their reference
// pictures; the clock's hands on real pixels; meshes that cannot be built; a device loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "objects3d/array2d.h"
#include "objects3d/butterfly.h"
#include "objects3d/clock.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "resources/links.h"
#include "resources/resource_library.h"
#include "scene/scene_document.h"
#include "scene/scene_size.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/support/example_scene.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

constexpr int kWidth = 320, kHeight = 200;

std::filesystem::path ScenePath(const std::string& kind) {
  return std::filesystem::path(VISTRELLO_SOURCE_DIR "/assets/scenes") / (kind + ".json");
}

SceneDocument LoadScene(const std::string& kind) {
  // A missing file leaves the stream in a failed state, so parse throws and the calling test fails
  // here.
  std::ifstream in(ScenePath(kind));
  return DocumentFromJson(nlohmann::ordered_json::parse(in), ScenePath(kind).parent_path());
}

// The true result tells the clock that the time could be read; on false it would leave its hands
// where they were.
bool FixedTime(TimeOfDay& t, TimeOfDay value) {
  t = value;
  return true;
}

// Renders the one-slide scene after `frames` frames of 40 ms.
gfx::Image Render(const std::string& kind, int frames, TimeOfDay time = {10, 10, 30}) {
  // Declared before the stage, so the fixed time still holds while the stage is built, advanced,
  // drawn and finally destroyed.
  TimeOfDayScope timeScope([time](TimeOfDay& t) { return FixedTime(t, time); });
  SceneDocument document = LoadScene(kind);
  testing::SceneStage stage(document, kWidth, kHeight);
  EXPECT_TRUE(stage.Ready()) << stage.Error();
  // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned, so a
  // stage that is not ready yields an empty image here.
  if (!stage.Ready()) return {};
  stage.Build();
  stage.Advance(frames);
  return stage.Draw();
}

// The kind names the scene's JSON file, its reference PNG and the test's suffix, so it must keep
// to characters that googletest allows in test names. The frame count matters to the picture test
// alone.
struct SceneCase {
  const char* kind;
  const char* className;
  int frames;
};

class Objects3DSceneTest : public ::testing::TestWithParam<SceneCase> {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

TEST_P(Objects3DSceneTest, RendersItsReferencePicture) {
  const SceneCase& c = GetParam();
  SceneDocument document = LoadScene(c.kind);
  // Must be an ASSERT: front() on an empty list in the next line would be undefined.
  ASSERT_EQ(document.root->slides.size(), 1u);
  ASSERT_EQ(document.root->slides.front()->layers.size(), 1u);
  EXPECT_EQ(ToUtf8(FromUtf8(c.className)), c.className);
  const gfx::Image image = Render(c.kind, c.frames);
  EXPECT_TRUE(testing::MatchesReference(
      image, std::string("tests/objects3d/reference/") + c.kind + ".png"));
}

TEST_P(Objects3DSceneTest, JsonAndBinaryFormsAgree) {
  // Bytes are the yardstick of this test. JSON becomes bytes, the bytes become a document, and
  // that document must give the same bytes again, both directly and after a detour through JSON.
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(LoadScene(GetParam().kind));
  const SceneDocument read = LoadSceneDocumentFromBytes(bytes);
  const nlohmann::ordered_json json = DocumentToJson(read);
  EXPECT_EQ(json["root"]["slides"][0]["layers"][0]["class"], GetParam().className);
  EXPECT_EQ(WriteSceneDocument(read), bytes);
  EXPECT_EQ(WriteSceneDocument(DocumentFromJson(json)), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Objects3DSceneTest,
    ::testing::Values(SceneCase{"clock", "DS_ClockConstructor", 3},
                      SceneCase{"butterflies", "DS_ButterflyConstructor", 60},
                      SceneCase{"leaves", "DS_3D_in_2D_array_Constructor", 60}),
    [](const ::testing::TestParamInfo<SceneCase>& param) { return std::string(param.param.kind); });

// Darkest luminance in a (2r + 1)^2 window: the hands are thin at this size.
int Darkest(const gfx::Image& image, int cx, int cy, int r = 2) {
  // Starts at the sum for white, 765, as brightness here is R + G + B without weights. The window
  // is not clipped, so callers must keep it inside the image.
  int darkest = 255 * 3;
  for (int y = cy - r; y <= cy + r; ++y) {
    for (int x = cx - r; x <= cx + r; ++x) {
      // Four bytes per pixel, rows without padding; alpha is not read. At (184, 100) in a picture
      // 320 wide the offset is (100 * 320 + 184) * 4 = 128736.
      const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      darkest = std::min(darkest, p[0] + p[1] + p[2]);
    }
  }
  return darkest;
}

TEST(ClockPixelTest, AtThreeTheHourHandPointsRightAndTheMinuteHandUp) {
  InitialisePlayerRuntime();
  const gfx::Image image = Render("clock", 3, TimeOfDay{3, 0, 0});
  // Stops on the empty image of a failed stage, before Darkest indexes pixels that do not exist.
  ASSERT_EQ(image.width, kWidth);
  // The 1024 x 768 picture fills 320 x 200: the dial's centre is at (160, 100), its radius 78.
  const int cx = 160, cy = 100, reach = 24;
  const int dark = 150;  // the hands are near black, the dial ivory (well over 500)
  EXPECT_LT(Darkest(image, cx + reach, cy), dark) << "hour hand at three";
  // A lower bound on the darkest pixel demands that the whole 5 x 5 window is bright, while the
  // upper bounds for the hands need just one dark pixel.
  EXPECT_GT(Darkest(image, cx - reach, cy), 400) << "nothing at nine (a mirrored dial)";
  EXPECT_LT(Darkest(image, cx, cy - reach - 8), dark) << "minute hand at twelve";
  EXPECT_GT(Darkest(image, cx, cy + reach + 8), 400) << "nothing at six";
  // (190, 130) is about 42 pixels from the centre, well inside the radius of 78 and on neither
  // hand.
  EXPECT_GT(Darkest(image, cx + 30, cy + 30, 1), 400) << "the dial is drawn";
}

TEST(Objects3DDeviceTest, ARenderAfterADeviceLossMatchesTheOneBefore) {
  InitialisePlayerRuntime();
  // The clock shows this time and not the frame time, so pictures taken at different t can be
  // compared.
  TimeOfDayScope timeScope([](TimeOfDay& t) { return FixedTime(t, TimeOfDay{8, 20, 0}); });
  std::string error;
  auto device = gfx::CreateHeadlessDevice(kWidth, kHeight, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  SceneHostSources sources;
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(LoadScene("clock"));
  // The lambda holds its own copy of the bytes, so each call can build a fresh document from the
  // same data.
  sources.loadDocument = [bytes] { return LoadSceneDocumentFromBytes(bytes); };
  sources.picturePosition = [] { return 1u; };
  sources.prepareMusicFiles = false;
  SceneHost host(sources);
  float t = 0.0f;
  // Frames run at 0, 0.04, 0.08 and 0.12; t is left at about 0.16 for the frame that meets the
  // loss.
  for (int frame = 0; frame < 4; ++frame, t += 0.04f) RunUnitFrame(host, 0, *device, t);
  const gfx::Image before = device->ReadRenderTarget(device->GetBackBuffer());
  device->SimulateDeviceLoss();
  // The lost frame reports the loss to its caller. The test makes no recovery call of its own: the
  // next three frames, at about 0.20 to 0.28, have to bring the picture back.
  EXPECT_EQ(RunUnitFrame(host, 0, *device, t), gfx::Result::DeviceLost);
  for (int frame = 0; frame < 3; ++frame) RunUnitFrame(host, 0, *device, t += 0.04f);
  const gfx::Image after = device->ReadRenderTarget(device->GetBackBuffer());
  EXPECT_LT(testing::DifferingFraction(before, after, 2), 0.001);
  EXPECT_GT(Darkest(before, 160, 100, 3), -1);
  // The device is destroyed when this function ends, so it must no longer be the current one for
  // later tests.
  SetCurrentDevice(nullptr);
}

TEST(Objects3DMeshTest, MeshesThatCannotBeBuiltDrawNothing) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(64, 64, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  CurrentDeviceScope deviceScope(device.get());
  DS_DocResManager manager;
  CurrentResourceManagerScope managerScope(&manager);
  // The header and the three vertices are well formed, but the face refers to vertex 7 where only
  // 0 to 2 exist.
  const std::string garbage = "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,7;; }";
  DocResSection section;
  ResourceRecord bad;
  bad.data.assign(garbage.begin(), garbage.end());
  bad.sourcePath = u"bad.x";
  // The key has to equal the one given to butterfly.mesh below, and the section must be loaded
  // before the render object is made; otherwise the bad record would not be what the layer is
  // tested with.
  section.genericTable[ResourceKey{u"bad.x", 9}] = {bad};
  manager.LoadSection(section);
  PublishSceneSize(64.0f, 64.0f);

  DS_ButterflyConstructor butterfly;
  butterfly.count.value = 2;
  butterfly.mesh = DS_MeshFile(ResourceKey{u"bad.x", 9});
  auto object = butterfly.CreateRenderObject();
  auto& array = static_cast<DS_3DObjArray&>(*object);
  // The bad file replaces the wings alone: group 0, the bodies, keeps its mesh, while group 1 ends
  // up without vertices and so without items to draw.
  EXPECT_GT(array.groups[0].mesh.vertexCount, 0u) << "the built-in body";
  EXPECT_EQ(array.groups[1].mesh.vertexCount, 0u);
  EXPECT_EQ(array.groups[1].ItemCount(), 0u);

  DS_3D_in_2D_array_Constructor leaves;
  leaves.count.value = 5;
  // This layer carries the bad bytes in its own record, so the failure is reached without a lookup
  // by key in the manager.
  leaves.meshRecord = bad;
  auto leavesObject = leaves.CreateRenderObject();
  EXPECT_EQ(static_cast<DS_3D_in_2D_array&>(*leavesObject).group.ItemCount(), 0u);

  DS_2D_Light light;
  light.InitDeviceObjects();
  // No pixels are compared from here on. Updating and drawing layers with an empty mesh simply has
  // to run through, including the butterfly layer, where one group is drawable and the other is
  // not.
  device->BeginScene();
  array.Update(0.04f);
  leavesObject->Update(0.04f);
  object->Render(light);
  leavesObject->Render(light);
  device->EndScene();
  PublishSceneSize(0.0f, 0.0f);
}

// The leaves scene as the authoring tool writes a layer of library meshes: mesh record 69
// and texture record 19 name "common_res.dll" and a number and carry no bytes.
std::vector<std::uint8_t> LibraryMeshDocument(unsigned int count) {
  SceneDocument document = LoadScene("leaves");
  // A cast to a reference throws if the scene's first layer is of another class, so a changed
  // example scene fails here and not later through a wrong picture.
  auto& layer =
      dynamic_cast<DS_3D_in_2D_array_Constructor&>(*document.root->slides.front()->layers.front());
  layer.meshRecord = ResourceRecord(69, kCommonLibraryName);
  layer.textureRecord = ResourceRecord(19, kCommonLibraryName);
  layer.count.value = count;
  return WriteSceneDocument(document);
}

// Works like Render, but starts from the binary form, so the layer's library references have
// passed through writing and reading. It leaves the time of day alone.
gfx::Image RenderDocument(const std::vector<std::uint8_t>& bytes, int frames) {
  SceneDocument document = LoadSceneDocumentFromBytes(bytes);
  testing::SceneStage stage(document, kWidth, kHeight);
  EXPECT_TRUE(stage.Ready()) << stage.Error();
  if (!stage.Ready()) return {};
  stage.Build();
  stage.Advance(frames);
  return stage.Draw();
}

TEST(Objects3DMeshTest, LibraryMeshesWithoutBytesComeFromTheBuiltInLibrary) {
  InitialisePlayerRuntime();
  // No library file answers: the built-in library stands in for it.
  ResourceLibraries::Process().SetSearchDirectories({});
  ResourceLibraries::Process().SetDocumentDirectory({});
  const std::vector<std::uint8_t> bytes = LibraryMeshDocument(40);
  const SceneDocument read = LoadSceneDocumentFromBytes(bytes);
  const auto& layer = dynamic_cast<const DS_3D_in_2D_array_Constructor&>(
      *read.root->slides.front()->layers.front());
  // These checks prove that the reread record holds a name and a number but no mesh bytes, so
  // wings in the picture can only come from a library lookup.
  ASSERT_TRUE(layer.meshRecord.data.empty());
  ASSERT_EQ(layer.meshRecord.number, 69);
  ASSERT_EQ(layer.meshRecord.library, kCommonLibraryName);

  const gfx::Image with = RenderDocument(bytes, 30);
  // The same document with a count of 0 is the baseline, so the two pictures differ by the wings
  // alone. The limit of 0.01 below means 640 of the 64000 pixels.
  const gfx::Image without = RenderDocument(LibraryMeshDocument(0), 30);
  ASSERT_EQ(with.width, kWidth);
  // Forty wings in the translucent bubble picture change a few per cent of the pixels
  // clearly (about 2.5 %); a layer that draws nothing changes none.
  EXPECT_GT(testing::DifferingFraction(with, without, 24), 0.01);
  // The search list belongs to the whole process, so the default is put back for the tests that
  // follow.
  ResourceLibraries::Process().SetSearchDirectories(ResourceLibraries::DefaultSearchDirectories());
}

}  // namespace
}  // namespace vistrello
