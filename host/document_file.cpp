/*
 * Turns a path into scene document bytes and then makes them the ones the process plays.
 * ReadDocumentFile checks and extracts without touching shared state, so a failed read leaves the
 * current document alone; UseDocumentFile takes its result and changes the process-wide library
 * look-up and module resources.
 */
#include "host/document_file.h"

#include <string>

#include "res/module_resources.h"
#include "resources/resource_library.h"

namespace vistrello {
namespace {

constexpr int kDocumentResource = 107;

}  // namespace

bool IsWindowsExecutable(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

DocumentFile ReadDocumentFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::string problem;
  std::optional<std::vector<std::uint8_t>> bytes =
      ReadFileBounded(path, kMaxDocumentFileBytes, problem);
  if (!bytes) throw DocumentFileError(name + ": cannot read: " + problem);
  DocumentFile file;
  file.path = path;
  if (!IsWindowsExecutable(*bytes)) {
    file.document = std::move(*bytes);
    return file;
  }
  // The "MZ" start settles the matter: a file that then fails to open is an error and is not
  // retried as a plain document.
  PeOpenResult opened = PeResourceFile::Open(std::move(*bytes));
  if (!opened) {
    throw DocumentFileError(name + ": a damaged Windows executable: " + opened.error);
  }
  auto executable = std::make_shared<const PeResourceFile>(std::move(*opened.file));
  const auto document = executable->Find(u"DDS", kDocumentResource);
  if (!document) {
    throw DocumentFileError(name +
                            ": a Windows executable without a scene document (no resource 107 of "
                            "type \"DDS\"): not a scene saver");
  }
  if (document->empty()) {
    throw DocumentFileError(name + ": the scene document (resource 107 of type \"DDS\") is empty");
  }
  // Copied out, so the document bytes can be used without going through the executable.
  file.document.assign(document->begin(), document->end());
  file.executable = std::move(executable);
  return file;
}

void UseDocumentFile(const DocumentFile& file) {
  std::filesystem::path directory = file.path.parent_path();
  // A bare name such as "scene.scr" has an empty parent path; its folder is the current directory.
  if (directory.empty()) directory = ".";
  ResourceLibraries::Process().SetDocumentDirectory(directory);
  ResourceLibraries::Process().SetDocumentExecutable(file.executable);
  if (file.executable) {
    // The saver's own pictures (its splash, its wave pattern, pictures its
    // document names without a library) are the player's own.
    for (const PeResourceEntry& entry : file.executable->Enumerate()) {
      // Passes on non-empty "DDS" entries with numeric names, since module resources are
      // registered by number.
      if (entry.type.isString && EqualsIgnoringCase(entry.type.text, u"DDS") &&
          !entry.name.isString && entry.size > 0) {
        // The language the look-ups find, when a resource has several.
        const auto bytes = file.executable->Find(u"DDS", entry.name.id);
        if (bytes && !bytes->empty()) {
          RegisterModuleResource(static_cast<int>(entry.name.id), u"DDS",
                                 std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
        }
      }
    }
  }
  // Runs for both kinds of file. For an executable the loop may already have registered 107; for a
  // plain document this is its one registration.
  RegisterModuleResource(kDocumentResource, u"DDS", file.document);
}

}  // namespace vistrello
