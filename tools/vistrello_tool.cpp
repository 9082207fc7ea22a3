#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "shell/i18n.h"
#include "tools/command.h"

#ifndef VISTRELLO_VERSION
#define VISTRELLO_VERSION "unknown"
#endif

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
  std::fprintf(out, _("usage: vistrello-tool COMMAND [ARGS...]\n\ncommands:\n"));
  for (const auto& [name, entry] : Commands()) {
    std::fprintf(out, "  %s\n      %s\n", entry.usage.c_str(), _(entry.summary.c_str()));
  }
  std::fprintf(out, _("  help [COMMAND]\n      this list, or what one command takes\n"
                      "  --version\n      the version\n"));
}

// What one command takes; false for a name that is no command.
bool PrintCommand(const std::string& name, std::FILE* out) {
  const auto it = Commands().find(name);
  if (it == Commands().end()) return false;
  std::fprintf(out, _("usage: vistrello-tool %s\n\n%s\n"), it->second.usage.c_str(),
               _(it->second.summary.c_str()));
  return true;
}

int UnknownCommand(const std::string& name) {
  std::fprintf(stderr, _("vistrello-tool: unknown command '%s'\n\n"), name.c_str());
  PrintUsage(stderr);
  return 2;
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
  // Help and messages in the user's language.
  vistrello::StartTranslations();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" ||
      (args[0] == "help" && args.size() == 1)) {
    PrintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version" || args[0] == "version") {
    std::printf("vistrello-tool %s\n", VISTRELLO_VERSION);
    return 0;
  }
  if (args[0] == "help") return PrintCommand(args[1], stdout) ? 0 : UnknownCommand(args[1]);
  const auto it = Commands().find(args[0]);
  if (it == Commands().end()) return UnknownCommand(args[0]);
  // COMMAND --help (or -h) alone: what it takes.
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h"))
    return PrintCommand(args[0], stdout) ? 0 : 2;
  vistrello::InitialisePlayerRuntime();
  return it->second.run(std::vector<std::string>(args.begin() + 1, args.end()));
}
