// Commands of vistrello-tool. Each command lives in its own command_*.cpp and
// registers itself with a static ToolCommand object.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vistrello::tool {

// Runs the command with its arguments (the command name removed); returns the
// process exit code. Errors are printed to stderr by the command.
using CommandFunction = std::function<int(const std::vector<std::string>& args)>;

struct ToolCommand {
  ToolCommand(std::string name, std::string usage, std::string summary, CommandFunction run);
};

}  // namespace vistrello::tool
