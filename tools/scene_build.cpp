/*
 * Builds document bytes from scene JSON, writes files through a temporary and a rename, and joins
 * a document to a player executable. The file route parses its input and passes the tree on to the
 * in-memory route, with the file name leading the messages of both. BundlePlayer looks only at the
 * player, so a document has to go through CheckBundleDocument separately.
 */
#include "tools/scene_build.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "document/archive.h"
#include "res/bundle.h"
#include "resources/resource_library.h"
#include "scene/scene_document.h"

namespace vistrello {

std::vector<std::uint8_t> BuildSceneDocument(const nlohmann::ordered_json& scene,
                                             const std::filesystem::path& baseDirectory,
                                             const std::string& sourceName) {
  try {
    return WriteSceneDocument(DocumentFromJson(scene, baseDirectory));
  } catch (const std::exception& error) {
    // A JSON mistake (DocumentError, with its path), or a tree the writer
    // refuses.
    throw SceneBuildError(sourceName + ": " + error.what());
  }
}

std::vector<std::uint8_t> BuildSceneDocumentFile(const std::filesystem::path& sceneFile) {
  const std::string name = sceneFile.string();
  std::string problem;
  const auto bytes = ReadFileBounded(sceneFile, kMaxSceneJsonBytes, problem);
  if (!bytes) throw SceneBuildError(name + ": cannot read: " + problem);
  nlohmann::ordered_json scene;
  try {
    scene = nlohmann::ordered_json::parse(bytes->begin(), bytes->end());
  } catch (const nlohmann::json::exception& error) {
    throw SceneBuildError(name + ": not valid JSON: " + error.what());
  }
  std::filesystem::path base = sceneFile.parent_path();
  // A bare name such as "scene.json" has an empty parent path; "." makes its relative files
  // resolve from the current directory.
  if (base.empty()) base = ".";
  return BuildSceneDocument(scene, base, name);
}

void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::filesystem::perms permissions) {
  namespace fs = std::filesystem;
  fs::path temporary = path;
  // The process id keeps two processes writing the same target apart: "out.bin" in process 42 goes
  // through "out.bin.tmp42".
  temporary += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the test below also catches errors that surface only
    // then, as well as a failed open or write.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw SceneBuildError(path.string() + ": cannot write");
    }
  }
  std::error_code error;
  // Permissions are set before the rename, so the target never appears under its final name with
  // the wrong mode. A failure of either step reaches the same cleanup, which keeps the first error
  // for the message.
  fs::permissions(temporary, permissions, error);
  if (!error) fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw SceneBuildError(path.string() + ": cannot write: " + error.message());
  }
}

void CheckBundleDocument(const std::vector<std::uint8_t>& document) {
  if (document.size() > kMaxBundledDocumentBytes) {
    throw SceneBuildError("document of " + std::to_string(document.size()) +
                          " bytes is larger than the player accepts");
  }
  try {
    // The loaded scene is discarded; the call is made for the DocumentError it throws on bad
    // bytes. The size test comes first, so an oversized document is never parsed.
    LoadSceneDocumentFromBytes(document);
  } catch (const DocumentError& error) {
    throw SceneBuildError(std::string("not a scene document the player can read: ") + error.what());
  }
}

std::vector<std::uint8_t> BundlePlayer(const std::vector<std::uint8_t>& player,
                                       const std::vector<std::uint8_t>& document) {
  static constexpr std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
  if (player.size() < sizeof kElf || !std::equal(kElf, kElf + sizeof kElf, player.begin()))
    throw SceneBuildError("the player is not an executable (no ELF header)");
  const BundleLookup existing = FindBundledDocument(player);
  if (existing.status == BundleStatus::kDamaged)
    throw SceneBuildError("the player carries a damaged bundle: " + existing.message);
  // Only the first executableSize bytes are kept, which drops an earlier bundle instead of
  // stacking a second one. With an executableSize of 1000 in a 1200-byte player, the last 200
  // bytes go, then the document and its trailer follow.
  std::vector<std::uint8_t> out(
      player.begin(), player.begin() + static_cast<std::ptrdiff_t>(existing.executableSize));
  out.insert(out.end(), document.begin(), document.end());
  const std::vector<std::uint8_t> trailer = MakeBundleTrailer(document);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace vistrello
