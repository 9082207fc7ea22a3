// vistrello-tool play [DOC]: plays a scene document in the player's test window
// (a captioned window; a key, a click or closing the window ends it). Without
// DOC the built-in document plays.
#include <cstdio>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "host/screensaver_app.h"
#include "resources/resource_library.h"
#include "scene/scene_document.h"
#include "shell/command_line.h"
#include "tools/command.h"
#include "tools/document_argument.h"

namespace vistrello::tool {
namespace {

int RunPlay(const std::vector<std::string>& args) {
  if (args.size() > 1 || (args.size() == 1 && (args[0].empty() || args[0][0] == '-'))) {
    std::fputs("usage: vistrello-tool play [DOC]\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  SceneHostSources sources;
  if (!args.empty()) {
    try {
      DocumentFile file = ReadDocumentArgument(args[0]);
      UseDocumentFile(file);
      bytes = std::move(file.document);
    } catch (const DocumentFileError& error) {
      std::fprintf(stderr, "vistrello-tool play: %s\n", error.what());
      return 1;
    }
    // Read once here so that a broken file is reported on the terminal.
    try {
      (void)LoadSceneDocumentFromBytes(bytes);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", args[0].c_str(), e.what());
      return 1;
    }
    sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
  }

  InitialisePlayerRuntime();
  CMoireScreensaver app(std::move(sources));
  CommandLine commandLine;
  commandLine.mode = SaverMode::Test;
  HRESULT hr = app.Start(commandLine);
  // On a terminal the reason is more use than the bouncing error box.
  if (Succeeded(hr) && app.errorRecorded()) hr = app.errorCode();
  if (Failed(hr)) {
    std::string text;
    app.ErrorText(hr, text);
    std::fprintf(stderr, "vistrello-tool play: %s (0x%08X)\n", text.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  app.RunMode();
  if (app.errorRecorded()) {
    std::string text;
    app.ErrorText(app.errorCode(), text);
    std::fprintf(stderr, "vistrello-tool play: %s (0x%08X)\n", text.c_str(),
                 static_cast<unsigned>(app.errorCode()));
    return 1;
  }
  return 0;
}

const ToolCommand kPlay("play", "play [DOC]",
                        "play a scene document in the player's test window; without DOC, the "
                        "built-in document",
                        RunPlay);

}  // namespace
}  // namespace vistrello::tool
