// Records of the shader-effect layers and of the underwater light: binary and
// JSON round trips through the registries, and the light's older layouts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "effects/effect_registration.h"
#include "effects/simple_effects.h"
#include "lights/fake_undervater.h"
#include "tests/support/record_round_trip.h"

namespace vistrello {
namespace {

using testing::BytesOf;
using testing::ReadWhole;

// Fills the base fields with values that differ from every default.
void FillBase(DS_FX_Constructor& fx) {
  fx.speed.SetValue(33);
  fx.useScene.value = 1;
  fx.caption = u"ripples";
  fx.spareFlag = false;
  // This only has to survive as a reference: nothing in these tests attaches an effect, so it is
  // never loaded.
  fx.effectFile = DS_HLSLEffectFile(123, kCommonLibraryName);
  fx.scale.SetValue(70);
  // Each corner gets its own coordinates, so a wrong corner order shows. Corner 3 becomes (30, 8,
  // 1.5), and its x is checked again after reading.
  for (int i = 0; i < 4; ++i) fx.quad.corners[i].value = D3DXVECTOR3{10.0f * i, 5.0f + i, 0.5f * i};
  fx.spareMode.value = 2;
  fx.name = u"layer one";
}

// The unnamed namespace makes this type local to its file, so a LayerCase defined elsewhere in the
// same namespace does not clash with it.
struct LayerCase {
  const char* name;
  std::function<std::unique_ptr<DS_FX_Constructor>()> make;
};

// Sets only what each class adds; the test calls FillBase for the shared part.
std::vector<LayerCase> LayerCases() {
  return {
      {"DS_BackgroundCopy",
       [] {
         auto c = std::make_unique<DS_BackgroundCopy>();
         // A negative value checks that the sign survives both formats.
         c->shift.extraA.value = -12;
         c->shift.extraB.value = 7;
         c->shift.left.value = 3;
         c->wrapX.value = 1;
         return c;
       }},
      {"DS_PatternBrush",
       [] {
         auto p = std::make_unique<DS_PatternBrush>();
         p->patternImage = DS_ImageFileLink(19, kCommonLibraryName);
         p->mirrorX.value = 1;
         p->angle.value = 45;
         p->zoom.SetValue(250);
         p->offsetX.SetValue(30);
         p->offsetY.SetValue(40);
         return p;
       }},
      {"DS_PatternBrushC",
       [] {
         auto p = std::make_unique<DS_PatternBrushC>();
         p->mirrorY.value = 1;
         p->zoom.SetValue(80);
         return p;
       }},
      {"DS_UnderwaterFX",
       [] {
         auto u = std::make_unique<DS_UnderwaterFX>();
         u->rippleAmplitude.SetValue(120);
         u->rippleFrequency.SetValue(10);
         return u;
       }},
  };
}

// The original bytes are the yardstick for both formats. The direct checks in between show that
// values land in the right fields, which equal bytes alone would not tell.
TEST(EffectRecordTest, LayersReadBackToTheSameBytesInBinaryAndJson) {
  RegisterEffectReaders();
  for (const LayerCase& c : LayerCases()) {
    SCOPED_TRACE(c.name);
    auto layer = c.make();
    FillBase(*layer);
    const std::vector<std::uint8_t> bytes = BytesOf(*layer);

    auto read = ReadWhole(LayerRegistry(), bytes);
    ASSERT_NE(read, nullptr);
    auto* fx = dynamic_cast<DS_FX_Constructor*>(read.get());
    ASSERT_NE(fx, nullptr);
    // FillBase leaves the id as the constructor made it, so this shows that reading restores the
    // recorded id and does not keep a newly made one.
    EXPECT_EQ(fx->id, layer->id);
    EXPECT_EQ(fx->caption, u"ripples");
    // The scaled number is not simply the stored one: 70 steps of 0.02 make 1.4, and reading has
    // to derive it again.
    EXPECT_FLOAT_EQ(fx->scale.scaled, 1.4f);
    EXPECT_FLOAT_EQ(fx->quad.corners[3].value.x, 30.0f);
    EXPECT_EQ(fx->name, u"layer one");
    EXPECT_EQ(BytesOf(*read), bytes);

    auto fromJson = testing::LayerFromJson(testing::JsonOf(*layer));
    ASSERT_NE(fromJson, nullptr);
    EXPECT_EQ(BytesOf(*fromJson), bytes);
  }
}

TEST(EffectRecordTest, PatternBrushCIsItsTagAroundACompletePatternBrushRecord) {
  DS_PatternBrushC brush;
  const std::vector<std::uint8_t> bytes = BytesOf(brush);
  // The reader works on a view, so the bytes are held in a local that outlives it. Reading two
  // tags in a row succeeds only because the outer record has no fields of its own before the inner
  // one.
  DocumentReader reader{std::span<const std::uint8_t>(bytes)};
  EXPECT_EQ(reader.ReadTag("").name, u"DS_PatternBrushC");
  EXPECT_EQ(reader.ReadTag("").name, u"DS_PatternBrush");
}

// The old base layout ends without scale, quad or spare mode, so a reader that expected them would
// run into the data that follows.
TEST(EffectRecordTest, FxBaseOfVersionOneKeepsScaleQuadAndSpareModeDefaults) {
  RegisterEffectReaders();
  DocumentWriter writer;
  writer.BeginRecord(DS_UnderwaterFX::kClassName, 1);
  writer.WriteUInt(60, "rippleAmplitude");
  writer.WriteUInt(70, "rippleFrequency");
  // The class's own fields come first and the base record is nested after them; the two EndRecord
  // calls close the inner and then the outer record.
  writer.BeginRecord(DS_FX_Constructor::kClassName, 1);
  writer.WriteUInt(40, "speed");
  writer.WriteULong(0, "useScene");
  writer.WriteString(u"{27E9ED6D-2C8C-4001-B797-3B518D396522}", "id");
  writer.WriteString(u"", "caption");
  writer.WriteBool(true, "spareFlag");
  writer.WriteString(u"common_res.dll", "name");
  writer.WriteInt64(88, "stamp");
  DS_UnderwaterFX().WriteConstructorRecord(writer);
  writer.EndRecord();
  writer.EndRecord();
  auto read = ReadWhole(LayerRegistry(), writer.TakeBytes());
  auto* fx = dynamic_cast<DS_UnderwaterFX*>(read.get());
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->rippleAmplitude.value, 60u);
  EXPECT_EQ(fx->speed.value, 40u);
  // The record holds no scale, so 50 is the constructor's default.
  EXPECT_EQ(fx->scale.value, 50u);
  EXPECT_EQ(fx->quad.corners[2].value.x, 0.0f);
  Guid expected;
  ASSERT_TRUE(GuidFromString(u"{27E9ED6D-2C8C-4001-B797-3B518D396522}", expected));
  EXPECT_EQ(fx->id, expected);
}

// The base-light part every FakeUndervater record ends with (version 1: no fields).
void WritePlainLightRecord(DocumentWriter& writer) {
  writer.BeginRecord(DS_2D_Light::kClassName, 1);
  writer.EndRecord();
}

TEST(EffectRecordTest, UnderwaterLightVersionOneStoresTwiceTheSpeed) {
  RegisterEffectReaders();
  // Halving is done in whole numbers: 51 gives 25, and 1 gives 0 rather than rounding up.
  const struct { std::uint32_t stored, speed; } cases[] = {{50, 25}, {1, 0}, {51, 25}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    DocumentWriter writer;
    writer.BeginRecord(FakeUndervater::kClassName, 1);
    writer.WriteUInt(c.stored, "speed");
    WritePlainLightRecord(writer);
    writer.EndRecord();
    auto light = ReadWhole(LightRegistry(), writer.TakeBytes());
    auto* water = dynamic_cast<FakeUndervater*>(light.get());
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->effect.speed.value, c.speed);
    EXPECT_FLOAT_EQ(water->effect.speed.scaled, static_cast<float>(c.speed));
    // Version 1 carries the speed alone, so the amplitude stays at its default of 50.
    EXPECT_EQ(water->effect.rippleAmplitude.value, 50u);
  }
}

// The reader must take the nested fields as those of DS_UnderwaterFX without choosing a class from
// the tag. Looking the tag up would create a DS_WavesFX in the second case and misread its fields.
TEST(EffectRecordTest, UnderwaterLightVersionTwoReadsTheNestedEffectWhateverItsTagSays) {
  RegisterEffectReaders();
  for (const char* nestedTag : {"DS_UnderwaterFX", "DS_WavesFX"}) {
    SCOPED_TRACE(nestedTag);
    DS_UnderwaterFX nested;
    nested.rippleAmplitude.SetValue(90);
    nested.rippleFrequency.SetValue(20);
    nested.speed.SetValue(12);
    DocumentWriter writer;
    writer.BeginRecord(FakeUndervater::kClassName, 2);
    writer.BeginRecord(nestedTag, 1);
    writer.WriteUInt(90, "rippleAmplitude");
    writer.WriteUInt(20, "rippleFrequency");
    // Adds the base part, which supplies the speed of 12 and the id compared below; the two ripple
    // fields are written by hand just before it.
    nested.WriteFXRecord(writer);
    writer.EndRecord();
    DS_2D_Light plain;
    plain.image = DS_ImageFileLink(42, kCommonLibraryName);
    plain.Write(writer);
    writer.EndRecord();
    const std::vector<std::uint8_t> bytes = writer.TakeBytes();

    auto light = ReadWhole(LightRegistry(), bytes);
    auto* water = dynamic_cast<FakeUndervater*>(light.get());
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->effect.rippleAmplitude.value, 90u);
    // The amplitude scales by a plain factor, 90 x 0.000125 = 0.01125, while the frequency also
    // has an offset: 20 x 0.002 + 0.001 = 0.041.
    EXPECT_FLOAT_EQ(water->effect.rippleAmplitude.scaled, 90 * 0.000125f);
    EXPECT_FLOAT_EQ(water->effect.rippleFrequency.scaled, 20 * 0.002f + 0.001f);
    EXPECT_EQ(water->effect.speed.value, 12u);
    EXPECT_EQ(water->effect.id, nested.id);
    EXPECT_EQ(water->image.stamp, 42);
    // Written back, the nested record carries its own class name.
    const std::vector<std::uint8_t> again = BytesOf(*water);
    if (std::string(nestedTag) == "DS_UnderwaterFX") {
      EXPECT_EQ(again, bytes);
    } else {
      EXPECT_NE(again, bytes);
      // The foreign tag is replaced on the first write, so those bytes differ from the input. A
      // second round trip must then change nothing more.
      EXPECT_EQ(BytesOf(*ReadWhole(LightRegistry(), again)), again);
    }
  }
}

// One value is set in the nested effect and one in the base light, so losing either part would
// change the bytes. The same root key has to be used for writing and reading.
TEST(EffectRecordTest, UnderwaterLightJsonRoundTrip) {
  RegisterEffectReaders();
  FakeUndervater light;
  light.effect.rippleAmplitude.SetValue(77);
  light.camera.zoom.SetValue(140);
  const nlohmann::ordered_json tree = testing::JsonOf(light, "light");
  const std::string text = tree.dump();
  for (const char* key : {"effect", "rippleAmplitude", "DS_FX_Constructor", "DS_2D_Light"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
  auto read = testing::ReadFromJson(LightRegistry(), tree, "light");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(BytesOf(*read), BytesOf(light));
}

TEST(EffectRecordTest, RegistrationReplacesThePlaceholders) {
  RegisterEffectReaders();
  for (const char* name :
       {"DS_BackgroundCopy", "DS_PatternBrush", "DS_PatternBrushC", "DS_UnderwaterFX"}) {
    const auto* reader = LayerRegistry().Find(FromUtf8(name));
    ASSERT_NE(reader, nullptr) << name;
    // Finding an entry is not enough, because a placeholder is found under the same name; only
    // Supported tells a real reader from it.
    EXPECT_TRUE(reader->Supported()) << name;
  }
  const auto* light = LightRegistry().Find(u"FakeUndervater");
  ASSERT_NE(light, nullptr);
  EXPECT_TRUE(light->Supported());
}

}  // namespace
}  // namespace vistrello
