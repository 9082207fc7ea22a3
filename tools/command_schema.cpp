// vistrello-tool schema: prints the JSON Schema (draft 2020-12) of scene JSON
// files, made from the classes the tool reads, for editors to complete and
// check scene files with.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "scene/scene_schema.h"
#include "shell/i18n.h"
#include "tools/command.h"

namespace vistrello::tool {
namespace {

int RunSchema(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: vistrello-tool schema\n", stderr);
    return 2;
  }
  std::cout << SceneJsonSchema().dump(2) << "\n";
  return 0;
}

const ToolCommand kSchema("schema", "schema",
                          N_("print the JSON Schema (2020-12) of scene JSON files, for editors"),
                          RunSchema);

}  // namespace
}  // namespace vistrello::tool
