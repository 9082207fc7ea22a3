#include "scene/scene_schema.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "document/json_archive.h"
#include "document/registry.h"
#include "resources/doc_res_section.h"
#include "scene/field_descriptions.h"
#include "scene/scene_document.h"

namespace vistrello {
namespace {

using json = nlohmann::ordered_json;

std::string Ref(const std::string& name) { return "#/$defs/" + name; }

// The string "class" field alone marks a record. ValueSchema tests for it before stored bytes,
// points and groups, which are objects as well.
bool IsRecord(const json& node) {
  return node.is_object() && node.contains("class") && node["class"].is_string();
}
bool IsStoredBytes(const json& node) { return node.is_object() && node.contains("data"); }
// Two fields exactly, both integers. With float coordinates or a third field the object counts as
// a group instead, and its parts then carry a default each rather than one for the whole.
bool IsPoint(const json& node) {
  return node.is_object() && node.size() == 2 && node.contains("x") && node.contains("y") &&
         node["x"].is_number_integer() && node["y"].is_number_integer();
}

// A class that is registered but not supported is passed over, as it is when the defaults are
// collected.
template <class Registry>
std::vector<std::string> SupportedNames(const Registry& registry) {
  std::vector<std::string> names;
  for (const ds_string& name : registry.Names()) {
    const auto* reader = registry.Find(name);
    if (reader != nullptr && reader->Supported()) names.push_back(ToUtf8(name));
  }
  return names;
}

class SchemaMaker {
 public:
  explicit SchemaMaker(const JsonDefaults& defaults) : defaults_(defaults) {
    kinds_ = {{"slide", SupportedNames(SlideRegistry())},
              {"light", SupportedNames(LightRegistry())},
              {"layer", SupportedNames(LayerRegistry())}};
    // One entry in each table of a resource section, to describe its entries.
    DocResSection section;
    const ResourceKey key{u"pictures/sea.jpg", 0};
    section.imageTable[key] = {ResourceRecord{}};
    section.delayTable[key] = {0.0f};
    section.genericTable[key] = {ResourceRecord{}};
    section.canvasTable[Guid{}] = CanvasSource{};
    JsonWriter writer;
    section.WriteSection(writer);
    const json& written = writer.tree()[DocResSection::kClassName];
    for (const char* table : {"imageTable", "delayTable", "genericTable", "canvasTable"})
      samples_[std::string(DocResSection::kClassName) + "." + table] = written[table].front();
  }

  json Make() {
    json schema = json::object();
    schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    schema["$id"] = "https://vistrello.invalid/scene.schema.json";
    schema["title"] = "Vistrello scene";
    schema["description"] =
        "A scene document as `vistrello-tool build` reads it. Every field may be left out: it "
        "then takes the value of a new object of its class (given as `default`).";
    json defs = json::object();
    defs["string"] = {
        {"description", "text; a string UTF-8 cannot carry is given as UTF-16 code units"},
        {"anyOf",
         json::array({{{"type", "string"}},
                      {{"type", "object"},
                       {"properties",
                        {{"utf16",
                          {{"type", "array"},
                           {"items", {{"type", "integer"}, {"minimum", 0}, {"maximum", 65535}}}}}}},
                       {"required", json::array({"utf16"})},
                       {"additionalProperties", false}}})}};
    defs["float"] = {
        {"description",
         "a number that rounds to a finite float, or the float's bits as \"0x\" and up to 8 "
         "hexadecimal digits (NaN, infinities)"},
        {"anyOf", json::array({{{"type", "number"},
                                {"minimum", -3.4028235677973366e38},
                                {"maximum", 3.4028235677973366e38}},
                               {{"type", "string"}, {"pattern", "^0[xX][0-9a-fA-F]{1,8}$"}}})}};
    defs["unsigned"] = {
        {"anyOf", json::array({{{"type", "integer"}, {"minimum", 0}, {"maximum", 4294967295LL}},
                               {{"type", "string"}, {"pattern", "^0[xX][0-9a-fA-F]{1,8}$"}}})}};
    defs["colour"] = {
        {"description",
         "a colour: a COLORREF, 0xBBGGRR (red in the low byte, blue in the third; the top byte "
         "is kept), as a number (signed or unsigned) or as hexadecimal text \"0x...\""},
        {"anyOf",
         json::array({{{"type", "integer"}, {"minimum", -2147483648LL}, {"maximum", 4294967295LL}},
                      {{"type", "string"}, {"pattern", "^0[xX][0-9a-fA-F]{1,8}$"}}})}};
    defs["storedBytes"] = {
        {"description",
         "stored file contents: base64 \"data\", or a \"file\" to pack (relative to the scene "
         "file)"},
        {"type", "object"},
        {"properties",
         {{"number", {{"type", "integer"}, {"minimum", INT32_MIN}, {"maximum", INT32_MAX}}},
          {"library", {{"$ref", Ref("string")}}},
          {"sourcePath", {{"$ref", Ref("string")}}},
          {"size", {{"type", "integer"}, {"minimum", 0}}},
          {"data", {{"type", "string"}, {"pattern", "^[A-Za-z0-9+/]*={0,2}$"}}},
          {"file", {{"type", "string"}}}}},
        {"oneOf", json::array({{{"required", json::array({"data"})}},
                               {{"required", json::array({"file"})}}})},
        {"additionalProperties", false}};
    for (auto& [key, property] : defs["storedBytes"]["properties"].items())
      Describe(property, "storedBytes", key);
    for (const auto& [name, record] : defaults_.records) defs[name] = RecordSchema(name, record);
    // A registry's record is checked against the schema its "class" names
    // (if/then, not a choice among all of them), so that a validator reports
    // the field that is wrong, and an unknown class at "class".
    for (const auto& [kind, names] : kinds_) {
      json known = json::array();
      json select = json::array();
      for (const std::string& name : names) {
        if (defaults_.records.count(name) == 0) continue;
        known.push_back(name);
        select.push_back({{"if",
                           {{"properties", {{"class", {{"const", name}}}}},
                            {"required", json::array({"class"})}}},
                          {"then", {{"$ref", Ref(name)}}}});
      }
      defs[kind] = {{"description", "a " + kind + " record: one of the " + kind + " classes"},
                    {"type", "object"},
                    {"properties", {{"class", {{"enum", known}}}}},
                    {"allOf", select}};
    }
    const json body = ObjectSchema(defaults_.document, "", "");
    for (const auto& [key, value] : body.items()) schema[key] = value;
    schema["$defs"] = std::move(defs);
    return schema;
  }

 private:
  // The registry kind a class belongs to, or "".
  std::string KindOf(const std::string& className) const {
    for (const auto& [kind, names] : kinds_) {
      for (const std::string& name : names) {
        if (name == className) return kind;
      }
    }
    return {};
  }

  // Adds the field's description and range from the table.
  static void Describe(json& property, const std::string& record, const std::string& field) {
    const FieldDescription* found = FindFieldDescription(record, field);
    if (found == nullptr) return;
    json described = json::object();
    described["description"] = std::string(found->text);
    // A colour may also be written as its 32 bits in hexadecimal text.
    const bool colour = found->text.find("0xBBGGRR") != std::string_view::npos;
    if (colour) {
      property.erase("type");
      property.erase("$ref");
      property["$ref"] = Ref("colour");
    }
    const bool bounded = !std::isnan(found->minimum) || !std::isnan(found->maximum);
    if (bounded && found->readerBounds) {
      property.erase("$ref");
      property["type"] = "integer";
      if (!std::isnan(found->minimum)) property["minimum"] = Bound(found->minimum);
      if (!std::isnan(found->maximum)) property["maximum"] = Bound(found->maximum);
    } else if (bounded) {
      // What the values mean, not what is read: the binary form holds any
      // value of the type, and `build` reads back what `inspect` prints.
      std::string range = " (meaningful values: ";
      range += std::isnan(found->minimum) ? "up to" : Bound(found->minimum).dump();
      range += std::isnan(found->maximum) ? " and up" : " to " + Bound(found->maximum).dump();
      described["description"] = described["description"].get<std::string>() + range + ")";
    }
    for (auto& [key, value] : property.items()) described[key] = std::move(value);
    property = std::move(described);
  }
  static json Bound(double value) {
    if (value == std::floor(value) && std::abs(value) < 9.0e15)
      return static_cast<long long>(value);
    return value;
  }

  json RecordSchema(const std::string& name, const json& record) {
    // ObjectSchema leaves out "class" and "version", which are added below with tighter rules. The
    // record must hold a "version": with 4 there, 0 to 4 is accepted and 4 is the default.
    json schema = ObjectSchema(record, name, "");
    const std::string kind = KindOf(name);
    schema["description"] = name + (kind.empty() ? " record" : " (" + kind + " class)") +
                            ", version " + record["version"].dump() + " and older";
    schema["properties"]["class"] = {{"const", name}};
    schema["properties"]["version"] = {{"type", "integer"},
                                       {"minimum", 0},
                                       {"maximum", record["version"]},
                                       {"default", record["version"]}};
    return schema;
  }

  // `record` is the class whose record holds the object, `prefix` the path
  // of a group inside that record ("area.").
  json ObjectSchema(const json& object, const std::string& record, const std::string& prefix) {
    json properties = json::object();
    for (const auto& [key, value] : object.items()) {
      if (key == "class" || key == "version") continue;
      if (IsRecord(value) && value["class"] == key) {
        // The fields a class takes from its base class sit in a group named
        // after the base class: that class's record, not any of its registry.
        properties[key] = {{"description", "the fields of the base class " + key},
                           {"$ref", Ref(key)}};
        continue;
      }
      // The table path grows with each group: key "x" inside group "area" is looked up as
      // "area.x".
      properties[key] = ValueSchema(value, record, prefix + key);
      Describe(properties[key], record, prefix + key);
    }
    // Closed, so an editor flags a misspelt field, which the reader would refuse too.
    return {{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
  }

  json ValueSchema(const json& value, const std::string& record, const std::string& path) {
    json schema;
    if (IsRecord(value)) {
      const std::string name = value["class"].get<std::string>();
      const std::string kind = KindOf(name);
      if (kind.empty()) return {{"$ref", Ref(name)}};
      // A registry's place holds any class of the registry; without a
      // "class" it holds the class of its default.
      return {{"$ref", Ref(kind)},
              {"if", {{"not", {{"required", json::array({"class"})}}}}},
              {"then", {{"$ref", Ref(name)}}}};
    }
    if (IsStoredBytes(value)) return {{"$ref", Ref("storedBytes")}};
    if (IsPoint(value)) {
      json x = {{"type", "integer"}, {"minimum", INT32_MIN}, {"maximum", INT32_MAX}};
      json y = x;
      Describe(x, record, path + ".x");
      Describe(y, record, path + ".y");
      return {{"type", "object"},
              {"properties", {{"x", x}, {"y", y}}},
              {"additionalProperties", false},
              {"default", value}};
    }
    if (value.is_array()) return {{"type", "array"}, {"items", ListItems(value, record, path)}};
    if (value.is_object() && value.contains("utf16")) {
      schema = {{"$ref", Ref("string")}};
    } else if (value.is_object()) {
      return ObjectSchema(value, record, path + ".");
    } else if (value.is_boolean()) {
      schema = {{"type", "boolean"}};
    } else if (value.is_number_float()) {
      schema = {{"$ref", Ref("float")}};
    } else if (value.is_number_unsigned()) {
      schema = {{"$ref", Ref("unsigned")}};
    } else if (value.is_number_integer()) {
      // Signed fields are 32 bits, the stamps of links and keys 64.
      const bool stamp = path == "stamp" || path.ends_with(".stamp");
      schema = {{"type", "integer"},
                {"minimum", stamp ? std::numeric_limits<std::int64_t>::min() : INT32_MIN},
                {"maximum", stamp ? std::numeric_limits<std::int64_t>::max() : INT32_MAX}};
    } else if (value.is_string()) {
      // Non-finite floats are written as bit strings.
      schema = value.get<std::string>().rfind("0x", 0) == 0 ? json{{"$ref", Ref("float")}}
                                                            : json{{"$ref", Ref("string")}};
    }
    schema["default"] = value;
    return schema;
  }

  // The elements of the list at `path` of `record`'s records, whose default
  // is `list`.
  json ListItems(const json& list, const std::string& record, const std::string& path) {
    const std::string key = record + "." + path;
    // Records of a registry, which must name their class, or of one class.
    for (const auto& recordList : kRecordLists) {
      if (key != recordList.first) continue;
      // Named, not a structured binding: clang 14 cannot capture those.
      const char* const kind = recordList.second;
      const bool isKind = std::any_of(kinds_.begin(), kinds_.end(),
                                      [&](const auto& entry) { return entry.first == kind; });
      // A fixed class may be left out of its elements.
      if (!isKind) return {{"$ref", Ref(kind)}};
      return {{"type", "object"}, {"required", json::array({"class"})}, {"$ref", Ref(kind)}};
    }
    // Plain groups: a field left out takes the value of a new element.
    if (const auto it = defaults_.elements.find(key); it != defaults_.elements.end())
      return ObjectSchema(it->second, record, path + ".");
    // Entries of the resource tables: every field is given.
    if (const auto it = samples_.find(key); it != samples_.end()) return Required(it->second);
    if (!list.empty()) return ElementSchema(list.front());
    return json::object();
  }

  // The schema of `value` with every field required and no defaults.
  json Required(const json& value, const std::string& name = "") {
    if (IsStoredBytes(value)) return {{"$ref", Ref("storedBytes")}};
    if (value.is_array()) {
      return {{"type", "array"},
              {"items", value.empty() ? json::object() : Required(value.front())}};
    }
    if (value.is_object() && !value.contains("utf16")) {
      json properties = json::object();
      json required = json::array();
      for (const auto& [key, field] : value.items()) {
        properties[key] = Required(field, key);
        required.push_back(key);
      }
      return {{"type", "object"},
              {"properties", properties},
              {"required", required},
              {"additionalProperties", false}};
    }
    json schema = ValueSchema(value, "", name);
    schema.erase("default");
    return schema;
  }

  // A list element has no default in its place to take a class from, so "class" is required here,
  // unlike in a record's own definition.
  json ElementSchema(const json& element) {
    if (IsRecord(element)) {
      const std::string kind = KindOf(element["class"].get<std::string>());
      return {{"type", "object"},
              {"required", {"class"}},
              {"$ref", Ref(kind.empty() ? element["class"].get<std::string>() : kind)}};
    }
    json schema = ValueSchema(element, "", "");
    // This default is merely the value of the first element and would mislead for further ones.
    schema.erase("default");
    return schema;
  }

  // Lists of records, by "Class.field": the registry kind or the class of
  // their elements.
  static constexpr std::pair<const char*, const char*> kRecordLists[] = {
      {"DS_SlideShow_Light.slides", "slide"},
      {"DS_SlideShow_Light.musicFiles", "DS_AudioFile"},
      {"DS_SlideContainer.layers", "layer"},
      {"DS_SlideContainer.soundLayers", "layer"},
  };

  const JsonDefaults& defaults_;
  std::vector<std::pair<std::string, std::vector<std::string>>> kinds_;
  // By "Class.field": one element of each resource table, as written.
  std::map<std::string, json> samples_;
};

}  // namespace

nlohmann::ordered_json SceneJsonSchema() { return SchemaMaker(SceneJsonDefaults()).Make(); }

}  // namespace vistrello
