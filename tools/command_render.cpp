// vistrello-tool render [DOC] [--size WxH] [--frames N] [--fps F] [--start T]
//                       [--seed S] [--picture-position P] [--audio OUT.wav] --out DIR
//
// Plays a scene document headless with a fixed clock and writes one PNG per
// frame: frame k is drawn at time start + k / fps. The scene starts at time 0
// (the unit's two start-up frames, the splash and loading, then frames at
// 0, 1 / fps, ... before the start, played without drawing and not
// written), so that particles are where playing would have brought them; the
// files are numbered as in a run from 0 (frame-000060.png is at 2 s at 30
// fps). The random generator is seeded with
// S first, so every run gives the same frames. Without DOC the built-in
// document plays. --audio also writes the scene's sound over the rendered span
// (host/offline_audio.h). The PNG files are encoded on worker threads while the next
// frames are drawn (tools/frame_writer.h); each appears under its name only when whole.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fast_forward_device.h"
#include "host/offline_audio.h"
#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "params/random.h"
#include "platform/gfx/device.h"
#include "resources/resource_library.h"
#include "scene/scene_document.h"
#include "shell/i18n.h"
#include "tools/command.h"
#include "tools/document_argument.h"
#include "tools/frame_writer.h"
#include "tools/progress.h"

namespace vistrello::tool {
namespace {

constexpr char kUsage[] =
    "usage: vistrello-tool render [DOC] [--size WxH] [--frames N] [--fps F] [--start T]"
    " [--seed S] [--picture-position 0|1|2] [--audio OUT.wav] --out DIR\n";
constexpr std::uint32_t kMaxSide = 8192;
constexpr long kMaxFrames = 1000000;

template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Options {
  std::string document;
  std::uint32_t width = 640, height = 480;
  long frames = 1;
  double fps = 30.0;
  double start = 0.0;
  std::uint32_t seed = 1;
  std::uint32_t picturePosition = 2;  // "Fill", the player's default
  std::string out;
  std::string audio;
};

// Fills `options`; false (after printing why) on a bad command line.
bool ParseOptions(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    auto bad = [&](const char* what) {
      std::fprintf(stderr, "vistrello-tool render: %s: %s\n", arg.c_str(), what);
      return false;
    };
    if (IsAudioOption(arg)) {
      if (!hasValue) return bad("needs a value");
      options.audio = args[++i];
      continue;
    }
    if (arg == "--size" || arg == "--frames" || arg == "--fps" || arg == "--start" ||
        arg == "--seed" || arg == "--picture-position" || arg == "--out") {
      if (!hasValue) return bad("needs a value");
      const std::string& value = args[++i];
      if (arg == "--size") {
        const auto x = value.find('x');
        const auto w =
            x == std::string::npos ? std::nullopt : ParseNumber<std::uint32_t>(value.substr(0, x));
        const auto h =
            x == std::string::npos ? std::nullopt : ParseNumber<std::uint32_t>(value.substr(x + 1));
        if (!w || !h || *w == 0 || *h == 0 || *w > kMaxSide || *h > kMaxSide)
          return bad("expected WxH, each 1 to 8192");
        options.width = *w;
        options.height = *h;
      } else if (arg == "--frames") {
        const auto n = ParseNumber<long>(value);
        if (!n || *n < 1 || *n > kMaxFrames) return bad("expected 1 to 1000000 frames");
        options.frames = *n;
      } else if (arg == "--fps") {
        const auto f = ParseNumber<double>(value);
        if (!f || !std::isfinite(*f) || *f <= 0.0 || *f > 10000.0)
          return bad("expected a rate above 0 and at most 10000");
        options.fps = *f;
      } else if (arg == "--start") {
        const auto t = ParseNumber<double>(value);
        if (!t || !std::isfinite(*t) || *t < 0.0 || *t > 1e7)
          return bad("expected a time from 0 to 10000000 seconds");
        options.start = *t;
      } else if (arg == "--seed") {
        const auto s = ParseNumber<std::uint32_t>(value);
        if (!s) return bad("expected an unsigned 32-bit seed");
        options.seed = *s;
      } else if (arg == "--picture-position") {
        const auto p = ParseNumber<std::uint32_t>(value);
        if (!p || *p > 2) return bad("expected 0 (Stretch), 1 (Fit) or 2 (Fill)");
        options.picturePosition = *p;
      } else {
        options.out = value;
      }
    } else if (options.document.empty() && !arg.empty() && arg[0] != '-') {
      options.document = arg;
    } else {
      std::fputs(kUsage, stderr);
      return false;
    }
  }
  if (options.out.empty()) {
    std::fputs(kUsage, stderr);
    return false;
  }
  return true;
}

int RunRender(const std::vector<std::string>& args) {
  Options options;
  if (!ParseOptions(args, options)) return 2;

  std::vector<std::uint8_t> bytes;
  if (!options.document.empty()) {
    try {
      DocumentFile file = ReadDocumentArgument(options.document);
      UseDocumentFile(file);
      bytes = std::move(file.document);
    } catch (const DocumentFileError& error) {
      std::fprintf(stderr, "vistrello-tool render: %s\n", error.what());
      return 1;
    }
  }
  const std::string name = options.document.empty() ? "(built-in document)" : options.document;

  std::error_code ec;
  std::filesystem::create_directories(options.out, ec);
  if (ec) {
    std::fprintf(stderr, "vistrello-tool render: cannot create %s: %s\n", options.out.c_str(),
                 ec.message().c_str());
    return 1;
  }

  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(options.width, options.height, {}, &error);
  if (!device) {
    std::fprintf(stderr, "vistrello-tool render: no headless device: %s\n", error.c_str());
    return 1;
  }

  SceneHostSources sources;
  if (!options.document.empty())
    sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
  sources.picturePosition = [&options] { return options.picturePosition; };
  // Nothing plays here, so no music file needs to be put on disk.
  sources.prepareMusicFiles = false;

  std::optional<OfflineAudio> audio;
  if (!options.audio.empty()) {
    if (!CheckAudioSpan(options.frames, options.fps, error)) {
      std::fprintf(stderr, "vistrello-tool render: --audio: %s\n", error.c_str());
      return 2;
    }
    audio.emplace(options.start, options.fps);
    sources.soundSettings = [] { return SoundSettings{}; };
  }

  // The frames of a run from 0 before the start: played, not written. The written ones are
  // numbered on from them, so renders of one scene from different starts keep apart.
  long before = 0;
  while (static_cast<double>(before) / options.fps < options.start) ++before;
  // One line while the scene plays up to the start, another while frames are written: each
  // goes at its own rate.
  char stage[64];
  std::snprintf(stage, sizeof stage, "playing up to %g s", options.start);
  Progress runUp("render", "frames", static_cast<double>(before));
  Progress progress("render", "frames", static_cast<double>(options.frames));

  crt::srand(options.seed);
  try {
    SceneHost host(std::move(sources));
    // Up to the start the scene does all its work at the frame rate, but draws only the
    // frame just before it (what a frame leaves in the back buffer is the next one's
    // background): the same frames as drawing all the way, at the cost of the scene's own
    // work.
    FastForwardDevice frames(*device);
    frames.SetDrawing(before == 0);
    RunUnitFrame(host, 0, frames, 0.0f);  // the splash
    RunUnitFrame(host, 0, frames, 0.0f);  // loading
    runUp.Restart();
    for (long frame = 0; frame < before; ++frame) {
      frames.SetDrawing(frame + 1 == before);
      RunUnitFrame(host, 0, frames, static_cast<float>(static_cast<double>(frame) / options.fps));
      runUp.Update(static_cast<double>(frame + 1), stage);
    }
    runUp.Finish();
    progress.Restart();
    frames.SetDrawing(true);
    // Frames are encoded on other threads while the next ones are drawn; the files are
    // named by frame, so their order is the frames' whatever order they are finished in.
    FrameWriter writer(FrameWriter::DefaultWorkers(), /*opaque=*/true);
    auto shown = [&progress](std::size_t written) {
      progress.Update(static_cast<double>(written), "writing");
    };
    for (long frame = 0; frame < options.frames; ++frame) {
      const auto time =
          static_cast<float>(options.start + static_cast<double>(frame) / options.fps);
      if (audio) audio->BeforeFrame(host, options.start + static_cast<double>(frame) / options.fps);
      RunUnitFrame(host, 0, frames, time);
      char file[32];
      std::snprintf(file, sizeof file, "frame-%06ld.png", before + frame);
      // A screen shows no alpha: the writer makes the pictures opaque as seen.
      if (!writer.Write((std::filesystem::path(options.out) / file).string(),
                        device->ReadRenderTarget(device->GetBackBuffer())))
        break;  // a frame could not be written: Finish says which
      shown(writer.Written());
    }
    if (!writer.Finish(&error, shown)) {
      progress.Finish();
      std::fprintf(stderr, "vistrello-tool render: %s\n", error.c_str());
      return 1;
    }
    shown(writer.Written());
    progress.Finish();
    if (audio && !audio->Finish(options.audio, options.frames, error)) {
      std::fprintf(stderr, "vistrello-tool render: cannot write %s: %s\n", options.audio.c_str(),
                   error.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    runUp.Finish();
    progress.Finish();
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return 1;
  }
  if (audio) std::printf("%s: sound written to %s\n", name.c_str(), options.audio.c_str());
  std::printf("%s: %ld frame%s of %ux%u written to %s (frame-%06ld.png on)\n", name.c_str(),
              options.frames, options.frames == 1 ? "" : "s", options.width, options.height,
              options.out.c_str(), before);
  return 0;
}

const ToolCommand kRender(
    "render",
    "render [DOC] [--size WxH] [--frames N] [--fps F] [--start T] "
    "[--seed S] [--picture-position P] [--audio OUT.wav] --out DIR",
    N_("play a scene document headless with a fixed clock and write one PNG "
       "per frame (and with --audio the scene's sound as a WAV file); without "
       "DOC, the built-in document"),
    RunRender);

}  // namespace
}  // namespace vistrello::tool
