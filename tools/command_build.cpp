// vistrello-tool build SCENE.json [-o DOC]: makes a scene document from its JSON
// description (the form `inspect --json` prints). Pictures, effects, meshes
// and sounds may be given as {"file": PATH} instead of base64 "data"; paths
// are relative to the JSON file, and the files' bytes are packed into the
// document. Without -o the document is SCENE.vistrello beside the JSON file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/i18n.h"
#include "tools/command.h"
#include "tools/scene_build.h"

namespace vistrello::tool {
namespace {

constexpr char kUsage[] =
    "usage: vistrello-tool build SCENE.json [-o DOC]\n"
    "  without -o, DOC is SCENE.vistrello beside SCENE.json\n";

// Scene documents' own extension, the one file managers know them by (documents named
// otherwise, .dds of old, are read all the same: by their content).
constexpr char kDocumentExtension[] = ".vistrello";

int RunBuild(const std::vector<std::string>& args) {
  std::string input;
  std::string output;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-o" || args[i] == "--out") && i + 1 < args.size() && output.empty()) {
      output = args[++i];
    } else if (input.empty() && !args[i].empty() && args[i][0] != '-') {
      input = args[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (input.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (output.empty())
    output = std::filesystem::path(input).replace_extension(kDocumentExtension).string();
  try {
    std::vector<std::string> warnings;
    const std::vector<std::uint8_t> document = BuildSceneDocumentFile(input, &warnings);
    for (const std::string& warning : warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    WriteFileAtomically(output, document,
                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                            std::filesystem::perms::group_read |
                            std::filesystem::perms::others_read);
  } catch (const SceneBuildError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

const ToolCommand kBuild("build", "build SCENE.json [-o DOC]",
                         N_("make a scene document from its JSON description (the form inspect"
                            " --json prints), packing the files it names"),
                         RunBuild);

}  // namespace
}  // namespace vistrello::tool
