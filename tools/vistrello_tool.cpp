/*
 * Runs the command named by the first argument. ToolCommand constructors fill a table keyed by
 * name; main looks the name up, initialises the player runtime and returns the command's result as
 * the exit status.
 */
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "tools/command.h"

namespace vistrello::tool {
namespace {

struct Entry {
  std::string usage;
  std::string summary;
  CommandFunction run;
};

// The table is created on first use, so ToolCommand objects constructed before main can register
// in any order.
std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: vistrello-tool COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& [name, entry] : Commands()) {
    std::fprintf(out, "  %s\n      %s\n", entry.usage.c_str(), entry.summary.c_str());
  }
}

}  // namespace

ToolCommand::ToolCommand(std::string name, std::string usage, std::string summary,
                         CommandFunction run) {
  // Registering a name again replaces the earlier entry.
  Commands()[std::move(name)] = Entry{std::move(usage), std::move(summary), std::move(run)};
}

}  // namespace vistrello::tool

int main(int argc, char** argv) {
  using namespace vistrello::tool;
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    // Requested help goes to stdout with status 0; a missing command is an error, on stderr with
    // status 2.
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const auto it = Commands().find(argv[1]);
  if (it == Commands().end()) {
    std::fprintf(stderr, "vistrello-tool: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
  }
  vistrello::InitialisePlayerRuntime();
  return it->second.run(std::vector<std::string>(argv + 2, argv + argc));
}
