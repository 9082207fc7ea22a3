#include "tools/scene_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
  if (base.empty()) base = ".";
  return BuildSceneDocument(scene, base, name);
}

void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::filesystem::perms permissions,
                         const std::function<void(std::size_t written)>& progress) {
  namespace fs = std::filesystem;
  fs::path temporary = path;
  temporary += ".tmp" + std::to_string(::getpid());
  auto fail = [&](int code) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw SceneBuildError(path.string() + ": cannot write: " + std::strerror(code));
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = errno;
    throw SceneBuildError(path.string() + ": cannot write: " + std::strerror(code));
  }
  // In pieces, so that a long write can say how far it is.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t piece = std::min(kPiece, bytes.size() - written);
    const ssize_t n = ::write(fd, bytes.data() + written, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      fail(code);
    }
    written += static_cast<std::size_t>(n);
    if (progress) progress(written);
  }
  if (::close(fd) != 0) fail(errno);
  std::error_code error;
  fs::permissions(temporary, permissions, error);
  if (!error) fs::rename(temporary, path, error);
  if (error) fail(error.value());
}

void CheckBundleDocument(const std::vector<std::uint8_t>& document) {
  if (document.size() > kMaxBundledDocumentBytes) {
    throw SceneBuildError("document of " + std::to_string(document.size()) +
                          " bytes is larger than the player accepts");
  }
  try {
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
  std::vector<std::uint8_t> out(
      player.begin(), player.begin() + static_cast<std::ptrdiff_t>(existing.executableSize));
  out.insert(out.end(), document.begin(), document.end());
  const std::vector<std::uint8_t> trailer = MakeBundleTrailer(document);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace vistrello
