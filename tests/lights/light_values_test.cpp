// Picture placement, zoom and camera values of the light base (no device).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "lights/background_view.h"
#include "lights/light_base.h"
#include "params/random.h"
#include "platform/gfx/math/d3dx_math.h"

namespace vistrello {
namespace {

// Transforms a picture point to target pixels. The point counts as having w = 1, so the matrix's
// translation row takes part; transforming it as a plain direction would lose the offsets these
// tests look for.
D3DXVECTOR3 Map(const D3DXMATRIX& m, float x, float y) {
  const D3DXVECTOR3 in{x, y, 0};
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &in, &m);
  return out;
}

// A macro, not a function, so that a failure names the calling test's own line. The argument is
// evaluated once into p_, z is not compared, and a hundredth of a pixel is allowed for rounding.
#define EXPECT_POINT(p, ex, ey)   \
  do {                            \
    const D3DXVECTOR3 p_ = (p);   \
    EXPECT_NEAR(p_.x, ex, 1e-2f); \
    EXPECT_NEAR(p_.y, ey, 1e-2f); \
  } while (0)

// The picture's size is wp x hp and the target's a x b; the second row is the rectangle expected,
// in target pixels.
struct FitCase {
  float wp, hp, a, b;
  float left, top, width, height;
};

TEST(FitRectTest, LargestCentredRectangleOfThePicturesAspect) {
  // The smaller of the two axis scales decides. For 1024x768 on 1280x1024 they are 1.25 and 1.333,
  // so the picture becomes 1280x960 and half of the 64 rows left over gives top = 32. For 768x1024
  // they are 1.667 and 1, so the size stays and left = (1280 - 768) / 2 = 256.
  const FitCase cases[] = {
      {1024, 768, 1280, 1024, 0, 32, 1280, 960},   // wider picture: bars above and below
      {768, 1024, 1280, 1024, 256, 0, 768, 1024},  // taller picture: bars left and right
      {1280, 1024, 1280, 1024, 0, 0, 1280, 1024},  // same aspect: covers the target
      {100, 50, 640, 480, 0, 80, 640, 320},        // 2:1 on 4:3
      {640, 480, 1280, 960, 0, 0, 1280, 960},      // same aspect, scaled up
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wp << "x" << c.hp << " on " << c.a << "x" << c.b);
    const FittedQuad q = FitRect(c.wp, c.hp, c.a, c.b);
    EXPECT_FLOAT_EQ(q.left, c.left);
    EXPECT_FLOAT_EQ(q.top, c.top);
    EXPECT_FLOAT_EQ(q.width, c.width);
    EXPECT_FLOAT_EQ(q.height, c.height);
    // Strip order: (left, bottom), (left, top), (right, bottom), (right, top).
    EXPECT_POINT(q.vertices[0], c.left, c.top + c.height);
    EXPECT_POINT(q.vertices[1], c.left, c.top);
    EXPECT_POINT(q.vertices[2], c.left + c.width, c.top + c.height);
    EXPECT_POINT(q.vertices[3], c.left + c.width, c.top);
  }
}

// Starts from a back buffer as large as the target most tests place into, so the scaling between
// the two is 1 and expected values can be read as target pixels.
class PlacePictureTest : public testing::Test {
 protected:
  PlacePictureTest() { view.SetBackBufferSize(1280, 1024); }
  // With an identity world the result is the placement and camera alone: it takes picture pixels
  // to target pixels.
  D3DXMATRIX World() const { return view.WorldFor(IdentityMatrix()); }
  BackgroundView view;
};

TEST_F(PlacePictureTest, FitLeavesBarsAboveAndBelow) {
  view.PlacePicture(1024, 768, 1280, 1024, PictureMode::kFit, false);
  // A RECT holds edges, not sizes: bottom is 32 + 960 = 992.
  EXPECT_EQ(view.fitRect, (RECT{0, 32, 1280, 992}));
  // Picture pixels per target pixel, 0.8 here. The two values after it tell how far the fitted
  // rectangle falls short of the target on each axis: not at all in x, and by 1024 / 960 in y.
  EXPECT_FLOAT_EQ(view.picturePerTarget, 1024.0f / 1280.0f);
  EXPECT_FLOAT_EQ(view.targetPerFitX, 1.0f);
  EXPECT_FLOAT_EQ(view.targetPerFitY, 1024.0f / 960.0f);
  EXPECT_FLOAT_EQ(view.inverseZoom.x, 1.0f);
  EXPECT_FLOAT_EQ(view.inverseZoom.y, 1.0f);
  EXPECT_POINT(Map(World(), 0, 0), 0, 32);
  EXPECT_POINT(Map(World(), 1024, 768), 1280, 992);
}

TEST_F(PlacePictureTest, FillScalesAboutTheCentreUntilTheTargetIsCovered) {
  view.PlacePicture(1024, 768, 1280, 1024, PictureMode::kFill, false);
  // The fitted 1280x960 must grow by the larger of 1280 / 1280 and 1024 / 960, about 1.067, to
  // cover the target. It becomes about 1365x1024, so roughly 43 pixels hang over at the left and
  // right, and inverseZoom is 0.9375 on both axes.
  const float s = 1024.0f / 960.0f;
  EXPECT_FLOAT_EQ(view.inverseZoom.x, 1 / s);
  EXPECT_FLOAT_EQ(view.inverseZoom.y, 1 / s);
  EXPECT_POINT(Map(World(), 512, 384), 640, 512);
  EXPECT_POINT(Map(World(), 0, 0), 640 - 640 * s, 0);
  EXPECT_POINT(Map(World(), 1024, 768), 640 + 640 * s, 1024);
}

TEST_F(PlacePictureTest, StretchFillsEachAxisSeparately) {
  // Both modes place the picture alike: x already fits and y alone grows by 1024 / 960. They part
  // ways once a camera is set.
  for (std::uint32_t mode : {PictureMode::kStretch, PictureMode::kComposition}) {
    SCOPED_TRACE(mode);
    view.PlacePicture(1024, 768, 1280, 1024, mode, false);
    EXPECT_FLOAT_EQ(view.inverseZoom.x, 1.0f);
    EXPECT_FLOAT_EQ(view.inverseZoom.y, 960.0f / 1024.0f);
    EXPECT_POINT(Map(World(), 0, 0), 0, 0);
    EXPECT_POINT(Map(World(), 1024, 768), 1280, 1024);
  }
}

TEST_F(PlacePictureTest, UnknownModesBehaveAsFit) {
  view.PlacePicture(1024, 768, 1280, 1024, 7, false);
  EXPECT_POINT(Map(World(), 0, 0), 0, 32);
  EXPECT_POINT(Map(World(), 1024, 768), 1280, 992);
}

TEST_F(PlacePictureTest, SameAspectGivesTheSameImageInEveryMode) {
  // 640x512 and 1280x1024 are both 5:4, so the fitted rectangle already covers the target and no
  // mode has anything left to scale.
  for (std::uint32_t mode : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(mode);
    view.PlacePicture(640, 512, 1280, 1024, mode, false);
    EXPECT_EQ(view.fitRect, (RECT{0, 0, 1280, 1024}));
    EXPECT_POINT(Map(World(), 0, 0), 0, 0);
    EXPECT_POINT(Map(World(), 640, 512), 1280, 1024);
  }
}

TEST_F(PlacePictureTest, BorderQuadsSurroundThePicture) {
  view.PlacePicture(200, 100, 1280, 1024, PictureMode::kFit, false);
  // How far the borders reach out from this 200x100 picture, in picture pixels. The vertices
  // follow the strip order of the fitted quad: 0 is left bottom, 1 left top, 2 right bottom and 3
  // right top. The top quad runs on to 200 + H, past the picture's right edge, so it also fills
  // the corner above the right quad.
  const float H = 600;
  const auto& left = view.borderQuads[0].vertices;
  EXPECT_EQ(left[0].x, -H);
  EXPECT_EQ(left[0].y, 100);
  EXPECT_EQ(left[3].x, 0);
  const auto& right = view.borderQuads[1].vertices;
  EXPECT_EQ(right[0].x, 200);
  EXPECT_EQ(right[3].x, 200 + H);
  const auto& top = view.borderQuads[2].vertices;
  EXPECT_EQ(top[1].y, -H);
  EXPECT_EQ(top[2].x, 200 + H);
  const auto& bottom = view.borderQuads[3].vertices;
  EXPECT_EQ(bottom[0].y, 100 + H);
  EXPECT_EQ(bottom[3].y, 100);
}

// The fit in 640x512 is 640x480 with top 16. The back buffer is twice as large on each axis, so
// the quad's edges become 32 and 992; with the offscreen flag they stay at 16 and 496.
TEST(PlacePictureScalingTest, QuadIsScaledToTheBackBufferUnlessOffscreen) {
  BackgroundView view;
  view.SetBackBufferSize(1280, 1024);
  view.PlacePicture(1024, 768, 640, 512, PictureMode::kFit, false);
  EXPECT_POINT(view.fittedQuad.vertices[1], 0, 32);  // (left, top) in back-buffer pixels
  EXPECT_POINT(view.fittedQuad.vertices[2], 1280, 992);
  // The picture itself still maps onto the 640 x 512 target.
  EXPECT_POINT(Map(view.WorldFor(IdentityMatrix()), 1024, 768), 640, 496);
  view.PlacePicture(1024, 768, 640, 512, PictureMode::kFit, true);
  EXPECT_POINT(view.fittedQuad.vertices[2], 640, 496);
}

// A picture of size zero has no aspect to fit. The call must leave the earlier transform exactly
// as it was, not fill it with the results of a division by zero.
TEST(PlacePictureScalingTest, EmptyPictureKeepsThePreviousPlacement) {
  BackgroundView view;
  view.SetBackBufferSize(100, 100);
  view.PlacePicture(50, 50, 100, 100, PictureMode::kFit, false);
  const D3DXMATRIX before = view.fitTransform;
  view.PlacePicture(0, 0, 100, 100, PictureMode::kFit, false);
  EXPECT_EQ(view.fitTransform, before);
}

// --- camera ---

class CameraTest : public PlacePictureTest {};

TEST_F(CameraTest, NoZoomNoPanIsIdentity) {
  view.PlacePicture(1024, 768, 1280, 1024, PictureMode::kFill, false);
  view.SetCamera(1, 0, 0);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&view.cameraTransform));
}

// Filled and zoomed by 1.2 the picture measures about 1638x1229, so it overhangs the target by
// some 358 and 205 pixels. A pan of -1 or 1 uses up half of that to either side, which brings a
// picture corner exactly onto the target's corner and never shows a gap.
TEST_F(CameraTest, PanMinusOneAndPlusOneReachTheExtremesOfTheZoomedPicture) {
  view.PlacePicture(1024, 768, 1280, 1024, PictureMode::kFill, false);
  view.SetCamera(1.2f, -1, -1);
  EXPECT_POINT(Map(World(), 0, 0), 0, 0);
  view.SetCamera(1.2f, 1, 1);
  EXPECT_POINT(Map(World(), 1024, 768), 1280, 1024);
  // Centred: the picture centre stays at the target centre.
  view.SetCamera(1.2f, 0, 0);
  EXPECT_POINT(Map(World(), 512, 384), 640, 512);
}

// A zoom of 0 counts as 1; taken literally it would shrink the picture to a point.
TEST_F(CameraTest, ZeroZoomShowsThePictureUnzoomed) {
  view.PlacePicture(1024, 768, 1280, 1024, PictureMode::kFill, false);
  view.SetCamera(0, 0, 0);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&view.cameraTransform));
}

// The zoom and pan are set, yet WorldFor gives the plain stretched placement.
TEST_F(CameraTest, CompositionModeLeavesTheCameraOut) {
  view.PlacePicture(1024, 768, 1280, 1024, PictureMode::kComposition, false);
  view.SetCamera(1.5f, 1, 1);
  EXPECT_POINT(Map(World(), 0, 0), 0, 0);
  EXPECT_POINT(Map(World(), 1024, 768), 1280, 1024);
}

// The first crt::rand() after srand(seed) is even (or odd).
std::uint32_t SeedWithFirstDraw(bool odd) {
  // Tries seeds in turn until the first draw has the wanted parity. The generator is left one draw
  // further on, so a caller has to seed it again before the code under test draws.
  for (std::uint32_t seed = 1;; ++seed) {
    crt::srand(seed);
    if ((crt::rand() % 2 == 1) == odd) return seed;
  }
}

// The light is never handed the view: it reaches it through the scope, which has to exist while
// Update runs. The view is declared before the scope because the scope holds on to its address and
// must be destroyed first.
class CameraMotionTest : public testing::Test {
 protected:
  CameraMotionTest() : scope(&view) {
    view.SetBackBufferSize(1280, 1024);
    view.PlacePicture(1024, 768, 1280, 1024, PictureMode::kFill, false);
  }
  // The random generator is shared by the process; a fixed seed keeps these draws from reaching
  // into later tests.
  ~CameraMotionTest() override { crt::srand(1); }
  BackgroundView view;
  CurrentBackgroundViewScope scope;
  DS_2D_Light light;
};

TEST_F(CameraMotionTest, StillCameraWhenModeIsZeroOrNotEnabledButPhaseAdvances) {
  // The last case shows that enabled must be exactly 1: a value of 2 leaves the camera still.
  struct Case {
    int mode, enabled;
  } cases[] = {{0, 1}, {1, 0}, {1, 2}};
  for (const Case& c : cases) {
    light.camera.mode.value = c.mode;
    light.camera.enabled.value = c.enabled;
    // The phase adds up over updates, so it starts from 0 for each case; otherwise the second one
    // would end at 0.2.
    light.camera.speed.phase = 0;
    light.camera.speed.lastTime = 0;
    view.cameraTransform.m[3][0] = 99;  // must be overwritten
    light.Update(0.1f);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&view.cameraTransform));
    EXPECT_FLOAT_EQ(light.camera.speed.phase, 0.1f);
  }
}

TEST_F(CameraMotionTest, EvenDrawStartsAPauseOfHalfAPhaseUnit) {
  const std::uint32_t seed = SeedWithFirstDraw(false);
  light.camera.mode.value = 1;
  EXPECT_FALSE(light.EnableCamera(true));
  // Seeded right before Update, so that the draw whose parity was tested is the first one Update
  // makes.
  crt::srand(seed);
  light.Update(0);
  EXPECT_FLOAT_EQ(light.camera.moveStart, 0);
  EXPECT_FLOAT_EQ(light.camera.moveEnd, 0.5f);
  EXPECT_FLOAT_EQ(light.camera.panToX, 0);
  EXPECT_FLOAT_EQ(light.camera.panToY, 0);
  EXPECT_FLOAT_EQ(view.cameraTransform.m[0][0], 1.2f);  // zoomed, centred
}

TEST_F(CameraMotionTest, OddDrawStartsAGlideOfFiveToSevenUnits) {
  const std::uint32_t seed = SeedWithFirstDraw(true);
  // Repeats the draws Update is expected to make, in its order: one to choose between pause and
  // glide, then x, y and the duration. A draw of 0 gives a pan of -1 and 32767 a pan of 1.
  // Separate statements fix the order, which decides which draw goes where.
  crt::srand(seed);
  crt::rand();
  const float x = static_cast<float>(crt::rand()) / 32767 * 2 - 1;
  const float y = static_cast<float>(crt::rand()) / 32767 * 2 - 1;
  const float end = 5 + static_cast<float>(crt::rand()) / 32767 * 2;

  light.camera.mode.value = 1;
  light.EnableCamera(true);
  crt::srand(seed);
  light.Update(0);
  EXPECT_FLOAT_EQ(light.camera.panToX, x);
  EXPECT_FLOAT_EQ(light.camera.panToY, y);
  EXPECT_FLOAT_EQ(light.camera.moveEnd, end);
  EXPECT_GE(end, 5.0f);
  EXPECT_LE(end, 7.0f);
  // Half-way through the glide the ease is at one half.
  const float half = end / 2;
  light.camera.speed.lastTime = 0;
  light.camera.speed.phase = half;
  light.camera.speed.scale = 0;  // freeze the phase at `half`
  light.camera.speed.OnChanged(nullptr);
  light.Update(0);
  // The pan started at 0, so half the ease means half the target pan. The expected matrix comes
  // from a second view with the same placement, since what a pan is worth in pixels depends on the
  // overhang.
  BackgroundView expected;
  expected.SetBackBufferSize(1280, 1024);
  expected.PlacePicture(1024, 768, 1280, 1024, PictureMode::kFill, false);
  expected.SetCamera(1.2f, x / 2, y / 2);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(view.cameraTransform.m[r][c], expected.cameraTransform.m[r][c], 1e-3f);
}

// No Update runs in between, so the zeros come from EnableCamera itself.
TEST_F(CameraMotionTest, EnableCameraReportsThePreviousStateAndResetsThePan) {
  light.camera.panToX = 0.5f;
  light.camera.moveEnd = 3;
  EXPECT_FALSE(light.EnableCamera(true));
  EXPECT_TRUE(light.IsCameraEnabled());
  EXPECT_EQ(light.camera.panToX, 0);
  EXPECT_EQ(light.camera.moveEnd, 0);
  EXPECT_TRUE(light.EnableCamera(false));
  EXPECT_FALSE(light.IsCameraEnabled());
}

// Any layer type with UsesSceneTexture(), `enabled` and Render(renderer).
struct FakeLayer {
  bool UsesSceneTexture() const { return false; }
  // Notes who was drawn and by which renderer, in the order of the calls.
  void Render(DS_ABRender& renderer) { order->push_back({id, &renderer}); }
  int id = 0;
  std::int32_t enabled = 1;
  std::vector<std::pair<int, DS_ABRender*>>* order = nullptr;
};

TEST(RenderLayersTest, DrawsEnabledLayersFromTheLastToTheFirst) {
  std::vector<std::pair<int, DS_ABRender*>> order;
  // The middle layer is disabled, so of the ids 0, 1 and 2 the expected order is 2, then 0: the
  // first layer of the list is drawn last and ends up on top.
  FakeLayer a{0, 1, &order}, b{1, 0, &order}, c{2, 1, &order};
  std::vector<FakeLayer*> layers = {&a, &b, &c};
  DS_2D_Light light;
  light.RenderLayers(0, std::span<FakeLayer* const>(layers));
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].first, 2);
  EXPECT_EQ(order[1].first, 0);
  // The light passes itself to the layers as their renderer.
  EXPECT_EQ(order[0].second, &light);
}

}  // namespace
}  // namespace vistrello
