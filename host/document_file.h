// Scene documents given as files: a document itself, or a Windows scene saver
// (a .scr executable) that carries its document as resource 107 of type
// "DDS", often with the authoring tool's library "common_res.dll" beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "resources/pe_resources.h"

namespace vistrello {

// A file that holds no document the player can use; the message names the
// file and says why.
class DocumentFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DocumentFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> document;
  // The executable the document came from; null for a document file.
  std::shared_ptr<const PeResourceFile> executable;
};

// Documents and executables are read whole, up to this size.
inline constexpr std::uintmax_t kMaxDocumentFileBytes = std::uintmax_t{512} << 20;

// True when `bytes` start like a Windows executable ("MZ").
bool IsWindowsExecutable(const std::vector<std::uint8_t>& bytes);

// Reads `path`: a Windows executable's resource 107 of type "DDS", or else
// the whole file as the document. Throws DocumentFileError for a file that
// cannot be read, a damaged executable or one without the document. The
// document's records are not read here.
DocumentFile ReadDocumentFile(const std::filesystem::path& path);

// Makes `file` the document the player plays (as its own resource 107) and
// the place library resources are looked up: the file's folder first (a
// "common_res.dll" beside it), then, for an executable, its own resources,
// whose pictures also stand for the player's own ones.
void UseDocumentFile(const DocumentFile& file);

}  // namespace vistrello
