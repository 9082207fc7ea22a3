// Building scene documents from their JSON description (the form
// `vistrello-tool inspect --json` prints), and bundling a document with the
// player executable. Shared by vistrello-tool and the build-time program that
// writes the player's compiled-in document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vistrello {

// A scene that cannot be built or bundled. The message names the input file
// and, for JSON mistakes, the JSON path: "FILE: root.slides[0]...: expected ...".
class SceneBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Scene JSON files and the files they name are read whole, up to this size.
inline constexpr std::uintmax_t kMaxSceneJsonBytes = std::uintmax_t{1} << 30;

// Scene JSON is nested at most this deep (objects and arrays); scenes need
// fewer than twenty levels. The readers of the tree and parts of the JSON
// library recurse per level, so a file nested deeper is refused before it is
// parsed.
inline constexpr std::size_t kMaxSceneJsonDepth = 256;

// The JSON tree of scene JSON text: every reader of scene JSON files goes
// through here. Throws SceneBuildError "SOURCE: not valid JSON: ..." for text
// that is no JSON or nests deeper than kMaxSceneJsonDepth (with the line and
// byte offset where it does).
nlohmann::ordered_json ParseSceneJson(std::span<const std::uint8_t> text,
                                      const std::string& sourceName);

// The document bytes of a scene JSON tree. Files named by "file" in resource
// records and blobs are read relative to `baseDirectory`. `sourceName` leads
// every error message. The class readers must be registered
// (InitialisePlayerRuntime).
std::vector<std::uint8_t> BuildSceneDocument(const nlohmann::ordered_json& scene,
                                             const std::filesystem::path& baseDirectory,
                                             const std::string& sourceName,
                                             std::vector<std::string>* warnings = nullptr);

// Reads a scene JSON file and builds it; paths are relative to its folder.
// With `warnings`, the links of the document that resolve to nothing are
// added to it (UnresolvedLinks).
std::vector<std::uint8_t> BuildSceneDocumentFile(const std::filesystem::path& sceneFile,
                                                 std::vector<std::string>* warnings = nullptr);

// Every link of `document` (pictures, meshes, sounds, effects) that resolves
// to nothing, as "PATH: what is wrong", PATH being the link's JSON path: a
// file link whose name and stamp no entry of the document's image or generic
// table has, or a library link to a resource the library (or the built-in
// one) does not have. Such a link draws nothing (a picture of a slide shows
// the splash picture, sprites draw black squares). Empty links ("", 0) mean
// "none" and are not reported. The library look-ups must be set up
// (InitialisePlayerRuntime, and UseDocumentFile for a saver's own library).
std::vector<std::string> UnresolvedLinks(const nlohmann::ordered_json& documentJson);

// Writes `bytes` to `path` (through a temporary file in the same folder, so a
// failed write leaves no half file), with the given permissions. A failure
// throws SceneBuildError with the path and the system's reason ("No such file
// or directory"). `progress`, when given, hears the bytes written so far.
void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::filesystem::perms permissions,
                         const std::function<void(std::size_t written)>& progress = {});

// Throws SceneBuildError (without a file name) when `document` is not a scene
// document the player can read, or is larger than a bundle may carry.
void CheckBundleDocument(const std::vector<std::uint8_t>& document);

// The player executable `player` with `document` as its built-in document: a
// bundle already appended to the player is replaced. Throws SceneBuildError
// (without a file name) when the player file is unusable.
std::vector<std::uint8_t> BundlePlayer(const std::vector<std::uint8_t>& player,
                                       const std::vector<std::uint8_t>& document);

}  // namespace vistrello
