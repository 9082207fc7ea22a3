// Generator particles: their processes, the list stepping, quads and colours,
// and the batches of the generators' render object.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "params/random.h"
#include "particles/generator_particle.h"
#include "particles/particles_obj.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"

namespace vistrello {
namespace {

// Steps single processes by hand with numbers that can be worked out on paper, then checks the
// list stepping, the quad and colour helpers and the batches of the render object. A process gets
// a time step and a particle, changes the particle's fields and returns false to end it, upon
// which RunProcesses takes the particle off its list. The batch tests run on a headless device
// made current by their fixture and keep one order: ensure a batch, lock it, write quads, unlock
// it.
TEST(PFadeTest, AddsExactlyItsAmountOverTheAgeWindowWhateverTheSteps) {
  const std::vector<std::vector<float>> stepPlans = {
      {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
      {0.1f, 0.7f, 0.05f, 1.3f, 0.9f},
      {5.0f},  // one step past the window adds the whole amount
  };
  for (const auto& steps : stepPlans) {
    GeneratorParticle p;
    p.alpha = 1.0f;
    // PFade reads the age but does not advance it. PAgeConst does, so it stands first and the fade
    // sees the age this step reaches; its limit of 100 lies far beyond every plan.
    p.processes.push_back(std::make_unique<PAgeConst>(100.0f));
    p.processes.push_back(std::make_unique<PFade>(2, 1.0f, 3.0f, -1.0f));
    for (float dt : steps) {
      for (auto& process : p.processes) process->Step(dt, p);
      if (p.age < 1.0f) {
        EXPECT_EQ(p.alpha, 1.0f);  // before the window
      }
      EXPECT_GE(p.alpha, -1e-6f);
    }
    EXPECT_GE(p.age, 3.0f);
    EXPECT_NEAR(p.alpha, 0.0f, 1e-6f);
    // Exactly zero, where alpha need only be near it: the step that reaches the window's end adds
    // all that is left, so rounding in earlier steps leaves no rest.
    EXPECT_EQ(static_cast<PFade&>(*p.processes[1]).remaining, 0.0f);
  }
}

TEST(PFadeTest, HalfWayThroughTheWindowHalfIsAdded) {
  GeneratorParticle p;
  PFade fade(1, 0.0f, 2.0f, 4.0f);
  p.age = 1.0f;
  // The age decides, not the 0.1 passed in: age 1 is half of 0 to 2, so 4 * 0.5 = 2 goes onto the
  // scale of 1. The start then moves to 1, and the other 2 is left for the rest of the window.
  EXPECT_TRUE(fade.Step(0.1f, p));
  EXPECT_FLOAT_EQ(p.scale, 3.0f);
  EXPECT_FLOAT_EQ(fade.remaining, 2.0f);
  EXPECT_FLOAT_EQ(fade.from, 1.0f);
}

TEST(PSteadyTest, RunsWhileLifeIsStrictlyInsideItsWindow) {
  struct Case {
    float life;
    bool changes;
  };
  for (const Case c : {Case{0.2f, false}, Case{0.25f, true}, Case{0.6f, false}, Case{0.7f, false},
                       Case{0.5f, true}}) {
    GeneratorParticle p;
    p.life = c.life;
    p.age = 0.5f;  // the window is in life, not age
    PSteady steady(4, 0.2f, 0.6f, 2.0f);
    // The rate times the step, 2 * 0.5 = 1, goes onto channel 4, the angle. Lives on the bounds,
    // 0.2 and 0.6, change nothing, and the particle lives on outside the window too.
    EXPECT_TRUE(steady.Step(0.5f, p));
    EXPECT_EQ(p.angle, c.changes ? 1.0f : 0.0f) << c.life;
  }
}

TEST(PTwinkleTest, ZeroNextChangeFiresOnTheFirstStep) {
  crt::srand(11);
  const int r = crt::rand();
  // Step draws in this same order, so seeding again with 11 tells the test both numbers
  // beforehand. An extra or reordered draw in PTwinkle would break the expectations.
  const float range = RandomRange(0, 1);  // the draw that follows
  crt::srand(11);
  GeneratorParticle p;
  PTwinkle twinkle(2, 0.8f, 0.0f);
  EXPECT_TRUE(twinkle.Step(0.01f, p));
  EXPECT_EQ(twinkle.clock, 0.0f);
  // Two remainders of three set alpha to the base and wait 0.2 to 2.5; the third brightens it by
  // up to half and waits 0.2, so the 0.1 stepped below is too short for either.
  if (r % 3 != 0) {
    EXPECT_FLOAT_EQ(p.alpha, 0.8f);
    EXPECT_FLOAT_EQ(twinkle.nextChange, 0.2f + range * 2.3f);
  } else {
    EXPECT_FLOAT_EQ(p.alpha, 0.8f * (1.0f + range * 0.5f));
    EXPECT_FLOAT_EQ(twinkle.nextChange, 0.2f);
  }
  // Within the next change nothing happens.
  p.alpha = 0.1f;
  twinkle.Step(0.1f, p);
  EXPECT_EQ(p.alpha, 0.1f);
}

TEST(PKineticTest, ConstantAccelerationMotion) {
  GeneratorParticle p(D3DXVECTOR3{10, 20, 0});
  PKinetic kinetic({100, -50, 0}, {0, 200, 0});
  // Four quarters make one second, so y ends at 20 - 50 + 100 = 70. Moving by the velocity at the
  // start of each step would end at 45, by that at its end at 95; the acceleration's half-square
  // term is needed in each step.
  for (int i = 0; i < 4; ++i) kinetic.Step(0.25f, p);
  EXPECT_NEAR(p.position.x, 110.0f, 1e-3f);
  EXPECT_NEAR(p.position.y, 20.0f - 50.0f + 100.0f, 1e-3f);  // v t + a t^2 / 2
  EXPECT_NEAR(kinetic.velocity.y, 150.0f, 1e-3f);
  EXPECT_EQ(p.origin.x, 10.0f);
}

TEST(LifeProcessesTest, DeathRules) {
  GeneratorParticle p;
  PLifeConst life(0.5f);
  EXPECT_TRUE(life.Step(1.0f, p));   // 0.5
  EXPECT_FALSE(life.Step(1.0f, p));  // 1.0
  PAgeConst age(1.0f);
  EXPECT_TRUE(age.Step(0.5f, p));
  EXPECT_FALSE(age.Step(0.5f, p));
  PSpin spin(2.0f);
  EXPECT_TRUE(spin.Step(0.25f, p));
  EXPECT_FLOAT_EQ(p.angle, 0.5f);
}

// Counts its steps; dies after `lifetime` of them.
class CountingProcess : public PProcess {
 public:
  CountingProcess(int* counter_, int lifetime_) : counter(counter_), lifetime(lifetime_) {}
  // The comma counts the call before the lifetime is looked at, so the step that ends the process
  // counts as well.
  bool Step(float, GeneratorParticle&) override { return ++*counter, --lifetime > 0; }
  std::unique_ptr<PProcess> Clone() const override {
    return std::make_unique<CountingProcess>(*this);
  }
  int* counter;
  int lifetime;
};

TEST(RunProcessesTest, EveryProcessRunsAndDeadRecordsGoAtOnce) {
  int steps = 0;
  GeneratorParticleList list;
  for (int lifetime : {1, 3, 2}) {
    GeneratorParticle p(D3DXVECTOR3{static_cast<float>(lifetime), 0, 0});
    // The dying process comes first: the second still runs.
    p.processes.push_back(std::make_unique<CountingProcess>(&steps, lifetime));
    p.processes.push_back(std::make_unique<CountingProcess>(&steps, 100));
    list.push_back(std::move(p));
  }
  RunProcesses(list, 0.1f);
  // Three particles with two processes each; stopping at the first false would give 5.
  EXPECT_EQ(steps, 6);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().position.x, 3.0f);
  RunProcesses(list, 0.1f);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().position.x, 3.0f);
}

TEST(GeneratorParticleTest, CopyClonesEveryProcessAndChannelsAreIndexed) {
  GeneratorParticle p(D3DXVECTOR3{1, 2, 3});
  EXPECT_EQ(p.life, 0.0f);
  EXPECT_EQ(p.scale, 1.0f);
  EXPECT_EQ(p.alpha, 1.0f);
  p.processes.push_back(std::make_unique<PKinetic>(D3DXVECTOR3{1, 0, 0}, D3DXVECTOR3{}));
  p.processes.push_back(std::make_unique<PSpin>(1.0f));
  GeneratorParticle copy(p);
  ASSERT_EQ(copy.processes.size(), 2u);
  EXPECT_NE(copy.processes[0].get(), p.processes[0].get());
  copy.processes[0]->Step(1.0f, copy);
  EXPECT_EQ(copy.position.x, 2.0f);
  EXPECT_EQ(p.position.x, 1.0f);
  EXPECT_EQ(static_cast<PKinetic&>(*p.processes[0]).velocity.x, 1.0f);
  // This order is the channel numbering that processes take as their first argument: 1 is the
  // scale, 2 alpha and 4 the angle in the tests above. Reordering it would silently redirect them.
  float* fields[] = {&p.life, &p.scale, &p.alpha, &p.age, &p.angle};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(&p.Channel(k), fields[k]);
  p.Channel(9) = 5.0f;  // out of range: harmless
  p.Channel(-1) = 5.0f;
}

TEST(PBrownianTest, SteersHomeFromOutsideAndWandersInside) {
  WanderSettings settings{0, 0, 100, 100, 1.0f, 2.0f, 0.5f};
  crt::srand(3);
  PBrownian brownian(&settings);
  EXPECT_GE(brownian.retargetClock, 1.0f);
  EXPECT_LE(brownian.retargetClock, 5.0f);
  EXPECT_TRUE(brownian.inside);
  GeneratorParticle p(D3DXVECTOR3{300, 50, 0});  // right of the rectangle
  // Drops the starting velocity, so that the figures below do not hang on the random numbers: -100
  // over 0.5 s is -200, and a step of 0.1 s turns that into -20.
  brownian.velocity = {0, 0, 0};
  brownian.Step(0.1f, p);
  EXPECT_FALSE(brownian.inside);
  // Target (-100, 0) reached over the steering time of 0.5 s.
  EXPECT_NEAR(brownian.acceleration.x, -200.0f, 1e-3f);
  EXPECT_NEAR(brownian.acceleration.y, 0.0f, 1e-3f);
  EXPECT_NEAR(brownian.velocity.x, -20.0f, 1e-3f);
  bool cameHome = false;
  for (int i = 0; i < 200 && !cameHome; ++i) {
    brownian.Step(0.05f, p);
    cameHome = brownian.inside;
  }
  EXPECT_TRUE(cameHome);
  EXPECT_LE(p.position.x, 100.0f + 1e-3f);
}

TEST(QuadTest, MakeQuadCornersAndPackColor) {
  const PCTQuad q = MakeQuad({10, 20, 1}, 4, 6);
  // Left pair first, then the right, higher y before lower: x is 10 - 2 or 10 + 2, y is 20 + 3 or
  // 20 - 3, and v is 1 at the higher y.
  const float expected[4][4] = {{8, 23, 0, 1}, {8, 17, 0, 0}, {12, 23, 1, 1}, {12, 17, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q[i].x, expected[i][0]);
    EXPECT_EQ(q[i].y, expected[i][1]);
    EXPECT_EQ(q[i].u, expected[i][2]);
    EXPECT_EQ(q[i].v, expected[i][3]);
    EXPECT_EQ(q[i].z, 1.0f);
    EXPECT_EQ(q[i].diffuse, 0xFFFFFFFFu);
  }
  const PCTQuad a = MakeAxisQuad({10, 20, 0}, {1, 0, 0}, {0, 1, 0}, 4);
  EXPECT_EQ(a[0].x, 8.0f);
  EXPECT_EQ(a[0].y, 22.0f);
  EXPECT_EQ(a[3].x, 12.0f);
  EXPECT_EQ(a[3].y, 18.0f);
  struct Case {
    float r, g, b, a;
    D3DCOLOR expected;
  };
  // Channels are cut to 0 to 1, scaled by 255, rounded and packed as alpha, red, green, blue. So 2
  // gives FF, -1 gives 00, 0.5 gives 127.5 and thus 80, and 0.002 gives 0.51 and thus 01.
  for (const Case& c : {Case{1, 0, 0, 1, 0xFFFF0000}, Case{2, -1, 0.5f, 0.5f, 0x80FF0080},
                        Case{0.001f, 0.002f, 0.999f, 0, 0x000001FF}}) {
    EXPECT_EQ(PackColor(c.r, c.g, c.b, c.a), c.expected) << std::hex << c.expected;
  }
}

class DummyGenerator : public DS_ABObj_Constructor, public ParticleGenerator {
 public:
  // The render object gets a copy of this generator, so its calls show on the copy reached through
  // its owner, not on the generator that was copied.
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override {
    return MakeParticlesObj(std::make_unique<DummyGenerator>(*this));
  }
  void Write(DS_IOF_Virtual&) const override {}
  void AttachObject(DS_ParticlesObj&) override { ++attached; }
  void DrawParticles(DS_ABRender&, DS_ParticlesObj&) override {}
  void UpdateParticles(float time, DS_ParticlesObj&) override { lastTime = time; }
  int attached = 0;
  float lastTime = 0;
};

// A particles object of a DummyGenerator on a small headless device.
class ParticlesObjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device_ = gfx::CreateHeadlessDevice(32, 32, {}, &error);
    ASSERT_NE(device_, nullptr) << error;
    scope_.emplace(device_.get());
    object_ = generator_.CreateRenderObject();
  }
  DS_ParticlesObj& Particles() { return static_cast<DS_ParticlesObj&>(*object_); }

 private:
  // Members are destroyed from the last to the first: the render object, then the scope, and the
  // device at the end. Keep the device on top so that neither outlives it.
  std::unique_ptr<gfx::Device> device_;
  std::optional<CurrentDeviceScope> scope_;
  DummyGenerator generator_;
  std::unique_ptr<DS_ABObj> object_;
};

TEST_F(ParticlesObjTest, BatchesGrowOnlyAndQuadsAreWritten) {
  DS_ParticlesObj& particles = Particles();
  auto& owner = static_cast<DummyGenerator&>(*particles.owner);
  EXPECT_EQ(owner.attached, 1);
  EXPECT_EQ(particles.generator, static_cast<ParticleGenerator*>(&owner));
  particles.Update(2.5f);
  EXPECT_EQ(owner.lastTime, 2.5f);

  EXPECT_EQ(particles.LockBatch(0), nullptr);  // no batch yet
  particles.EnsureBatch(1, 10);
  ASSERT_EQ(particles.batches.size(), 2u);
  // Two triangles for each of the 10 quads. Asking for batch 1 also made the list long enough to
  // hold index 0.
  EXPECT_EQ(particles.batches[1]->indexedPrimitiveCount, 20u);
  auto buffer = particles.batches[1]->vertexBuffer;
  particles.EnsureBatch(1, 4);  // smaller: the buffer stays
  EXPECT_EQ(particles.batches[1]->vertexBuffer, buffer);
  EXPECT_EQ(particles.batchQuads[1], 4u);
  particles.EnsureBatch(1, 12);
  EXPECT_EQ(particles.batches[1]->indexedPrimitiveCount, 24u);
  particles.EnsureBatch(0, 1u << 20);  // cut to what 16-bit indices address
  EXPECT_EQ(particles.batchQuads[0], DS_ParticlesObj::kMaxBatchQuads);

  DX_V::PCT* v = particles.LockBatch(1);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(particles.WriteQuad(1, 2, MakeQuad({5, 5, 0}, 2, 2)));
  // A quad takes four vertices, so quad 2 fills 8 to 11; its left edge is 5 - 2 / 2 = 4.
  EXPECT_EQ(v[8].x, 4.0f);
  EXPECT_EQ(v[11].v, 0.0f);
  particles.UnlockBatch(1);
  EXPECT_FALSE(particles.WriteQuad(1, 0, MakeQuad({5, 5, 0}, 2, 2)));  // not locked
  EXPECT_EQ(particles.LockBatch(7), nullptr);
}

// Headroom never reaches past what 16-bit indices address.
TEST_F(ParticlesObjTest, BatchRoomHasHeadroomWithinTheIndexRange) {
  DS_ParticlesObj& particles = Particles();
  particles.EnsureBatchRoom(0, 100);
  EXPECT_EQ(particles.batchQuads[0], 100u);
  // A quarter more than asked for: 125 quads of two triangles, so the request for 120 below needs
  // no new buffer.
  EXPECT_EQ(particles.batches[0]->indexedPrimitiveCount, 250u);
  auto buffer = particles.batches[0]->vertexBuffer;
  particles.EnsureBatchRoom(0, 120);  // within the headroom: the buffer stays
  EXPECT_EQ(particles.batches[0]->vertexBuffer, buffer);
  EXPECT_EQ(particles.batchQuads[0], 120u);
  particles.EnsureBatchRoom(0, DS_ParticlesObj::kMaxBatchQuads - 10);
  EXPECT_EQ(particles.batches[0]->indexedPrimitiveCount, 2 * DS_ParticlesObj::kMaxBatchQuads);
  EXPECT_EQ(particles.batches[0]->vertexCount, 4 * DS_ParticlesObj::kMaxBatchQuads);
  DX_V::PCT* v = particles.LockBatch(0);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(particles.QuadSlot(0, DS_ParticlesObj::kMaxBatchQuads - 11), nullptr);
  // This slot lies inside the buffer but at the count, and the count is the limit: the last usable
  // slot is one below it.
  EXPECT_EQ(particles.QuadSlot(0, DS_ParticlesObj::kMaxBatchQuads - 10), nullptr);
  particles.UnlockBatch(0);
}
TEST_F(ParticlesObjTest, WritesBeyondTheCapAreDroppedNotWrittenPastTheBuffer) {
  DS_ParticlesObj& particles = Particles();
  const std::uint32_t records = DS_ParticlesObj::kMaxBatchQuads + 5000;
  particles.EnsureBatch(0, records);
  ASSERT_EQ(particles.batchQuads[0], DS_ParticlesObj::kMaxBatchQuads);
  DX_V::PCT* v = particles.LockBatch(0);
  ASSERT_NE(v, nullptr);
  std::uint32_t written = 0;
  // Runs past the cap on purpose: the index is checked against the batch's count, so the last 5000
  // calls return false instead of writing.
  for (std::uint32_t i = 0; i < records; ++i)
    written += particles.WriteQuad(0, i, MakeQuad({1, 1, 0}, 2, 2)) ? 1 : 0;
  EXPECT_EQ(written, DS_ParticlesObj::kMaxBatchQuads);
  EXPECT_EQ(v[4 * (DS_ParticlesObj::kMaxBatchQuads - 1)].x, 0.0f);
  particles.UnlockBatch(0);
  // A batch made smaller keeps its buffer but only its count is writable.
  particles.EnsureBatch(0, 3);
  ASSERT_NE(particles.LockBatch(0), nullptr);
  EXPECT_TRUE(particles.WriteQuad(0, 2, MakeQuad({1, 1, 0}, 2, 2)));
  EXPECT_FALSE(particles.WriteQuad(0, 3, MakeQuad({1, 1, 0}, 2, 2)));
  particles.UnlockBatch(0);
}

}  // namespace
}  // namespace vistrello
