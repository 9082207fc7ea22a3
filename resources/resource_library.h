// Resource libraries: where the bytes of a resource that a document names by
// library and number come from when the document carries no copy.
//
// A library name is a plain file name ("common_res.dll"). The file is looked
// for, in this order, in the directory of the document being played (when
// known), the directory of the executable, $XDG_DATA_HOME/vistrello/ and
// /usr/share/vistrello/, and read as a PE file (so a library made on Windows
// works where present). When no readable library file is found, the
// resources of the Windows executable the document came from (if it came
// from one) answer, and then the player's own built-in library, under the
// same numbers.
//
// Opened libraries stay open for the whole process (as loaded modules are
// never freed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/archive.h"
#include "resources/pe_resources.h"

namespace vistrello {

// Resource type of a library look-up: "DDS" (pictures, meshes, sounds,
// animations) or RT_RCDATA (effects).
enum class ResourceType { Dds, RcData };

// The player's own library: the bytes of resource `number` of `type`, or
// nothing. The bytes must stay valid for the whole process.
using BuiltInLibrary =
    std::function<std::optional<std::span<const std::uint8_t>>(int number, ResourceType type)>;

// Which source answered a library look-up.
enum class LibrarySource {
  kNone,
  kLibraryFile,         // the library file found for the name
  kDocumentExecutable,  // the resources of the saver the document came from
  kPlayer,              // the player's own resources (the empty library name)
  kBuiltIn,             // the player's built-in library
};

class ResourceLibraries {
 public:
  // Searches the default directories (see DefaultSearchDirectories).
  ResourceLibraries();

  // The instance behind LoadLibraryResource and ResourceRecord::LoadFromLibrary.
  static ResourceLibraries& Process();

  // Directory of the document being played, searched first; empty for none.
  void SetDocumentDirectory(std::filesystem::path directory);
  // The Windows executable (a scene saver's .scr) the document being played
  // came from, or null: a library that is not found leaves the look-up to
  // that executable's own resources (as on Windows, where a library that
  // cannot be loaded gives the executable's module), then the built-in one.
  void SetDocumentExecutable(std::shared_ptr<const PeResourceFile> executable);
  // Directories searched after the document's, in order.
  void SetSearchDirectories(std::vector<std::filesystem::path> directories);
  void SetBuiltInLibrary(BuiltInLibrary library);

  // The bytes of resource `number` of `type` in the library `libraryName`: from
  // the library file when one is found and readable (a resource missing from
  // it is missing), otherwise from the built-in library. Empty resources count
  // as missing. `from`, when given, is set to the source that answered.
  std::optional<std::vector<std::uint8_t>> Load(const ds_string& libraryName, int number,
                                                ResourceType type, LibrarySource* from = nullptr);

  // The library file a name resolves to, or nothing.
  std::optional<std::filesystem::path> Locate(const ds_string& libraryName) const;

  // The plain file name a stored library name stands for: the part after the
  // last '/', '\\' or ':' (a document is outside input and must not name files
  // outside the search directories). Nothing for names that leave no usable
  // file name ("", ".", "..", control characters).
  static std::optional<std::string> LibraryFileName(const ds_string& libraryName);

  // The executable's directory, $XDG_DATA_HOME/vistrello (or
  // ~/.local/share/vistrello) and /usr/share/vistrello.
  static std::vector<std::filesystem::path> DefaultSearchDirectories();

 private:
  // The parsed library at `path` (opened once; null when it cannot be read).
  const PeResourceFile* Open(const std::filesystem::path& path);

  mutable std::mutex mutex_;
  std::filesystem::path documentDirectory_;
  std::vector<std::filesystem::path> searchDirectories_;
  BuiltInLibrary builtIn_;
  std::shared_ptr<const PeResourceFile> executable_;
  std::map<std::filesystem::path, std::unique_ptr<PeResourceFile>> opened_;
};

// ResourceLibraries::Process().Load(...).
std::optional<std::vector<std::uint8_t>> LoadLibraryResource(const ds_string& libraryName,
                                                             int number, ResourceType type,
                                                             LibrarySource* from = nullptr);
// ResourceLibraries::Process().SetBuiltInLibrary(...).
void SetBuiltInLibrary(BuiltInLibrary library);
// Makes the process-wide libraries the source of ResourceRecord::LoadFromLibrary
// (type "DDS"). Called once at start-up, before documents are loaded.
void InstallLibraryResolver();

// Reads a whole file of at most `maxSize` bytes (outside input is never read
// without bound); on failure returns nothing and sets `error`.
std::optional<std::vector<std::uint8_t>> ReadFileBounded(const std::filesystem::path& path,
                                                         std::uintmax_t maxSize,
                                                         std::string& error);

}  // namespace vistrello
