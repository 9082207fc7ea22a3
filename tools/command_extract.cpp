// vistrello-tool extract FILE DIR: writes the "DDS" and RCDATA resources of a
// PE file (a screensaver .scr or a resource library .dll) as separate files,
// named by type and number, with an extension from the kind of their bytes.
// A scene document instead has every resource stored in its resource section
// written, named by table, key and record.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "resources/pe_resources.h"
#include "resources/resource_kind.h"
#include "resources/resource_library.h"
#include "scene/scene_document.h"
#include "tools/command.h"

namespace vistrello::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxInputSize = 1u << 30;

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(prefix[i])) return false;
  }
  return true;
}

// Our effect files are text declaring at least one technique.
bool LooksLikeTextEffect(std::span<const std::uint8_t> bytes) {
  const std::size_t scan = std::min<std::size_t>(bytes.size(), 1 << 16);
  for (std::size_t i = 0; i < scan; ++i) {
    const std::uint8_t c = bytes[i];
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), scan);
  return text.find("technique") != std::string_view::npos;
}

// File extension for the kind of resource the bytes hold.
std::string_view SniffExtension(std::span<const std::uint8_t> bytes) {
  if (StartsWith(bytes, "BM")) return "bmp";
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n")) return "png";
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return "jpg";
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return "gif";
  if (StartsWith(bytes, "DDS ")) return "dds";
  if (StartsWith(bytes, "xof ")) return "x";
  if (bytes.size() >= 12 && StartsWith(bytes, "RIFF") && StartsWith(bytes.subspan(8), "WAVE")) {
    return "wav";
  }
  if (StartsWith(bytes, "ID3") ||
      (bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0)) {
    return "mp3";
  }
  if (StartsWith(bytes, std::string_view("\x01\x09\xFF\xFE", 4))) return "fxo";  // compiled D3D9
  if (LooksLikeTextEffect(bytes)) return "fx";
  return "bin";
}

// A name usable as part of a file name.
std::string SafePart(const std::string& text) {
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
  const ds_string::size_type cut = name.find_last_of(u"/\\:");
  return SafePart(ToUtf8(cut == ds_string::npos ? name : name.substr(cut + 1)));
}

// Empty when written; otherwise the system's reason.
std::string WriteFile(const fs::path& path, std::span<const std::uint8_t> data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

// Every record of the document's image and generic tables and every canvas
// picture: <table>_<key name>_<stamp>[_<record>].<ext>.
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
  auto put = [&](std::string stem, std::span<const std::uint8_t> data,
                 const std::string& what) -> bool {
    const ResourceKind kind = DetectResourceKind(data);
    for (int n = 2; written.count(stem) != 0; ++n) stem += "_" + std::to_string(n);
    written.insert(stem);
    const std::string_view extension = ResourceKindExtension(kind);
    const fs::path path = directory / (stem + "." + std::string(extension));
    if (const std::string why = WriteFile(path, data); !why.empty()) {
      std::fprintf(stderr, "extract: cannot write %s: %s\n", path.string().c_str(), why.c_str());
      return false;
    }
    const std::string_view kindName = ResourceKindName(kind);
    std::printf("%s  %s, %zu bytes, %.*s\n", path.string().c_str(), what.c_str(), data.size(),
                static_cast<int>(kindName.size()), kindName.data());
    return true;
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
        if (!put(stem, records[i].data, what)) return 1;
      }
    }
  }
  for (const auto& [guid, canvas] : document.resources.canvasTable) {
    const std::string id = ToUtf8(GuidToString(guid));
    if (!put("canvas_" + SafePart(id), canvas.content.data, "canvas " + id)) return 1;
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
    const std::string_view extension = SniffExtension(data);
    const fs::path path = directory / (stem + "." + std::string(extension));
    if (const std::string why = WriteFile(path, data); !why.empty()) {
      std::fprintf(stderr, "extract: cannot write %s: %s\n", path.string().c_str(), why.c_str());
      return 1;
    }
    std::printf("%s  %s %s, %zu bytes, %.*s\n", path.string().c_str(), type,
                entry.name.ToString().c_str(), data.size(), static_cast<int>(extension.size()),
                extension.data());
  }
  if (written.empty()) {
    std::fprintf(stderr, "extract: %s holds no \"DDS\" or RCDATA resources\n",
                 input.string().c_str());
    return 1;
  }
  return 0;
}

const ToolCommand kExtract("extract", "extract FILE.scr|FILE.dll|DOC DIR",
                           "write every \"DDS\" and RCDATA resource of a PE file to DIR as "
                           "<type>_<number>.<ext>, or every resource a scene document stores as "
                           "<table>_<key>_<stamp>.<ext>",
                           Extract);

}  // namespace
}  // namespace vistrello::tool
