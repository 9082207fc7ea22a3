/*
 * Round trips are judged by the bytes an item writes, not by comparing its fields, so whatever the
 * record holds is covered without naming it here.
 */
#include "tests/support/record_round_trip.h"

namespace vistrello::testing {

std::vector<std::uint8_t> BytesOf(const DS_IOF_Item& item) {
  DocumentWriter writer;
  item.Write(writer);
  return writer.TakeBytes();
}

nlohmann::ordered_json JsonOf(const DS_IOF_Item& item, const char* key) {
  JsonWriter writer;
  writer.Key(key);
  item.Write(writer);
  return writer.TakeTree();
}

std::unique_ptr<DS_ABObj_Constructor> LayerFromJson(const nlohmann::ordered_json& tree,
                                                    const char* key) {
  return ReadFromJson(LayerRegistry(), tree, key);
}

void ExpectLayerRoundTrips(const DS_IOF_Item& layer) {
  const std::vector<std::uint8_t> bytes = BytesOf(layer);
  auto read = ReadWhole(LayerRegistry(), bytes);
  // Stops here on null, because the next line dereferences the object.
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(BytesOf(*read), bytes);
  auto fromJson = LayerFromJson(JsonOf(layer));
  ASSERT_NE(fromJson, nullptr);
  EXPECT_EQ(BytesOf(*fromJson), bytes);
}

// The quotes are part of the search, so a name that is only a piece of a longer one does not
// count.
void ExpectQuotedNames(const std::string& text, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    EXPECT_NE(text.find("\"" + std::string(name) + "\""), std::string::npos) << name;
}

}  // namespace vistrello::testing
