/*
 * Builds binary scene documents from JSON text and joins documents to player executables. For a
 * scene file the path is a bounded read, ParseSceneJson, then BuildSceneDocument, which converts
 * the tree, optionally collects warnings about links that lead nowhere, and serialises the result.
 * For a bundle, CheckBundleDocument tests that a document loads, BundlePlayer assembles the bytes
 * in memory, and WriteFileAtomically puts bytes on disk under their final name only when complete.
 * Failures these functions detect are thrown as SceneBuildError.
 */
#include "tools/scene_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "document/archive.h"
#include "res/bundle.h"
#include "resources/resource_library.h"
#include "scene/scene_document.h"

namespace vistrello {

// Scans the raw bytes once for nesting depth before the parser builds anything, so input nested
// too deeply is refused with its position. The line number counts from 1 and the byte offset from
// 0.
nlohmann::ordered_json ParseSceneJson(std::span<const std::uint8_t> text,
                                      const std::string& sourceName) {
  // Bracket depth outside strings; what is not JSON the parser reports.
  std::size_t depth = 0;
  std::size_t line = 1;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t c = text[i];
    if (c == '\n') ++line;
    if (inString) {
      // A backslash shields just the next byte, so in "a\"[" the escaped quote does not end the
      // string and the bracket is not counted as nesting.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxSceneJsonDepth) {
        throw SceneBuildError(sourceName + ": not valid JSON: nested more than " +
                              std::to_string(kMaxSceneJsonDepth) + " levels deep at line " +
                              std::to_string(line) + ", byte offset " + std::to_string(i) +
                              " (scenes need far fewer)");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& error) {
    throw SceneBuildError(sourceName + ": not valid JSON: " + error.what());
  }
}

std::vector<std::uint8_t> BuildSceneDocument(const nlohmann::ordered_json& scene,
                                             const std::filesystem::path& baseDirectory,
                                             const std::string& sourceName,
                                             std::vector<std::string>* warnings) {
  try {
    const SceneDocument document = DocumentFromJson(scene, baseDirectory);
    if (warnings != nullptr) {
      // The check runs on JSON made back from the converted document, not on the caller's input.
      // Unresolved links are only warnings and do not stop the build; with a null warnings pointer
      // the check is skipped.
      for (const std::string& problem : UnresolvedLinks(DocumentToJson(document)))
        warnings->push_back(sourceName + ": warning: " + problem);
    }
    return WriteSceneDocument(document);
  } catch (const std::exception& error) {
    // A JSON mistake (DocumentError, with its path), or a tree the writer
    // refuses.
    throw SceneBuildError(sourceName + ": " + error.what());
  }
}

std::vector<std::uint8_t> BuildSceneDocumentFile(const std::filesystem::path& sceneFile,
                                                 std::vector<std::string>* warnings) {
  const std::string name = sceneFile.string();
  std::string problem;
  const auto bytes = ReadFileBounded(sceneFile, kMaxSceneJsonBytes, problem);
  if (!bytes) throw SceneBuildError(name + ": cannot read: " + problem);
  const nlohmann::ordered_json scene = ParseSceneJson(*bytes, name);
  std::filesystem::path base = sceneFile.parent_path();
  // A bare name such as scene.json has an empty parent path, so the current directory becomes the
  // base.
  if (base.empty()) base = ".";
  return BuildSceneDocument(scene, base, name, warnings);
}

namespace {

using json = nlohmann::ordered_json;

// A link's JSON form: {"name": text, "stamp": integer} and nothing else.
bool IsLinkJson(const json& node) {
  // The exact size matters: an object with a name, a stamp and a third key is not taken for a
  // link, and FindUnresolved walks into it instead.
  return node.is_object() && node.size() == 2 && node.contains("name") && node.contains("stamp") &&
         node["stamp"].is_number_integer() &&
         (node["name"].is_string() || node["name"].is_object());
}

// A name held as an object is compared by its dumped text. StoredKeys uses this same function, so
// both sides must have their keys in the same order to match, as ordered_json keeps insertion
// order.
std::string LinkName(const json& link) {
  return link["name"].is_string() ? link["name"].get<std::string>() : link["name"].dump();
}

bool IsLibraryName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // An empty name stands for the player's own resources, so it is looked up the same way as a .dll
  // name.
  if (name.empty()) return true;
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".dll";
}

// The keys of the image and generic tables, as (name, stamp).
std::set<std::pair<std::string, std::int64_t>> StoredKeys(const json& documentJson) {
  std::set<std::pair<std::string, std::int64_t>> keys;
  const json* resources = documentJson.contains("resources") ? &documentJson["resources"] : nullptr;
  // A missing or oddly shaped table, or an entry without an integer stamp, adds no key and raises
  // no error.
  if (resources == nullptr || !resources->is_object()) return keys;
  for (const char* table : {"imageTable", "genericTable"}) {
    if (!resources->contains(table) || !(*resources)[table].is_array()) continue;
    for (const json& entry : (*resources)[table]) {
      if (entry.is_object() && entry.contains("name") && entry.contains("stamp") &&
          entry["stamp"].is_number_integer())
        keys.emplace(LinkName(entry), entry["stamp"].get<std::int64_t>());
    }
  }
  return keys;
}

// Walks the tree depth first and appends one problem for each link that resolves to nothing. The
// path grows on the way down, so a link in element 2 of array b inside object a is reported as
// a.b[2].
void FindUnresolved(const json& node, const std::string& path,
                    const std::set<std::pair<std::string, std::int64_t>>& stored,
                    std::vector<std::string>& problems) {
  if (IsLinkJson(node)) {
    const std::string name = LinkName(node);
    const std::int64_t stamp = node["stamp"].get<std::int64_t>();
    if (name.empty() && stamp == 0) return;  // no link
    if (IsLibraryName(name)) {
      // Effects are stored under their own resource type.
      const int number = static_cast<int>(static_cast<std::uint32_t>(stamp));
      const ds_string library = FromUtf8(name);
      // Finding the number under either type is enough.
      if (LoadLibraryResource(library, number, ResourceType::Dds) ||
          LoadLibraryResource(library, number, ResourceType::RcData))
        return;
      problems.push_back(path + ": links resource " + std::to_string(number) + " of " +
                         (name.empty() ? std::string("the player's own resources")
                                       : "the library \"" + name + "\"") +
                         ", which does not exist: it draws nothing");
    } else if (stored.count({name, stamp}) == 0) {
      problems.push_back(path + ": links \"" + name + "\" (stamp " + std::to_string(stamp) +
                         "): no entry of the image or generic table has that name and stamp, "
                         "and it names no library: it draws nothing");
    }
    return;
  }
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i)
      FindUnresolved(node[i], path + "[" + std::to_string(i) + "]", stored, problems);
  } else if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      // The tables' own keys are no links.
      if (path.empty() && key == "resources") continue;
      FindUnresolved(value, path.empty() ? key : path + "." + key, stored, problems);
    }
  }
}

}  // namespace

std::vector<std::string> UnresolvedLinks(const nlohmann::ordered_json& documentJson) {
  std::vector<std::string> problems;
  FindUnresolved(documentJson, "", StoredKeys(documentJson), problems);
  return problems;
}

void WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::filesystem::perms permissions,
                         const std::function<void(std::size_t written)>& progress) {
  namespace fs = std::filesystem;
  // The temporary file sits beside the target, so the rename stays within one file system, and the
  // process id keeps two processes from sharing a name.
  fs::path temporary = path;
  temporary += ".tmp" + std::to_string(::getpid());
  // Never returns. The error code is passed in because removing the file may change errno.
  auto fail = [&](int code) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw SceneBuildError(path.string() + ": cannot write: " + std::strerror(code));
  };
  // Only the owner can open the file while it is being filled; the requested permissions come
  // after the last byte.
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
    // A signal arrived before anything was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would loop forever, so it is treated as an I/O error.
    if (n <= 0) {
      // Saved before close, which may overwrite errno.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      fail(code);
    }
    // A write may take less than the piece offered; the next round goes on from what was accepted.
    written += static_cast<std::size_t>(n);
    if (progress) progress(written);
  }
  // Some file systems report a failed write only at close, so this result counts as well.
  if (::close(fd) != 0) fail(errno);
  std::error_code error;
  // Set before the rename, so the final name does not show up with the temporary mode. Unlike the
  // mode given to open, this is not narrowed by the umask.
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
    // The loaded scene is thrown away; only whether loading succeeds matters.
    LoadSceneDocumentFromBytes(document);
  } catch (const DocumentError& error) {
    throw SceneBuildError(std::string("not a scene document the player can read: ") + error.what());
  }
}

// Lays out the result as executable, document, trailer, the trailer being made from the document.
std::vector<std::uint8_t> BundlePlayer(const std::vector<std::uint8_t>& player,
                                       const std::vector<std::uint8_t>& document) {
  static constexpr std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
  if (player.size() < sizeof kElf || !std::equal(kElf, kElf + sizeof kElf, player.begin()))
    throw SceneBuildError("the player is not an executable (no ELF header)");
  const BundleLookup existing = FindBundledDocument(player);
  // A damaged bundle is refused before executableSize is used to cut the player.
  if (existing.status == BundleStatus::kDamaged)
    throw SceneBuildError("the player carries a damaged bundle: " + existing.message);
  // Only the first executableSize bytes are copied, so a document bundled earlier is replaced and
  // not stacked under the new one.
  std::vector<std::uint8_t> out(
      player.begin(), player.begin() + static_cast<std::ptrdiff_t>(existing.executableSize));
  out.insert(out.end(), document.begin(), document.end());
  const std::vector<std::uint8_t> trailer = MakeBundleTrailer(document);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace vistrello
