// Behaviour of the generator layers on a fixed clock and seed: emission,
// launch paths, counts alive, colours over life, reproducible shapes, and the
// bounds that keep a document from asking for unbounded populations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "generator_test_util.h"
#include "generators/generators.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"

namespace vistrello {
namespace {

using test::BuildGenerator;

// A textured generator with no behaviour of its own, for the base rules.
class PlainGenerator : public DS_TexParticleGenerator {
 public:
  void Draw(DS_ABRender&, DS_ParticlesObj&) override {}
  std::unique_ptr<DS_ParticleGenerator> Clone() const override {
    return std::make_unique<PlainGenerator>(*this);
  }
  std::string_view EffectClassName() const override { return {}; }
  void Write(DS_IOF_Virtual&) const override {}
};

// Rate 30 is 30 records a second. The count comes from the time since lastEmitTime, which moves on
// only when something is emitted: 0.05 s gives 1.5, so one record. Then 0.02 s gives 0.6, so none
// and the time stays at 0.05. Then 0.04 s gives 1.2, so one more.
TEST(EmitTest, CountsTruncateAndShortFramesAccumulate) {
  PlainGenerator g;
  g.rate.SetValue(30u);
  g.emitting.value = 1;
  g.emitters.emplace_back(D3DXVECTOR3{0, 0, 0});
  g.Emit(0.05f);  // trunc(1.5)
  EXPECT_EQ(g.liveParticles.size(), 1u);
  EXPECT_FLOAT_EQ(g.rate.lastEmitTime, 0.05f);
  g.Emit(0.07f);  // trunc(0.6): none, the time keeps collecting
  EXPECT_EQ(g.liveParticles.size(), 1u);
  EXPECT_FLOAT_EQ(g.rate.lastEmitTime, 0.05f);
  g.Emit(0.09f);  // trunc(1.2)
  EXPECT_EQ(g.liveParticles.size(), 2u);
  // With emitting off the 0.91 s since the last emission, worth 27 records, must add nothing.
  g.emitting.value = 0;
  g.Emit(1.0f);
  EXPECT_EQ(g.liveParticles.size(), 2u);
}

// With n records the k-th is placed k / (n + 1) of the way from the emitter's origin to its
// position. Here that is 30 * 1/3 = 10 and 30 * 2/3 = 20. The origin then moves up to the
// position, so the next emission goes on from there.
TEST(EmitTest, RecordsSpreadAlongTheEmittersPathExcludingBothEnds) {
  PlainGenerator g;
  g.rate.SetValue(40u);
  g.emitting.value = 1;
  // In whole seconds for this base generator; the firework tests below give their lifetime in
  // hundredths.
  g.lifetime.SetValue(2u);
  g.emitters.emplace_back(D3DXVECTOR3{30, 0, 0});
  // The origin is set apart from the position, because the distance between the two is the path
  // being tested.
  g.emitters.back().origin = {0, 0, 0};
  g.Emit(0.05f);  // n = 2
  ASSERT_EQ(g.liveParticles.size(), 2u);
  EXPECT_FLOAT_EQ(g.liveParticles.front().position.x, 10.0f);
  EXPECT_FLOAT_EQ(g.liveParticles.back().position.x, 20.0f);
  EXPECT_EQ(g.emitters.front().origin.x, 30.0f);
  // The base launch: dies at its lifetime, fading from its alpha by 1.
  GeneratorParticleList& live = g.liveParticles;
  // One second in steps of 0.1, half of the two-second life: the alpha is down to 0.5 and both
  // records still live. The next ten steps use up the rest, and RunProcesses removes them.
  for (int i = 0; i < 10; ++i) RunProcesses(live, 0.1f);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_NEAR(live.front().alpha, 0.5f, 1e-4f);
  for (int i = 0; i < 10; ++i) RunProcesses(live, 0.1f);
  EXPECT_TRUE(live.empty());
}

// Settings of 100 are one second each, so SetupBlingDab returns a cycle of 2 s. The first part
// steps a single dab's processes by hand; the second runs a whole generator.
TEST(BlingTest, ScaleRisesThenFallsAndTheCycleRestarts) {
  DS_Bling bling;
  bling.riseTime.SetValue(100u);
  bling.fallTime.SetValue(100u);
  GeneratorParticle dab;
  EXPECT_FLOAT_EQ(bling.SetupBlingDab(dab), 2.0f);
  struct Probe {
    float t, scale;
  };
  // The time carries on from probe to probe, so each one steps only the part still missing. The
  // 1e-4 in the loop below keeps rounding in the summed steps from adding an extra one.
  float t = 0.0f;
  for (const Probe& p : {Probe{0.5f, 0.5f}, Probe{1.0f, 1.0f}, Probe{1.5f, 0.5f}}) {
    for (; t < p.t - 1e-4f; t += 0.01f) {
      for (auto& process : dab.processes) process->Step(0.01f, dab);
    }
    // The scale changes by 1 a second here, so 0.03 allows for three steps of 0.01.
    EXPECT_NEAR(dab.scale, p.scale, 0.03f) << p.t;
  }
  // Over a whole run the dabs cycle: none stays dark.
  bling.brushSize.value = 10;
  bling.blingSpeed.SetValue(50u);
  for (int i = 0; i < 5; ++i) bling.dabs.emplace_back(D3DXVECTOR3{10.0f * i, 0, 0});
  auto rig = BuildGenerator(bling);
  std::vector<float> highest(5, 0.0f);
  // Thirty seconds pass unobserved first, so that a dab which stopped after its first cycles would
  // be found dark afterwards.
  rig.Run(0.0f, 30.0f, 0.1f);
  // Run returns the time it reached, and that moves this loop on. Each dab's highest scale is kept
  // over the last two seconds, since at a single moment a working dab may well be near zero.
  for (float end = 30.0f; end < 32.0f;) {
    end = rig.Run(end, end + 0.1f, 0.1f);
    int i = 0;
    for (const GeneratorParticle& d : rig.gen().dabs)
      highest[i] = std::max(highest[i], d.scale), ++i;
  }
  for (float h : highest) EXPECT_GT(h, 0.8f);
}

// A rise or a fall of no length still gives the dab its life and both scale
// windows: the scale moves over the other one and the cycle restarts; only a
// cycle of no length at all leaves the dab as it is. The random phase draws
// ten values whatever the cycle.
TEST(BlingTest, ARiseOrAFallOfNoLengthStillCycles) {
  struct Case {
    unsigned rise, fall;  // hundredths of a second
    std::size_t processes;
    float quarter, half;  // |scale| a quarter and a half into the cycle
  };
  for (const Case& c :
       {Case{0, 100, 3, 0.25f, 0.5f}, Case{100, 0, 3, 0.25f, 0.5f}, Case{0, 0, 0, 0.0f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << "rise " << c.rise << ", fall " << c.fall);
    DS_Bling bling;
    bling.riseTime.SetValue(c.rise);
    bling.fallTime.SetValue(c.fall);
    GeneratorParticle dab;
    const float cycle = bling.SetupBlingDab(dab);
    EXPECT_FLOAT_EQ(cycle, static_cast<float>(c.rise + c.fall) / 100.0f);
    ASSERT_EQ(dab.processes.size(), c.processes);
    // Steps all the processes for the given time and tells whether all of them were still going.
    // The dab keeps its state between calls, so successive runs add up.
    auto run = [&](float seconds) {
      bool alive = true;
      for (float t = 0.0f; t < seconds - 1e-4f; t += 0.01f) {
        // Step stands before alive in the condition on purpose: the other way round, && would stop
        // stepping the processes once one had ended.
        for (auto& process : dab.processes) alive = process->Step(0.01f, dab) && alive;
      }
      return alive;
    };
    run(0.25f);
    // Only the size of the scale is compared, so its sign may differ between the case without a
    // rise and the one without a fall.
    EXPECT_NEAR(std::fabs(dab.scale), c.quarter, 0.02f);
    run(0.25f);
    EXPECT_NEAR(std::fabs(dab.scale), c.half, 0.02f);
    if (c.processes != 0) {
      // The life runs out at the end of the cycle.
      EXPECT_FALSE(run(0.51f));
    }

    // The draws are counted by their effect: after the same seed, the number following RandomPhase
    // must be the eleventh of the sequence. SetupBlingDab lies within the seeded stretch too, so
    // it may draw none of its own.
    crt::srand(11);
    GeneratorParticle phased;
    bling.SetupBlingDab(phased);
    bling.RandomPhase(phased);
    const int next = crt::rand();
    crt::srand(11);
    for (int i = 0; i < 10; ++i) crt::rand();
    EXPECT_EQ(next, crt::rand());
  }
}

// The three times add up to a life of 4 s: in until 1 s, held until 3 s, out until 4 s. The probes
// sit in the middle of each fade and at both ends of the hold.
TEST(FallingStarsTest, FadeInHoldFadeOutAndRemovalOnTime) {
  DS_FallingStars settings;
  settings.starDirection.value = 90;
  DS_FallingStars stars(settings);  // a copy takes the direction's axes
  stars.fadeInTime.SetValue(100u);
  stars.holdTime.SetValue(200u);
  stars.fadeOutTime.SetValue(100u);
  stars.starSpeed.SetValue(10u);  // 80 px/s
  // A region of no width or height makes the launch point exactly (100, 100) whatever the random
  // numbers are, so the final position can be checked.
  stars.region.SetCentered({100, 100, 0}, 0, 0);
  crt::srand(1);
  stars.LaunchStar();
  ASSERT_EQ(stars.emitters.size(), 1u);
  struct Probe {
    float age, alpha;
  };
  float age = 0.0f;
  for (const Probe& p :
       {Probe{0.5f, 0.5f}, Probe{1.0f, 1.0f}, Probe{3.0f, 1.0f}, Probe{3.5f, 0.5f}}) {
    while (age < p.age - 1e-4f) RunProcesses(stars.emitters, 0.05f), age += 0.05f;
    ASSERT_EQ(stars.emitters.size(), 1u);
    EXPECT_NEAR(stars.emitters.front().alpha, p.alpha, 0.02f) << p.age;
  }
  // Straight up the screen at 80 px/s.
  EXPECT_NEAR(stars.emitters.front().position.x, 100.0f, 1e-2f);
  // The star has reached y = 100 - 280 = -180, above the top of the screen, and is still in the
  // list: its life ends it, not its position.
  EXPECT_NEAR(stars.emitters.front().position.y, 100.0f - 80.0f * 3.5f, 0.5f);
  while (age < 4.1f) RunProcesses(stars.emitters, 0.05f), age += 0.05f;
  EXPECT_TRUE(stars.emitters.empty());
}

TEST(FireworkTest, SteadyModeLaunchesEveryEighthOfAClockSecond) {
  DS_FireworkSimple firework;
  firework.rocketCount.value = 4;
  firework.originClock.SetValue(50u);
  firework.rocketSpeed.SetValue(10u);
  auto rig = BuildGenerator(firework);
  std::vector<float> launches;
  // A launch is recognised by nextLaunch changing between two frames, so the value after building
  // is the starting point and not a launch.
  float last = rig.gen().nextLaunch;
  for (float t = 0.01f; t < 1.0f; t += 0.01f) {
    rig.Frame(t);
    if (rig.gen().nextLaunch != last) launches.push_back(last = rig.gen().nextLaunch);
  }
  // One second holds eight intervals of 0.125 s. Seven are asked for, as the first or last may
  // fall outside the frames. The tolerance below is just over one frame of 0.01 s, the finest step
  // at which a launch can be seen.
  ASSERT_GE(launches.size(), 7u);
  for (std::size_t i = 1; i < launches.size(); ++i)
    EXPECT_NEAR(launches[i] - launches[i - 1], 0.125f, 0.011f);
}

TEST(FireworkTest, OneSalvoPerVisiblePhaseAndSparksStartAtTheFadeLevel) {
  DS_FireworkSimple firework;
  firework.rocketCount.value = 5;
  firework.originClock.SetValue(50u);
  firework.rocketSpeed.SetValue(20u);
  firework.rate.SetValue(10u);
  firework.lifetime.SetValue(50u);
  firework.emitting.value = 1;
  DS_TimeLineControl& tl = *firework.timeLine;
  tl.mode.value = 1;
  tl.visibleMin.value = tl.visibleMax.value = 100;
  tl.invisibleMin.value = tl.invisibleMax.value = 100;
  tl.fadeIn.SetValue(20u);
  tl.fadeOut.SetValue(20u);
  auto rig = BuildGenerator(firework);
  int salvos = 0;
  std::size_t before = 0;
  bool sparksSeen = false;
  for (float t = 0.02f; t < 14.0f; t += 0.02f) {
    rig.Frame(t);
    const std::size_t now = rig.gen().emitters.size();
    // A salvo shows as the rocket count jumping by all five within one frame. Rockets that end
    // between salvos only lower the count, so they are not mistaken for one.
    if (now >= before + 5) ++salvos;
    before = now;
    for (const GeneratorParticle& s : rig.gen().liveParticles) {
      EXPECT_LE(s.alpha, 1.0f);
      sparksSeen = true;
    }
  }
  // A cycle is 1 s invisible, 0.2 s in, 1 s visible, 0.2 s out: 14 s hold 5 or 6.
  EXPECT_GE(salvos, 5);
  EXPECT_LE(salvos, 6);
  // Without this the alpha check in the loop could pass by never seeing a spark.
  EXPECT_TRUE(sparksSeen);
}

// A spark's flight is one process doing what life, fade, growth and motion
// processes did: the same record, step for step, to the bit.
TEST(FireworkTest, SparkFlightStepsAsLifeFadeGrowthAndMotionProcesses) {
  DS_FireworkSimple firework;
  firework.lifetime.SetValue(150u);
  firework.particleSize.SetValue(10u);
  firework.launchSpeed.SetValue(20u);
  const GeneratorParticle rocket(D3DXVECTOR3{0, 0, 0});
  GeneratorParticleList flight, processes;
  crt::srand(7);
  flight.emplace_back(D3DXVECTOR3{5, 6, 0});
  firework.InitLaunched(flight.back(), rocket);
  // The same seed again, so that the separate processes get the random numbers InitLaunched drew
  // for the flight.
  crt::srand(7);
  GeneratorParticle& r = processes.emplace_back(D3DXVECTOR3{5, 6, 0});
  // With a life of 1.5 s, the life and the alpha each lose 1 / 1.5 a second and the scale gains
  // the particle size over the same time.
  const float life = firework.lifetime.scaled;
  r.alpha = firework.FadeLevel();
  r.processes.push_back(std::make_unique<PLifeConst>(1.0f / life));
  r.processes.push_back(std::make_unique<PSteady>(2, 0.0f, 1.0f, -1.0f / life));
  r.processes.push_back(
      std::make_unique<PSteady>(1, 0.0f, 1.0f, firework.particleSize.scaled / life));
  // The speed must be drawn before RandomLaunchVector draws the direction. The other order would
  // hand each the other's random numbers, and the positions would no longer match.
  const float speed = static_cast<float>(crt::rand()) / 32767.0f * firework.launchSpeed.scaled;
  r.processes.push_back(std::make_unique<PKinetic>(RandomLaunchVector(speed), D3DXVECTOR3{}));
  int steps = 0;
  while (!flight.empty() && steps < 100) {
    RunProcesses(flight, 1.0f / 30.0f);
    RunProcesses(processes, 1.0f / 30.0f);
    ++steps;
    // Both lists must lose their record at the same step, which also makes the front() calls below
    // valid.
    ASSERT_EQ(flight.size(), processes.size()) << steps;
    if (flight.empty()) break;
    const GeneratorParticle &a = flight.front(), &b = processes.front();
    ASSERT_EQ(a.life, b.life) << steps;
    ASSERT_EQ(a.alpha, b.alpha) << steps;
    ASSERT_EQ(a.scale, b.scale) << steps;
    ASSERT_EQ(a.position.x, b.position.x) << steps;
    ASSERT_EQ(a.position.y, b.position.y) << steps;
    ASSERT_EQ(a.position.z, b.position.z) << steps;
  }
  EXPECT_TRUE(flight.empty());
  EXPECT_NEAR(steps, 45, 1);  // 1.5 s at 30 frames a second
}

TEST(SmokeTest, PuffGrowsFadesInThenOutAndTheWindPushesIt) {
  DS_Smoke smoke;
  smoke.puffLife.SetValue(125u);  // 5 s
  smoke.position.value = {100, 100, 0};
  struct WindCase {
    unsigned value;
    float acceleration;
  };
  // The wind's middle value, 50, is still air. Either side pushes by 2 a unit: 100 gives +100 and
  // 0 gives -100 along x.
  for (const WindCase& w : {WindCase{50, 0.0f}, WindCase{100, 100.0f}, WindCase{0, -100.0f}}) {
    smoke.wind.SetValue(w.value);
    crt::srand(3);
    OriginPuff puff = smoke.MakePuff();
    EXPECT_FLOAT_EQ(puff.acceleration.x, w.acceleration);
    EXPECT_FLOAT_EQ(puff.size, 0.5f);
    EXPECT_FLOAT_EQ(puff.alpha, 0.0f);
    auto step = [&](float seconds) {
      // Rounded and not truncated, since a float division such as 1 / 0.01 may come out just under
      // the whole number and lose a step.
      for (int i = 0; i < static_cast<int>(std::lround(seconds / 0.01f)); ++i) {
        // The remaining life is counted down here, outside Run, so it has to be lowered before
        // each step for the puff to know its age.
        puff.remaining -= 0.01f;
        puff.Run(0.01f);
      }
    };
    // The alpha goes well above 1: it climbs from 0 to 4 in the first second and is back at 0
    // after the other four. The size grows by 0.2 a second throughout, from 0.5 to 0.7 and then
    // 1.5.
    step(1.0f);
    EXPECT_NEAR(puff.alpha, 4.0f, 0.06f);
    EXPECT_NEAR(puff.size, 0.7f, 0.01f);
    step(4.0f);
    EXPECT_NEAR(puff.alpha, 0.0f, 0.06f);
    EXPECT_NEAR(puff.size, 1.5f, 0.02f);
  }
}

TEST(SmokeTest, KeepsPuffingForAMinuteAndStaysBounded) {
  DS_Smoke smoke;
  smoke.puffLife.SetValue(100u);
  smoke.spawnRate.value = 5;
  smoke.originClock.SetValue(50u);
  auto rig = BuildGenerator(smoke);
  EXPECT_GT(rig.gen().puffs.size(), 10u) << "warm-up at attach";
  rig.Run(0.0f, 60.0f, 0.05f);
  // The steady number is the rate times the life: 5 puffs a second, each living 4 s, make 20.
  EXPECT_NEAR(static_cast<double>(rig.gen().puffs.size()), 20.0, 3.0);
  // Fits a 32-bit unsigned value but not a signed one, so the cap has to hold before any such
  // conversion as well as against the sheer number.
  smoke.spawnRate.value = 4000000000u;
  auto flood = BuildGenerator(smoke);
  flood.Run(0.0f, 2.0f, 0.05f);
  EXPECT_LE(flood.gen().puffs.size(), DS_ParticleGenerator::kMaxParticles);
}

// Gives the ray tests a current device for their vertex batches. A fatal failure in SetUp keeps
// the test body from running, so the bodies need no check for a null device.
struct DeviceFixture : ::testing::Test {
  void SetUp() override {
    std::string error;
    device = gfx::CreateHeadlessDevice(32, 32, {}, &error);
    ASSERT_NE(device, nullptr) << error;
    scope = std::make_unique<CurrentDeviceScope>(device.get());
  }
  // Declared before the scope, because members are destroyed in reverse order: the scope, which
  // was given a plain pointer to the device, goes first.
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<CurrentDeviceScope> scope;
};

// The tips of the rays, read back from batch 0.
std::vector<D3DXVECTOR3> RayTips(DS_ParticlesObj& object) {
  std::vector<D3DXVECTOR3> tips;
  // The pointer is to be used only until UnlockBatch, so the tips are copied out. A failed lock
  // gives an empty list, which the callers' size checks report.
  DX_V::PCT* v = object.LockBatch(0);
  if (v == nullptr) return tips;
  for (std::uint32_t i = 0; i < object.batchQuads[0]; ++i) {
    // Each ray is a quad of four vertices, and the last two are its outer corners. Their midpoint
    // is the tip, whatever the ray's width.
    const DX_V::PCT& a = v[4 * i + 2];
    const DX_V::PCT& b = v[4 * i + 3];
    tips.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2, 0});
  }
  object.UnlockBatch(0);
  return tips;
}

using RaysTest = DeviceFixture;

TEST_F(RaysTest, EvenFanOrTheSameRandomFanEveryRunWithoutDisturbingOthers) {
  DS_RadialRays rays;
  rays.position.value = {50, 50, 0};
  rays.rayCount.value = 8;
  rays.rayLength.value = 100;
  rays.rayWidth.value = 10;
  auto rig = BuildGenerator(rays);
  rig.Frame(0.1f);
  rig.gen().WriteRays(rig.particles());
  const std::vector<D3DXVECTOR3> tips = RayTips(rig.particles());
  ASSERT_EQ(tips.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const float angle = std::atan2(tips[i].y - 50, tips[i].x - 50);
    EXPECT_NEAR(std::hypot(tips[i].x - 50, tips[i].y - 50), 100.0f, 1e-3f);
    // Eight rays evenly spread are pi / 4 apart, the first pointing along x.
    const float expected = 3.1415927f / 4 * static_cast<float>(i);
    // atan2 gives angles from -pi to pi while the expected ones run on to 7 pi / 4. Ray 5 reads
    // -2.356 against 3.927; the remainder takes out the full turn and leaves 0.
    EXPECT_NEAR(std::remainder(angle - expected, 6.2831853f), 0.0f, 1e-4f) << i;
  }
  rays.randomize.value = 1;
  rays.raySeed.value = 99;
  rays.irregularity.SetValue(60u);
  std::vector<std::vector<D3DXVECTOR3>> runs;
  for (std::uint32_t seed : {5u, 6u}) {
    auto r = BuildGenerator(rays, seed);
    crt::srand(seed);
    // Works out which number must follow WriteRays: it draws one value, uses its own raySeed for
    // the fan, then seeds the sequence with the value drawn. Other users of the random numbers
    // thus do not fall into a fixed pattern after each fan.
    const int expectedNext = [&] {
      crt::srand(seed);
      crt::srand(static_cast<std::uint32_t>(crt::rand()));  // the seed WriteRays keeps
      return crt::rand();
    }();
    // Seeded once more, as working out the expected number used up the sequence.
    crt::srand(seed);
    r.gen().WriteRays(r.particles());
    EXPECT_EQ(crt::rand(), expectedNext) << "the sequence goes on from a kept seed";
    runs.push_back(RayTips(r.particles()));
  }
  ASSERT_EQ(runs[0].size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    // Compared exactly: the two runs differ in the outer seed, 5 and 6, but share raySeed 99,
    // which alone may shape the fan.
    EXPECT_EQ(runs[0][i].x, runs[1][i].x);
    EXPECT_EQ(runs[0][i].y, runs[1][i].y);
  }
  std::set<float> lengths;
  for (const D3DXVECTOR3& tip : runs[0]) lengths.insert(std::hypot(tip.x - 50, tip.y - 50));
  EXPECT_GT(lengths.size(), 4u) << "the lengths vary";
  for (float l : lengths) EXPECT_GE(l, 40.0f - 1e-3f);  // irregularity 60: 0.4 .. 1
}

TEST_F(RaysTest, SwingAndTheFadeShrinkTheFan) {
  DS_RadialRays rays;
  rays.spinMode.value = 2;
  rays.swingAmplitude.SetValue(50u);
  rays.spinSpeed.SetValue(50u);
  auto rig = BuildGenerator(rays);
  float lowest = 0, highest = 0;
  for (float t = 0.1f; t < 8.0f; t += 0.1f) {
    rig.Frame(t);
    // The angle is read off by turning the x axis with the ray rotation. An amplitude of 50 swings
    // it one radian to either side, and the 0.02 allows for frames that miss the very turning
    // point.
    const D3DXVECTOR3 x = Transform({1, 0, 0}, rig.gen().rayRotation);
    const float a = std::atan2(x.y, x.x);
    lowest = std::min(lowest, a);
    highest = std::max(highest, a);
  }
  EXPECT_NEAR(lowest, -1.0f, 0.02f);
  EXPECT_NEAR(highest, 1.0f, 0.02f);
  // A count no batch can hold is cut, not looped over for ever.
  rays.rayCount.value = 4000000000u;
  rays.rayLength.value = 10;
  auto huge = BuildGenerator(rays);
  huge.gen().WriteRays(huge.particles());
  // Exactly the cap and not merely below it: the fan is cut to what fits, not dropped.
  EXPECT_EQ(huge.particles().batchQuads[0], DS_ParticleGenerator::kMaxParticles);
}

TEST(LightningTest, SeededShapeRepeatsAndOneSegmentIsCutTo067) {
  DS_LightningGN bolt;
  bolt.startPoint.value = {0, 0, 0};
  bolt.endPoint.value = {100, 0, 0};
  bolt.BuildLightning();
  // One segment has two nodes, its start and its end. The end stands at 0.67 of the way, so at 67
  // of the 100 pixels.
  ASSERT_EQ(bolt.bolt.size(), 2u);
  EXPECT_FLOAT_EQ(bolt.bolt.back().position.x, 67.0f);
  EXPECT_FLOAT_EQ(bolt.bolt.front().width, 1.0f);

  bolt.subdivisions.value = 5;
  bolt.boltJitter.SetValue(50u);
  bolt.branchCount.value = 3;
  bolt.subBranchCount.value = 2;
  bolt.twigCount.value = 2;
  bolt.branchLength.SetValue(50u);
  bolt.branchAngle.SetValue(30u);
  bolt.boltSeed.value = 4;
  // Builds the bolt anew and flattens it to one number per node, each node before its own
  // branches. Two shapes are then equal only if their nodes agree in number and order as well as
  // in place.
  auto shape = [&] {
    bolt.BuildLightning();
    std::vector<float> xs;
    // A std::function, since a lambda held in auto cannot call itself by name.
    std::function<void(const std::list<BoltNode>&)> walk = [&](const std::list<BoltNode>& nodes) {
      for (const BoltNode& n : nodes) {
        xs.push_back(n.position.x + 1000.0f * n.position.y);
        walk(n.branches);
      }
    };
    walk(bolt.bolt);
    return xs;
  };
  crt::srand(1);
  const std::vector<float> first = shape();
  crt::srand(2);
  EXPECT_EQ(shape(), first) << "newShapeEachTime 0: the seed gives the shape";
  bolt.newShapeEachTime.value = 1;
  // Seeded once for both builds: the second shape differs because the sequence has moved on, not
  // because of another seed.
  crt::srand(1);
  const std::vector<float> a = shape();
  const std::vector<float> b = shape();
  EXPECT_NE(a, b);
  // Reach runs from 1 at the start to 0 at the end.
  bolt.newShapeEachTime.value = 0;
  bolt.BuildLightning();
  EXPECT_FLOAT_EQ(bolt.bolt.front().reach, 1.0f);
  EXPECT_FLOAT_EQ(bolt.bolt.back().reach, 0.0f);
  // A document asking for enormous bolts gets a bounded one, quickly.
  bolt.subdivisions.value = 4000000000u;
  bolt.branchCount.value = bolt.subBranchCount.value = bolt.twigCount.value = 4000000000u;
  bolt.BuildLightning();
  std::size_t nodes = 0;
  std::function<void(const std::list<BoltNode>&)> count = [&](const std::list<BoltNode>& list) {
    // The comma makes both the count and the descent the loop's body, so the branches at every
    // depth are counted.
    for (const BoltNode& n : list) ++nodes, count(n.branches);
  };
  count(bolt.bolt);
  EXPECT_LT(nodes, 60000u);
}

TEST(LightningTest, FlickerAndFadeInBrightness) {
  EXPECT_NEAR(LightningNoise(0.0f), -0.52836f, 1e-4f);
  DS_LightningGN bolt;
  bolt.flickerDepth.SetValue(100u);
  // The expected value fits the noise brought from -1 .. 1 to 0 .. 1 and taken off full
  // brightness: (-0.52836 + 1) / 2 = 0.23582, and 1 - 0.23582 = 0.76418.
  EXPECT_NEAR(bolt.BoltBrightness(0.5f), 0.76418f, 1e-4f);  // visible, lastTime 0
  DS_TimeLineControl& tl = *bolt.timeLine;
  tl.mode.value = 1;
  tl.invisibleMin.value = tl.invisibleMax.value = 100;
  tl.fadeIn.SetValue(100u);
  // The timeline changes state as it is called, so the times must come in order: 0 starts the
  // invisible second, 1.05 is past it, and 1.3 is about a quarter into the one-second fade.
  tl.LayerTime(0.0f);
  tl.LayerTime(1.05f);  // the fade-in begins
  tl.LayerTime(1.3f);
  ASSERT_EQ(tl.StateCode(), 2);
  ASSERT_GT(tl.FadeLevel(), 0.0f);
  ASSERT_LT(tl.FadeLevel(), 0.5f);
  // The argument is a node's reach, 1 at the bolt's start and 0 at its end. The start is at
  // exactly full brightness although the flicker depth is still 100.
  EXPECT_EQ(bolt.BoltBrightness(1.0f), 1.0f) << "the start lights up at once";
  EXPECT_LT(bolt.BoltBrightness(0.0f), 1.0f) << "the end only at the end of the fade";
}

TEST(StaticAnimationTest, FramesForwardsAndBackwards) {
  for (int backwards : {0, 1}) {
    DS_StaticAnimation animation;
    animation.frameClock.SetValue(100u);
    animation.playBackwards.value = backwards;
    auto rig = BuildGenerator(animation);
    ImageResource frames;
    frames.frames.resize(4);
    frames.delays.assign(4, 0.1f);
    // Put in after building, so the test needs no picture file: four empty frames of 0.1 s each
    // are enough to watch currentFrame.
    rig.gen().imageSet = {frames};
    std::vector<std::uint32_t> seen{0};
    // Ends before 0.5 s, when a fifth change would come. The four changes at 0.1 to 0.4 s go once
    // round and back to frame 0.
    for (float t = 0.0f; t < 0.48f; t += 0.02f) {
      rig.Frame(t);
      if (rig.gen().imageSet[0].currentFrame != seen.back())
        seen.push_back(rig.gen().imageSet[0].currentFrame);
    }
    const std::vector<std::uint32_t> expected = backwards
                                                    ? std::vector<std::uint32_t>{0, 3, 2, 1, 0}
                                                    : std::vector<std::uint32_t>{0, 1, 2, 3, 0};
    EXPECT_EQ(seen, expected) << backwards;
  }
}

TEST(PathAnimationTest, TravelsToTheLastPointAndBack) {
  DS_PathAnimtion path;
  for (D3DXVECTOR3 p : {D3DXVECTOR3{0, 0, 0}, D3DXVECTOR3{100, 0, 0}, D3DXVECTOR3{100, 100, 0}})
    path.path.push_back(std::make_shared<MediaParamTB<D3DXVECTOR3>>(p));
  path.pathSpeed.SetValue(10u);  // 30 px/s
  auto rig = BuildGenerator(path);
  DS_PathAnimtion& g = rig.gen();
  // Each call moves 3 pixels, a tenth of a second at 30 px/s. Fifty make 150 pixels: the whole
  // first leg of 100 and 50 of the second. Fifty more reach 300, which is the full 200 and 100
  // back, at the corner again.
  for (int i = 0; i < 50; ++i) g.MoveAlongPath(3.0f);  // 5 s
  EXPECT_NEAR(g.currentPosition.x, 100.0f, 1e-3f);
  EXPECT_NEAR(g.currentPosition.y, 50.0f, 1e-3f);
  for (int i = 0; i < 50; ++i) g.MoveAlongPath(3.0f);  // 10 s
  EXPECT_NEAR(g.currentPosition.x, 100.0f, 1e-3f);
  EXPECT_NEAR(g.currentPosition.y, 0.0f, 1e-3f);
  EXPECT_TRUE(g.returning);
  g.MoveAlongPath(3.0f * 1e7f);  // a huge step does not loop for long
  EXPECT_TRUE(std::isfinite(g.currentPosition.x));
  // Points that all coincide: the picture stays where it is.
  DS_PathAnimtion still;
  for (int i = 0; i < 3; ++i)
    still.path.push_back(std::make_shared<MediaParamTB<D3DXVECTOR3>>(D3DXVECTOR3{5, 5, 0}));
  auto stillRig = BuildGenerator(still);
  // A path of no length can never use up the 10 pixels asked for, so this also checks that the
  // call returns.
  stillRig.gen().MoveAlongPath(10.0f);
  EXPECT_EQ(stillRig.gen().currentPosition.x, 5.0f);
}

TEST(BrownAnimationTest, CountFollowsWanderCountAndCopiesStayNearTheRegion) {
  DS_BrownAnimation brown;
  brown.wanderCount.value = 6;
  brown.wanderSpeed.SetValue(25u);
  brown.steeringTime.SetValue(0u);  // 0.02 s: shorter than a frame
  brown.region.SetCentered({300, 200, 0}, 200, 100);
  auto rig = BuildGenerator(brown);
  rig.Frame(0.05f);
  EXPECT_EQ(rig.gen().emitters.size(), 6u);
  // The region spans x 200 to 400 and y 150 to 250. The copies may stray up to 100 pixels beyond
  // it on every side, even after two minutes of steering that ends within a single frame.
  const float end = rig.Run(0.05f, 120.0f, 0.05f);
  for (const GeneratorParticle& c : rig.gen().emitters) {
    EXPECT_GT(c.position.x, 100.0f);
    EXPECT_LT(c.position.x, 500.0f);
    EXPECT_GT(c.position.y, 50.0f);
    EXPECT_LT(c.position.y, 350.0f);
  }
  // Changed on the running generator, not on the settings it was built from: the surplus copies
  // must be gone after the next frame.
  rig.gen().wanderCount.value = 2;
  rig.Frame(end + 0.05f);
  EXPECT_EQ(rig.gen().emitters.size(), 2u);
}

TEST(TwinklingStarsTest, StrokeFromTheDocumentTwinkles) {
  DS_TwinklingStars stars;
  stars.twinkleSpeed.SetValue(0u);  // speed 1
  for (int i = 0; i < 20; ++i) stars.dabs.emplace_back(D3DXVECTOR3{5.0f * i, 0, 0});
  auto rig = BuildGenerator(stars);
  std::set<float> scales;
  for (float t = 0.1f; t < 10.0f; t += 0.1f) {
    rig.Frame(t);
    // The dabs came with the settings, not from a brush stroke made while running, and must still
    // be set twinkling. The many different scales checked at the end show that they move within
    // the bounds.
    for (const GeneratorParticle& d : rig.gen().dabs) {
      EXPECT_GE(d.scale, 0.5f);
      EXPECT_LE(d.scale, 1.5f);
      scales.insert(d.scale);
    }
  }
  EXPECT_GT(scales.size(), 30u);
}

TEST(PopulationTest, AStrokeLongerThanTheCapIsCut) {
  DS_TwinklingStars stars;
  for (std::size_t i = 0; i < DS_ParticleGenerator::kMaxParticles + 100; ++i)
    stars.dabs.emplace_back(D3DXVECTOR3{static_cast<float>(i % 640), 10, 0});
  auto rig = BuildGenerator(stars);
  EXPECT_EQ(rig.gen().dabs.size(), DS_ParticleGenerator::kMaxParticles);
  // One frame over the cut stroke, to show that a full population still runs.
  rig.Frame(0.1f);
}

TEST(PopulationTest, AFloodOfRocketsAndSparksIsCapped) {
  DS_FireworkSimple firework;
  firework.rocketCount.value = 4000000000u;
  firework.rate.SetValue(2000000000u);
  // A life of 100 s: no spark dies of age within the 3 s run, so the cap alone keeps the number
  // down.
  firework.lifetime.SetValue(10000u);
  firework.emitting.value = 1;
  firework.originClock.SetValue(50u);
  firework.timeLine->mode.value = 1;
  auto rig = BuildGenerator(firework);
  rig.Run(0.0f, 3.0f, 0.1f);
  EXPECT_LE(rig.gen().liveParticles.size(), DS_ParticleGenerator::kMaxParticles);
  EXPECT_LE(rig.gen().emitters.size(), DS_ParticleGenerator::kMaxParticles);
}

}  // namespace
}  // namespace vistrello
