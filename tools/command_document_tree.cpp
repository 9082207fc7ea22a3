// vistrello-tool inspect DOC [--json [--short]]: shows a scene document as a
// tree of records (class, version, every field) with the keys and byte sizes
// of its resource section, or as JSON (in short: only the fields that differ
// from their defaults).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "document/archive.h"
#include "document/guid.h"
#include "document/json_archive.h"
#include "platform/gfx/image/image_decode.h"
#include "platform/mesh/mesh.h"
#include "res/module_resources.h"
#include "resources/doc_res_manager.h"
#include "resources/effect_user.h"
#include "resources/mesh_user.h"
#include "resources/resource_kind.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "shell/i18n.h"
#include "sound/sound_report.h"
#include "tools/command.h"
#include "tools/document_argument.h"
#include "tools/scene_build.h"

namespace vistrello::tool {
namespace {

using json = nlohmann::ordered_json;

bool IsPictureKind(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Bmp:
    case ResourceKind::Png:
    case ResourceKind::Jpeg:
    case ResourceKind::Gif:
    case ResourceKind::Dds:
    case ResourceKind::Tga:
      return true;
    default:
      return false;
  }
}

const char* SourceKindName(gfx::SourceKind kind) {
  switch (kind) {
    case gfx::SourceKind::Bmp:
      return "BMP";
    case gfx::SourceKind::Jpeg:
      return "JPEG";
    case gfx::SourceKind::Tga:
      return "TGA";
    case gfx::SourceKind::Png:
      return "PNG";
    case gfx::SourceKind::Dds:
      return "DDS";
    case gfx::SourceKind::Gif:
      return "GIF";
  }
  return "picture";
}

// For stored pictures: whether the player can show them, and why not, found
// by decoding them as it does (which needs no device). `always`: also for
// bytes that look like no picture (the image table holds nothing else).
std::string PictureNote(std::span<const std::uint8_t> bytes, bool always) {
  if (bytes.empty() || (!always && !IsPictureKind(DetectResourceKind(bytes)))) return {};
  const gfx::ImageResult<gfx::DecodedImage> image = gfx::DecodeImage(bytes);
  if (!image) return " (picture not usable, it gives no texture: " + image.error() + ")";
  std::string note = " (picture: " + std::to_string(image->sourceWidth) + " x " +
                     std::to_string(image->sourceHeight) + " " + SourceKindName(image->kind);
  if (image->frames.size() > 1) note += ", " + std::to_string(image->frames.size()) + " frames";
  return note + ")";
}

// For stored .x meshes: whether the 3D layers can build them, and why not.
std::string MeshNote(std::span<const std::uint8_t> bytes) {
  // Other kinds give an empty string, so callers can append the note without a test of their own.
  if (DetectResourceKind(bytes) != ResourceKind::X) return {};
  const MeshResult mesh = LoadMeshFromX(bytes);
  // A mesh that cannot be built is reported as text, so the rest of the document is still shown.
  if (!mesh) return " (mesh not usable, its layer draws nothing: " + mesh.error + ")";
  return " (mesh: " + std::to_string(mesh.mesh->VertexCount()) + " vertices, " +
         std::to_string(mesh.mesh->FaceCount()) + " faces)";
}

// A record has both names; a group with only one of them is printed as a plain object.
bool IsRecord(const json& node) {
  return node.is_object() && node.contains("class") && node.contains("version");
}
// Resource records and blobs: bytes in base64 under "data".
bool IsStoredBytes(const json& node) {
  return node.is_object() && node.contains("data") && node.contains("size");
}

// Text held as an object with "utf16" is marked as such. dump() quotes the value and escapes line
// breaks, so a scalar stays on one output line.
std::string Scalar(const json& node) {
  if (node.is_object() && node.contains("utf16")) return "(UTF-16) " + node["utf16"].dump();
  return node.dump();
}

// Declared ahead because PrintMembers and PrintNode call each other.
void PrintNode(std::ostream& out, const std::string& label, const json& node, int depth);

void PrintMembers(std::ostream& out, const json& object, int depth) {
  for (const auto& [key, value] : object.items()) {
    // PrintNode has already put these two in a record's heading line.
    if (key == "class" || key == "version") continue;
    PrintNode(out, key, value, depth);
  }
}

void PrintNode(std::ostream& out, const std::string& label, const json& node, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out << indent << label << ":";
  if (IsRecord(node)) {
    out << " " << node["class"].get<std::string>() << " (version " << node["version"].dump()
        << ")\n";
    PrintMembers(out, node, depth + 1);
  } else if (IsStoredBytes(node)) {
    out << " " << node["size"].dump() << " bytes";
    if (node.contains("number")) {
      out << ", number " << node["number"].dump() << ", library " << Scalar(node["library"]);
    }
    out << ", sourcePath " << Scalar(node["sourcePath"]);
    std::vector<std::uint8_t> bytes;
    if (node["data"].is_string() && Base64Decode(node["data"].get<std::string>(), bytes))
      out << MeshNote(bytes) << PictureNote(bytes, false);
    // A mesh record with no bytes, no library resource and no file.
    if (label == "meshRecord" && bytes.empty() && node.value("number", json()) == 0 &&
        node.value("library", json()) == "" && node.value("sourcePath", json()) == "")
      out << " (empty: no mesh can be built from it, its layer draws nothing)";
    out << "\n";
  } else if (node.is_array()) {
    out << " " << node.size() << (node.size() == 1 ? " element\n" : " elements\n");
    for (std::size_t i = 0; i < node.size(); ++i)
      PrintNode(out, "[" + std::to_string(i) + "]", node[i], depth + 1);
  } else if (node.is_object() && !node.contains("utf16")) {
    if (node.contains("x") && node.contains("y") && node.size() == 2) {
      out << " (" << node["x"].dump() << ", " << node["y"].dump() << ")\n";
    } else {
      out << "\n";
      PrintMembers(out, node, depth + 1);
    }
  } else {
    out << " " << Scalar(node) << "\n";
  }
}

// The resource section as a table: every key with its record count, byte
// size and the kind of file each record holds.
std::string Quoted(const ds_string& text) { return "\"" + ToUtf8(text) + "\""; }

void PrintRecordTable(std::ostream& out, const char* title,
                      const std::map<ResourceKey, std::vector<ResourceRecord>>& table,
                      bool pictures) {
  out << "  " << title << ": " << table.size() << (table.size() == 1 ? " entry\n" : " entries\n");
  for (const auto& [key, records] : table) {
    std::size_t bytes = 0;
    std::string kinds;
    for (const ResourceRecord& record : records) {
      bytes += record.data.size();
      const std::string kind(ResourceKindName(DetectResourceKind(record.data)));
      if (kinds.find(kind) == std::string::npos) kinds += (kinds.empty() ? "" : ", ") + kind;
    }
    out << "    " << Quoted(key.name) << " " << key.stamp << ": " << records.size()
        << (records.size() == 1 ? " record, " : " records, ") << bytes << " bytes"
        << (kinds.empty() ? "" : ", " + kinds) << "\n";
    for (const ResourceRecord& record : records) {
      out << "      number " << record.number << ", library " << Quoted(record.library) << ", "
          << record.data.size() << " bytes, " << ResourceKindName(DetectResourceKind(record.data))
          << ", source " << Quoted(record.sourcePath) << MeshNote(record.data)
          << PictureNote(record.data, pictures) << "\n";
    }
  }
}

void PrintResourceSection(std::ostream& out, const DocResSection& section) {
  out << "resource section:\n";
  PrintRecordTable(out, "image table", section.imageTable, true);
  out << "  delay table: " << section.delayTable.size()
      << (section.delayTable.size() == 1 ? " entry\n" : " entries\n");
  for (const auto& [key, delays] : section.delayTable) {
    out << "    " << Quoted(key.name) << " " << key.stamp << ": " << delays.size() << " delays\n";
  }
  PrintRecordTable(out, "generic table", section.genericTable, false);
  out << "  canvas table: " << section.canvasTable.size()
      << (section.canvasTable.size() == 1 ? " entry\n" : " entries\n");
  for (const auto& [guid, canvas] : section.canvasTable) {
    out << "    " << ToUtf8(GuidToString(guid)) << " " << Quoted(canvas.name) << ": "
        << canvas.content.data.size() << " bytes, "
        << ResourceKindName(DetectResourceKind(canvas.content.data))
        << PictureNote(canvas.content.data, true) << "\n";
  }
}

// Which effect each layer that draws through one will use: the document's
// own, a library effect, or the built-in effect of its class.
void PrintLayerEffects(std::ostream& out, const SceneDocument& document,
                       DS_DocResManager& manager) {
  bool any = false;
  for (std::size_t s = 0; s < document.root->slides.size(); ++s) {
    const DS_SlideContainer& slide = *document.root->slides[s];
    for (std::size_t l = 0; l < slide.layers.size(); ++l) {
      const auto* user = dynamic_cast<const EffectUser*>(slide.layers[l].get());
      if (user == nullptr) continue;
      if (!any) out << "layer effects:\n";
      any = true;
      out << "  slide " << s << " layer " << l << " " << Quoted(slide.layers[l]->name)
          << ": effect: "
          << manager.DescribeEffectChoice(user->UsedEffectLink(), user->EffectClassName()) << "\n";
    }
  }
}

// Where each mesh of the 3D layers is built from: the library (its file or
// our built-in copy), the copy the document carries or a file, and, for a
// mesh that cannot be built, why not.
void PrintLayerMeshes(std::ostream& out, const SceneDocument& document, DS_DocResManager& manager) {
  bool any = false;
  for (std::size_t s = 0; s < document.root->slides.size(); ++s) {
    const DS_SlideContainer& slide = *document.root->slides[s];
    for (std::size_t l = 0; l < slide.layers.size(); ++l) {
      const auto* user = dynamic_cast<const MeshUser*>(slide.layers[l].get());
      if (user == nullptr) continue;
      for (const UsedMesh& used : user->UsedMeshes()) {
        if (!any) out << "layer meshes:\n";
        any = true;
        out << "  slide " << s << " layer " << l << " " << Quoted(slide.layers[l]->name) << ": "
            << used.field << ": ";
        if (used.link != nullptr && used.link->name.empty() && used.link->stamp == 0) {
          out << "none (no mesh is named)\n";
          continue;
        }
        const MeshSource source = used.link != nullptr ? manager.ChooseMesh(*used.link)
                                                       : manager.cache().ChooseMesh(*used.record);
        if (source.mesh) {
          out << source.origin << "; " << source.mesh->VertexCount() << " vertices, "
              << source.mesh->FaceCount() << " faces\n";
        } else {
          out << "none (" << source.problem << "); it is not drawn\n";
        }
      }
    }
  }
}

int RunInspect(const std::vector<std::string>& args) {
  std::string path;
  bool asJson = false;
  bool shortForm = false;
  for (const auto& arg : args) {
    if (arg == "--json") {
      asJson = true;
    } else if (arg == "--short") {
      shortForm = true;
    } else if (path.empty() && (arg.empty() || arg[0] != '-' || arg == "-")) {
      path = arg;
    } else {
      std::fprintf(stderr, "usage: vistrello-tool inspect [DOC] [--json [--short]]\n");
      return 2;
    }
  }
  std::vector<std::uint8_t> bytes;
  if (path.empty()) {
    // No file: the document the player carries (resource 107 of type "DDS").
    const auto embedded = FindModuleResource(107, u"DDS");
    if (!embedded) {
      std::fprintf(stderr, "vistrello-tool inspect: this build carries no scene document\n");
      return 1;
    }
    bytes.assign(embedded->begin(), embedded->end());
    path = "(built-in document)";
  } else {
    // A document, a scene saver's .scr, a bundled player or a scene JSON
    // description; its links are looked up as the player would (a library
    // beside it, a saver's own resources).
    try {
      DocumentFile file = ReadDocumentArgument(path);
      UseDocumentFile(file);
      bytes = std::move(file.document);
    } catch (const DocumentFileError& error) {
      std::fprintf(stderr, "vistrello-tool inspect: %s\n", error.what());
      return 1;
    }
  }

  try {
    const SceneDocument document = LoadSceneDocumentFromBytes(bytes);
    const json tree = DocumentToJson(document);
    for (const std::string& problem : UnresolvedLinks(tree))
      std::fprintf(stderr, "%s: warning: %s\n", path.c_str(), problem.c_str());
    if (asJson || shortForm) {
      std::cout << (shortForm ? ShortSceneJson(tree) : tree).dump(2) << "\n";
    } else {
      std::cout << path << ": " << bytes.size() << " bytes\n";
      PrintNode(std::cout, "header", tree["header"], 0);
      PrintNode(std::cout, "root", tree["root"], 0);
      PrintNode(std::cout, "resources", tree["resources"], 0);
      PrintResourceSection(std::cout, document.resources);
      DS_DocResManager manager;
      manager.LoadSection(document.resources);
      PrintLayerEffects(std::cout, document, manager);
      PrintLayerMeshes(std::cout, document, manager);
      const std::vector<std::string> sounds = DescribeSounds(document);
      if (!sounds.empty()) std::cout << "sound:\n";
      for (const std::string& line : sounds) std::cout << "  " << line << "\n";
    }
  } catch (const DocumentError& error) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
    return 1;
  }
  return 0;
}

const ToolCommand kInspect("inspect", "inspect [DOC] [--json [--short]]",
                           N_("show a scene document's records and resource section (or its JSON;"
                              " --short: only what differs from the defaults); without DOC, the"
                              " built-in document"),
                           RunInspect);

}  // namespace
}  // namespace vistrello::tool
