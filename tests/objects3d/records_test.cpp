// Document records of the 3D object layers: exact round trips through the binary and JSON
// archives, older versions, and the defaults of each kind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "objects3d/array2d.h"
#include "objects3d/butterfly.h"
#include "objects3d/clock.h"
#include "objects3d/objects3d_registration.h"
#include "tests/support/record_round_trip.h"

namespace vistrello {
namespace {

using testing::BytesOf;
using testing::JsonOf;

// Registers the readers on each call, so a test that runs alone still finds them in the registry.
// Registration therefore has to tolerate being repeated within one process.
std::unique_ptr<DS_ABObj_Constructor> ReadLayer(const std::vector<std::uint8_t>& bytes) {
  RegisterObjects3DReaders();
  return testing::ReadFrom(LayerRegistry(), bytes);
}

// The JSON counterpart of ReadLayer, also registering first. It takes the whole tree, in which the
// version and the fields sit under "layer".
std::unique_ptr<DS_ABObj_Constructor> ReadJson(const nlohmann::ordered_json& tree) {
  RegisterObjects3DReaders();
  return testing::LayerFromJson(tree);
}

// Holds a factory rather than a finished layer, so each test gets a fresh object of its own. The
// name is also the text expected, in quotes, in the layer's JSON.
struct LayerCase {
  const char* name;
  std::function<std::unique_ptr<DS_ABObj_Constructor>()> make;
};

// One filled-in example of each kind. Values differ from the defaults, such as a butterfly count
// of 7 against 1 or a clock size of 300 against 400, so a field that is written but not read back
// shows up as a byte difference.
std::vector<LayerCase> AllLayers() {
  return {
      {"DS_ButterflyConstructor",
       [] {
         auto c = std::make_unique<DS_ButterflyConstructor>();
         c->count.value = 7;
         c->size.value = 180;
         // The string holds one backslash, which JSON has to escape and restore.
         c->image = DS_ImageFileLink(ResourceKey{u"C:\\wings.png", 1234});
         c->option1.SetValue(20u);
         c->option2.SetValue(70u);
         c->tilt = 0.5f;
         c->areaLeft = 0.2f;
         c->speed.value = 60;
         c->name = u"flutter";
         return c;
       }},
      {"DS_ClockConstructor",
       [] {
         auto c = std::make_unique<DS_ClockConstructor>();
         c->area.left.value = 10;
         c->area.right.value = 310;
         c->area.top.value = 20;
         c->area.bottom.value = 320;
         c->size.value = 300;
         c->handsImage = DS_ImageFileLink(ResourceKey{u"hands.png", 5});
         c->name = u"time";
         return c;
       }},
      {"DS_3D_in_2D_array_Constructor",
       [] {
         auto c = std::make_unique<DS_3D_in_2D_array_Constructor>();
         c->name = u"leaves";
         c->count.value = 33;
         // This record carries its own bytes, while the mesh record below is built from a number
         // and a library name.
         c->textureRecord.data = {1, 2, 3};
         c->textureRecord.sourcePath = u"leaf.png";
         c->meshRecord = ResourceRecord(68, u"common_res.dll");
         c->motion.itemSize.value = 40;
         c->motion.driftSpeed.value = 11;
         c->motion.wobble.value = 12;
         c->motion.wobbleChange.value = 13;
         c->motion.spin.value = 14;
         // Set through the method, not the field, because the motion's along and across vectors
         // are derived from the angle.
         c->motion.SetDirection(250);
         return c;
       }},
  };
}

TEST(Objects3DRecordTest, EveryLayerReadsBackToTheSameBytesAndJson) {
  for (const LayerCase& c : AllLayers()) {
    SCOPED_TRACE(c.name);
    auto layer = c.make();
    const std::vector<std::uint8_t> bytes = BytesOf(*layer);
    auto read = ReadLayer(bytes);
    ASSERT_NE(read, nullptr);
    // Comparing the rewritten bytes covers the whole record without naming its fields.
    EXPECT_EQ(BytesOf(*read), bytes);

    const nlohmann::ordered_json tree = JsonOf(*layer);
    testing::ExpectQuotedNames(tree.dump(), {c.name});
    auto fromJson = ReadJson(tree);
    ASSERT_NE(fromJson, nullptr);
    // The layer read from JSON is written in binary here, so both archives must carry the same
    // settings.
    EXPECT_EQ(BytesOf(*fromJson), bytes);
  }
}

TEST(Objects3DRecordTest, TruncatedRecordsAreRefused) {
  for (const LayerCase& c : AllLayers()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = BytesOf(*c.make());
    // One cut falls well inside the record and the other drops just its last byte, so even a
    // nearly complete record must be refused.
    testing::ExpectCutsRefused(bytes, {bytes.size() / 3, bytes.size() - 1}, ReadLayer);
  }
}

TEST(Objects3DRecordTest, FirstButterflyVersionHasNoTilt) {
  DS_ButterflyConstructor butterfly;
  // Differs from the default of 1, so the 1 expected after reading cannot be a leftover of this
  // value.
  butterfly.tilt = 0.25f;
  nlohmann::ordered_json tree = JsonOf(butterfly);
  tree["layer"]["version"] = 1;
  tree["layer"].erase("tilt");
  auto read = ReadJson(tree);
  auto* b = dynamic_cast<DS_ButterflyConstructor*>(read.get());
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b->tilt, 1.0f);
  EXPECT_EQ(b->option1.value, 50u);
  // Written back at the current version, with the default tilt.
  tree["layer"]["version"] = 2;
  EXPECT_EQ(JsonOf(*b)["layer"]["tilt"], 1.0);
}

TEST(Objects3DRecordTest, DefaultsNameTheBuiltInLibrary) {
  DS_ButterflyConstructor butterfly;
  EXPECT_EQ(butterfly.size.value, 100u);
  EXPECT_EQ(butterfly.count.value, 1u);
  EXPECT_EQ(butterfly.mesh.key(), (ResourceKey{kCommonLibraryName, 69}));
  EXPECT_EQ(butterfly.bodyMesh.key(), (ResourceKey{kCommonLibraryName, 68}));
  EXPECT_EQ(butterfly.bodyImage.key(), (ResourceKey{kCommonLibraryName, 6}));
  // Unlike the body image, this one starts without a name.
  EXPECT_TRUE(butterfly.image.name.empty());
  DS_ClockConstructor clock;
  EXPECT_EQ(clock.size.value, 400u);
  EXPECT_EQ(clock.mesh.key(), (ResourceKey{kCommonLibraryName, 70}));
  EXPECT_EQ(clock.image.key(), (ResourceKey{kCommonLibraryName, 71}));
  EXPECT_EQ(clock.handsImage.key(), (ResourceKey{kCommonLibraryName, 72}));
  EXPECT_TRUE(clock.QueryOption());
  EXPECT_FALSE(butterfly.QueryOption());
  DS_3D_in_2D_array_Constructor array;
  EXPECT_EQ(array.count.value, 0u);
  EXPECT_EQ(array.motion.driftSpeed.value, 50u);
  EXPECT_EQ(array.motion.spin.value, 100u);
}

TEST(Objects3DRecordTest, ClonesKeepEverySetting) {
  for (const LayerCase& c : AllLayers()) {
    SCOPED_TRACE(c.name);
    auto layer = c.make();
    std::unique_ptr<DS_ABObj_Constructor> clone;
    // Butterflies and clocks share this base and are copied through its Clone. The array layer
    // does not derive from it, so the cast gives null and the copy constructor is used. A kind
    // added to AllLayers has to fit one of the two branches, as the static_cast does not check the
    // type.
    if (auto* o = dynamic_cast<DS_3D_Obj_Ctrl*>(layer.get())) {
      clone = o->Clone();
    } else {
      clone = std::make_unique<DS_3D_in_2D_array_Constructor>(
          static_cast<DS_3D_in_2D_array_Constructor&>(*layer));
    }
    EXPECT_EQ(BytesOf(*clone), BytesOf(*layer));
  }
}

}  // namespace
}  // namespace vistrello
