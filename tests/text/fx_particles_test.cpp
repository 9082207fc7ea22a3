// The effect-particle layers (explosion and discharge): their behaviour on a
// fixed clock and seed, their records, and the example scenes of the text,
// explosion and discharge layers rendered against reference pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "host/player_runtime.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "params/param_io.h"
#include "params/random.h"
#include "particles/discharge_fx.h"
#include "particles/explosion.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "render/render_objects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/scene_size.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "tests/support/example_scene.h"
#include "tests/support/record_round_trip.h"
#include "tests/support/reference_image.h"

namespace vistrello {
namespace {

using testing::BytesOf;

std::unique_ptr<DS_ABObj_Constructor> ReadBack(const std::vector<std::uint8_t>& bytes) {
  return testing::ReadWhole(LayerRegistry(), bytes);
}

// --- Discharge ---

TEST(DischargeTest, OneSegmentRunsStraightFromEndToEndWithThePictureEnds) {
  DS_DischargeFXConstructor bolt;
  bolt.boltStart.value = D3DXVECTOR3{10, 20, 0};
  bolt.boltEnd.value = D3DXVECTOR3{110, 20, 0};
  bolt.jitter.SetValue(90);
  const std::vector<BoltSegment> path = bolt.MakeBoltPath(1);
  ASSERT_EQ(path.size(), 1u);
  EXPECT_FLOAT_EQ(path[0].midpoint.x, 60.0f);
  EXPECT_FLOAT_EQ(path[0].length, 100.0f);
  EXPECT_FLOAT_EQ(path[0].direction.x, 1.0f);
  EXPECT_FLOAT_EQ(path[0].normal.y, -1.0f);

  bolt.spriteCount.value = 1;
  bolt.InitParticle(*std::make_unique<Particle>());
  Particle p;
  bolt.SetEffectParameters(nullptr);
  bolt.UpdateParticle(p);
  EXPECT_FLOAT_EQ(p.uRange[0], 0.0f);
  EXPECT_FLOAT_EQ(p.uRange[1], 1.0f);
  EXPECT_FLOAT_EQ(p.halfWidth, 50.0f);
  EXPECT_FLOAT_EQ(p.halfHeight, 25.0f);
}

TEST(DischargeTest, EveryPathEndsAtTheEndAndWithoutJitterIsTheStraightLine) {
  crt::srand(7);
  for (unsigned jitter : {0u, 50u, 100u}) {
    SCOPED_TRACE(jitter);
    DS_DischargeFXConstructor bolt;
    bolt.boltStart.value = D3DXVECTOR3{0, 0, 0};
    bolt.boltEnd.value = D3DXVECTOR3{300, 400, 0};
    bolt.jitter.SetValue(jitter);
    const std::vector<BoltSegment> path = bolt.MakeBoltPath(12);
    const BoltSegment& last = path.back();
    const D3DXVECTOR3 end = last.midpoint + last.direction * (last.length * 0.5f);
    EXPECT_NEAR(end.x, 300.0f, 1e-2f);
    EXPECT_NEAR(end.y, 400.0f, 1e-2f);
    if (jitter == 0) {
      for (const BoltSegment& s : path) {
        EXPECT_NEAR(s.direction.x, 0.6f, 1e-5f);
        EXPECT_NEAR(s.length, 500.0f / 12.0f, 1e-3f);
      }
    }
  }
}

TEST(DischargeTest, InnerSegmentsShowTheMiddleOfThePictureAndTheBlendStopsAtTheNewPath) {
  DS_DischargeFXConstructor bolt;
  bolt.boltEnd.value = D3DXVECTOR3{100, 0, 0};
  bolt.spriteCount.value = 3;
  bolt.morphSpeed.SetValue(10000);  // t far beyond 1 after one frame
  Particle dummy;
  bolt.InitParticle(dummy);
  bolt.localTime = 0.05f;
  bolt.SetEffectParameters(nullptr);
  std::vector<Particle> particles(3);
  for (Particle& p : particles) bolt.UpdateParticle(p);
  EXPECT_FLOAT_EQ(particles[1].uRange[0], 0.195f);
  EXPECT_FLOAT_EQ(particles[1].uRange[1], 0.805f);
  EXPECT_FLOAT_EQ(particles[2].uRange[1], 1.0f);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(particles[k].position.x, bolt.pathTo[k].midpoint.x, 1e-4f);
    EXPECT_LE(std::fabs(particles[k].position.y), 100.0f);
  }
}

// Every particle's start makes both paths, so the layers after a discharge
// see the random sequence moved on by each start's draws: per particle one
// size draw and one twinkle sign (the particle's set-up), then both paths'
// sideways deviations. The paths are those of the last start.
TEST(DischargeTest, EveryParticleStartDrawsBothPathsAndTheLastStartsPathsAreKept) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(64, 64, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  CurrentDeviceScope deviceScope(device.get());
  BackgroundView view;
  CurrentBackgroundViewScope viewScope(&view);
  DS_DocResManager manager;
  CurrentResourceManagerScope managerScope(&manager);
  PublishSceneSize(640.0f, 480.0f);
  constexpr std::uint32_t kSeed = 2024;
  for (const unsigned count : {1u, 2u, 5u, 40u}) {
    SCOPED_TRACE(count);
    DS_DischargeFXConstructor bolt;
    bolt.boltStart.value = D3DXVECTOR3{40, 100, 0};
    bolt.boltEnd.value = D3DXVECTOR3{600, 380, 0};
    bolt.spriteCount.value = count;

    // The sequence the layer's start draws, replayed.
    crt::srand(kSeed);
    const std::uint64_t pathDraws = count > 1 ? 2u * (count - 1u) : 0u;
    std::vector<BoltSegment> from, to;
    for (unsigned k = 0; k < count; ++k) {
      crt::rand();  // the particle's size
      crt::rand();  // its twinkle sign
      if (k + 1 < count) {
        for (std::uint64_t d = 0; d < 2 * pathDraws; ++d) crt::rand();
      } else {
        from = bolt.MakeBoltPath(count);
        to = bolt.MakeBoltPath(count);
      }
    }
    const int expectedNext = crt::rand();

    crt::srand(kSeed);
    std::unique_ptr<DS_ABObj> object = bolt.CreateRenderObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(crt::rand(), expectedNext);

    // The first frame draws its particles from the last start's paths.
    auto& clone = static_cast<DS_DischargeFXConstructor&>(*object->owner);
    crt::srand(kSeed);
    const int first = crt::rand();
    crt::srand(kSeed);
    clone.MakePendingPaths();
    EXPECT_EQ(crt::rand(), first) << "making the paths leaves the shared sequence alone";
    ASSERT_EQ(clone.pathFrom.size(), count);
    ASSERT_EQ(clone.pathTo.size(), count);
    for (unsigned k = 0; k < count; ++k) {
      EXPECT_EQ(clone.pathFrom[k].midpoint, from[k].midpoint) << k;
      EXPECT_EQ(clone.pathTo[k].midpoint, to[k].midpoint) << k;
      EXPECT_EQ(clone.pathTo[k].direction, to[k].direction) << k;
    }
  }
}

// --- Explosion ---

TEST(ExplosionTest, TheSameSeedGivesTheSameOffsetsWithoutTouchingTheSharedSequence) {
  const auto offsets = [](unsigned seed) {
    DS_ExplosionConstructor e;
    e.seed.value = seed;
    e.ResetClocks();
    std::vector<float> values;
    for (int i = 0; i < 4; ++i) {
      e.Reseed();
      values.push_back(e.noiseNext[0]);
      values.push_back(e.noiseNext[1]);
    }
    return values;
  };
  crt::srand(99);
  const int expectedNext = [] {
    crt::srand(99);
    return crt::rand();
  }();
  crt::srand(99);
  const std::vector<float> a = offsets(1234);
  EXPECT_EQ(crt::rand(), expectedNext) << "the shared sequence is untouched";
  EXPECT_EQ(offsets(1234), a);
  EXPECT_NE(offsets(1235), a);
  // The first pair is the first two draws after srand(seed).
  crt::srand(1234);
  const float x = RandomRange(0.0f, 1.0f);
  const float y = RandomRange(0.0f, 1.0f);
  EXPECT_FLOAT_EQ(a[0], x);
  EXPECT_FLOAT_EQ(a[1], y);
}

TEST(ExplosionTest, WhileInvisibleItHasNoSizeAndItsNoiseStartsOver) {
  DS_ExplosionConstructor e;
  e.seed.value = 5;
  e.timeLine->mode.SetValue(1);
  e.ResetClocks();
  e.Reseed();
  e.Reseed();
  EXPECT_EQ(e.reseedCount, 3u);
  Particle p;
  // Find a moment the time line says invisible.
  for (float t = 0.0f; t < 30.0f && e.timeLine->StateCode() != 1; t += 0.1f)
    e.timeLine->LayerTime(t);
  ASSERT_EQ(e.timeLine->StateCode(), 1);
  e.UpdateParticle(p);
  EXPECT_EQ(p.halfWidth, 0.0f);
  EXPECT_EQ(e.reseedCount, 1u);
  EXPECT_EQ(e.noiseNext[0], 0.0f);
  e.Reseed();
  DS_ExplosionConstructor fresh;
  fresh.seed.value = 5;
  fresh.ResetClocks();
  fresh.Reseed();
  EXPECT_EQ(e.noiseNext, fresh.noiseNext);
}

TEST(ExplosionTest, EffectInputsFollowTheClock) {
  DS_ExplosionConstructor e;
  e.drift.value = 0;
  e.localTime = 2.25f;
  e.driftSpeed.phase = 0.5f;
  const DS_ExplosionConstructor::Inputs in = e.StepInputs();
  EXPECT_FLOAT_EQ(in.time[0], 0.25f);
  EXPECT_FLOAT_EQ(in.time[1], 0.75f);
  EXPECT_FLOAT_EQ(e.nextReseed, 2.0f);
  EXPECT_NEAR(in.noiseShift[0], e.noiseNow[0] - 0.5f, 1e-6f);
  EXPECT_NEAR(in.noiseShift[2], e.noiseNext[0] - 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(in.phase1st, 0.0f);
}

// --- Records ---

TEST(FxParticleRecordTest, ExplosionAndDischargeReadBackToTheSameBytes) {
  InitialisePlayerRuntime();
  DS_ExplosionConstructor e;
  e.noiseA.SetValue(11);
  e.drift.value = 45;
  e.driftSpeed.SetValue(77);
  e.seed.value = 31337;
  e.randomNoise.value = 1;
  e.color2.value = 0x123456;
  e.position.value = D3DXVECTOR3{5, 6, 7};
  e.overlayImage = DS_ImageFileLink(8, kCommonLibraryName);
  DS_DischargeFXConstructor d;
  d.boltStart.value = D3DXVECTOR3{1, 2, 0};
  d.boltEnd.value = D3DXVECTOR3{3, 4, 0};
  d.jitter.SetValue(12);
  d.heavyBolt.value = 0;
  d.flickerPeriod.SetValue(13);
  d.morphSpeed.SetValue(14);
  d.glowColor.value = 0xABCDEF;
  d.glowStrength.SetValue(15);
  for (const DS_ABObj_Constructor* layer :
       std::initializer_list<const DS_ABObj_Constructor*>{&e, &d}) {
    testing::ExpectLayerRoundTrips(*layer);
  }
}

TEST(FxParticleRecordTest, ExplosionVersionOneTimesBecomeACycle) {
  InitialisePlayerRuntime();
  DS_ExplosionConstructor e;
  DocumentWriter writer;
  writer.BeginRecord(DS_ExplosionConstructor::kClassName, 1);
  for (const char* name : {"noiseA", "noiseB", "noiseC", "drift", "driftSpeed"})
    detail::Write32(writer, 10, name, Primitive32::kUInt);
  for (std::uint32_t ms : {1000u, 2000u, 3000u, 4000u, 5000u})
    detail::Write32(writer, ms, "ms", Primitive32::kUInt);
  WriteParam32(writer, e.seed, "seed", Primitive32::kUInt);
  WriteParam32(writer, e.randomNoise, "randomNoise", Primitive32::kULong);
  WriteColorValue(writer, e.color2, "color2", Primitive32::kInt);
  e.WriteStatBaseRecord(writer);
  writer.EndRecord();
  auto read = ReadBack(writer.TakeBytes());
  ASSERT_NE(read, nullptr);
  const DS_TimeLineControl& t = *read->timeLine;
  EXPECT_EQ(t.mode.value, 1);
  EXPECT_EQ(t.invisibleMin.value, 900u);
  EXPECT_EQ(t.visibleMax.value, 200u);
  EXPECT_EQ(t.fadeIn.value, 300u);
  EXPECT_EQ(t.fadeOut.value, 100u);
}

// --- Example scenes ---

struct SceneCase {
  const char* kind;
  const char* className;
  int frames = 75;
};

class FxExampleSceneTest : public ::testing::TestWithParam<SceneCase> {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
};

TEST_P(FxExampleSceneTest, RendersItsReferencePicture) {
  const SceneCase& c = GetParam();
  const nlohmann::ordered_json json = testing::LoadExampleSceneJson(c.kind);
  EXPECT_EQ(json["root"]["slides"][0]["layers"][0]["class"], c.className);
  SceneDocument document = DocumentFromJson(json);
  // JSON and binary forms agree.
  const std::vector<std::uint8_t> bytes = WriteSceneDocument(document);
  EXPECT_EQ(DocumentToJson(LoadSceneDocumentFromBytes(bytes)), json);

  testing::SceneStage stage(document);
  ASSERT_TRUE(stage.Ready()) << stage.Error();
  stage.Build();
  ASSERT_EQ(stage.Show().slides.front()->layerObjects.size(), 1u);
  stage.Advance(c.frames);
  EXPECT_TRUE(testing::MatchesReference(stage.Draw(),
                                        std::string("tests/text/reference/") + c.kind + ".png"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FxExampleSceneTest,
    ::testing::Values(SceneCase{"statictext", "DS_StaticTextConstructor"},
                      SceneCase{"scrollingtext", "DS_ScrollingTextConstructor"},
                      SceneCase{"explosion", "DS_ExplosionConstructor", 100},
                      SceneCase{"dischargefx", "DS_DischargeFXConstructor"}),
    [](const ::testing::TestParamInfo<SceneCase>& param) { return std::string(param.param.kind); });

// The discharge example on a headless stage, built and played for 40 frames.
class DischargeExampleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
  void Start() {
    stage_.emplace(document_);
    ASSERT_TRUE(stage_->Ready()) << stage_->Error();
    stage_->Build();
    ASSERT_EQ(Slide().layerObjects.size(), 1u);
    stage_->Advance(40);
  }
  testing::SceneStage& Stage() { return *stage_; }
  DS_SlideContainer& Slide() { return *stage_->Show().slides.front(); }

 private:
  SceneDocument document_ = DocumentFromJson(testing::LoadExampleSceneJson("dischargefx"));
  std::optional<testing::SceneStage> stage_;
};

// The discharge's glow is drawn over the scene composed so far. As the first
// layer over a plain picture that scene is the picture: the layer reads the
// picture itself, needs no composition and hides the picture pass. The frame
// is the composed one but for the one resampling it saves.
TEST_F(DischargeExampleTest, FirstGlowLayerReadsThePictureItself) {
  ASSERT_NO_FATAL_FAILURE(Start());
  DS_SlideContainer& slide = Slide();
  DS_2D_Light& light = *slide.light;
  EXPECT_TRUE(light.PicturePassDrawsOnlyThePicture());
  EXPECT_TRUE(slide.layerObjects.front()->HidesPicture());
  const gfx::Image direct = Stage().Draw();

  // The same frame through a composition of the picture, as a light that
  // draws more than its picture has it.
  const gfx::Image composed = Stage().DrawPictureUnderLayers(1);
  // At this size the picture is minified six times, so one resampling more
  // or less moves single pixels by up to a few dozen levels; a missing
  // picture or glow would change whole areas.
  EXPECT_LT(testing::DifferingFraction(direct, composed, 48), 0.01);
  EXPECT_GT(testing::DifferingFraction(direct, composed, 0), 0.0);
}

// Without a glow picture of its own the glow is a soft band across the half
// of the picture each segment shows, fading to nothing at the segment's sides
// and at the bolt's ends. A band cut off at the half's edge drew every
// segment as a solid box.
TEST_F(DischargeExampleTest, GlowBandFadesOutWithoutHardEdges) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Stage().Draw();
  DS_SlideContainer& slide = Slide();
  auto* glow = dynamic_cast<DS_GlowingObj*>(slide.layerObjects.front().get());
  ASSERT_NE(glow, nullptr);
  ASSERT_EQ(glow->glowControl->GlowTexture(), nullptr);
  ASSERT_TRUE(glow->canvas != nullptr && glow->canvas->current() != nullptr);
  const gfx::Image canvas =
      Stage().Device().ReadRenderTarget(glow->canvas->current()->GetSurfaceLevel(0));
  ASSERT_GT(canvas.width, 1);
  const auto level = [&](int x, int y) {
    return static_cast<int>(canvas.rgba[(static_cast<std::size_t>(y) * canvas.width + x) * 4]);
  };
  // A hard edge is a step of more than a third of the glow's strength between
  // neighbouring pixels. Where segments meet at an angle, single pixels of the
  // wedge outside the bend are left uncovered; edges run along whole segments.
  int brightest = 0;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) brightest = std::max(brightest, level(x, y));
  }
  int lit = 0, hardEdges = 0;
  for (int y = 0; y + 1 < canvas.height; ++y) {
    for (int x = 0; x + 1 < canvas.width; ++x) {
      lit += level(x, y) > 0 ? 1 : 0;
      const int step = std::max(std::abs(level(x, y) - level(x + 1, y)),
                                std::abs(level(x, y) - level(x, y + 1)));
      hardEdges += step > brightest / 3 ? 1 : 0;
    }
  }
  EXPECT_GT(brightest, 150);
  ASSERT_GT(lit, 0);
  EXPECT_LT(hardEdges, lit / 200) << hardEdges << " hard edges over " << lit << " lit pixels";
}

}  // namespace
}  // namespace vistrello
