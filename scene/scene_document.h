// Loading and writing whole scene documents: a header string, the slide-show
// record and the resource section, which ends the document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <vector>

#include "document/archive.h"
#include "document/json_archive.h"
#include "resources/doc_res_section.h"
#include "scene/slide_show.h"

namespace vistrello {

// The header the authoring tool writes; any header is accepted when reading.
inline constexpr char16_t kDocumentHeader[] = u"QLX v 4.0.0";

struct SceneDocument {
  ds_string header;
  std::unique_ptr<DS_SlideShow_Light> root = std::make_unique<DS_SlideShow_Light>();
  DocResSection resources;
};

// A failure with one of the player's 32-bit result codes.
class ResultCodeError : public std::runtime_error {
 public:
  ResultCodeError(std::uint32_t code, const std::string& message);
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

// The loader's code for a missing or empty embedded document.
inline constexpr std::uint32_t kErrorNoDocument = 0x8200000B;

// Reads a complete document. Throws DocumentError when it cannot be read,
// including when bytes remain after the resource section.
SceneDocument LoadSceneDocumentFromBytes(std::span<const std::uint8_t> bytes);

// Reads the executable's own document (resource 107 of type "DDS"). Throws
// ResultCodeError(kErrorNoDocument) when the resource is missing or empty,
// DocumentError when it cannot be read.
SceneDocument LoadSceneDocument();

// The exact bytes LoadSceneDocumentFromBytes reads back.
std::vector<std::uint8_t> WriteSceneDocument(const SceneDocument& document);

// {"header": ..., "root": {...}, "resources": {...}} and back. Relative
// "file" paths of resource records are taken from `baseDirectory`. Reading
// takes a left-out field as its default (SceneJsonDefaults) and refuses a
// field no class reads.
nlohmann::ordered_json DocumentToJson(const SceneDocument& document);
SceneDocument DocumentFromJson(const nlohmann::ordered_json& json,
                               const std::filesystem::path& baseDirectory = {});

// The defaults of a scene's JSON form: a new document (with the authoring
// tool's header) and a new object of every class the registries can make,
// with the records nested in them, each written by its class's own writer (so
// a class gets its defaults with its registration). Made again when the
// registries change.
const JsonDefaults& SceneJsonDefaults();

// The short form of a scene's JSON form: every field equal to its default is
// left out (a record's class too, where the reader knows it). Reading it
// gives the same document as reading `full`.
nlohmann::ordered_json ShortSceneJson(const nlohmann::ordered_json& full);

}  // namespace vistrello
