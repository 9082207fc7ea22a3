// Document records of the generator layers: exact round trips through the
// binary and JSON archives (and through the copy a render object gets), and
// the older versions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "generators/generator_registration.h"
#include "generators/generators.h"
#include "tests/support/record_round_trip.h"

namespace vistrello {
namespace {

using testing::BytesOf;

// The readers are registered before each read, so a test that runs alone or first still finds
// them. The repeated calls mean registration has to tolerate being run more than once in a
// process.
std::unique_ptr<DS_ABObj_Constructor> ReadLayer(const std::vector<std::uint8_t>& bytes) {
  RegisterGeneratorReaders();
  return testing::ReadFrom(LayerRegistry(), bytes);
}

// Settings every generator shares, away from their defaults.
void SetShared(DS_TexParticleGenerator& g) {
  // The non-default values are what give the byte comparisons their force: a field dropped on
  // reading would fall back to its default and change the bytes of the second write. A field that
  // is left at its default here gets no such check from this helper.
  g.name = u"gen";
  g.lifetime.SetValue(120u);
  g.rate.SetValue(7u);
  g.particleSize.SetValue(30u);
  g.launchSpeed.SetValue(44u);
  g.emitting.value = 1;
  g.emitters.emplace_back(D3DXVECTOR3{1, 2, 3});
  g.images.resize(2);
  g.images[0].name = u"a.png";
  g.images[1].name = u"common_res.dll";
  // Just the second image gets a stamp, so the list carries one entry with its stamp set and one
  // with the initial value, and the two can't be swapped unnoticed.
  g.images[1].stamp = 19;
  g.color.value = 0x00112233;
  g.color.transparency.SetValue(20u);
  g.color2.value = 0x00445566;
  g.technique.value = 2;
  g.flipVertical.value = 1;
  // The time line is dereferenced without being created, so a newly constructed generator must
  // already own one.
  g.timeLine->mode.value = 1;
}

// The factory returns a fresh layer on each call, so the tests can change their layer without
// affecting one another. It returns the common base type because SetShared needs to reach the
// shared fields of every kind.
struct LayerCase {
  const char* name;
  std::function<std::unique_ptr<DS_TexParticleGenerator>()> make;
};

// One entry for each generator kind, shared by the three looping tests below. A kind added here
// gets the binary, JSON and truncation checks at once. The name must be spelled exactly as the
// class name in the record, since the JSON test looks for it as a quoted string. Each factory sets
// fields of its own class, and SetShared adds the inherited ones afterwards.
std::vector<LayerCase> AllGenerators() {
  return {
      {"DS_CustomAirBrush",
       [] {
         auto g = std::make_unique<DS_CustomAirBrush>();
         g->brushImage.name = u"brush.png";
         g->imageSpeed.SetValue(70u);
         g->brushSize.value = 12;
         g->dabs.emplace_back(D3DXVECTOR3{4, 5, 0});
         return g;
       }},
      {"DS_TwinklingStars",
       [] {
         auto g = std::make_unique<DS_TwinklingStars>();
         g->dabs.emplace_back(D3DXVECTOR3{4, 5, 0});
         return g;
       }},
      {"DS_Bling",
       [] {
         auto g = std::make_unique<DS_Bling>();
         g->blingSpeed.SetValue(3u);
         g->riseTime.SetValue(40u);
         g->fallTime.SetValue(60u);
         g->spinSpeed.SetValue(9u);
         g->minScale.SetValue(15u);
         return g;
       }},
      {"DS_FallingStars",
       [] {
         auto g = std::make_unique<DS_FallingStars>();
         g->starSpeed.SetValue(30u);
         g->starRate.SetValue(5u);
         g->starDirection.value = 200;
         g->starSize.value = 16;
         g->glowSize.SetValue(50u);
         g->holdTime.SetValue(80u);
         g->region.SetCentered({100, 100, 0}, 50, 20);
         return g;
       }},
      {"DS_FireworkSimple",
       [] {
         auto g = std::make_unique<DS_FireworkSimple>();
         g->rocketCount.value = 9;
         g->sparkSize.value = 4;
         g->rocketSpeed.SetValue(25u);
         g->puffLife.SetValue(3u);
         g->heading.value = 45;
         g->position.value = {7, 8, 0};
         return g;
       }},
      {"DS_Smoke",
       [] {
         auto g = std::make_unique<DS_Smoke>();
         g->wind.SetValue(70u);
         g->spawnRate.value = 3;
         g->puffSize.value = 60;
         g->originClock.SetValue(25u);
         return g;
       }},
      {"DS_Plant",
       [] {
         auto g = std::make_unique<DS_Plant>();
         g->swayClock.SetValue(50u);
         g->frequency.SetValue(12u);
         g->rect.SetCentered({50, 50, 0}, 20, 40);
         return g;
       }},
      {"DS_RadialRays",
       [] {
         auto g = std::make_unique<DS_RadialRays>();
         g->rayCount.value = 11;
         g->randomize.value = 1;
         g->raySeed.value = 5;
         g->fadeDepth.SetValue(30u);
         g->spinMode.value = 2;
         return g;
       }},
      {"DS_LightningGN",
       [] {
         auto g = std::make_unique<DS_LightningGN>();
         g->coreWidth.value = 5;
         g->subdivisions.value = 4;
         g->taper.SetValue(40u);
         g->twigCount.value = 2;
         g->newShapeEachTime.value = 1;
         g->endPoint.value = {10, 20, 0};
         return g;
       }},
      {"DS_StaticAnimation",
       [] {
         auto g = std::make_unique<DS_StaticAnimation>();
         g->frameClock.SetValue(100u);
         g->playBackwards.value = 1;
         return g;
       }},
      {"DS_BrownAnimation",
       [] {
         auto g = std::make_unique<DS_BrownAnimation>();
         g->wanderCount.value = 4;
         g->steeringTime.SetValue(9u);
         g->region.SetCentered({10, 10, 0}, 5, 5);
         return g;
       }},
      {"DS_PathAnimtion",
       [] {
         auto g = std::make_unique<DS_PathAnimtion>();
         g->pathSpeed.SetValue(10u);
         g->orientMode.value = 3;
         // The path holds its points through shared pointers. Two different points make a lost,
         // repeated or reordered entry visible in the bytes.
         g->path.push_back(std::make_shared<MediaParamTB<D3DXVECTOR3>>(D3DXVECTOR3{1, 1, 0}));
         g->path.push_back(std::make_shared<MediaParamTB<D3DXVECTOR3>>(D3DXVECTOR3{9, 4, 0}));
         return g;
       }},
  };
}

// Comparing whole records covers all written fields without naming them: the layer is written,
// read and written again, and both byte strings must agree.
TEST(GeneratorRecordTest, EveryLayerReadsBackToTheSameBytes) {
  for (const LayerCase& c : AllGenerators()) {
    SCOPED_TRACE(c.name);
    auto layer = c.make();
    SetShared(*layer);
    const std::vector<std::uint8_t> bytes = BytesOf(*layer);
    auto read = ReadLayer(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(BytesOf(*read), bytes);
    // Equal bytes can't reveal a field that the writer itself leaves out, because it would be
    // absent from both sides. The name is therefore also checked as a value.
    EXPECT_EQ(read->name, u"gen");
    // A cast to a reference throws if the object read is not a particle generator, which fails the
    // test. The cast is needed because the reader returns the more general layer type, while Clone
    // is called on the generator type.
    auto& generator = dynamic_cast<DS_ParticleGenerator&>(*read);
    EXPECT_EQ(BytesOf(*generator.Clone()), bytes);
  }
}

TEST(GeneratorRecordTest, JsonFormNamesTheFieldsAndReadsBackToTheSameBytes) {
  for (const LayerCase& c : AllGenerators()) {
    SCOPED_TRACE(c.name);
    auto layer = c.make();
    SetShared(*layer);
    const nlohmann::ordered_json tree = testing::JsonOf(*layer);
    // The search runs over the dumped text, so it shows that the names occur somewhere in the
    // tree, not at which level they stand.
    testing::ExpectQuotedNames(tree.dump(),
                               {c.name, "DS_TexParticleGenerator", "emitters", "technique"});
    // This test does not go through ReadLayer, so it has to register the readers itself before the
    // tree is turned into a layer.
    RegisterGeneratorReaders();
    auto read = testing::LayerFromJson(tree);
    ASSERT_NE(read, nullptr);
    // The binary form serves as the yardstick for the JSON one: a value lost or altered on the way
    // through the tree shows up as a byte difference.
    EXPECT_EQ(BytesOf(*read), BytesOf(*layer));
  }
}

TEST(GeneratorRecordTest, TruncatedRecordsAreRefused) {
  for (const LayerCase& c : AllGenerators()) {
    auto layer = c.make();
    SetShared(*layer);
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = BytesOf(*layer);
    // Two cuts are tried, one early and one that lacks just the final byte. For a record of 300
    // bytes they fall at 100 and 299. The second is the harder case, since nearly everything
    // before it reads normally.
    testing::ExpectCutsRefused(bytes, {bytes.size() / 3, bytes.size() - 1}, ReadLayer);
  }
}

// The DS_TexParticleGenerator and DS_ParticleGenerator levels at older versions.
void WriteOldTexLevels(DocumentWriter& w, std::int32_t texVersion, std::int32_t genVersion) {
  // Records nest from the derived class inwards: a level writes its own fields, then opens the
  // record of its base. The caller must therefore have written its own fields and still hold its
  // record open. This helper closes the two records it opens and leaves the caller's to the
  // caller.
  w.Key("");
  w.BeginRecord(DS_TexParticleGenerator::kClassName, texVersion);
  w.BeginList("images", 0);
  w.EndList();
  w.BeginGroup("effectLink");
  w.WriteString(u"", "name");
  w.WriteInt64(0, "stamp");
  w.EndGroup();
  w.WriteInt(0x0000FF, "color");
  w.WriteUInt(10, "transparency");
  w.WriteInt(0x00FF00, "color2");
  w.WriteUInt(0, "transparency2");
  w.WriteULong(3, "technique");
  // The flips exist from version 2 on. They are written as 1, unlike their default of 0, so a test
  // can tell a value that was read from one that was never there.
  if (texVersion >= 2) {
    w.WriteULong(1, "flipVertical");
    w.WriteULong(1, "flipHorizontal");
  }
  w.Key("");
  w.BeginRecord(DS_ParticleGenerator::kClassName, genVersion);
  // Version 1 has no emitter list at all, version 2 adds it, and version 3 adds the four settings
  // and the emitting switch below.
  if (genVersion > 1) {
    w.BeginList("emitters", 1);
    w.BeginGroup("point");
    w.WriteFloat(3, "x");
    w.WriteFloat(4, "y");
    w.WriteFloat(0, "z");
    w.EndGroup();
    w.EndList();
  }
  if (genVersion >= 3) {
    for (const char* field : {"lifetime", "rate", "particleSize", "launchSpeed"})
      w.WriteUInt(5, field);
    w.WriteULong(1, "emitting");
  }
  // The innermost level is borrowed from a default layer and so has its current layout. Smoke
  // serves here for every caller, including those that write another kind, because the level
  // belongs to the common base.
  DS_Smoke base;
  base.WriteConstructorRecord(w);
  w.EndRecord();
  w.EndRecord();
}

TEST(GeneratorRecordTest, OlderBaseLevelsKeepTheirDefaults) {
  for (std::int32_t genVersion : {1, 2}) {
    DocumentWriter w;
    w.BeginRecord(DS_Smoke::kClassName, 1);
    // Several values share one name, so they are told apart by their order alone. Changing the
    // order here changes which field receives which number.
    for (std::uint32_t v : {50u, 10u, 2u, 40u, 90u, 50u}) w.WriteUInt(v, "v");
    for (float f : {1.0f, 2.0f, 0.0f}) w.WriteFloat(f, "p");
    WriteOldTexLevels(w, 1, genVersion);
    w.EndRecord();
    auto read = ReadLayer(w.TakeBytes());
    auto& smoke = dynamic_cast<DS_Smoke&>(*read);
    SCOPED_TRACE(genVersion);
    // Neither generator version holds these settings, so 20, 30 and 0 are the defaults. Version 3
    // would have supplied 5, 5 and 1 instead.
    EXPECT_EQ(smoke.lifetime.value, 20u);
    EXPECT_EQ(smoke.rate.value, 30u);
    EXPECT_EQ(smoke.emitting.value, 0);
    EXPECT_EQ(smoke.flipVertical.value, 0);
    // Technique is present even in the oldest level, so the 3 written by the helper has to arrive,
    // next to flips that keep their defaults.
    EXPECT_EQ(smoke.technique.value, 3);
    EXPECT_EQ(smoke.emitters.size(), genVersion > 1 ? 1u : 0u);
    EXPECT_EQ(smoke.position.value.y, 2.0f);
    // Written back in the newest versions, it reads the same.
    const std::vector<std::uint8_t> bytes = BytesOf(smoke);
    EXPECT_EQ(BytesOf(*ReadLayer(bytes)), bytes);
  }
}

TEST(GeneratorRecordTest, OldBlingRectangleAndLightningRecords) {
  {  // A version-1 bling has no spin and no smallest scale.
    DocumentWriter w;
    w.BeginRecord(DS_Bling::kClassName, 1);
    // The fall time comes before the rise time in this record: the second value, 100, is expected
    // as a scaled fall of 1.0 and the third, 40, as a scaled rise of 0.4.
    for (std::uint32_t v : {50u, 100u, 40u}) w.WriteUInt(v, "v");
    w.Key("");
    w.BeginRecord(DS_AirBrush::kClassName, 1);
    w.WriteUInt(20, "brushSize");
    w.BeginList("dabs", 0);
    w.EndList();
    WriteOldTexLevels(w, 2, 3);
    w.EndRecord();
    w.EndRecord();
    auto read = ReadLayer(w.TakeBytes());
    auto& bling = dynamic_cast<DS_Bling&>(*read);
    EXPECT_FLOAT_EQ(bling.fallTime.scaled, 1.0f);
    EXPECT_FLOAT_EQ(bling.riseTime.scaled, 0.4f);
    EXPECT_EQ(bling.spinSpeed.value, 0u);
    EXPECT_EQ(bling.brushSize.value, 20u);
  }
  {  // A version-1 rectangle carries two more floats, dropped.
    DocumentWriter w;
    w.BeginRecord(DS_Plant::kClassName, 1);
    for (std::uint32_t v : {50u, 10u, 20u, 30u}) w.WriteUInt(v, "v");
    w.Key("");
    w.BeginRecord(DS_SingleRectGN::kClassName, 1);
    // Twelve floats make four corners of x, y and z. Counting from 0 makes each value equal its
    // position, so the z of the last corner must be 11.
    for (int i = 0; i < 12; ++i) w.WriteFloat(static_cast<float>(i), "c");
    // These two must be consumed even though nothing keeps them. Otherwise the base record that
    // follows would be read from the wrong place, which the position check of 5 would expose.
    w.WriteFloat(99, "a");
    w.WriteFloat(98, "b");
    w.Key("");
    w.BeginRecord(DS_StaticGenerator::kClassName, 1);
    for (float f : {5.0f, 6.0f, 0.0f}) w.WriteFloat(f, "p");
    WriteOldTexLevels(w, 2, 3);
    w.EndRecord();
    w.EndRecord();
    w.EndRecord();
    auto read = ReadLayer(w.TakeBytes());
    auto& plant = dynamic_cast<DS_Plant&>(*read);
    EXPECT_EQ(plant.rect.corners[3].value.z, 11.0f);
    EXPECT_EQ(plant.position.value.x, 5.0f);
  }
  {  // A version-1 lightning record moves its durations into the time line.
    DocumentWriter w;
    w.BeginRecord(DS_LightningGN::kClassName, 1);
    for (std::uint32_t v : {4u, 3u, 10u, 7u, 20u, 30u, 40u, 2u, 1u, 1u}) w.WriteUInt(v, "v");
    // The old durations are ten times finer than the time line's, and the division drops the
    // remainder: 250 becomes 25, 500 becomes 50 and 1234 becomes 123. The single visible duration
    // fills both the minimum and the maximum, while 3000 and 4000 give the invisible range 300 to
    // 400.
    for (std::uint32_t v : {250u, 500u, 1234u, 3000u, 4000u, 1u, 2u}) w.WriteUInt(v, "old");
    w.WriteUInt(50, "flickerDepth");
    w.WriteUInt(30, "glowWidth");
    w.WriteULong(1, "newShapeEachTime");
    w.Key("");
    w.BeginRecord(DS_StringGenerator::kClassName, 1);
    // Six floats form two points, start and then end, so the end point's x is the fourth value,
    // 10.
    for (float f : {0.0f, 0.0f, 0.0f, 10.0f, 10.0f, 0.0f}) w.WriteFloat(f, "p");
    WriteOldTexLevels(w, 2, 3);
    w.EndRecord();
    w.EndRecord();
    auto read = ReadLayer(w.TakeBytes());
    auto& bolt = dynamic_cast<DS_LightningGN&>(*read);
    const DS_TimeLineControl& tl = *bolt.timeLine;
    EXPECT_EQ(tl.mode.value, 1);
    EXPECT_EQ(tl.fadeIn.value, 25u);
    EXPECT_EQ(tl.fadeOut.value, 50u);
    EXPECT_EQ(tl.visibleMin.value, 123u);
    EXPECT_EQ(tl.visibleMax.value, 123u);
    EXPECT_EQ(tl.invisibleMin.value, 300u);
    EXPECT_EQ(tl.invisibleMax.value, 400u);
    EXPECT_EQ(bolt.glowWidth.value, 30u);
    EXPECT_EQ(bolt.endPoint.value.x, 10.0f);
  }
}

}  // namespace
}  // namespace vistrello
