/*
 * Turns a path into a DocumentFile by one of two routes, chosen by extension alone: JSON is built
 * in memory, anything else is read as a document file. Build errors are rethrown so callers handle
 * one exception type.
 */
#include "tools/document_argument.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tools/scene_build.h"

namespace vistrello::tool {

bool IsSceneJsonPath(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Lower-casing lets "Scene.JSON" match; the unsigned char parameter keeps negative char values
  // out of tolower, where they are undefined.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".json";
}

DocumentFile ReadDocumentArgument(const std::string& path) {
  if (IsSceneJsonPath(path)) {
    DocumentFile file;
    file.path = path;
    try {
      file.document = BuildSceneDocumentFile(path);
    } catch (const SceneBuildError& error) {
      throw DocumentFileError(error.what());
    }
    return file;
  }
  return ReadDocumentFile(path);
}

}  // namespace vistrello::tool
