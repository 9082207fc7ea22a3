/*
 * Finds resource library files on disk, reads them and hands out copies of the resources in them.
 * A look-up goes from the stored name to a bare file name, through the directories in order, to an
 * opened file kept for the next request. When no file can be used, the resources of the document's
 * executable and then the built-in library answer instead. One process-wide ResourceLibraries
 * holds the directories, the opened files and both fallbacks, all guarded by its mutex; the free
 * functions pass their calls on to it.
 */
#include "resources/resource_library.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <system_error>
#include <utility>

namespace vistrello {

namespace {

namespace fs = std::filesystem;

// Larger files are not read as libraries: resource libraries are a few MB.
constexpr std::uintmax_t kMaxLibraryFileSize = 256u << 20;
// Directory entries looked at when a name is found only with another case.
constexpr int kMaxDirectoryScan = 4096;

// Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97). Other bytes must match exactly, so
// accented letters in UTF-8 still differ by case.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// Symbolic links are followed.
bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// `name` in `directory`, matched exactly or, as on the file systems the
// libraries come from, without regard to ASCII case.
std::optional<fs::path> FindInDirectory(const fs::path& directory, const std::string& name) {
  fs::path exact = directory / name;
  // The exact name is tested first, which avoids a scan in the usual case and makes it win over an
  // entry that differs only in case.
  if (IsRegularFile(exact)) return exact;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  int looked = 0;
  // A directory that cannot be opened sets `error` and skips the loop. Every entry counts towards
  // the limit, matching or not. Between several names that differ only in case, the first one the
  // directory yields is taken.
  for (; !error && it != fs::directory_iterator() && looked < kMaxDirectoryScan;
       it.increment(error), ++looked) {
    const fs::path& candidate = it->path();
    if (EqualsIgnoringAsciiCase(candidate.filename().string(), name) && IsRegularFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Load returns after releasing the mutex, when another thread may replace the executable the view
// points into; the caller therefore gets its own bytes. An empty resource counts as missing.
std::optional<std::vector<std::uint8_t>> NonEmptyCopy(
    std::optional<std::span<const std::uint8_t>> bytes) {
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

ResourceLibraries::ResourceLibraries() : searchDirectories_(DefaultSearchDirectories()) {}

ResourceLibraries& ResourceLibraries::Process() {
  // Made on first use, which the language makes thread-safe, and still usable while other static
  // objects are being destroyed.
  static ResourceLibraries* libraries = new ResourceLibraries();  // never freed
  return *libraries;
}

// An empty path takes the document's directory out of the search.
void ResourceLibraries::SetDocumentDirectory(std::filesystem::path directory) {
  std::lock_guard lock(mutex_);
  documentDirectory_ = std::move(directory);
}

// Null removes this fallback. The shared pointer keeps the executable's resources alive for as
// long as they may be asked for.
void ResourceLibraries::SetDocumentExecutable(std::shared_ptr<const PeResourceFile> executable) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(executable);
}

void ResourceLibraries::SetSearchDirectories(std::vector<std::filesystem::path> directories) {
  std::lock_guard lock(mutex_);
  searchDirectories_ = std::move(directories);
}

void ResourceLibraries::SetBuiltInLibrary(BuiltInLibrary library) {
  std::lock_guard lock(mutex_);
  builtIn_ = std::move(library);
}

// The order is the search order: beside the executable, then the user's data, then the system's.
// XDG_DATA_HOME replaces the HOME directory and is not added to it; with only HOME=/home/u the
// second is /home/u/.local/share/vistrello.
std::vector<std::filesystem::path> ResourceLibraries::DefaultSearchDirectories() {
  std::vector<fs::path> directories;
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error && executable.has_parent_path()) directories.push_back(executable.parent_path());
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // The base-directory rules ignore relative values.
  if (dataHome != nullptr && dataHome[0] == '/') {
    directories.push_back(fs::path(dataHome) / "vistrello");
  } else if (home != nullptr && home[0] == '/') {
    directories.push_back(fs::path(home) / ".local" / "share" / "vistrello");
  }
  directories.push_back("/usr/share/vistrello");
  return directories;
}

std::optional<std::string> ResourceLibraries::LibraryFileName(const ds_string& libraryName) {
  // Cuts at the last separator of either style or a drive colon, so "C:\libs\pics.dll" becomes
  // "pics.dll" and the look-up stays within the search directories. "libs/" leaves nothing and is
  // refused.
  const ds_string::size_type cut = libraryName.find_last_of(u"/\\:");
  const ds_string base = cut == ds_string::npos ? libraryName : libraryName.substr(cut + 1);
  if (base.empty() || base == u"." || base == u"..") return std::nullopt;
  for (char16_t c : base) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return ToUtf8(base);
}

std::optional<std::filesystem::path> ResourceLibraries::Locate(const ds_string& libraryName) const {
  const std::optional<std::string> name = LibraryFileName(libraryName);
  if (!name) return std::nullopt;
  std::vector<std::string> candidates{*name};
  // A module name without an extension means a .dll.
  if (name->find('.') == std::string::npos) candidates.push_back(*name + ".dll");

  std::vector<fs::path> directories;
  {
    // The directories are copied under the lock so that the slow disk look-up runs without it.
    std::lock_guard lock(mutex_);
    if (!documentDirectory_.empty()) directories.push_back(documentDirectory_);
    directories.insert(directories.end(), searchDirectories_.begin(), searchDirectories_.end());
  }
  for (const fs::path& directory : directories) {
    // Both forms are tried in one directory before the next, so "pics.dll" beside the document
    // wins over "pics" further down.
    for (const std::string& candidate : candidates) {
      if (std::optional<fs::path> found = FindInDirectory(directory, candidate)) return found;
    }
  }
  return std::nullopt;
}

// Must be called with the mutex held, as Load does, because it reads and fills `opened_`. The
// library stays owned by the map; null means that the file cannot be used.
const PeResourceFile* ResourceLibraries::Open(const std::filesystem::path& path) {
  std::error_code error;
  // Resolving links and relative parts gives one file one entry, however it was reached. If that
  // fails, the path as given serves as key.
  fs::path key = fs::weakly_canonical(path, error);
  if (error) key = path;
  auto cached = opened_.find(key);
  if (cached != opened_.end()) return cached->second.get();

  std::string problem;
  std::unique_ptr<PeResourceFile> library;
  if (std::optional<std::vector<std::uint8_t>> bytes =
          ReadFileBounded(path, kMaxLibraryFileSize, problem)) {
    PeOpenResult opened = PeResourceFile::Open(std::move(*bytes));
    if (opened) {
      library = std::make_unique<PeResourceFile>(std::move(*opened.file));
    } else {
      problem = opened.error;
    }
  }
  if (!library) {
    // Reported once: the failure is remembered like a success.
    std::cerr << "vistrello: resource library " << path.string() << " not used: " << problem
              << "\n";
  }
  return opened_.emplace(key, std::move(library)).first->second.get();
}

std::optional<std::vector<std::uint8_t>> ResourceLibraries::Load(const ds_string& libraryName,
                                                                 int number, ResourceType type,
                                                                 LibrarySource* from) {
  LibrarySource ignored = LibrarySource::kNone;
  LibrarySource& source = from != nullptr ? *from : ignored;
  source = LibrarySource::kNone;
  auto answered = [&source](std::optional<std::vector<std::uint8_t>> bytes, LibrarySource by) {
    if (bytes) source = by;
    return bytes;
  };
  // Done before locking, because Locate takes the same mutex.
  const std::optional<fs::path> path = Locate(libraryName);
  std::lock_guard lock(mutex_);
  const PeResourceName typeName =
      type == ResourceType::Dds ? PeResourceName(u"DDS") : PeResourceName(kRtRcData);
  if (path) {
    if (const PeResourceFile* library = Open(*path)) {
      // A library that opens has the last word: if it lacks the resource the result is nothing,
      // with `from` still kNone, and the fallbacks are not asked.
      return answered(NonEmptyCopy(library->Find(typeName, number)), LibrarySource::kLibraryFile);
    }
  }
  // No usable library file: as a library that cannot be loaded leaves the
  // look-up to the executable's own resources: the saver's the document came
  // from, then the player's.
  if (executable_) {
    if (auto own = NonEmptyCopy(executable_->Find(typeName, number))) {
      return answered(std::move(own), LibrarySource::kDocumentExecutable);
    }
  }
  if (!builtIn_) return std::nullopt;
  // The built-in library's function runs while the mutex is held.
  return answered(NonEmptyCopy(builtIn_(number, type)), LibrarySource::kBuiltIn);
}

std::optional<std::vector<std::uint8_t>> LoadLibraryResource(const ds_string& libraryName,
                                                             int number, ResourceType type,
                                                             LibrarySource* from) {
  return ResourceLibraries::Process().Load(libraryName, number, type, from);
}

void SetBuiltInLibrary(BuiltInLibrary library) {
  ResourceLibraries::Process().SetBuiltInLibrary(std::move(library));
}

void InstallLibraryResolver() {
  // The resolver captures nothing and asks the process-wide object on each call, so later changes
  // to directories or fallbacks take effect without installing it again.
  SetLibraryResolver([](const ds_string& library, std::int32_t number) {
    return LoadLibraryResource(library, number, ResourceType::Dds);
  });
}

// `error` is written only on failure. A file of no bytes is a success with an empty vector, so
// refusing it is left to the caller.
std::optional<std::vector<std::uint8_t>> ReadFileBounded(const std::filesystem::path& path,
                                                         std::uintmax_t maxSize,
                                                         std::string& error) {
  std::error_code code;
  const std::uintmax_t size = std::filesystem::file_size(path, code);
  if (code) {
    error = code.message();
    return std::nullopt;
  }
  if (size > maxSize) {
    error = "file of " + std::to_string(size) + " bytes is too large (at most " +
            std::to_string(maxSize) + ")";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = "cannot be read";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace vistrello
