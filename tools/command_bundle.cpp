// vistrello-tool bundle DOC -o PATH [--player PLAYER]: writes a copy of the
// vistrello player that carries DOC as its built-in document (appended after
// the executable with a checked trailer). Without --player the player is
// looked for next to vistrello-tool: in the same folder (an installed bin
// folder), then in the build tree's player folder.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "res/bundle.h"
#include "resources/resource_library.h"
#include "shell/i18n.h"
#include "tools/command.h"
#include "tools/document_argument.h"
#include "tools/progress.h"
#include "tools/scene_build.h"

namespace vistrello::tool {
namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = "usage: vistrello-tool bundle DOC -o PATH [--player PLAYER]\n";
constexpr std::uintmax_t kMaxPlayerBytes = std::uintmax_t{1} << 30;
// Documents from this size on show how their bundle's writing goes.
constexpr std::size_t kProgressFrom = std::size_t{16} << 20;

// Searches from the tool's own executable, not the working folder. For /b/tools/vistrello-tool it
// tries /b/tools/vistrello, then /b/player/vistrello. Empty when the link cannot be read or
// neither is a regular file.
std::optional<fs::path> FindPlayer() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const fs::path folder = self.parent_path();
  for (const fs::path& candidate :
       {folder / "vistrello", folder.parent_path() / "player" / "vistrello"}) {
    // The overload with an error code returns false for a missing candidate instead of throwing,
    // so the search goes on.
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> ReadInput(const fs::path& path, std::uintmax_t maxSize) {
  std::string problem;
  auto bytes = ReadFileBounded(path, maxSize, problem);
  // Read failures become SceneBuildError, the type that RunBundle reports and turns into exit code
  // 1.
  if (!bytes) throw SceneBuildError(path.string() + ": cannot read: " + problem);
  return std::move(*bytes);
}

int RunBundle(const std::vector<std::string>& args) {
  std::string document;
  std::string output;
  std::string player;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-o" || args[i] == "--out") && i + 1 < args.size() && output.empty()) {
      output = args[++i];
    } else if (args[i] == "--player" && i + 1 < args.size() && player.empty()) {
      player = args[++i];
    } else if (document.empty() && !args[i].empty() && args[i][0] != '-') {
      document = args[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (document.empty() || output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (player.empty()) {
    const std::optional<fs::path> found = FindPlayer();
    if (!found) {
      std::fprintf(stderr,
                   "vistrello-tool bundle: the vistrello player is not next to vistrello-tool;"
                   " name it with --player PLAYER\n");
      return 1;
    }
    player = found->string();
  }
  try {
    // A document, a scene saver's .scr or a scene JSON description.
    std::vector<std::uint8_t> documentBytes;
    try {
      documentBytes = ReadDocumentArgument(document).document;
    } catch (const DocumentFileError& error) {
      throw SceneBuildError(error.what());
    }
    try {
      CheckBundleDocument(documentBytes);
    } catch (const SceneBuildError& error) {
      throw SceneBuildError(document + ": " + error.what());
    }
    const std::vector<std::uint8_t> playerBytes = ReadInput(player, kMaxPlayerBytes);
    std::vector<std::uint8_t> bundled;
    try {
      bundled = BundlePlayer(playerBytes, documentBytes);
    } catch (const SceneBuildError& error) {
      throw SceneBuildError(player + ": " + error.what());
    }
    // A big document takes a while to write: a progress line on a terminal.
    constexpr double kMegabyte = 1024.0 * 1024.0;
    Progress progress("bundle", "MB", static_cast<double>(bundled.size()) / kMegabyte);
    const bool big = documentBytes.size() >= kProgressFrom;
    WriteFileAtomically(output, bundled,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        [&](std::size_t written) {
                          if (big)
                            progress.Update(static_cast<double>(written) / kMegabyte, "writing");
                        });
  } catch (const SceneBuildError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

const ToolCommand kBundle("bundle", "bundle DOC -o PATH [--player PLAYER]",
                          N_("write a copy of the vistrello player that plays DOC as its built-in"
                             " document"),
                          RunBundle);

}  // namespace
}  // namespace vistrello::tool
