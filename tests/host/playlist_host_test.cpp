// Render units playing a playlist on headless devices, with a fixed clock: a change fades
// through black to the next scene, failing scenes are skipped, nothing playable is an
// error with every reason, and monitors show the same scene or different ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/document_file.h"
#include "host/player_runtime.h"
#include "host/playlist.h"
#include "host/render_unit.h"
#include "lights/light_base.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "tests/support/pixels.h"
#include "tests/support/test_bmp.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRed = 0xE02010, kBlue = 0x1030E0, kGreen = 0x20C040;

// One slide showing a solid picture of `rgb`.
std::vector<std::uint8_t> SolidDocument(std::uint32_t rgb) {
  const ResourceKey key{u"solid.bmp", 5};
  SceneDocument document;
  document.header = kDocumentHeader;
  auto slide = MakeShared<DS_SlideContainer>();
  slide->light = MakeShared<DS_2D_Light>();
  slide->light->image.name = key.name;
  slide->light->image.stamp = key.stamp;
  document.root->slides.push_back(slide);
  ResourceRecord record;
  record.data = testing::MakeBmp(8, 8, [rgb](int, int) { return rgb; });
  record.sourcePath = key.name;
  document.resources.imageTable[key] = {record};
  return WriteSceneDocument(document);
}

// A playlist of named in-memory files; a name missing from `files` cannot be read, one
// whose bytes are not a document cannot be parsed.
struct Library {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::string> reports;

  std::shared_ptr<ScenePlaylist> Playlist(const std::vector<std::string>& names,
                                          ScenePlaylist::Config config) {
    std::vector<fs::path> paths(names.begin(), names.end());
    auto playlist = std::make_shared<ScenePlaylist>(paths, config, [this](const fs::path& path) {
      const auto it = files.find(path.string());
      if (it == files.end())
        throw DocumentFileError(path.string() + ": cannot read: No such file or directory");
      DocumentFile file;
      file.path = path;
      file.document = it->second;
      return file;
    });
    playlist->SetReport([this](const std::string& line) { reports.push_back(line); });
    return playlist;
  }
};

SceneHostSources PlaylistSources(std::shared_ptr<ScenePlaylist> playlist) {
  SceneHostSources sources;
  sources.playlist = std::move(playlist);
  sources.parseDocument = [](const DocumentFile& file) {
    return LoadSceneDocumentFromBytes(file.document);
  };
  sources.picturePosition = [] { return 0u; };  // Stretch: the colour covers the target
  sources.prepareMusicFiles = false;
  return sources;
}

std::uint32_t Centre(gfx::Device& device) {
  const gfx::Image image = device.ReadRenderTarget(device.GetBackBuffer());
  return testing::PixelRgb(image, image.width / 2, image.height / 2);
}

// `rgb` scaled by `level` (0..1), as the black quad leaves it.
std::uint32_t Dimmed(std::uint32_t rgb, float level) {
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const auto c = static_cast<float>((rgb >> shift) & 0xFF) * level;
    out |= static_cast<std::uint32_t>(c + 0.5f) << shift;
  }
  return out;
}

class PlaylistHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
  void SetUp() override {
    for (auto& device : devices_) {
      std::string error;
      device = gfx::CreateHeadlessDevice(32, 32, {}, &error);
      ASSERT_NE(device, nullptr) << error;
    }
    library_.files["red"] = SolidDocument(kRed);
    library_.files["blue"] = SolidDocument(kBlue);
    library_.files["green"] = SolidDocument(kGreen);
    library_.files["garbage"] = {'n', 'o', 't', ' ', 'a', ' ', 'd', 'o', 'c'};
  }
  void TearDown() override { SetCurrentDevice(nullptr); }

  // Frames of unit `unit` at `time`, again until the change has happened when `change` is
  // set (the next file is read on a worker thread; the frames meanwhile stay black).
  void Frame(SceneHost& host, std::size_t unit, float time, bool change = false) {
    const std::size_t shown = host.unit(unit).scenesShown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      RunUnitFrame(host, unit, *devices_[unit], time);
    } while (change && host.unit(unit).scenesShown == shown &&
             std::chrono::steady_clock::now() < deadline);
    if (change) {
      ASSERT_GT(host.unit(unit).scenesShown, shown) << "no change at " << time;
    }
  }
  void ExpectCentre(std::size_t unit, std::uint32_t rgb, const char* when) {
    const std::uint32_t seen = Centre(*devices_[unit]);
    EXPECT_TRUE(testing::RgbNear(seen, rgb, 10))
        << when << ": unit " << unit << " shows " << std::hex << seen << ", not " << rgb;
  }

  std::unique_ptr<gfx::Device> devices_[2];
  Library library_;
};

TEST_F(PlaylistHostTest, ACycleFadesThroughBlackToTheNextSceneAndGoesRound) {
  ScenePlaylist::Config config;
  config.cycleSeconds = 10;
  SceneHost host(PlaylistSources(library_.Playlist({"red", "blue"}, config)));
  Frame(host, 0, 0.0f);  // splash
  Frame(host, 0, 0.1f);  // the first scene loads
  Frame(host, 0, 1.0f);
  ExpectCentre(0, kRed, "playing");
  Frame(host, 0, 10.0f);
  ExpectCentre(0, kRed, "at the cycle's end");
  Frame(host, 0, 10.6f);
  ExpectCentre(0, Dimmed(kRed, 0.5f), "half way out");
  Frame(host, 0, 11.1f, true);
  ExpectCentre(0, 0x000000, "the change");
  EXPECT_EQ(host.unit(0).playlistPosition, 1u);
  Frame(host, 0, 11.6f);
  ExpectCentre(0, Dimmed(kBlue, 0.5f), "half way in");
  Frame(host, 0, 12.5f);
  ExpectCentre(0, kBlue, "the next scene");
  // The next change comes a cycle after this one, back to the first scene.
  Frame(host, 0, 21.0f);
  ExpectCentre(0, kBlue, "before the second change");
  Frame(host, 0, 22.2f, true);
  Frame(host, 0, 24.0f);
  ExpectCentre(0, kRed, "round again");
  EXPECT_EQ(host.unit(0).playlistPosition, 2u);
}

TEST_F(PlaylistHostTest, ScenesThatCannotBePlayedAreSkippedWithTheirReasons) {
  ScenePlaylist::Config config;
  config.cycleSeconds = 5;
  SceneHost host(
      PlaylistSources(library_.Playlist({"missing", "garbage", "green", "blue"}, config)));
  Frame(host, 0, 0.0f);
  Frame(host, 0, 0.1f);
  Frame(host, 0, 1.0f);
  ExpectCentre(0, kGreen, "the first scene that plays");
  ASSERT_EQ(library_.reports.size(), 2u);
  EXPECT_EQ(library_.reports[0],
            "skipping a scene that cannot be played: missing: cannot read: No such file or "
            "directory");
  EXPECT_EQ(library_.reports[1].rfind("skipping a scene that cannot be played: garbage: ", 0), 0u)
      << library_.reports[1];
  Frame(host, 0, 6.2f, true);
  Frame(host, 0, 8.0f);
  ExpectCentre(0, kBlue, "after the first change");
  // Round again: the failing ones are skipped without being tried (or reported) again.
  Frame(host, 0, 13.2f, true);
  Frame(host, 0, 15.0f);
  ExpectCentre(0, kGreen, "after the second change");
  EXPECT_EQ(library_.reports.size(), 2u);
}

TEST_F(PlaylistHostTest, APlaylistOfWhichNothingPlaysIsAnErrorWithEveryReason) {
  ScenePlaylist::Config config;
  config.cycleSeconds = 5;
  SceneHost host(PlaylistSources(library_.Playlist({"missing", "garbage"}, config)));
  Frame(host, 0, 0.0f);
  try {
    Frame(host, 0, 0.1f);
    FAIL() << "no error";
  } catch (const DocumentFileError& error) {
    const std::string what = error.what();
    EXPECT_EQ(what.rfind("no scene of the playlist can be played:\nmissing: cannot read: No "
                         "such file or directory\ngarbage: ",
                         0),
              0u)
        << what;
  }
}

TEST_F(PlaylistHostTest, MonitorsShowTheSameSceneOrADifferentOneEach) {
  struct Case {
    bool different;
    std::uint32_t first[2];
    std::uint32_t second[2];
  };
  const Case cases[] = {{false, {kRed, kRed}, {kBlue, kBlue}},
                        {true, {kRed, kBlue}, {kBlue, kGreen}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.different ? "different" : "same");
    ScenePlaylist::Config config;
    config.cycleSeconds = 10;
    config.differentPerMonitor = c.different;
    SceneHost host(PlaylistSources(library_.Playlist({"red", "blue", "green"}, config)));
    for (std::size_t unit : {0u, 1u}) {
      Frame(host, unit, 0.0f);
      Frame(host, unit, 0.1f);
      Frame(host, unit, 1.0f);
      ExpectCentre(unit, c.first[unit], "first");
    }
    for (std::size_t unit : {0u, 1u}) {
      Frame(host, unit, 11.2f, true);
      Frame(host, unit, 13.0f);
      ExpectCentre(unit, c.second[unit], "second");
    }
  }
}

#ifdef VISTRELLO_SCENES_DIR
// Two example scenes at 640 x 360, 30 frames a second across a change: the next file is
// read on a worker thread, so the change's frame costs the parse and the device objects
// only. The longest frames are printed (and kept as test properties) for the record.
TEST(PlaylistChangeTiming, TheLongestFrameAroundAChangeOfExampleScenes) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(640, 360, {}, &error);
  ASSERT_NE(device, nullptr) << error;
  ScenePlaylist::Config config;
  config.cycleSeconds = 4;
  auto playlist = std::make_shared<ScenePlaylist>(
      std::vector<fs::path>{VISTRELLO_SCENES_DIR "/default.vistrello",
                            VISTRELLO_SCENES_DIR "/fireworks.vistrello"},
      config, [](const fs::path& path) { return ReadDocumentFile(path); });
  SceneHostSources sources;
  sources.playlist = playlist;
  sources.picturePosition = [] { return 2u; };
  sources.prepareMusicFiles = false;
  SceneHost host(std::move(sources));
  double longest = 0, longestOther = 0, total = 0;
  int frames = 0;
  float longestAt = 0;
  for (int frame = 0; frame < 8 * 30; ++frame) {
    const float time = static_cast<float>(frame) / 30.0f;
    const std::size_t shown = host.unit(0).scenesShown;
    const auto start = std::chrono::steady_clock::now();
    RunUnitFrame(host, 0, *device, time);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The first two frames are the splash and the first load.
    if (frame < 2) continue;
    total += ms;
    ++frames;
    if (host.unit(0).scenesShown != shown) {
      longest = ms;
      longestAt = time;
    } else {
      longestOther = std::max(longestOther, ms);
    }
  }
  EXPECT_EQ(host.unit(0).scenesShown, 2u);
  EXPECT_GT(longestAt, 5.0f);
  std::printf("change of scene at %.2f s: %.1f ms; longest other frame %.1f ms; mean %.1f ms\n",
              static_cast<double>(longestAt), longest, longestOther, total / frames);
  ::testing::Test::RecordProperty("change_frame_ms", std::to_string(longest));
  ::testing::Test::RecordProperty("longest_other_frame_ms", std::to_string(longestOther));
}
#endif

}  // namespace
}  // namespace vistrello
