// The scene JSON Schema describes every field it lists, and its description
// table names only fields that exist.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "scene/field_descriptions.h"
#include "scene/scene_schema.h"

namespace vistrello {
namespace {

using json = nlohmann::ordered_json;

// Checks the scene schema against the description table in both directions, and its numeric ranges
// against their defaults. Each test gets a schema built after the player runtime is initialised.
// Two tests walk it recursively through a visitor that receives a dotted path and the property's
// JSON. The third starts from the table and follows each entry's dotted field name down into the
// schema.
class SchemaDescriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitialisePlayerRuntime();
    schema_ = SceneJsonSchema();
  }

  // Calls `visit(path, property)` for every property of `node` and of the
  // groups inside it; a record's "class" and "version" are the schema's own.
  template <class Visit>
  static void EachProperty(const json& node, const std::string& path, Visit&& visit) {
    // Ends the recursion at a leaf. Only "properties" is followed, so fields under an array's
    // "items" are not visited.
    if (!node.is_object() || !node.contains("properties")) return;
    for (const auto& [key, property] : node["properties"].items()) {
      if (key == "class" || key == "version") continue;
      visit(path + "." + key, property);
      EachProperty(property, path + "." + key, visit);
    }
  }

  template <class Visit>
  void EachSchemaProperty(Visit&& visit) const {
    EachProperty(schema_, "(top)", visit);
    // In this const method [] does not add a missing key, so the schema must have "$defs".
    for (const auto& [name, definition] : schema_["$defs"].items())
      EachProperty(definition, name, visit);
  }

  json schema_;
};

TEST_F(SchemaDescriptionsTest, EveryPropertyOfEveryRecordHasADescription) {
  std::vector<std::string> undescribed;
  int properties = 0;
  EachSchemaProperty([&](const std::string& path, const json& property) {
    ++properties;
    if (!property.contains("description") || property["description"].get<std::string>().empty())
      undescribed.push_back(path);
  });
  // Without this floor, a walk that visited nothing would pass with an empty list.
  EXPECT_GT(properties, 500);
  for (const std::string& path : undescribed) ADD_FAILURE() << path << " has no description";
}

TEST_F(SchemaDescriptionsTest, EveryDescribedFieldExists) {
  for (const FieldDescription& entry : FieldDescriptions()) {
    if (entry.record == "*") continue;
    const json* node = &schema_;
    // An empty record name means the top level of the schema.
    if (!entry.record.empty()) {
      ASSERT_TRUE(schema_["$defs"].contains(std::string(entry.record))) << entry.record;
      node = &schema_["$defs"][std::string(entry.record)];
    }
    std::string_view rest = entry.field;
    // For "a.b" the first pass takes key "a" and leaves "b"; the second finds no dot, takes "b"
    // and leaves nothing. An empty field stays on the record itself.
    while (!rest.empty()) {
      const std::size_t dot = rest.find('.');
      const std::string key(rest.substr(0, dot));
      rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
      const bool found = node->contains("properties") && (*node)["properties"].contains(key);
      // Must stop the test here: the const lookup below requires the key to exist.
      ASSERT_TRUE(found) << entry.record << " has no field " << entry.field;
      node = &(*node)["properties"][key];
    }
    // A range the field means something for follows its text.
    const std::string text = (*node)["description"].get<std::string>();
    // Compares only the beginning, since a range may follow; a shorter text simply fails to match.
    EXPECT_EQ(text.substr(0, entry.text.size()), std::string(entry.text))
        << entry.record << "." << entry.field;
    if (!std::isnan(entry.minimum) && !std::isnan(entry.maximum) && !entry.readerBounds) {
      EXPECT_NE(text.find("(meaningful values: "), std::string::npos)
          << entry.record << "." << entry.field;
    }
  }
}

TEST_F(SchemaDescriptionsTest, RangesHoldTheirDefaults) {
  int ranges = 0;
  EachSchemaProperty([&](const std::string& path, const json& property) {
    if (!property.contains("minimum") && !property.contains("maximum")) return;
    ++ranges;
    const double low = property.value("minimum", -1.0e300);
    const double high = property.value("maximum", 1.0e300);
    EXPECT_LE(low, high) << path;
    if (property.contains("default") && property["default"].is_number()) {
      const double value = property["default"].get<double>();
      EXPECT_TRUE(low <= value && value <= high) << path << ": default " << value;
    }
  });
  EXPECT_GT(ranges, 20);
}

}  // namespace
}  // namespace vistrello
