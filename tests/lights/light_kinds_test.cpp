// Behaviour of the light kinds on a fixed clock and seed, and their binary
// records, newest and older versions (the example scenes check the JSON form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "document/binary_archive.h"
#include "document/registry.h"
#include "effects/fire_fx.h"
#include "host/player_runtime.h"
#include "lights/background_view.h"
#include "lights/fake_lake.h"
#include "lights/flame_light.h"
#include "lights/glass_ball_light.h"
#include "lights/matrix_code_light.h"
#include "lights/water_ring_light.h"
#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "res/module_resources.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_size.h"
#include "tests/support/record_round_trip.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

using testing::BytesOf;

// Runs the fire, flame, matrix code, lake, water ring and glass ball code with given times and
// seeds, and checks geometry, pixels and stored records. Record tests write a light with BytesOf
// or build an old record field by field, then read it through ReadLight, which starts the player
// runtime first because those tests have no fixture. Device tests use LightKindTest: Start takes a
// light through restore, resize and start, and Frame updates and draws it. Random behaviour is
// checked by seeding crt::srand, running the code, seeding again and replaying the expected number
// of draws; the next number then has to agree.
std::unique_ptr<DS_2D_Light> ReadLight(const std::vector<std::uint8_t>& bytes) {
  InitialisePlayerRuntime();
  return testing::ReadWhole(LightRegistry(), bytes);
}

// Comparing the bytes of the second writing also covers fields that a test does not look at one by
// one. A record that comes back as another kind yields null, which callers must check before use.
template <class Light>
std::unique_ptr<Light> RoundTrip(const Light& light) {
  const std::vector<std::uint8_t> bytes = BytesOf(light);
  std::unique_ptr<DS_2D_Light> read = ReadLight(bytes);
  auto* typed = dynamic_cast<Light*>(read.get());
  EXPECT_NE(typed, nullptr);
  if (typed == nullptr) return nullptr;
  // Ownership is given up only after the cast has succeeded; until then the base pointer still
  // frees the object.
  read.release();
  std::unique_ptr<Light> result(typed);
  EXPECT_EQ(BytesOf(*result), bytes) << "written back the same";
  return result;
}

// A headless device, view and resource manager with the built-in library.
class LightKindTest : public ::testing::Test {
 protected:
  // 4:3, the same shape as the 1024 x 768 library picture, so picture units shrink to target
  // pixels by the same factor both ways.
  static constexpr std::uint32_t kWidth = 160, kHeight = 120;
  void SetUp() override {
    InitialisePlayerRuntime();
    std::string error;
    device = gfx::CreateHeadlessDevice(kWidth, kHeight, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    deviceScope = std::make_unique<CurrentDeviceScope>(device.get());
    viewScope = std::make_unique<CurrentBackgroundViewScope>(&view);
    manager = std::make_unique<DS_DocResManager>();
    // The manager must be current before a light restores, since the lights name their pictures
    // and effects by library stamps.
    managerScope = std::make_unique<CurrentResourceManagerScope>(manager.get());
    // Starts each test from the same random sequence, whichever tests ran before it in the
    // process.
    crt::srand(1);
  }
  // Undoes SetUp backwards, so that the manager and what it holds go while the device is still
  // current.
  void TearDown() override {
    managerScope.reset();
    manager.reset();
    viewScope.reset();
    deviceScope.reset();
  }
  // Restores, sizes and starts the light as a slide does.
  void Start(DS_2D_Light& light) {
    // Restoring and starting can each draw random numbers: water rings drop once in both. Tests
    // that count draws depend on this sequence of calls.
    light.RestoreDeviceObjects();
    light.Resize(kWidth, kHeight);
    light.EnableCamera(true);
    light.InitDeviceObjects();
  }
  gfx::Image Frame(DS_2D_Light& light, float time) {
    light.Update(time);
    device->BeginScene();
    // A light that composes needs its scene texture begun before the picture is drawn, and
    // RenderLayerEntries is then given 1 instead of 0. Update comes first, so both questions are
    // asked in the same state.
    if (light.UsesSceneTexture()) light.BeginComposition();
    light.RenderPicture(false);
    light.RenderLayerEntries(light.UsesSceneTexture() ? 1 : 0, {});
    light.RenderBackground(false);
    device->EndScene();
    return device->ReadRenderTarget(device->GetBackBuffer());
  }

  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<CurrentDeviceScope> deviceScope;
  BackgroundView view;
  std::unique_ptr<CurrentBackgroundViewScope> viewScope;
  std::unique_ptr<DS_DocResManager> manager;
  std::unique_ptr<CurrentResourceManagerScope> managerScope;
};

// ---------------------------------------------------------------------------
// Fire effect and flame light

TEST(FireFXTest, DefaultInputsAndFade) {
  DS_FireFX fire;
  BackgroundView v;
  const FireInputs full = fire.Inputs(1.0f, v);
  EXPECT_EQ(full.colorK1, (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(full.colorK2, (std::array<float, 3>{0, 1, 0}));
  EXPECT_FLOAT_EQ(full.density, 0.0f);
  EXPECT_FLOAT_EQ(full.brightness, 0.3f);
  // At half fade the density falls by 0.5, while the brightness goes with the square: 0.3 * 0.5 *
  // 0.5 = 0.075.
  const FireInputs half = fire.Inputs(0.5f, v);
  EXPECT_FLOAT_EQ(half.density, -0.5f);
  EXPECT_FLOAT_EQ(half.brightness, 0.075f);
  fire.speed.Advance(0.0f);
  fire.speed.Advance(0.1f);
  fire.speed.Advance(0.2f);
  const FireInputs moved = fire.Inputs(1.0f, v);
  // Compared with the phase the object holds, not with a fixed number, so the check covers the
  // factor 2.1 and not the speed's own scale. The check below rules out a phase that stayed at 0.
  EXPECT_FLOAT_EQ(moved.c12[1], 2.1f * fire.speed.phase);
  EXPECT_GT(fire.speed.phase, 0.0f);
}

TEST(FireFXTest, VersionTwoTakesTheAreaAndSpareModeFromItsOwnPart) {
  DocumentWriter writer;
  writer.BeginRecord(DS_FireFX::kClassName, 2);
  // Fills the four corners in order, three floats each, so the z of corner 3 is the twelfth value,
  // 11.
  for (int i = 0; i < 12; ++i) writer.WriteFloat(static_cast<float>(i), "");
  writer.WriteInt(0x112233, "");
  writer.WriteInt(0x445566, "");
  writer.WriteULong(7, "");
  // The stamps differ from each other, so links read in the wrong order would show.
  DS_ImageFileLink flame(12, kCommonLibraryName), noise(13, kCommonLibraryName);
  WriteLink(writer, flame, "");
  WriteLink(writer, noise, "");
  writer.WriteULong(3, "");  // spare mode
  writer.WriteUInt(50, "");
  writer.WriteUInt(40, "");
  writer.WriteUInt(200, "");
  // A version-2 base record: no quad, no spare mode.
  DS_FireFX base;
  // The base part is a record of its own nested at the end of the fire's record, hence the two
  // EndRecord calls below.
  writer.BeginRecord(DS_FX_Constructor::kClassName, 2);
  WriteParam32(writer, base.speed, "", Primitive32::kUInt);
  WriteParam32(writer, base.useScene, "", Primitive32::kULong);
  writer.WriteString(u"", "");
  writer.WriteString(u"caption", "");
  writer.WriteBool(true, "");
  WriteLink(writer, base.effectFile, "");
  WriteParam32(writer, base.scale, "", Primitive32::kUInt);
  base.WriteConstructorRecord(writer);
  writer.EndRecord();
  writer.EndRecord();
  const std::vector<std::uint8_t> bytes = writer.TakeBytes();

  // The reader works on a span of these bytes, so the vector has to stay alive until reading is
  // done.
  DocumentReader reader{std::span<const std::uint8_t>(bytes)};
  const ClassTag tag = reader.ReadTag(DS_FireFX::kClassName);
  DS_FireFX fire;
  // The version comes from the tag just read and selects the old layout.
  fire.Read(reader, tag.version);
  // The fields carry no names here, so a field read too many or too few would shift the rest;
  // nothing left over shows that the layout was followed to its end.
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(fire.quad.corners[3].value.z, 11.0f);
  EXPECT_EQ(fire.spareMode.value, 3);
  EXPECT_EQ(fire.color1.value, 0x112233u);
  EXPECT_EQ(fire.spareOption.value, 7);
  EXPECT_EQ(fire.flameImage.stamp, 12);
  // Stored as a percentage: 200 / 100 = 2.
  EXPECT_FLOAT_EQ(fire.repeat.scaled, 2.0f);
  EXPECT_FLOAT_EQ(fire.density.scaled, -0.5f);
  EXPECT_EQ(fire.caption, u"caption");
}

TEST(FlameLightRecordTest, RoundTripAndVersionOne) {
  DS_FlameLight light;
  light.showFlame.value = 0;
  light.flameShift.value = 40;
  light.haze.strength.SetValue(60);
  light.fire.color1.value = 0x123456;
  light.fire.repeat.SetValue(300);
  auto read = RoundTrip(light);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->showFlame.value, 0);
  EXPECT_EQ(read->flameShift.value, 40u);
  // The stored number is scaled by 0.002: 60 * 0.002 = 0.12.
  EXPECT_FLOAT_EQ(read->haze.strength.scaled, 0.12f);
  EXPECT_EQ(read->fire.color1.value, 0x123456u);
  EXPECT_FLOAT_EQ(read->fire.repeat.scaled, 3.0f);
  EXPECT_EQ(read->fire.flameImage.stamp, 7) << "the light's fire keeps its own flame picture";

  // Version 1: the fire's speed alone, then two unused picture links.
  DocumentWriter writer;
  // Values must be written in the exact order and width of version 1. The second flag is the heat
  // haze, which is expected to come back as 0.
  writer.BeginRecord(DS_FlameLight::kClassName, 1);
  writer.WriteULong(1, "");
  writer.WriteULong(0, "");
  writer.WriteUInt(20, "");
  writer.WriteUInt(80, "");  // fire speed
  WriteLink(writer, light.haze.bumpImage, "");
  WriteLink(writer, light.haze.effectFile, "");
  // Three numbers of the haze follow; the first is its speed, expected as 10 below.
  writer.WriteUInt(10, "");
  writer.WriteUInt(20, "");
  writer.WriteUInt(30, "");
  WriteLink(writer, light.haze.bumpImage, "");
  WriteLink(writer, light.haze.bumpImage, "");
  // A plain light supplies the base part that closes the old record.
  DS_2D_Light().Write(writer);
  writer.EndRecord();
  auto old = ReadLight(writer.TakeBytes());
  auto* flame = dynamic_cast<DS_FlameLight*>(old.get());
  ASSERT_NE(flame, nullptr);
  EXPECT_EQ(flame->heatHaze.value, 0);
  EXPECT_EQ(flame->flameShift.value, 20u);
  EXPECT_EQ(flame->fire.speed.value, 80u);
  EXPECT_EQ(flame->haze.speed.value, 10u);
  EXPECT_FLOAT_EQ(flame->haze.bumpScale.scaled, 1.0f - 0.27f);
}

TEST_F(LightKindTest, FlameBandSpansTheLowerPartOfThePicture) {
  struct Case {
    unsigned shift;
    float top, bottom;
  };
  // The expected edges are given for a picture 600 units high. A shift of 100 moves the band down
  // by 300, half the picture, and its height stays 390.
  for (const Case c : {Case{0, 210, 600}, Case{100, 510, 900}}) {
    DS_FlameLight light;
    light.flameShift.value = c.shift;
    light.image = DS_ImageFileLink(5, kCommonLibraryName);  // 1024 x 768
    light.RestoreDeviceObjects();
    // Brings picture pixels to those units: the lower edge at 768 becomes 768 * 600 / 768 = 600,
    // and the upper edge at 268.8 becomes 210.
    const float scale = 600.0f / 768.0f;
    EXPECT_NEAR(light.flameQuad.vertices[0].y * scale, c.top, 0.01f);
    EXPECT_NEAR(light.flameQuad.vertices[3].y * scale, c.bottom, 0.01f);
    EXPECT_EQ(light.flameQuad.vertices[3].v, 0.95f);
  }
}

TEST_F(LightKindTest, WithoutItsHazeEffectTheFlameLightStopsComposing) {
  DS_FlameLight light;
  // The test relies on the library having no effect under this stamp.
  light.haze.effectFile = DS_HLSLEffectFile(9999, kCommonLibraryName);
  EXPECT_TRUE(light.UsesSceneTexture());
  Start(light);
  // Frame asks this again below, so the light is then drawn straight to the target, without
  // BeginComposition.
  EXPECT_FALSE(light.UsesSceneTexture());
  EXPECT_EQ(light.heatHaze.undo.value, 0);
  // The fire band still draws over the picture.
  const gfx::Image image = Frame(light, 0.5f);
  EXPECT_FALSE(image.rgba.empty());
}

// ---------------------------------------------------------------------------
// Matrix code

TEST(GlyphRainTest, DensityChances) {
  // The figure falls as the density rises, down to 1. The pairs 64 and 65 stand on either side of
  // a step, from 5 to 3, so a limit moved by one would fail.
  const std::pair<unsigned, int> table[] = {{1, 85},  {10, 60}, {15, 45}, {20, 25}, {25, 20},
                                            {30, 15}, {35, 10}, {45, 8},  {50, 7},  {55, 5},
                                            {64, 5},  {65, 3},  {80, 2},  {90, 1},  {100, 1}};
  for (const auto& [density, chance] : table) EXPECT_EQ(GlyphRain::DensityChance(density), chance);
}

TEST(GlyphRainTest, SpinnersAndDropsOnAFixedSeed) {
  GlyphRain::Settings settings;
  settings.cellSize = 10;
  settings.glyphCount = 18;
  // A spinner count of 1 gives none, just like 0: the number picked is one less than the setting.
  for (unsigned spinners : {0u, 1u}) {
    settings.spinnerCount = spinners;
    const GlyphRain rain(settings, 100, 50);
    EXPECT_EQ(std::count_if(rain.cells.begin(), rain.cells.end(),
                            [](std::uint32_t c) { return (c & GlyphRain::kSpinner) != 0; }),
              0);
  }
  // Density 100: every idle column starts a drop in the first step.
  settings.spinnerCount = 0;
  settings.density = 100;
  settings.rainMode = 0;  // drops enter at the top and scroll
  crt::srand(7);
  GlyphRain rain(settings, 100, 50);
  // One column and one row more than fit whole: 100 / 10 + 1 = 11 and 50 / 10 + 1 = 6.
  EXPECT_EQ(rain.columnCount, 11u);
  EXPECT_EQ(rain.rowCount, 6u);
  rain.SpawnDrops();
  for (const GlyphRain::Column& c : rain.columns) {
    // A new drop waits just above row 0 and enters when the column scrolls. Its length is 3 to 8
    // cells, or 0 where the column drew a pause.
    EXPECT_EQ(c.position, -1);
    EXPECT_TRUE(c.remaining == 0 || (c.remaining >= 3 && c.remaining < 9));
    EXPECT_LT(c.delay, 9);
  }
  // After enough steps some glyphs are visible, each within the strip's range.
  int visible = 0;
  for (int step = 0; step < 40; ++step) {
    // NextVisibleCell remembers where it stands, so each step has to reset the walk before its
    // cells can be listed again.
    rain.ResetWalk();
    rain.StepColumns(false);
    rain.SpawnDrops();
    GlyphRain::Visible v;
    while (rain.NextVisibleCell(&v)) {
      ++visible;
      // Glyph numbers count from 1, so the last one equals the glyph count of 18.
      EXPECT_GE(v.glyph, 1u);
      EXPECT_LE(v.glyph, 18u);
    }
  }
  EXPECT_GT(visible, 0);
}

TEST_F(LightKindTest, MatrixCodeBoundsItsSettingsAndGlyphCount) {
  DS_MatrixCodeLight light;
  // Both settings lie outside their range: a cell size of 0 would divide by zero, and a density of
  // 500 must come down to 100.
  light.cellSize.value = 0;
  light.density.value = 500;
  light.image = DS_ImageFileLink(5, kCommonLibraryName);  // 1024 x 768
  light.RestoreDeviceObjects();
  EXPECT_EQ(light.rainSettings.density, 100u);
  // The 32 x 1984 strip: 64 rows of 31 pixels, one per glyph number.
  EXPECT_EQ(light.rainSettings.glyphCount, 1984u / 32u + 2u);
  EXPECT_EQ(light.rain.glyphCount, 64u);
  // Cell size 0 counts as 1, then grows until the batch stays bounded.
  EXPECT_GE(light.rainSettings.cellSize, 2u);
  EXPECT_LE(light.glyphQuads.capacity, DS_MatrixCodeLight::kMaxCells);
  // One quad is reserved for each cell of the rain.
  EXPECT_EQ(light.glyphQuads.capacity, light.rain.columnCount * light.rain.rowCount);
}

// Restoring builds a new rain after each of the five settings, each picking
// its spinners (two random numbers per pick): the first two with the
// spinner count the settings held before, the last three with the new one.
TEST_F(LightKindTest, MatrixCodeRestoreDrawsTheSpinnersOfFiveRains) {
  for (const unsigned spinners : {50u, 3u, 1u, 0u}) {
    SCOPED_TRACE(spinners);
    DS_MatrixCodeLight light;
    light.spinnerCount.value = spinners;
    // A count of 50 makes 49 picks, a count of 3 makes 2, and counts of 1 and 0 make none.
    const auto picks = [](unsigned count) { return count > 1 ? count - 1 : 0; };
    std::uint32_t before = light.rainSettings.spinnerCount;
    // The first round starts from the count a new light holds, the second from the one the first
    // round stored, so both terms of the sum below are tried.
    for (int restore = 0; restore < 2; ++restore) {
      crt::srand(5);
      light.RestoreDeviceObjects();
      // The next number tells how far the sequence has moved, without looking into the rain.
      const int next = crt::rand();
      crt::srand(5);
      // For a count of 3 in the second round: 2 * (2 * 2 + 3 * 2) = 20 numbers.
      const unsigned draws = 2 * (2 * picks(before) + 3 * picks(spinners));
      for (unsigned i = 0; i < draws; ++i) crt::rand();
      EXPECT_EQ(next, crt::rand()) << "restore " << restore;
      before = light.rainSettings.spinnerCount;
    }
    // The kept rain is the last one, with its spinners.
    EXPECT_EQ(std::count_if(light.rain.cells.begin(), light.rain.cells.end(),
                            [](std::uint32_t c) { return (c & GlyphRain::kSpinner) != 0; }) > 0,
              spinners > 1);
  }
}

// A strip of width w and height h is cut into h / w + 2 rows: an 8 x 48
// strip in eight bands of 6 texels, each of its own colour, shows each
// glyph number in the colour of its band.
TEST_F(LightKindTest, MatrixCodeCutsTheStripIntoItsGlyphRows) {
  DS_MatrixCodeLight light;
  light.cellSize.value = 128;  // 20 x 20 target pixels on the 1024 x 768 picture
  // Full density starts drops quickly and leaving out spinners keeps the glyphs to the drops.
  light.density.value = 100;
  light.spinnerCount.value = 0;
  light.backgroundMode.value = 2;
  // White for both glyph colours lets the strip's own colour come through unchanged.
  light.glyphColor.value = 0x00FFFFFF;
  light.brightColor.value = 0x00FFFFFF;
  Start(light);
  auto strip = device->CreateTexture(8, 48, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
  ASSERT_NE(strip, nullptr);
  // Green rises by 30 and blue by 17 per band, so band 7 has 230 and 119, still within a byte.
  // Neighbouring bands differ by far more than the tolerance of 2 used below.
  const auto band = [](std::uint32_t k) { return 0xFF000000u | (k * 30 + 20) << 8 | (k * 17); };
  gfx::LockedRect rect = strip->LockRect(0);
  ASSERT_NE(rect.bits, nullptr);
  for (std::uint32_t y = 0; y < 48; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(rect.bits) +
                                                 static_cast<std::ptrdiff_t>(y) * rect.pitch);
    // Six rows make a band, so rows 0 to 5 get colour 0 and rows 42 to 47 get colour 7.
    std::fill_n(row, 8, band(y / 6));
  }
  strip->UnlockRect(0);
  // Done after Start, which restores the light with its own strip and would overwrite this one.
  light.glyphQuads.SetTexture(strip);
  light.rainSettings.glyphCount = 48 / 8 + 2;
  // The rain takes its glyph count when it is built, so the changed setting needs a new rain: 48 /
  // 8 + 2 = 8.
  light.NewRain();
  ASSERT_EQ(light.rain.glyphCount, 8u);
  int checked = 0;
  // Several frames in small steps of time, so that drops can enter and run down the picture.
  for (int frame = 0; frame < 30; ++frame) {
    const gfx::Image image = Frame(light, 0.04f * static_cast<float>(frame));
    for (std::uint32_t i = 0; i < light.glyphQuads.capacity; ++i) {
      const QuadBatch::Vertex* v = &light.glyphQuads.vertices[static_cast<std::size_t>(i) * 4];
      // A fading glyph is mixed with what lies behind it and would not show its band's colour.
      if ((v[0].colour >> 24) != 255) continue;  // no glyph, or a fading one
      const float top = v[1].v, bottom = v[0].v;
      // With eight rows, the upper edge times 8 is the row number: 0.375 gives row 3, whose lower
      // edge is 0.5.
      const float k = std::round(top * 8);
      ASSERT_FLOAT_EQ(top, k / 8) << "quad " << i;
      ASSERT_FLOAT_EQ(bottom, (k + 1) / 8) << "quad " << i;
      // Vertices 0 and 3 are opposite corners, so their mean is the middle of the quad.
      const int x = static_cast<int>((v[0].x + v[3].x) * 0.5f);
      const int y = static_cast<int>((v[0].y + v[3].y) * 0.5f);
      // The grid has one column and row beyond the picture: 1024 / 128 + 1 = 9 columns of 20
      // target pixels reach 180, past the width of 160.
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
      // The image holds four bytes per pixel, red first, so green is at 1 and blue at 2. Red is 0
      // in each band and is not compared.
      const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      const D3DCOLOR expected = band(static_cast<std::uint32_t>(k));
      EXPECT_NEAR(p[1], (expected >> 8) & 0xFF, 2) << "quad " << i;
      EXPECT_NEAR(p[2], expected & 0xFF, 2) << "quad " << i;
      ++checked;
    }
  }
  // Without this the test would also pass if each quad had been skipped.
  EXPECT_GT(checked, 20);
}

TEST_F(LightKindTest, MatrixCodeLuminanceFollowsThePicture) {
  DS_MatrixCodeLight light;
  light.backgroundMode.value = 1;
  light.opacity.SetValue(0);
  light.glyphColor.value = 0x0000FF00;
  Start(light);
  // The map has a fixed size of 256 x 256, independent of the picture.
  ASSERT_EQ(light.luminanceMap.size(), 256u * 256u);
  for (float l : light.luminanceMap) {
    EXPECT_GE(l, 0.0f);
    EXPECT_LE(l, 1.0f);
  }
  // Without a picture the map is full brightness.
  light.image = DS_ImageFileLink(4242, kCommonLibraryName);
  // The map must follow a changed picture without a full restore of the light.
  light.OnPictureChanged();
  EXPECT_EQ(light.luminanceMap.front(), 1.0f);
  // In mode 0 the map is given up, not just left unused.
  light.backgroundMode.value = 0;
  light.OnPictureChanged();
  EXPECT_TRUE(light.luminanceMap.empty());
}

TEST(MatrixCodeRecordTest, RoundTripAndVersionOne) {
  DS_MatrixCodeLight light;
  light.cellSize.value = 12;
  light.rainMode.value = 1;
  light.brightColor.value = 0x00ABCDEF;
  light.opacity.SetValue(30);
  light.glyphImage.stamp = 41;
  auto read = RoundTrip(light);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->cellSize.value, 12u);
  EXPECT_EQ(read->rainMode.value, 1);
  EXPECT_EQ(read->brightColor.value, 0x00ABCDEFu);
  // The stored number counts the other way: 1 - 30 / 100 = 0.7.
  EXPECT_FLOAT_EQ(read->opacity.scaled, 0.7f);
  EXPECT_EQ(read->glyphImage.stamp, 41);

  DocumentWriter writer;
  writer.BeginRecord(DS_MatrixCodeLight::kClassName, 1);
  // The first three numbers are equal, so the spinner count comes out as 5 whichever of them it is
  // read from.
  for (int i = 0; i < 3; ++i) writer.WriteUInt(5, "");
  for (int i = 0; i < 3; ++i) writer.WriteULong(1, "");
  writer.WriteInt(1, "");
  writer.WriteInt(2, "");
  writer.WriteUInt(0, "");
  DS_2D_Light().Write(writer);
  writer.EndRecord();
  auto old = ReadLight(writer.TakeBytes());
  auto* matrix = dynamic_cast<DS_MatrixCodeLight*>(old.get());
  ASSERT_NE(matrix, nullptr);
  EXPECT_EQ(matrix->spinnerCount.value, 5u);
  EXPECT_EQ(matrix->glyphImage.stamp, 40) << "version 1 keeps the default strip";
}

// ---------------------------------------------------------------------------
// Lake

TEST(LakeTest, WaterShareBumpMatrixAndTint) {
  FakeLake2D lake;
  EXPECT_FLOAT_EQ(lake.WaterShare(), 0.375f);
  // At 0 the water takes the lower half of the picture, at 100 nothing. The stored value has no
  // upper bound, so 4000 must be held at 0.
  lake.lakeHeight.SetValue(0);
  EXPECT_FLOAT_EQ(lake.WaterShare(), 0.5f);
  lake.lakeHeight.SetValue(100);
  EXPECT_FLOAT_EQ(lake.WaterShare(), 0.0f);
  lake.lakeHeight.SetValue(4000);  // would be negative
  EXPECT_FLOAT_EQ(lake.WaterShare(), 0.0f);
  EXPECT_EQ(lake.TintColour(1.0f), 0xFF008040u);
  lake.Update(0.0f);
  // At time 0 the matrix has just its diagonal, so the bump offsets are scaled by 0.04 but not
  // turned.
  EXPECT_EQ(lake.bumpMatrix, (std::array<float, 4>{0.04f, 0.0f, 0.0f, 0.04f}));
}

TEST_F(LightKindTest, LakeMirrorsThePictureAboveTheHorizon) {
  FakeLake2D lake;
  Start(lake);
  const float h = static_cast<float>(lake.pictureQuad.textureHeight);
  ASSERT_GT(h, 0.0f);
  const auto& v = lake.lakeVertices;
  // The water share is 0.375, so the horizon lies at 1 - 0.375 = 0.625 of the height. The bottom
  // edge mirrors a point equally far above it: 0.625 - 0.375 = 0.25.
  EXPECT_FLOAT_EQ(v[0].y, 0.625f * h);  // horizon
  EXPECT_FLOAT_EQ(v[0].rv, 0.625f);
  EXPECT_FLOAT_EQ(v[1].y, h);  // bottom edge shows the row 0.25 H from the top
  EXPECT_FLOAT_EQ(v[1].rv, 0.25f);
  // The haze begins 7 above the horizon, its default height, and is fully transparent there, so no
  // upper edge shows.
  EXPECT_EQ(lake.hazeQuad.vertices[0].y, 0.625f * h - 7.0f);
  EXPECT_EQ(lake.hazeQuad.vertices[0].colour >> 24, 0u);
  // The width doubles from 256 to 512 between detail 1 and 2 and stops at 1024, so a stored 60
  // cannot ask for a huge target.
  for (int detail : {1, 2, 60}) {
    lake.reflectionDetail.value = detail;
    lake.MakeReflection();
    ASSERT_NE(lake.reflection, nullptr);
    EXPECT_EQ(lake.reflection->Width(), detail == 1 ? 256u : detail == 2 ? 512u : 1024u);
  }
  // The bump map is made from the wave pattern and shared under canvasId.
  ASSERT_NE(lake.bumpMap, nullptr);
  EXPECT_EQ(lake.bumpMap->Format(), gfx::Format::V8U8);
  EXPECT_EQ(manager->PublishedTexture(lake.canvasId), lake.bumpMap);
  // The water moves: two times give two pictures.
  const gfx::Image a = Frame(lake, 0.1f);
  const gfx::Image b = Frame(lake, 0.3f);
  EXPECT_GT(testing::DifferingFraction(a, b, 4), 0.01);
}

TEST_F(LightKindTest, LakeWithoutTheWavePatternDrawsCalmWater) {
  // Has to precede Start, where the bump map is made.
  OverrideModuleResource(2, u"DDS", std::nullopt);
  FakeLake2D lake;
  Start(lake);
  EXPECT_EQ(lake.bumpMap, nullptr);
  const gfx::Image image = Frame(lake, 0.5f);
  EXPECT_FALSE(image.rgba.empty());
  // The override is not part of the fixture and would otherwise reach the tests that run later in
  // the process.
  ClearModuleResourceOverrides();
}

TEST(LakeRecordTest, RoundTripAndVersionOne) {
  FakeLake2D lake;
  lake.waveScale.SetValue(150);
  lake.speed.SetValue(20);
  lake.reflectionDetail.value = 2;
  lake.tintColor.value = 0x00112233;
  lake.canvasName = u"bumps";
  auto read = RoundTrip(lake);
  ASSERT_NE(read, nullptr);
  // 150 is a percentage: 150 / 100 = 1.5.
  EXPECT_FLOAT_EQ(read->waveScale.scaled, 1.5f);
  EXPECT_EQ(read->speed.value, 20u);
  EXPECT_EQ(read->reflectionDetail.value, 2);
  EXPECT_EQ(read->tintColor.value, 0x00112233u);
  EXPECT_EQ(read->canvasId, lake.canvasId);
  EXPECT_EQ(read->canvasName, u"bumps");

  DocumentWriter writer;
  writer.BeginRecord(FakeLake2D::kClassName, 1);
  // The id is stored as text, followed by the name and the flag; version 1 has nothing more before
  // the base light.
  writer.WriteString(GuidToString(lake.canvasId), "");
  writer.WriteString(u"", "");
  writer.WriteBool(false, "");
  DS_2D_Light().Write(writer);
  writer.EndRecord();
  auto old = ReadLight(writer.TakeBytes());
  auto* oldLake = dynamic_cast<FakeLake2D*>(old.get());
  ASSERT_NE(oldLake, nullptr);
  EXPECT_EQ(oldLake->canvasId, lake.canvasId);
  EXPECT_FALSE(oldLake->canvasFlag);
  // Not in the version 1 record, so the default has to survive reading.
  EXPECT_EQ(oldLake->hazeHeight.value, 7u);
}

// ---------------------------------------------------------------------------
// Water rings

TEST(WaterRingTest, GridSizesDampingAndDrops) {
  RippleGrid grid;
  // The rows follow the picture's shape: 128 * 30 / 40 = 96.
  grid.Resize(40, 30, 1, 1);  // a 4:3 picture
  EXPECT_EQ(grid.columns, 128u);
  EXPECT_EQ(grid.rows, 96u);
  // 384 x 288 makes 110,592 cells, more than 16-bit indices can reach. The rows stay at 288 and
  // the columns give way: 226 * 288 = 65,088.
  grid.Resize(40, 30, 1, 3);  // densityPercent 200: 384 x 288 is too many
  EXPECT_EQ(grid.columns, 226u);
  EXPECT_EQ(grid.rows, 288u);
  EXPECT_EQ(grid.cellCount, 65088u);
  EXPECT_GE(grid.indices.size(), 2u * grid.cellCount);
  EXPECT_EQ(grid.indices.size(), grid.indexCount);
  // Each index names a cell's vertex, so it must stay below the cell count.
  for (std::uint16_t index : grid.indices) EXPECT_LT(index, grid.cellCount);
  grid.Resize(40, 30, 1000, 1000);  // absurd factors stay bounded
  EXPECT_LE(grid.cellCount, RippleGrid::kMaxCells);

  // Two straight lines meet at 50. Below it 0.9 + 49 * 0.0018 = 0.9882; above it the steps are ten
  // times finer, 0.99 + 49 * 0.00018 = 0.99882.
  EXPECT_FLOAT_EQ(DS_WaterRingLight::DampingFor(49), 0.9882f);
  EXPECT_FLOAT_EQ(DS_WaterRingLight::DampingFor(50), 0.99f);
  EXPECT_FLOAT_EQ(DS_WaterRingLight::DampingFor(0), 0.9f);
  EXPECT_NEAR(DS_WaterRingLight::DampingFor(99), 0.99882f, 1e-6);

  // A drop on a fixed seed: its place comes from two draws, column first.
  grid.Resize(40, 30, 1, 1);
  crt::srand(3);
  // With 128 columns and 96 rows this gives columns 1 to 126 and rows 1 to 94, so a drop's
  // neighbours still lie inside the grid.
  const int column = crt::rand() % 126 + 1, row = crt::rand() % 94 + 1;
  crt::srand(3);
  grid.Drop();
  // The push halves from the middle to a side and again to a corner: 0.125, 0.0625, 0.03125. It
  // goes into the velocity; heights change when the grid steps.
  EXPECT_FLOAT_EQ(grid.At(column, row).velocity, -0.125f);
  EXPECT_FLOAT_EQ(grid.At(column + 1, row).velocity, -0.0625f);
  EXPECT_FLOAT_EQ(grid.At(column + 1, row + 1).velocity, -0.03125f);
  // The rings spread; the border stays flat (all at the level the mean
  // correction leaves).
  for (int step = 0; step < 30; ++step) grid.Step();
  float border = 0, inside = 0;
  // The border is measured against a corner and not against 0, because the mean correction shifts
  // the whole surface.
  const float level = grid.At(0, 0).height;
  for (std::uint32_t i = 0; i < grid.columns; ++i) {
    border = std::max({border, std::fabs(grid.At(i, 0).height - level),
                       std::fabs(grid.At(i, 95).height - level)});
    for (std::uint32_t j = 1; j + 1 < grid.rows; ++j)
      inside = std::max(inside, std::fabs(grid.At(i, j).height));
  }
  EXPECT_EQ(border, 0.0f);
  EXPECT_GT(inside, 0.001f);
}

// The surface's normal comes from the heights' differences as simulated,
// across three rows (columns) on each side; a fresh drop tilts the surface
// by about half a radian at most.
TEST(WaterRingTest, NormalsFollowTheSimulatedSlopes) {
  RippleGrid grid;
  grid.Resize(40, 30, 1, 1);
  // 0.1 + 0.01 * 50 * 0.7 = 0.45.
  grid.dropStrength = 0.1f + 0.01f * 50 * 0.7f;  // the default dropPercent
  crt::srand(3);
  grid.Drop();
  float steepest = 0;
  for (int step = 0; step < 12; ++step) {
    grid.Step();
    grid.BuildVertices(D3DXVECTOR3{0, 120, 0});
    for (std::uint32_t j = 1; j + 1 < grid.rows; ++j) {
      for (std::uint32_t i = 1; i + 1 < grid.columns; ++i) {
        float l = 0, r = 0, a = 0, b = 0;
        // Sums three neighbours on each side of the cell. The loops keep i and j at 1 or more, so
        // the unsigned subtractions do not wrap.
        for (std::uint32_t d = 0; d < 3; ++d) {
          l += grid.At(i - 1, j + d - 1).height;
          r += grid.At(i + 1, j + d - 1).height;
          a += grid.At(i + d - 1, j - 1).height;
          b += grid.At(i + d - 1, j + 1).height;
        }
        // The normal before scaling is (l - r, 1, a - b). On flat water both differences are 0 and
        // it points straight up.
        const float length = std::sqrt((l - r) * (l - r) + 1 + (a - b) * (a - b));
        const D3DXVECTOR3& n = grid.vertices[static_cast<std::size_t>(j) * grid.columns + i].normal;
        ASSERT_NEAR(n.x, (l - r) / length, 1e-5f) << i << " " << j;
        ASSERT_NEAR(n.y, 1 / length, 1e-5f) << i << " " << j;
        ASSERT_NEAR(n.z, (a - b) / length, 1e-5f) << i << " " << j;
        // The angle from straight up. The clamp keeps a rounding error just above 1 from turning
        // acos into not-a-number.
        steepest = std::max(steepest, std::acos(std::clamp(n.y, -1.0f, 1.0f)));
      }
    }
  }
  // A lower bound as well as an upper one: flat water would satisfy the second alone.
  EXPECT_GT(steepest, 0.3f);
  EXPECT_LT(steepest, 0.7f);
}

TEST_F(LightKindTest, WaterRingsDropAtTheirRateAndMove) {
  DS_WaterRingLight light;
  // The rate is stored per minute: 60 / 60 = 1 a second.
  light.dropRate.SetValue(60);  // one a second
  Start(light);
  EXPECT_EQ(light.grid.columns, 128u);
  EXPECT_EQ(light.grid.rows, 96u);
  const gfx::Image a = Frame(light, 0.5f);
  // Between 0.5 s and 1.6 s one drop falls: it draws two random numbers.
  crt::srand(11);
  light.Update(1.6f);
  // The time of the update is kept, not the moment at which the drop fell due.
  EXPECT_FLOAT_EQ(light.lastDropTime, 1.6f);
  const int afterDrop = crt::rand();
  crt::srand(11);
  // The two numbers of one drop, column and row, are thrown away; the third has to match. A second
  // drop in the same update would have used four.
  crt::rand();
  crt::rand();
  EXPECT_EQ(crt::rand(), afterDrop);
  const gfx::Image b = Frame(light, 1.7f);
  EXPECT_GT(testing::DifferingFraction(a, b, 2), 0.001);
  // With a rate of 0 no more drops fall.
  light.dropRate.SetValue(0);
  const float last = light.lastDropTime;
  light.Update(100.0f);
  EXPECT_EQ(light.lastDropTime, last);
}

// Every start sizes the grid to calm water and drops once, also when the
// size is unchanged: restore and start draw two random numbers each.
TEST_F(LightKindTest, WaterRingsStartCalmWithOneDropEachTime) {
  DS_WaterRingLight light;
  // Seeded before Start, so that the drops of both restore and start are counted: 2 * 2 = 4
  // numbers.
  crt::srand(9);
  Start(light);
  const int next = crt::rand();
  crt::srand(9);
  for (int i = 0; i < 4; ++i) crt::rand();
  EXPECT_EQ(next, crt::rand());
  // After the rings have moved, a new start leaves only the new drop.
  for (int frame = 1; frame <= 20; ++frame) light.Update(0.04f * static_cast<float>(frame));
  // Counts the cells that have left the level of calm water.
  const auto moving = [&] {
    return std::count_if(light.grid.cells.begin(), light.grid.cells.end(),
                         [](const RippleGrid::Cell& c) { return c.height != 0; });
  };
  // A drop touches 3 x 3 cells, so more than 9 means that the rings have spread.
  ASSERT_GT(moving(), 9);
  crt::srand(9);
  light.InitDeviceObjects();
  const int afterStart = crt::rand();
  crt::srand(9);
  crt::rand();
  crt::rand();
  EXPECT_EQ(afterStart, crt::rand());
  // A new drop sets velocities and no heights, so until the next step the surface is flat if the
  // old rings are gone.
  EXPECT_EQ(moving(), 0);
  // Exactly the 3 x 3 cells of the one new drop; velocities left from before would raise the
  // number.
  EXPECT_EQ(std::count_if(light.grid.cells.begin(), light.grid.cells.end(),
                          [](const RippleGrid::Cell& c) { return c.velocity != 0; }),
            9);
}

TEST(WaterRingRecordTest, RoundTripAndVersionOne) {
  DS_WaterRingLight light;
  light.mode.value = 1;
  light.calmness.value = 70;
  light.dropRate.SetValue(90);
  auto read = RoundTrip(light);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->mode.value, 1);
  // Mode 1 makes the light compose, so the mode read back must also take effect.
  EXPECT_TRUE(read->UsesSceneTexture());
  EXPECT_EQ(read->calmness.value, 70u);
  // 90 a minute is 90 / 60 = 1.5 a second.
  EXPECT_FLOAT_EQ(read->dropRate.scaled, 1.5f);

  DocumentWriter writer;
  writer.BeginRecord(DS_WaterRingLight::kClassName, 1);
  // The mode is the one value version 1 stores for this light; the drop strength below keeps its
  // default.
  writer.WriteULong(1, "");
  DS_2D_Light().Write(writer);
  writer.EndRecord();
  auto old = ReadLight(writer.TakeBytes());
  auto* rings = dynamic_cast<DS_WaterRingLight*>(old.get());
  ASSERT_NE(rings, nullptr);
  EXPECT_EQ(rings->mode.value, 1);
  EXPECT_EQ(rings->dropPercent.value, 50u);
}

// ---------------------------------------------------------------------------
// Glass ball

TEST_F(LightKindTest, GlassBallTexturesAreTheBallsShape) {
  const auto bump = DS_GlassBallLight::MakeBumpMap(*device);
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(bump->Format(), gfx::Format::V16U16);
  gfx::LockedRect rect = bump->LockRect(0, gfx::Lock::ReadOnly);
  ASSERT_NE(rect.bits, nullptr);
  // The pitch is in bytes, so the row is found on a byte pointer. A texel is two signed 16-bit
  // numbers, hence x * 2.
  const auto texel = [&](int x, int y) {
    return reinterpret_cast<const std::int16_t*>(static_cast<const std::uint8_t*>(rect.bits) +
                                                 static_cast<std::ptrdiff_t>(y) * rect.pitch) +
           x * 2;
  };
  // A few units of slope are allowed near the middle, out of a full range of 32,767.
  EXPECT_LT(std::abs(texel(128, 128)[0]), 200);  // the top of the hemisphere is flat
  EXPECT_EQ(texel(5, 5)[0], 0);                  // outside the ball
  EXPECT_EQ(texel(5, 5)[1], 0);
  EXPECT_GT(texel(250, 128)[0], 10000);  // steep near the rim
  bump->UnlockRect(0);

  const auto rim = DS_GlassBallLight::MakeRimMask(*device);
  ASSERT_NE(rim, nullptr);
  rect = rim->LockRect(0, gfx::Lock::ReadOnly);
  ASSERT_NE(rect.bits, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(rect.bits);
  // The mask is 255 outside the ball and 0 inside. On the middle row the edge falls between texel
  // 2 and texel 6.
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[512 * rect.pitch + 512], 0);
  EXPECT_EQ(bytes[512 * rect.pitch + 2], 255);
  EXPECT_EQ(bytes[512 * rect.pitch + 6], 0);
  rim->UnlockRect(0);

  DS_GlassBallLight light;
  // The light's colours keep red in the lowest byte, while the texture holds it in the third. Red
  // 0x000000FF must therefore arrive in row 0 as 0x00FF0000, and blue the other way round in row
  // 255.
  light.gradientTop.value = 0x000000FF;     // red
  light.gradientBottom.value = 0x00FF0000;  // blue
  const auto gradient = light.MakeGradient(*device);
  ASSERT_NE(gradient, nullptr);
  rect = gradient->LockRect(0, gfx::Lock::ReadOnly);
  const auto row = [&](int y) {
    return *reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(rect.bits) +
                                                   static_cast<std::ptrdiff_t>(y) * rect.pitch);
  };
  EXPECT_EQ(row(0), 0x00FF0000u);
  EXPECT_EQ(row(255), 0x000000FFu);
  gradient->UnlockRect(0);
}

TEST_F(LightKindTest, GlassBallTurnsAndSwingsOnTheSharedPhase) {
  // The turn is shared by glass balls across the process, so what an earlier test left has to be
  // cleared first.
  SharedGlassBallTurn() = GlassBallTurn{};
  DS_GlassBallLight light;
  light.motion.value = 0;
  Start(light);
  light.Update(1.0f);
  light.Update(5.0f);
  EXPECT_EQ(light.swing, 0.0f);
  EXPECT_EQ(SharedGlassBallTurn().turnPhase, 0.0f);
  // With motion 0 the shared clock is not even started, so the time that passes here cannot cause
  // a jump once motion is turned on.
  EXPECT_FALSE(SharedGlassBallTurn().started);
  // Motion 2 at speed 1: after 32 s the content has turned one width.
  light.motion.value = 2;
  // The first update in motion sets the starting time. The phase then grows by 1 / 16 a second: 26
  // - 10 = 16 s gives 1.
  light.Update(10.0f);
  light.Update(26.0f);
  EXPECT_FLOAT_EQ(SharedGlassBallTurn().turnPhase, 1.0f);
  // Phase 1 is half a width: 0.5 * 160 - 0.5 = 79.5. At phase 2 a full width has passed and the
  // quad is back at -0.5.
  EXPECT_NEAR(light.scrollQuads[0].vertices[0].x, 0.5f * kWidth - 0.5f, 0.01f);
  light.Update(42.0f);
  EXPECT_NEAR(light.scrollQuads[0].vertices[0].x, -0.5f, 0.01f);
  // Motion 3 swings between -1 and 1.
  light.motion.value = 3;
  // The phase was 2 at 42 s, and 8 / 16 more gives 2.5. Half of that is v, and f is its fraction,
  // so one swing takes 32 s.
  light.Update(42.0f + 8.0f);  // phase 2.5: v = 1.25, f = 0.25
  EXPECT_FLOAT_EQ(light.swing, 0.0f);
  light.Update(42.0f + 24.0f);  // phase 3.5: f = 0.75
  EXPECT_FLOAT_EQ(light.swing, 0.0f);
  light.Update(42.0f + 32.0f);  // phase 4: f = 0
  EXPECT_FLOAT_EQ(light.swing, 1.0f);
  const gfx::Image image = Frame(light, 74.0f);
  EXPECT_FALSE(image.rgba.empty());
}

// The lens enlarges the slide behind the ball by lensScale and F, against
// the slide as the ball's own projection would place it: the ball holds the
// same share of the slide whatever its size, and refraction changes the
// enlargement.
TEST_F(LightKindTest, GlassBallLensFollowsBallSizeAndRefraction) {
  struct Case {
    unsigned size, refraction;
  };
  // The first three cases vary the size with no refraction, the last two bring refraction in.
  for (const Case c : {Case{50, 0}, Case{100, 0}, Case{150, 0}, Case{100, 40}, Case{60, 100}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " " << c.refraction);
    DS_GlassBallLight light;
    light.motion.value = 0;
    light.ballSize.value = c.size;
    light.refraction.value = c.refraction;
    Start(light);
    light.Update(0.0f);
    // A second update a frame later, so the transforms are taken from a light that is running.
    light.Update(0.04f);
    light.SetBallTransforms(*device, true);
    const D3DXMATRIX projection = device->GetTransform(gfx::TransformState::Projection);
    const D3DXMATRIX texture = device->GetTransform(gfx::TransformState::Texture1);
    // Texture units per camera-space unit on the target, and in the lens.
    const float onTarget = 0.5f * projection.m[0][0] / -light.cameraZ;
    // The fewer texture units the lens spends on one camera unit, the larger the slide appears in
    // it.
    const float magnification = onTarget / texture.m[0][0];
    const float s = static_cast<float>(c.size), k = static_cast<float>(c.refraction);
    const float lensScale =
        (s * light.ratioY * light.zoomX / 100 * 1.105f + 0.385f) * 1.05f * (k * 0.005f + 1);
    EXPECT_FLOAT_EQ(light.lensScale, lensScale);
    // Refraction counts in whole steps of two: 40 gives 1.5 - 0.20 = 1.3, and 41 would give the
    // same.
    EXPECT_NEAR(magnification, lensScale * (1.5f - std::floor(k / 2) * 0.01f), 1e-4f);
    // The half height of the slide the ball's square shows, in texture
    // units: the same at every size.
    const float shown = 256 * std::fabs(texture.m[1][1]);
    // Refraction changes the enlargement and with it the share shown, so the fixed 0.22 holds just
    // for the cases without it.
    if (c.refraction == 0) {
      EXPECT_NEAR(shown, 0.22f, 0.01f);
    }
  }
}

TEST(GlassBallRecordTest, RoundTrip) {
  DS_GlassBallLight light;
  // One negative coordinate, to show that the sign survives the record.
  light.ballOffset.value = POINT{-40, 25};
  light.ballSize.value = 80;
  light.motion.value = 1;
  light.gradientTop.value = 0x00102030;
  light.backdropImage.stamp = 93;
  light.turnSpeed.SetValue(50);
  auto read = RoundTrip(light);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->ballOffset.value.x, -40);
  EXPECT_EQ(read->ballOffset.value.y, 25);
  EXPECT_EQ(read->ballSize.value, 80u);
  EXPECT_EQ(read->motion.value, 1);
  EXPECT_EQ(read->gradientTop.value, 0x00102030u);
  EXPECT_EQ(read->backdropImage.stamp, 93);
  EXPECT_FLOAT_EQ(read->turnSpeed.scaled, 2.0f);
}

// ---------------------------------------------------------------------------
// Outside input: extreme stored values and missing pictures draw, bounded.

TEST_F(LightKindTest, ExtremeValuesAndMissingPicturesStillDraw) {
  const DS_ImageFileLink missing(4242, kCommonLibraryName);
  std::vector<std::unique_ptr<DS_2D_Light>> lights;
  auto lake = std::make_unique<FakeLake2D>();
  // The sizes made from this must come from a bounded value; doubling without a limit would
  // overflow.
  lake->reflectionDetail.value = 1 << 30;
  lake->bumpAmplitude.value = 0xFFFFFFFFu;
  lake->hazeHeight.value = 0xFFFFFFFFu;
  lake->waveScale.SetValue(0);
  lights.push_back(std::move(lake));
  auto rings = std::make_unique<DS_WaterRingLight>();
  // The largest unsigned value would become -1 or wrap to a small number in careless arithmetic,
  // so the limits must apply before it is used.
  rings->densityPercent.value = 0xFFFFFFFFu;
  rings->rowsPercent.value = 0xFFFFFFFFu;
  rings->calmness.value = 0xFFFFFFFFu;
  rings->flowPercent.value = 0xFFFFFFFFu;
  lights.push_back(std::move(rings));
  auto flame = std::make_unique<DS_FlameLight>();
  flame->flameShift.value = 0xFFFFFFFFu;
  flame->fire.flameImage = missing;
  flame->haze.bumpImage = missing;
  // A repeat of 0 would turn a division by it into infinity.
  flame->fire.repeat.SetValue(0);
  lights.push_back(std::move(flame));
  auto ball = std::make_unique<DS_GlassBallLight>();
  ball->ballSize.value = 0xFFFFFFFFu;
  ball->refraction.value = 0xFFFFFFFFu;
  // Close to the ends of the signed 32-bit range, where adding or scaling in integers would
  // overflow.
  ball->ballOffset.value = POINT{-2000000000, 2000000000};
  ball->overlay1Image = missing;
  ball->baseImage = missing;
  ball->useBackdropImage.value = 1;
  ball->backdropImage = missing;
  lights.push_back(std::move(ball));
  auto matrix = std::make_unique<DS_MatrixCodeLight>();
  matrix->cellSize.value = 1;
  // Far more spinners than the setting is meant for, together with the smallest cell size, which
  // gives the largest grid.
  matrix->spinnerCount.value = 100000;
  matrix->glyphImage = missing;
  matrix->backgroundMode.value = 1;
  lights.push_back(std::move(matrix));
  for (auto& light : lights) {
    const DS_2D_Light& kind = *light;
    // typeid on a reference to a polymorphic object names the actual kind, so a failure tells
    // which light it was.
    SCOPED_TRACE(typeid(kind).name());
    light->image = missing;  // no picture at all
    Start(*light);
    const gfx::Image image = Frame(*light, 0.5f);
    EXPECT_EQ(image.width, static_cast<int>(kWidth));
    light->image = DS_ImageFileLink(5, kCommonLibraryName);
    // The light is not restored again: one that began without a picture must be able to take one
    // up later.
    light->OnPictureChanged();
    // The content is left open. What counts is that the frame is finished and read back at the
    // target's size.
    EXPECT_EQ(Frame(*light, 1.0f).width, static_cast<int>(kWidth));
  }
}

}  // namespace
}  // namespace vistrello
