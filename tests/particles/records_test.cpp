// Document records of the particle-system layers: exact round trips through
// the binary and JSON archives, and the older versions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "particles/particle_constructors.h"
#include "particles/particle_registration.h"
#include "scene/scene_size.h"
#include "tests/support/record_round_trip.h"

namespace vistrello {
namespace {

using testing::BytesOf;

// Writes layer constructors to bytes or JSON, reads them back and compares the bytes written
// again, so a field that the reader drops, reorders or changes shows up as a difference. AllLayers
// makes one layer of each kind and SetSpriteProps fills in the shared settings; ReadLayer
// registers the particle readers and reads through the layer registry. It runs many times in one
// process, so registering has to bear repetition. Older versions are built by hand with
// DocumentWriter, field by field.
std::unique_ptr<DS_ABObj_Constructor> ReadLayer(const std::vector<std::uint8_t>& bytes) {
  RegisterParticleReaders();
  return testing::ReadFrom(LayerRegistry(), bytes);
}

// Settings every layer shares, away from their defaults.
void SetSpriteProps(DS_ParticleSystemCtrl& c) {
  // A value equal to the default would hide a field lost between writing and reading, since the
  // reader's new object already holds it.
  c.name = u"layer";
  c.spriteCount.value = 12;
  c.spriteSize.value = 33;
  c.transparency.SetValue(20u);
  c.color.value = 0x00123456;
  c.twinkleRate = 0.25f;
  c.fadeMin = 0.1f;
  c.sizeScaleMin = 0.5f;
  c.spriteImage.name = u"common_res.dll";
  c.spriteImage.stamp = 19;
  c.atlasFrameCount = 3;
  c.flipHorizontal.value = 1;
  c.areaLeft = 0.25f;
  c.timeLine->mode.value = 1;
}

struct LayerCase {
  const char* name;
  std::function<std::unique_ptr<DS_ParticleSystemCtrl>()> make;
};

// Both round-trip tests go through this list, so a layer class left out of it gets neither. Each
// entry makes a new layer at every call, and the tests may change it freely.
std::vector<LayerCase> AllLayers() {
  return {
      {"DS_FlowConstructor",
       [] {
         auto c = std::make_unique<DS_FlowConstructor>();
         c->direction.value = 147;
         c->speed.value = 2;
         c->wobbleRate.value = 3;
         c->baseSpeed = 250.0f;
         c->orientation.value = 2;
         // Two bounds are changed, each in another field, so that bounds read back in the wrong
         // order or cut short alter the bytes.
         c->bounds[1].mode.value = 1;
         c->bounds[3].pauseMaxMs.value = 700;
         return c;
       }},
      {"DS_RainConstructor",
       [] {
         auto c = std::make_unique<DS_RainConstructor>();
         c->bounds[0].fadeInMs.value = 40;
         return c;
       }},
      {"DS_FishConstructor",
       [] {
         auto c = std::make_unique<DS_FishConstructor>();
         c->maxSpeedX = 12.5f;
         return c;
       }},
      {"DS_BirdConstructor",
       [] {
         auto c = std::make_unique<DS_BirdConstructor>();
         c->maxSpeedY = 7.0f;
         return c;
       }},
      {"DS_GhostConstructor", [] { return std::make_unique<DS_GhostConstructor>(); }},
      {"DS_FogConstructor",
       [] {
         auto c = std::make_unique<DS_FogConstructor>();
         c->maxSpeedY = 3.0f;
         return c;
       }},
      {"DS_SparkleConstructor", [] { return std::make_unique<DS_SparkleConstructor>(); }},
      {"DS_GodRayConstructor",
       [] {
         auto c = std::make_unique<DS_GodRayConstructor>();
         c->rayAngle.value = 120;
         return c;
       }},
      {"DS_LightingConstructor", [] { return std::make_unique<DS_LightingConstructor>(); }},
      {"DS_GrassConstructor",
       [] {
         auto c = std::make_unique<DS_GrassConstructor>();
         c->swayAmplitude = 5.0f;
         return c;
       }},
      {"DS_StatObjConstructor",
       [] {
         auto c = std::make_unique<DS_StatObjConstructor>();
         c->rectangle.left.value = 10;
         c->rectangle.bottom.value = 90;
         c->rotation.value = 30;
         return c;
       }},
      {"DS_FlowerConstructor",
       [] {
         auto c = std::make_unique<DS_FlowerConstructor>();
         c->swayAmplitude = 2.5f;
         c->rectangle.right.value = 70;
         return c;
       }},
      {"DS_DischargeConstructor",
       [] {
         auto c = std::make_unique<DS_DischargeConstructor>();
         c->rotation.value = 45;
         return c;
       }},
  };
}

TEST(ParticleRecordTest, EveryLayerReadsBackToTheSameBytes) {
  for (const LayerCase& c : AllLayers()) {
    SCOPED_TRACE(c.name);
    auto layer = c.make();
    SetSpriteProps(*layer);
    const std::vector<std::uint8_t> bytes = BytesOf(*layer);
    auto read = ReadLayer(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(dynamic_cast<DS_ParticleSystemCtrl*>(read.get()), nullptr);
    EXPECT_EQ(BytesOf(*read), bytes);
    EXPECT_EQ(read->name, u"layer");
    // The clone a render object gets writes the same record too (without a
    // scene size the clone keeps the stored pixel area).
    PublishSceneSize(0.0f, 0.0f);
    // Clone returns an owning pointer, which lives until the end of this statement and so outlasts
    // the call to BytesOf.
    EXPECT_EQ(BytesOf(*static_cast<DS_ParticleSystemCtrl&>(*read).Clone()), bytes);
  }
}

TEST(ParticleRecordTest, JsonFormNamesTheFieldsAndReadsBackToTheSameBytes) {
  for (const LayerCase& c : AllLayers()) {
    SCOPED_TRACE(c.name);
    auto layer = c.make();
    SetSpriteProps(*layer);
    const nlohmann::ordered_json tree = testing::JsonOf(*layer);
    testing::ExpectQuotedNames(tree.dump(), {c.name, "spriteCount"});
    // This test does not go through ReadLayer, so it has to register the readers itself.
    RegisterParticleReaders();
    auto read = testing::LayerFromJson(tree);
    ASSERT_NE(read, nullptr);
    // Both sides are written in the binary form, so the way JSON prints a number does not matter,
    // only the value read from it.
    EXPECT_EQ(BytesOf(*read), BytesOf(*layer));
  }
  JsonWriter writer;
  DS_FlowConstructor flow;
  // The loop above looks for two names only; here the flow layer's own fields and those nested in
  // its bounds are looked for as well.
  flow.Write(writer);
  testing::ExpectQuotedNames(
      writer.tree().dump(), {"direction", "wobbleRate", "baseSpeed", "orientation", "bounds", "top",
                             "right", "fadeOutMs"});
}

TEST(ParticleRecordTest, TruncatedRecordsAreRefused) {
  DS_FlowConstructor flow;
  SetSpriteProps(flow);
  const std::vector<std::uint8_t> bytes = BytesOf(flow);
  testing::ExpectCutsRefused(bytes, {bytes.size() / 4, bytes.size() / 2, bytes.size() - 1},
                             ReadLayer);
}

// An older flow record: `version` with the orientation field as that version
// stores it, no bounds.
std::vector<std::uint8_t> OldFlow(std::int32_t version, std::uint32_t orientationWord) {
  DS_FlowConstructor defaults;
  defaults.spriteCount.value = 9;
  DocumentWriter w;
  w.BeginRecord(DS_FlowConstructor::kClassName, version);
  w.WriteUInt(90, "direction");
  w.WriteUInt(4, "speed");
  w.WriteUInt(5, "wobbleRate");
  w.WriteFloat(120.0f, "baseSpeed");
  // Version 1 has no orientation, so the word must be left out altogether: one written anyway
  // would shift all that follows in the record.
  if (version >= 2) w.WriteULong(orientationWord, "orientation");
  // Writes the settings shared by all layers, at their defaults but for the sprite count of 9,
  // which shows that the reader found the right place after the older fields.
  defaults.WriteSpritePropRecord(w);
  w.EndRecord();
  return w.TakeBytes();
}

TEST(ParticleRecordTest, OlderFlowVersions) {
  struct Case {
    std::int32_t version;
    std::uint32_t word;
    int orientation;
  };
  // Version 1 stores no orientation and reads as 0. Version 2 stores a flag, so 7 becomes 1, while
  // version 3 stores the value itself and 3 stays 3.
  for (const Case& c : {Case{1, 0, 0}, Case{2, 0, 0}, Case{2, 7, 1}, Case{3, 3, 3}}) {
    auto read = ReadLayer(OldFlow(c.version, c.word));
    auto& flow = static_cast<DS_FlowConstructor&>(*read);
    EXPECT_EQ(flow.orientation.value, c.orientation) << c.version << " " << c.word;
    EXPECT_EQ(flow.direction.value, 90u);
    EXPECT_EQ(flow.baseSpeed, 120.0f);
    EXPECT_EQ(flow.spriteCount.value, 9u);
    for (const DS_BoundControl& b : flow.bounds) EXPECT_EQ(b.mode.value, 0);
    // Written back in the newest version.
    EXPECT_EQ(BytesOf(*ReadLayer(BytesOf(flow))), BytesOf(flow));
  }
}

TEST(ParticleRecordTest, OlderGhostAndStaticObjectVersions) {
  {
    DS_GhostConstructor ghost;
    ghost.maxSpeedX = 21.0f;
    DocumentWriter w;
    w.BeginRecord(DS_GhostConstructor::kClassName, 1);
    // Version 1 holds the fish record and nothing after it, so the time line has to come from the
    // reader: mode 1, both fades at 1.5 and no invisible time.
    ghost.WriteFishRecord(w);
    w.EndRecord();
    auto read = ReadLayer(w.TakeBytes());
    auto& g = static_cast<DS_GhostConstructor&>(*read);
    EXPECT_EQ(g.maxSpeedX, 21.0f);
    EXPECT_EQ(g.timeLine->mode.value, 1);
    EXPECT_EQ(g.timeLine->invisibleMax.value, 0u);
    EXPECT_EQ(g.timeLine->visibleMin.value, 0u);
    EXPECT_FLOAT_EQ(g.timeLine->fadeIn.scaled, 1.5f);
    EXPECT_FLOAT_EQ(g.timeLine->fadeOut.scaled, 1.5f);
    // A current ghost record keeps its time line.
    auto current = ReadLayer(BytesOf(ghost));
    // Mode 0 is what the ghost was written with, so the mode 1 filled in for version 1 does not
    // touch a current record.
    EXPECT_EQ(current->timeLine->mode.value, 0);
  }
  {
    DS_StatObjConstructor stat;
    stat.spriteCount.value = 4;
    DocumentWriter w;
    w.BeginRecord(DS_StatObjConstructor::kClassName, 1);
    w.BeginGroup("rectangle");
    for (std::int32_t v : {1, 2, 3, 4, 0, 0}) w.WriteULong(static_cast<std::uint32_t>(v), "edge");
    w.EndGroup();
    w.WriteUInt(15, "rotation");
    // The vertical flip is 1 here but 0 in the sprite-property record written next. The later one
    // wins, which is why 0 is expected below.
    w.WriteULong(1, "flipVertical");
    w.WriteULong(1, "flipHorizontal");
    stat.WriteSpritePropRecord(w);
    w.EndRecord();
    auto read = ReadLayer(w.TakeBytes());
    auto& s = static_cast<DS_StatObjConstructor&>(*read);
    EXPECT_EQ(s.rectangle.left.value, 1);
    EXPECT_EQ(s.rectangle.bottom.value, 4);
    EXPECT_EQ(s.rotation.value, 15u);
    EXPECT_EQ(s.spriteCount.value, 4u);
    // The sprite-property record that follows stores the flips again.
    EXPECT_EQ(s.flipVertical.value, 0);
  }
}

// Pins starting values that differ from layer to layer, such as the clock mode, 1 for fog and 2
// for grass. The hand-built older records above are filled from a layer's defaults too, so a
// changed default can reach those tests.
TEST(ParticleRecordTest, ConstructorDefaults) {
  DS_FlowConstructor flow;
  EXPECT_FLOAT_EQ(flow.speed.scale, 3.0f);
  EXPECT_FLOAT_EQ(flow.wobbleRate.scale, 0.25f);
  DS_FogConstructor fog;
  EXPECT_EQ(fog.fadeMin, 0.2f);
  EXPECT_EQ(fog.maxSpeedX, 40.0f);
  EXPECT_EQ(fog.timeLine->clockMode.value, 1);
  DS_LightingConstructor lighting;
  EXPECT_TRUE(lighting.optionFlag);
  EXPECT_EQ(lighting.timeLine->mode.value, 1);
  EXPECT_EQ(lighting.timeLine->invisibleMax.value, 500u);
  DS_GrassConstructor grass;
  EXPECT_EQ(grass.timeLine->clockMode.value, 2);
  DS_FishConstructor fish;
  EXPECT_EQ(fish.maxSpeedX, 80.0f);
  EXPECT_EQ(fish.maxSpeedY, 50.0f);
  DS_GodRayConstructor ray;
  EXPECT_EQ(ray.rayAngle.value, 80u);
  DS_RainConstructor rain;
  EXPECT_EQ(rain.sizeScaleMin, 0.5f);
}

}  // namespace
}  // namespace vistrello
