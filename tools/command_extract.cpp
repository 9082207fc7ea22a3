// vistrello-tool extract FILE DIR: writes the "DDS" and RCDATA resources of a
// PE file (a screensaver .scr or a resource library .dll) as separate files,
// named by type and number, with an extension from the kind of their bytes.
// A scene document instead has every resource it stores written: those of its
// resource section named by table, key and record, and those its layers and
// music files carry in their own records by the base name of their source
// path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "document/json_archive.h"
#include "resources/pe_resources.h"
#include "resources/resource_kind.h"
#include "resources/resource_library.h"
#include "scene/scene_document.h"
#include "shell/i18n.h"
#include "tools/command.h"

namespace vistrello::tool {
namespace {

namespace fs = std::filesystem;

// Reads one input file, tells from its first two bytes what it is, and writes the resources inside
// it to a directory as separate files. Input starting with "MZ" is opened as a PE file, and
// Extract writes its entries with extensions guessed by SniffExtension. Other input is parsed as a
// scene document and handed to ExtractDocument, which uses the shared resource-kind detector
// instead. Both paths clean names through SafePart and keep a set of the stems used, so two
// resources never get the same stem in one run. The first failed write ends the run with exit code
// 1.
constexpr std::uintmax_t kMaxInputSize = 1u << 30;

// The cast makes both sides unsigned, since a plain char holding 0x89 or 0xFF may be negative and
// would then never equal the byte.
bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(prefix[i])) return false;
  }
  return true;
}

// A name usable as part of a file name.
std::string SafePart(const std::string& text) {
  // Works byte by byte, so a dot becomes one underscore and a two-byte UTF-8 letter becomes two.
  // Different inputs can give the same result, which is why the callers check for stems already
  // used.
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out.empty() ? "_" : out;
}

// The last part of a stored key name (a Windows or POSIX path, or a library
// file name), usable in a file name.
std::string KeyPart(const ds_string& name) {
  // C:\pics\sky.png is cut after the last backslash and becomes sky_png. A name ending in a
  // separator leaves an empty part, which SafePart turns into one underscore.
  const ds_string::size_type cut = name.find_last_of(u"/\\:");
  return SafePart(ToUtf8(cut == ds_string::npos ? name : name.substr(cut + 1)));
}

// A file name for the stored path `path` (Windows or POSIX, as the authoring
// machine wrote it) that stays inside the output folder: its last component,
// without control characters or leading dots, at most kMaxNameBytes long with
// its extension kept. Empty when nothing usable is left.
constexpr std::size_t kMaxNameBytes = 200;

std::string SafeBaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\:");
  const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::string name;
  for (const char c : last) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (name.empty() && c == '.') continue;
    name += c;
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.size() > kMaxNameBytes) {
    const std::size_t dot = name.rfind('.');
    const std::size_t keep =
        dot != std::string::npos && name.size() - dot <= 16 ? name.size() - dot : 0;
    std::size_t head = kMaxNameBytes - keep;
    // Not in the middle of a UTF-8 sequence.
    while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
    name = name.substr(0, head) + name.substr(name.size() - keep);
  }
  return name;
}

// `name` made unique among `taken` by a suffix before its extension: "a.mp3",
// "a-2.mp3", "a-3.mp3", ...
std::string UniqueName(const std::string& name, const std::set<std::string>& taken) {
  if (taken.count(name) == 0) return name;
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? "" : name.substr(stem.size());
  for (int n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + extension;
    if (taken.count(candidate) == 0) return candidate;
  }
}

// Empty when written; otherwise the system's reason. A symbolic link already
// at `path` is not followed.
std::string WriteFile(const fs::path& path, std::span<const std::uint8_t> data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::strerror(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return std::strerror(code);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::strerror(errno);
  return {};
}

// Resource records and blobs in a document's JSON form: their bytes in base64
// under "data".
bool IsStoredBytes(const nlohmann::ordered_json& node) {
  return node.is_object() && node.contains("data") && node.contains("size") &&
         node["data"].is_string();
}

// The bytes a layer or the slide show carries in its own records (a sound
// layer's MP3, a 3D array's mesh and texture, the music files), in document
// order, each with its JSON path and stored source path.
struct CarriedResource {
  std::string path;
  std::string sourcePath;
  std::vector<std::uint8_t> data;
};

void CollectCarried(const nlohmann::ordered_json& node, const std::string& path,
                    std::vector<CarriedResource>& out) {
  if (IsStoredBytes(node)) {
    CarriedResource resource;
    resource.path = path;
    if (node.contains("sourcePath") && node["sourcePath"].is_string())
      resource.sourcePath = node["sourcePath"].get<std::string>();
    if (Base64Decode(node["data"].get<std::string>(), resource.data) && !resource.data.empty())
      out.push_back(std::move(resource));
    return;
  }
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i)
      CollectCarried(node[i], path + "[" + std::to_string(i) + "]", out);
  } else if (node.is_object()) {
    for (const auto& [key, value] : node.items()) CollectCarried(value, path + "." + key, out);
  }
}

// The JSON path as a file name: "root.slides[0].layers[1].sound" gives
// "slides_0_layers_1_sound".
std::string PathPart(std::string_view path) {
  if (path.substr(0, 5) == "root.") path.remove_prefix(5);
  std::string out;
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "resource" : out;
}

// Every record of the document's image and generic tables and every canvas
// picture (<table>_<key name>_<stamp>[_<record>].<ext>), then every resource
// the layers and the slide show carry themselves, named by the base name of
// its stored source path (or, without one, by where it is stored).
int ExtractDocument(const SceneDocument& document, const fs::path& input,
                    const fs::path& directory) {
  std::error_code code;
  fs::create_directories(directory, code);
  if (code) {
    std::fprintf(stderr, "extract: cannot create %s: %s\n", directory.string().c_str(),
                 code.message().c_str());
    return 1;
  }
  std::set<std::string> written;
  auto put = [&](const std::string& wanted, std::span<const std::uint8_t> data,
                 const std::string& what) -> bool {
    const std::string name = UniqueName(wanted, written);
    written.insert(name);
    const fs::path path = directory / name;
    if (const std::string why = WriteFile(path, data); !why.empty()) {
      std::fprintf(stderr, "extract: cannot write %s: %s\n", path.string().c_str(), why.c_str());
      return false;
    }
    const std::string_view kindName = ResourceKindName(DetectResourceKind(data));
    std::printf("%s  %s, %zu bytes, %.*s\n", path.string().c_str(), what.c_str(), data.size(),
                static_cast<int>(kindName.size()), kindName.data());
    return true;
  };
  auto withExtension = [](std::string stem, std::span<const std::uint8_t> data) {
    return stem + "." + std::string(ResourceKindExtension(DetectResourceKind(data)));
  };
  const struct {
    const char* name;
    const std::map<ResourceKey, std::vector<ResourceRecord>>& table;
  } tables[] = {{"image", document.resources.imageTable},
                {"generic", document.resources.genericTable}};
  for (const auto& table : tables) {
    for (const auto& [key, records] : table.table) {
      for (std::size_t i = 0; i < records.size(); ++i) {
        std::string stem =
            std::string(table.name) + "_" + KeyPart(key.name) + "_" + std::to_string(key.stamp);
        if (records.size() > 1) stem += "_" + std::to_string(i + 1);
        const std::string what = std::string(table.name) + " table \"" + ToUtf8(key.name) + "\" " +
                                 std::to_string(key.stamp) + " record " + std::to_string(i + 1);
        if (!put(withExtension(stem, records[i].data), records[i].data, what)) return 1;
      }
    }
  }
  for (const auto& [guid, canvas] : document.resources.canvasTable) {
    const std::string id = ToUtf8(GuidToString(guid));
    if (!put(withExtension("canvas_" + SafePart(id), canvas.content.data), canvas.content.data,
             "canvas " + id))
      return 1;
  }
  std::vector<CarriedResource> carried;
  CollectCarried(DocumentToJson(document)["root"], "root", carried);
  for (const CarriedResource& resource : carried) {
    std::string name = SafeBaseName(resource.sourcePath);
    if (name.empty()) {
      name = withExtension(PathPart(resource.path), resource.data);
    } else if (name.find('.') == std::string::npos) {
      name = withExtension(name, resource.data);
    }
    std::string what = resource.path;
    if (!resource.sourcePath.empty()) {
      // Shown without the control characters a hostile path may hold.
      std::string shown = resource.sourcePath;
      for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
      }
      what += " (from \"" + shown + "\")";
    }
    if (!put(name, resource.data, what)) return 1;
  }
  if (written.empty()) {
    std::printf("%s: the document stores no resources\n", input.string().c_str());
  }
  return 0;
}

int Extract(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: vistrello-tool extract FILE.scr|FILE.dll|DOC DIR\n");
    return 1;
  }
  const fs::path input = args[0];
  const fs::path directory = args[1];
  std::string error;
  std::optional<std::vector<std::uint8_t>> bytes = ReadFileBounded(input, kMaxInputSize, error);
  if (!bytes) {
    std::fprintf(stderr, "extract: %s: %s\n", input.string().c_str(), error.c_str());
    return 1;
  }
  if (!StartsWith(*bytes, "MZ")) {
    // Not a PE file: perhaps a scene document.
    std::string documentError;
    try {
      const SceneDocument document = LoadSceneDocumentFromBytes(*bytes);
      return ExtractDocument(document, input, directory);
    } catch (const DocumentError& e) {
      documentError = e.what();
    }
    const PeOpenResult opened = PeResourceFile::Open(std::move(*bytes));
    std::fprintf(stderr, "extract: %s: %s; not a scene document either: %s\n",
                 input.string().c_str(), opened.error.c_str(), documentError.c_str());
    return 1;
  }
  PeOpenResult opened = PeResourceFile::Open(std::move(*bytes));
  if (!opened) {
    std::fprintf(stderr, "extract: %s: %s\n", input.string().c_str(), opened.error.c_str());
    return 1;
  }
  const PeResourceFile& file = *opened.file;
  const PeResourceName dds(u"DDS");
  const PeResourceName rcData(kRtRcData);

  std::error_code code;
  fs::create_directories(directory, code);
  if (code) {
    std::fprintf(stderr, "extract: cannot create %s: %s\n", directory.string().c_str(),
                 code.message().c_str());
    return 1;
  }
  std::set<std::string> written;
  for (const PeResourceEntry& entry : file.Enumerate()) {
    const char* type = entry.type.Matches(dds)      ? "DDS"
                       : entry.type.Matches(rcData) ? "RCDATA"
                                                    : nullptr;
    if (type == nullptr) continue;
    const std::span<const std::uint8_t> data = file.Bytes(entry);
    std::string stem = std::string(type) + "_" + SafePart(entry.name.ToString());
    // Further languages of the same resource keep their language in the name.
    if (written.count(stem) != 0) stem += "_" + std::to_string(entry.language);
    if (!written.insert(stem).second) continue;
    const ResourceKind kind = DetectResourceKind(data);
    const std::string_view extension = ResourceKindExtension(kind);
    const fs::path path = directory / (stem + "." + std::string(extension));
    if (const std::string why = WriteFile(path, data); !why.empty()) {
      std::fprintf(stderr, "extract: cannot write %s: %s\n", path.string().c_str(), why.c_str());
      return 1;
    }
    const std::string_view kindName = ResourceKindName(kind);
    std::printf("%s  %s %s, %zu bytes, %.*s\n", path.string().c_str(), type,
                entry.name.ToString().c_str(), data.size(), static_cast<int>(kindName.size()),
                kindName.data());
  }
  if (written.empty()) {
    std::fprintf(stderr, "extract: %s holds no \"DDS\" or RCDATA resources\n",
                 input.string().c_str());
    return 1;
  }
  return 0;
}

const ToolCommand kExtract("extract", "extract FILE.scr|FILE.dll|DOC DIR",
                           N_("write every \"DDS\" and RCDATA resource of a PE file to DIR as "
                              "<type>_<number>.<ext>, or every resource a scene document stores: "
                              "its tables' as <table>_<key>_<stamp>.<ext>, those its layers and "
                              "music files carry by the base name of their source path"),
                           Extract);

}  // namespace
}  // namespace vistrello::tool
