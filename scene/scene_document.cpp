#include "scene/scene_document.h"

#include <cmath>
#include <string>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "lights/light_base.h"
#include "res/module_resources.h"
#include "scene/slide.h"

namespace vistrello {
namespace {

constexpr int kDocumentResource = 107;

void ReadDocument(DS_IOF_Virtual& ar, SceneDocument& document) {
  ar.ReadString(document.header, "header");
  ReadMemberRecord(ar, "root", DS_SlideShow_Light::kClassName,
                   [&](std::int32_t version) { document.root->Read(ar, version); });
  ReadMemberRecord(ar, "resources", DocResSection::kClassName,
                   [&](std::int32_t version) { document.resources.ReadSection(ar, version); });
}

void WriteDocument(DS_IOF_Virtual& ar, const SceneDocument& document) {
  ar.WriteString(document.header, "header");
  ar.Key("root");
  document.root->Write(ar);
  ar.Key("resources");
  document.resources.WriteSection(ar);
}

}  // namespace

ResultCodeError::ResultCodeError(std::uint32_t code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

namespace {

// Whether `bytes` begin as every scene document does: a header string, then
// the tag of the slide-show record. The reader never compares that class
// name; this only names the failure of a file that is something else.
bool StartsLikeASceneDocument(std::span<const std::uint8_t> bytes) {
  try {
    DocumentReader reader(bytes);
    ds_string header;
    reader.ReadString(header, "header");
    const ClassTag tag = reader.ReadTag(DS_SlideShow_Light::kClassName);
    return tag.name == FromUtf8(DS_SlideShow_Light::kClassName);
  } catch (const DocumentError&) {
    return false;
  }
}

}  // namespace

SceneDocument LoadSceneDocumentFromBytes(std::span<const std::uint8_t> bytes) {
  SceneDocument document;
  DocumentReader reader(bytes);
  try {
    ReadDocument(reader, document);
  } catch (const DocumentError& error) {
    if (StartsLikeASceneDocument(bytes)) throw;
    throw DocumentError(
        "not a scene document: it does not begin with a document header and the slide show "
        "record (" +
            std::string(DS_SlideShow_Light::kClassName) + ")",
        "document", "", 0);
  }
  if (reader.Remaining() != 0) {
    throw DocumentError(std::to_string(reader.Remaining()) +
                            " bytes of trailing data after the resource section at offset " +
                            std::to_string(reader.Offset()),
                        "document", "", reader.Offset());
  }
  return document;
}

SceneDocument LoadSceneDocument() {
  const auto bytes = FindModuleResource(kDocumentResource, u"DDS");
  if (!bytes || bytes->empty()) {
    throw ResultCodeError(kErrorNoDocument, "the scene document (resource 107 of type DDS) is " +
                                                std::string(bytes ? "empty" : "missing"));
  }
  return LoadSceneDocumentFromBytes(*bytes);
}

std::vector<std::uint8_t> WriteSceneDocument(const SceneDocument& document) {
  DocumentWriter writer;
  WriteDocument(writer, document);
  return writer.TakeBytes();
}

nlohmann::ordered_json DocumentToJson(const SceneDocument& document) {
  JsonWriter writer;
  WriteDocument(writer, document);
  return writer.TakeTree();
}

SceneDocument DocumentFromJson(const nlohmann::ordered_json& json,
                               const std::filesystem::path& baseDirectory) {
  SceneDocument document;
  JsonReader reader(json, baseDirectory, &SceneJsonDefaults());
  ReadDocument(reader, document);
  reader.Finish();
  return document;
}

namespace {

using json = nlohmann::ordered_json;

bool IsRecordJson(const json& node) {
  return node.is_object() && node.contains("class") && node["class"].is_string();
}

// Adds every record in `node` whose class has no default yet.
void CollectRecords(const json& node, JsonDefaults& defaults) {
  if (IsRecordJson(node)) defaults.records.try_emplace(node["class"].get<std::string>(), node);
  if (node.is_object() || node.is_array()) {
    for (const auto& child : node) CollectRecords(child, defaults);
  }
}

void CollectItem(const DS_IOF_Item& item, JsonDefaults& defaults) {
  try {
    JsonWriter writer;
    item.Write(writer);
    CollectRecords(writer.tree(), defaults);
  } catch (const std::exception&) {
    // A class that cannot write a new object has no defaults: its fields
    // must all be given.
  }
}

template <class Registry>
void CollectRegistry(const Registry& registry, JsonDefaults& defaults) {
  for (const ds_string& name : registry.Names()) {
    const auto* reader = registry.Find(name);
    if (reader == nullptr || !reader->Supported()) continue;
    if (const std::unique_ptr<DS_IOF_Item> item = reader->CreateDefaultItem())
      CollectItem(*item, defaults);
  }
}

// Which classes the registries can make, to notice a registration.
template <class Registry>
void AddSignature(const Registry& registry, std::u16string& signature) {
  for (const ds_string& name : registry.Names()) {
    const auto* reader = registry.Find(name);
    signature += name;
    signature += reader != nullptr && reader->Supported() ? u'+' : u'-';
  }
}

// The default of a record in a place whose own default is `here` (null for
// list elements).
const json* RecordDefault(const json& record, const json* here, const JsonDefaults& defaults) {
  if (here != nullptr && IsRecordJson(*here) && (*here)["class"] == record["class"]) return here;
  const auto it = defaults.records.find(record["class"].get<std::string>());
  return it == defaults.records.end() ? nullptr : &it->second;
}

bool IsStoredBytesJson(const json& node) {
  return node.is_object() && (node.contains("data") || node.contains("file"));
}

json ShortValue(const json& value, const json* here, const JsonDefaults& defaults);

// Equal as the reader sees it: JSON's own equality holds -0.0 equal to 0.0,
// but a field left out reads back as its default, sign and all.
bool SameJson(const json& a, const json& b) {
  if (a.is_number() && b.is_number())
    return a == b && std::signbit(a.get<double>()) == std::signbit(b.get<double>());
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!SameJson(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto it = b.find(key);
      if (it == b.end() || !SameJson(value, *it)) return false;
    }
    return true;
  }
  return a == b;
}

// An object's fields without those equal to `fieldDefaults`' (which may be
// null).
json ShortFields(const json& object, const json* fieldDefaults, const JsonDefaults& defaults) {
  json out = json::object();
  for (const auto& [key, value] : object.items()) {
    const json* here = nullptr;
    if (fieldDefaults != nullptr && fieldDefaults->is_object()) {
      const auto it = fieldDefaults->find(key);
      if (it != fieldDefaults->end()) here = &*it;
    }
    if (here != nullptr && SameJson(*here, value)) continue;
    out[key] = ShortValue(value, here, defaults);
  }
  return out;
}

json ShortRecord(const json& record, const json* here, const JsonDefaults& defaults) {
  const json* recordDefault = RecordDefault(record, here, defaults);
  json out = ShortFields(record, recordDefault, defaults);
  // The reader takes the class from the default in the same place; a list
  // element keeps it (its place has no default).
  const bool sameAsHere =
      here != nullptr && IsRecordJson(*here) && (*here)["class"] == record["class"];
  if (!sameAsHere) {
    json withClass = json::object();
    withClass["class"] = record["class"];
    for (auto& [key, value] : out.items()) {
      if (key != "class") withClass[key] = std::move(value);
    }
    out = std::move(withClass);
  }
  return out;
}

json ShortValue(const json& value, const json* here, const JsonDefaults& defaults) {
  if (IsRecordJson(value)) return ShortRecord(value, here, defaults);
  if (value.is_array()) {
    // Elements have no default of their place; records still leave out what
    // their class's default holds.
    json out = json::array();
    for (const json& element : value)
      out.push_back(IsRecordJson(element) ? ShortRecord(element, nullptr, defaults) : element);
    return out;
  }
  if (value.is_object() && !IsStoredBytesJson(value) && here != nullptr && here->is_object())
    return ShortFields(value, here, defaults);  // a group (or a point) in a record
  return value;
}

}  // namespace

const JsonDefaults& SceneJsonDefaults() {
  static JsonDefaults defaults;
  static std::u16string madeFor;
  static bool made = false;
  std::u16string signature;
  AddSignature(SlideRegistry(), signature);
  AddSignature(LightRegistry(), signature);
  AddSignature(LayerRegistry(), signature);
  if (made && signature == madeFor) return defaults;

  JsonDefaults fresh;
  SceneDocument document;
  document.header = kDocumentHeader;
  fresh.document = DocumentToJson(document);
  CollectRecords(fresh.document, fresh);
  // A new slide holds no light, and a slide without one cannot be written:
  // the default slide is one with a new plain light, as a new slide of the
  // authoring tool has.
  if (const auto* lightReader = LightRegistry().Find(u"DS_2D_Light")) {
    std::unique_ptr<DS_IOF_Item> item = lightReader->CreateDefaultItem();
    if (auto* light = dynamic_cast<DS_2D_Light*>(item.get())) {
      item.release();
      DS_SlideContainer slide;
      slide.light = SharedRef<DS_2D_Light>(light);
      CollectItem(slide, fresh);
    }
  }
  CollectRegistry(SlideRegistry(), fresh);
  CollectRegistry(LightRegistry(), fresh);
  CollectRegistry(LayerRegistry(), fresh);
  // Music files sit only in lists, which are empty in a new document.
  CollectItem(DS_AudioFile(), fresh);
  // The elements of lists of plain groups: each reader starts an element
  // from a point at the origin, an empty link, a range of zeros.
  const json origin = {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}};
  fresh.elements = {
      {"DS_ParticleGenerator.emitters", origin},
      {"DS_AirBrush.dabs", origin},
      {"DS_PathGenerator.path", origin},
      {"DS_TexParticleGenerator.images", {{"name", ""}, {"stamp", 0}}},
      {"DS_TimeLineControl.ranges",
       {{"start", 0.0}, {"end", 0.0}, {"fadeInEnd", 0.0}, {"fadeOutStart", 0.0}}},
  };
  defaults = std::move(fresh);
  madeFor = std::move(signature);
  made = true;
  return defaults;
}

nlohmann::ordered_json ShortSceneJson(const nlohmann::ordered_json& full) {
  const JsonDefaults& defaults = SceneJsonDefaults();
  if (!full.is_object()) return full;
  return ShortFields(full, &defaults.document, defaults);
}

}  // namespace vistrello
