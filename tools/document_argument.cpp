/*
 * Turns the path given on a command line into the bytes of a scene document, choosing the route by
 * file name first and by content second. A .json name is built into a document in memory, a file
 * that starts with the ELF magic must carry a bundled document, and the rest goes to
 * ReadDocumentFile. Build mistakes are rethrown as DocumentFileError, so a command can catch that
 * one type for them.
 */
#include "tools/document_argument.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "res/bundle.h"
#include "tools/scene_build.h"

namespace vistrello::tool {

namespace {

// The first `count` bytes of `path` (fewer when it is shorter), or nothing.
std::optional<std::vector<std::uint8_t>> ReadFileHead(const std::string& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // gcount is what was really read: a 2-byte file asked for 4 gives 2 bytes, so callers must check
  // the size before indexing.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

bool IsSceneJsonPath(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // The lambda takes unsigned char because tolower is undefined for negative char values, which
  // non-ASCII file names can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".json";
}

DocumentFile ReadDocumentArgument(const std::string& path) {
  if (IsSceneJsonPath(path)) {
    DocumentFile file;
    file.path = path;
    try {
      file.document = BuildSceneDocumentFile(path);
    } catch (const SceneBuildError& error) {
      throw DocumentFileError(error.what());
    }
    return file;
  }
  // A player made by `bundle` carries its document after the executable.
  if (const auto head = ReadFileHead(path, 4); head && head->size() == 4 && (*head)[0] == 0x7F &&
                                               (*head)[1] == 'E' && (*head)[2] == 'L' &&
                                               (*head)[3] == 'F') {
    BundleLookup bundle = ReadBundledDocument(path);
    if (bundle.status == BundleStatus::kFound) {
      DocumentFile file;
      file.path = path;
      file.document = std::move(bundle.document);
      return file;
    }
    // An ELF file without a usable document ends here and is not tried as a plain document, so the
    // message can tell a damaged bundle from an absent one.
    throw DocumentFileError(
        path + (bundle.status == BundleStatus::kDamaged
                    ? ": a player whose bundled document is damaged: " + bundle.message
                    : std::string(": an executable without a bundled scene document (not a "
                                  "scene document; a plain player plays its built-in one, "
                                  "which `inspect` without DOC shows)")));
  }
  return ReadDocumentFile(path);
}

}  // namespace vistrello::tool
