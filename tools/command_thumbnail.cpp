// vistrello-tool thumbnail FILE OUT.png [--size N]: a picture of a scene for
// file managers (the freedesktop thumbnailer entry runs this): the frame three
// seconds into the scene, N pixels wide (256 by default) at 16:9. FILE is a
// scene document, a Windows scene saver (.scr) or a scene JSON description.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "host/fast_forward_device.h"
#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "scene/scene_document.h"
#include "shell/i18n.h"
#include "tools/command.h"
#include "tools/document_argument.h"
#include "tools/progress.h"

namespace vistrello::tool {
namespace {

constexpr char kUsage[] = "usage: vistrello-tool thumbnail FILE OUT.png [--size N]\n";
// Far enough in for particles to have spread and a slide to have faded in.
constexpr double kSceneTime = 3.0;
constexpr double kRunUpRate = 10.0;

int RunThumbnail(const std::vector<std::string>& args) {
  std::string input;
  std::string output;
  std::uint32_t width = 256;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size" && i + 1 < args.size()) {
      const std::string& value = args[++i];
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), width);
      if (ec != std::errc() || end != value.data() + value.size() || width < 16 || width > 4096) {
        std::fprintf(stderr, "vistrello-tool thumbnail: --size: expected 16 to 4096 pixels\n");
        return 2;
      }
    } else if (!args[i].empty() && args[i][0] != '-' && input.empty()) {
      input = args[i];
    } else if (!args[i].empty() && args[i][0] != '-' && output.empty()) {
      output = args[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::uint32_t height = std::max<std::uint32_t>(1, (width * 9 + 8) / 16);

  std::vector<std::uint8_t> bytes;
  try {
    DocumentFile file = ReadDocumentArgument(input);
    UseDocumentFile(file);
    bytes = std::move(file.document);
    LoadSceneDocumentFromBytes(bytes);  // a broken document is reported here
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vistrello-tool thumbnail: %s\n", error.what());
    return 1;
  }

  std::string error;
  auto device = gfx::CreateHeadlessDevice(width, height, {}, &error);
  if (!device) {
    std::fprintf(stderr, "vistrello-tool thumbnail: no headless device: %s\n", error.c_str());
    return 1;
  }
  SceneHostSources sources;
  sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
  sources.picturePosition = [] { return 2u; };  // "Fill": no borders in a small picture
  sources.prepareMusicFiles = false;
  crt::srand(1);
  try {
    SceneHost host(std::move(sources));
    // The scene plays its run-up in full but draws only its last two frames (the one shown,
    // and the one before that leaves its background): the picture drawing all of them gives.
    long frames = 0;
    while (static_cast<double>(frames) / kRunUpRate <= kSceneTime) ++frames;
    FastForwardDevice drawing(*device);
    drawing.SetDrawing(false);
    Progress progress("thumbnail", "frames", static_cast<double>(frames));
    RunUnitFrame(host, 0, drawing, 0.0f);  // the splash
    RunUnitFrame(host, 0, drawing, 0.0f);  // loading
    for (long frame = 0; frame < frames; ++frame) {
      drawing.SetDrawing(frame + 2 >= frames);
      RunUnitFrame(host, 0, drawing, static_cast<float>(static_cast<double>(frame) / kRunUpRate));
      progress.Update(static_cast<double>(frame + 1));
    }
    progress.Finish();
    gfx::Image image = device->ReadRenderTarget(device->GetBackBuffer());
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
    // Written beside the target and renamed, so a file manager never reads
    // half a picture.
    const std::string temporary = output + ".part";
    if (!gfx::WritePng(temporary, image, &error)) {
      std::fprintf(stderr, "vistrello-tool thumbnail: cannot write %s: %s\n", output.c_str(),
                   error.c_str());
      return 1;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, output, ec);
    if (ec) {
      std::filesystem::remove(temporary, ec);
      std::fprintf(stderr, "vistrello-tool thumbnail: cannot write %s: %s\n", output.c_str(),
                   ec.message().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vistrello-tool thumbnail: %s: %s\n", input.c_str(), e.what());
    return 1;
  }
  return 0;
}

const ToolCommand kThumbnail("thumbnail", "thumbnail FILE OUT.png [--size N]",
                             N_("write a picture of a scene (document, .scr or JSON) three seconds"
                                " in, N pixels wide (256 by default), for file managers"),
                             RunThumbnail);

}  // namespace
}  // namespace vistrello::tool
