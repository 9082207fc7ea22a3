// The scene a tool command is given: a scene document, a Windows scene saver
// (.scr) that carries one, or a scene's JSON description, built in memory.
#pragma once

#include <string>

#include "host/document_file.h"

namespace vistrello::tool {

// True for a file named *.json.
bool IsSceneJsonPath(const std::string& path);

// Reads the document of `path`. Throws DocumentFileError whose message names
// the file (and, for a JSON description, the JSON path of the mistake).
DocumentFile ReadDocumentArgument(const std::string& path);

}  // namespace vistrello::tool
