#include "scene/scene_document.h"

#include <string>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "res/module_resources.h"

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

SceneDocument LoadSceneDocumentFromBytes(std::span<const std::uint8_t> bytes) {
  SceneDocument document;
  DocumentReader reader(bytes);
  ReadDocument(reader, document);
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
  JsonReader reader(json, baseDirectory);
  ReadDocument(reader, document);
  return document;
}

}  // namespace vistrello
