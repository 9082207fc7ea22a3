// Build-time program that writes the player's compiled-in scene document from
// its JSON description:
//   vistrello_make_document SCENE.json OUTPUT [DEPFILE]
// The optional DEPFILE lists the JSON file and every file it packs, so the
// build runs again when any of them changes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "resources/resource_library.h"
#include "tools/scene_build.h"

namespace {

namespace fs = std::filesystem;

// Every "file" a resource record or blob of the tree names.
void CollectFiles(const nlohmann::ordered_json& node, const fs::path& base,
                  std::vector<fs::path>& files) {
  if (node.is_object()) {
    if (const auto it = node.find("file"); it != node.end() && it->is_string()) {
      fs::path file(it->get<std::string>());
      files.push_back(file.is_relative() ? base / file : file);
    }
  }
  if (node.is_structured()) {
    for (const auto& child : node) CollectFiles(child, base, files);
  }
}

// A path in Makefile syntax, as depfiles are read.
std::string DepfilePath(const fs::path& path) {
  std::string out;
  for (const char c : fs::absolute(path).lexically_normal().string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vistrello;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s SCENE.json OUTPUT [DEPFILE]\n", argv[0]);
    return 2;
  }
  try {
    InitialisePlayerRuntime();
    const fs::path scene(argv[1]);
    const std::vector<std::uint8_t> document = BuildSceneDocumentFile(scene);
    // An unchanged document keeps its file (and time stamp), so that nothing
    // that embeds it is rebuilt.
    std::string ignored;
    if (ReadFileBounded(argv[2], kMaxSceneJsonBytes, ignored) != document) {
      WriteFileAtomically(argv[2], document,
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    }
    if (argc == 4) {
      std::vector<fs::path> files{scene};
      std::string problem;
      if (const auto bytes = ReadFileBounded(scene, kMaxSceneJsonBytes, problem)) {
        CollectFiles(ParseSceneJson(*bytes, scene.string()), scene.parent_path(), files);
      }
      std::ofstream depfile(argv[3], std::ios::trunc);
      depfile << DepfilePath(argv[2]) << ":";
      for (const fs::path& file : files) depfile << " \\\n  " << DepfilePath(file);
      depfile << "\n";
      if (!depfile) {
        std::fprintf(stderr, "%s: cannot write\n", argv[3]);
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
