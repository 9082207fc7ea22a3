// The DS_2D_Light record: versions, the nested camera, round trips and the
// light registry.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "lights/light_base.h"
#include "tests/support/record_round_trip.h"

namespace vistrello {
namespace {

using testing::BytesOf;

// Registers the readers on each call, so a test can run alone; the returned pointer owns the
// light.
std::unique_ptr<DS_2D_Light> ReadLight(const std::vector<std::uint8_t>& bytes) {
  RegisterLightReaders();
  return testing::ReadWhole(LightRegistry(), bytes);
}

TEST(LightRecordTest, RoundTripKeepsEveryStoredField) {
  DS_2D_Light light;
  light.image.name = u"C:\\pictures\\lake.jpg";
  light.image.stamp = 1234567890123;
  light.camera.mode.value = 1;
  // SetValue fills both numbers of a setting: the checks below expect 150 to scale to 150 / 100 =
  // 1.5 for zoom, but 75 to scale to 75 / 50 = 1.5 for speed. The divisors differ, so equal values
  // do not give equal factors.
  light.camera.zoom.SetValue(150);
  light.camera.speed.SetValue(75);
  light.camera.borderImage.stamp = 7;
  const std::vector<std::uint8_t> bytes = BytesOf(light);

  auto read = ReadLight(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->image.name, light.image.name);
  EXPECT_EQ(read->image.stamp, light.image.stamp);
  EXPECT_EQ(read->camera.mode.value, 1);
  EXPECT_EQ(read->camera.mode.undo.value, 1);  // undo controller synchronised
  EXPECT_EQ(read->camera.zoom.value, 150u);
  EXPECT_FLOAT_EQ(read->camera.zoom.scaled, 1.5f);
  EXPECT_EQ(read->camera.speed.value, 75u);
  EXPECT_FLOAT_EQ(read->camera.speed.scaled, 1.5f);
  EXPECT_EQ(read->camera.borderImage.name, u"common_res.dll");
  EXPECT_EQ(read->camera.borderImage.stamp, 7);
  EXPECT_EQ(read->camera.enabled.value, 0);
  // Writing the read light again covers stored fields without a check of their own: a value that
  // came back different would change the bytes.
  EXPECT_EQ(BytesOf(*read), bytes);
}

TEST(LightRecordTest, OlderVersionsKeepTheDefaults) {
  for (std::int32_t version : {1, 2}) {
    SCOPED_TRACE(version);
    DocumentWriter writer;
    writer.BeginRecord(DS_2D_Light::kClassName, version);
    // Version 1 has an empty body and version 2 stores the image link. Neither holds a camera, so
    // the camera checks below see the defaults of a new light, such as zoom 120 scaled to 1.2.
    if (version == 2) {
      writer.WriteString(u"photo.png", "name");
      writer.WriteInt64(42, "stamp");
    }
    writer.EndRecord();
    auto light = ReadLight(writer.bytes());
    ASSERT_NE(light, nullptr);
    if (version == 1) {
      EXPECT_EQ(light->image.name, u"common_res.dll");
      EXPECT_EQ(light->image.stamp, 5);
    } else {
      EXPECT_EQ(light->image.name, u"photo.png");
      EXPECT_EQ(light->image.stamp, 42);
    }
    EXPECT_EQ(light->camera.zoom.value, 120u);
    EXPECT_FLOAT_EQ(light->camera.zoom.scaled, 1.2f);
    EXPECT_FLOAT_EQ(light->camera.speed.scaled, 1.0f);
    EXPECT_EQ(light->camera.borderImage.stamp, 6);
    EXPECT_EQ(light->pictureMode, 1u);
  }
}

TEST(LightRecordTest, CameraVersionOneHasNoBorderImage) {
  DocumentWriter writer;
  writer.BeginRecord(DS_2D_Light::kClassName, 3);
  writer.WriteString(u"common_res.dll", "name");
  writer.WriteInt64(5, "stamp");
  // The camera is a record inside light version 3 with its own version number, so an old camera
  // can sit in a newer light. The first EndRecord closes the camera, the second the light.
  writer.BeginRecord(DSM_Camera::kClassName, 1);
  writer.WriteULong(1, "mode");
  writer.WriteUInt(200, "zoom");
  writer.WriteUInt(100, "speed");
  writer.EndRecord();
  writer.EndRecord();
  auto light = ReadLight(writer.bytes());
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->camera.mode.value, 1);
  EXPECT_FLOAT_EQ(light->camera.zoom.scaled, 2.0f);
  EXPECT_FLOAT_EQ(light->camera.speed.scaled, 2.0f);
  // The camera body ended after speed, so stamp 6 is the default and not a value that was read.
  EXPECT_EQ(light->camera.borderImage.stamp, 6);
}

TEST(LightRecordTest, TruncatedRecordIsADocumentError) {
  const std::vector<std::uint8_t> bytes = BytesOf(DS_2D_Light{});
  // One cut drops just the last byte, the other half of the record, so the error has to arise both
  // at the very end and midway.
  for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2}) {
    std::vector<std::uint8_t> shorter(bytes.begin(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    RegisterLightReaders();
    DocumentReader reader{std::span<const std::uint8_t>(shorter)};
    // The unique_ptr takes the result should the read not throw, so a failing check leaks nothing.
    EXPECT_THROW(std::unique_ptr<DS_2D_Light>(ReadObject(LightRegistry(), reader)), DocumentError);
  }
}

TEST(LightRecordTest, JsonRoundTripGivesTheSameBytes) {
  DS_2D_Light light;
  light.image.name = u"photo.jpg";
  light.image.stamp = 99;
  light.camera.mode.value = 1;
  light.camera.zoom.SetValue(130);
  JsonWriter writer;
  writer.Key("light");
  light.Write(writer);
  const nlohmann::ordered_json tree = writer.TakeTree();
  const std::string text = tree.dump();
  for (const char* key : {"image", "camera", "zoom", "speed", "borderImage", "stamp"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;

  RegisterLightReaders();
  JsonReader reader(tree);
  reader.Key("light");
  std::unique_ptr<DS_2D_Light> read(ReadObject(LightRegistry(), reader));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->image.name, u"photo.jpg");
  EXPECT_EQ(read->camera.zoom.value, 130u);
  // Comparing the binary forms also covers stored fields that are not checked one by one.
  EXPECT_EQ(BytesOf(*read), BytesOf(light));
}

}  // namespace
}  // namespace vistrello
