// What `play --watch` rests on: the file watcher notices a saved file (also
// one an editor replaces by renaming) and the files a scene names, and the
// scene host loads the document again in the same unit.
#include "tools/watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "host/player_runtime.h"
#include "host/render_unit.h"
#include "platform/gfx/device.h"
#include "scene/scene_document.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vistrello-watch-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Polls until the watcher reports a settled change, for at most 10 s.
  static bool SeesChange(tool::FileWatcher& watcher) {
    for (int i = 0; i < 1000; ++i) {
      if (watcher.Settled()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  fs::path dir_;
};

TEST_F(WatchTest, FilesOfASceneAreItAndTheFilesItPacks) {
  std::ofstream(dir_ / "scene.json")
      << R"({"root": {"musicFiles": [{"content": {"file": "a.mp3"}}]},
      "resources": {"imageTable": [{"records": [{"file": "/abs/b.png"}]}]}})";
  const auto files = tool::FilesOfScene(dir_ / "scene.json");
  EXPECT_EQ(std::set<fs::path>(files.begin(), files.end()),
            (std::set<fs::path>{dir_ / "scene.json", dir_ / "a.mp3", "/abs/b.png"}));
  EXPECT_EQ(tool::FilesOfScene(dir_ / "scene.vistrello").size(), 1u);
}

TEST_F(WatchTest, ASavedOrReplacedFileIsAChange) {
  std::ofstream(dir_ / "scene.json") << "{}";
  std::ofstream(dir_ / "other.json") << "{}";
  tool::FileWatcher watcher;
  ASSERT_TRUE(watcher.ok()) << watcher.problem();
  watcher.SetFiles({dir_ / "scene.json"});
  EXPECT_FALSE(watcher.Settled());
  std::ofstream(dir_ / "other.json") << "{ }";  // not watched
  std::ofstream(dir_ / "scene.json") << "{ }";
  EXPECT_TRUE(SeesChange(watcher));
  EXPECT_FALSE(watcher.Settled());
  // Written beside and renamed over it, as many editors save.
  std::ofstream(dir_ / "scene.json.new") << "{  }";
  fs::rename(dir_ / "scene.json.new", dir_ / "scene.json");
  EXPECT_TRUE(SeesChange(watcher));
}

TEST(SceneHostReload, TheUnitLoadsTheDocumentAgain) {
  InitialisePlayerRuntime();
  std::string error;
  auto device = gfx::CreateHeadlessDevice(32, 24, {}, &error);
  ASSERT_TRUE(device) << error;
  int loads = 0;
  SceneHostSources sources;
  sources.loadDocument = [&loads] {
    ++loads;
    return DocumentFromJson(
        nlohmann::ordered_json::parse(R"({"root": {"slides": [{"class": "DS_SlideContainer"}]}})"));
  };
  sources.picturePosition = [] { return 2u; };
  sources.prepareMusicFiles = false;
  SceneHost host(std::move(sources));
  for (int frame = 0; frame < 3; ++frame) RunUnitFrame(host, 0, *device, 0.1f * frame);
  EXPECT_EQ(loads, 1);
  const DS_SlideShow_Light* before = host.unit(0).slideShow.get();
  ASSERT_NE(before, nullptr);
  host.ReloadDocuments();
  EXPECT_EQ(host.unit(0).slideShow, nullptr);
  RunUnitFrame(host, 0, *device, 0.4f);  // loads
  RunUnitFrame(host, 0, *device, 0.5f);  // draws
  EXPECT_EQ(loads, 2);
  EXPECT_NE(host.unit(0).slideShow, nullptr);
  EXPECT_TRUE(host.unit(0).loaded);
}

}  // namespace
}  // namespace vistrello
