// The application class inside the framework's frame loop: a test window on a
// fake platform with headless devices and a hand-driven clock.
#include "host/screensaver_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "host/playlist.h"
#include "lights/light_base.h"
#include "render/current_device.h"
#include "scene/slide.h"

namespace vistrello {
namespace {

// Stands in for displays, windows, devices and time, so the saver's frame loop runs without a
// screen and without waiting. A window is no more than a rectangle in a map, and every device is
// headless and sized from that rectangle.
class FakePlatform : public SaverPlatform {
 public:
  explicit FakePlatform(std::shared_ptr<ManualSaverClock> clock) : clock_(std::move(clock)) {}

  std::vector<DisplayInfo> EnumerateDisplays() override {
    DisplayInfo d;
    d.adapterDescription = "Test adapter";
    d.monitorDescription = "Test monitor";
    d.bounds = {0, 0, 800, 600};
    d.desktopMode = {800, 600, gfx::Format::X8R8G8B8};
    d.modes = {d.desktopMode};
    return {d};
  }
  // Keeps the rectangle as given, because ClientRect and CreateDevice work out the size from it
  // later. Handles count up from 1 and are not reused, so 0 is never handed out.
  WindowHandle CreateSaverWindow(SaverWindowKind, const RECT& rect, const std::string&,
                                 std::optional<std::uint64_t>, std::string*) override {
    windows_[next_] = rect;
    return next_++;
  }
  void DestroySaverWindow(WindowHandle window) override { windows_.erase(window); }
  // Moves the rectangle to the origin: {100, 50, 900, 650} gives {0, 0, 800, 600}. A destroyed or
  // unknown handle makes at() throw std::out_of_range.
  RECT ClientRect(WindowHandle window) override {
    const RECT r = windows_.at(window);
    return {0, 0, r.right - r.left, r.bottom - r.top};
  }
  std::unique_ptr<gfx::Device> CreateDevice(WindowHandle window, const std::optional<DisplayMode>&,
                                            const gfx::DeviceOptions& options,
                                            std::string* error) override {
    const RECT r = ClientRect(window);
    return gfx::CreateHeadlessDevice(static_cast<std::uint32_t>(r.right),
                                     static_cast<std::uint32_t>(r.bottom), options, error);
  }
  std::optional<SaverEvent> PollEvent() override { return std::nullopt; }
  // Sleeping returns at once and moves the shared clock instead, in seconds: 40 ms adds 0.04.
  // After the harness sets the start time, nothing else here advances it.
  void Sleep(int milliseconds) override { clock_->now += milliseconds / 1000.0; }
  void ShowCanvas(WindowHandle, const WindowCanvas&) override {}
  void ShowMessage(const std::string&, const std::string& text) override {
    messages.push_back(text);
  }

  std::vector<std::string> messages;

 private:
  std::shared_ptr<ManualSaverClock> clock_;
  std::map<WindowHandle, RECT> windows_;
  WindowHandle next_ = 1;
};

// No user settings are read or written by the test.
class TestSaver : public CMoireScreensaver {
 public:
  using CMoireScreensaver::CMoireScreensaver;
  UserSettings* Settings() override { return nullptr; }
};

// A solid-colour 8 x 8 BMP.
std::vector<std::uint8_t> SolidBmp(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> out = {'B', 'M'};
  // Appends the low n bytes of v, lowest first, as BMP headers need: put(24, 2) adds 0x18, 0x00.
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // File size, reserved, offset of the pixels, then info header size, width and height. The pixels
  // take 8 x 8 x 3 = 192 bytes after 54 bytes of headers. A row is 24 bytes, already a multiple of
  // 4, so it needs no padding.
  for (std::uint32_t v : {54u + 192u, 0u, 54u, 40u, 8u, 8u}) put(v, 4);
  put(1, 2);
  put(24, 2);
  for (std::uint32_t v : {0u, 192u, 2835u, 2835u, 0u, 0u}) put(v, 4);
  for (int i = 0; i < 64; ++i) {
    // BMP stores a pixel as blue, green, red.
    out.push_back(b);
    out.push_back(g);
    out.push_back(r);
  }
  return out;
}

// The light names its picture by name and stamp, and the image table is keyed by the same pair.
// Both must come from the one key, or the light's picture would not match the table entry.
std::vector<std::uint8_t> SolidDocument() {
  const ResourceKey key{u"solid.bmp", 5};
  SceneDocument document;
  document.header = kDocumentHeader;
  auto slide = MakeShared<DS_SlideContainer>();
  slide->light = MakeShared<DS_2D_Light>();
  slide->light->image.name = key.name;
  slide->light->image.stamp = key.stamp;
  document.root->slides.push_back(slide);
  ResourceRecord record;
  // Three clearly different channel values, so that a swap of channels would show in the rendered
  // pixel.
  record.data = SolidBmp(0x20, 0xC0, 0x40);
  record.sourcePath = key.name;
  document.resources.imageTable[key] = {record};
  return WriteSceneDocument(document);
}

// Starts the saver in test mode while being constructed; a test checks started before it enters
// the frame loop. The saver owns the fake platform, and platform only points to it.
struct Harness {
  explicit Harness(SceneHostSources sources) : saver(std::move(sources)) {
    // The fake and the saver get this same clock, so a Sleep by the frame loop moves the time the
    // saver reads.
    clock->now = 10;
    auto fake = std::make_unique<FakePlatform>(clock);
    // Taken before the move below, which leaves fake empty.
    platform = fake.get();
    saver.SetPlatform(std::move(fake));
    saver.SetClock(clock);
    CommandLine line;
    line.mode = SaverMode::Test;
    started = saver.Start(line);
  }

  std::shared_ptr<ManualSaverClock> clock = std::make_shared<ManualSaverClock>();
  FakePlatform* platform = nullptr;
  TestSaver saver;
  HRESULT started = kEFail;
};

TEST(ScreensaverAppTest, TheTestWindowPlaysTheDocument) {
  InitialisePlayerRuntime();
  const auto bytes = SolidDocument();
  SceneHostSources sources;
  // Captures bytes by reference, so bytes has to outlive the harness; it is declared first for
  // that reason.
  sources.loadDocument = [&bytes] { return LoadSceneDocumentFromBytes(bytes); };
  sources.picturePosition = [] { return 0u; };  // Stretch: the colour covers the window
  sources.prepareMusicFiles = false;
  Harness h(std::move(sources));
  ASSERT_EQ(h.started, kSOk);
  ASSERT_TRUE(h.saver.EnterFrameLoop());
  ASSERT_EQ(h.saver.renderUnits().size(), 1u);
  // The first pass shows the splash and the second loads the document, so the scene can appear
  // from the third on.
  for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(h.saver.RunOnePass());
  EXPECT_FALSE(h.saver.errorRecorded());
  EXPECT_TRUE(h.saver.host().unit(0).loaded);

  gfx::Device& device = *h.saver.renderUnits()[0].device;
  const gfx::Image image = device.ReadRenderTarget(device.GetBackBuffer());
  ASSERT_GT(image.width, 0);
  // The centre pixel, at four bytes per pixel: in an 800 x 600 image that is (300 * 800 + 400) * 4
  // = 961600.
  const std::uint8_t* p =
      &image.rgba[(static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 4];
  EXPECT_NEAR(p[0], 0x20, 4);
  EXPECT_NEAR(p[1], 0xC0, 4);
  EXPECT_NEAR(p[2], 0x40, 4);
}

TEST(ScreensaverAppTest, ADocumentThatCannotBeLoadedIsAnError) {
  InitialisePlayerRuntime();
  SceneHostSources sources;
  // The return type has to be written out: a body that only throws would be deduced as void, which
  // does not fit a loader returning a document.
  sources.loadDocument = []() -> SceneDocument {
    throw ResultCodeError(kErrorNoDocument, "missing");
  };
  sources.picturePosition = [] { return 2u; };
  Harness h(std::move(sources));
  ASSERT_EQ(h.started, kSOk);
  ASSERT_TRUE(h.saver.EnterFrameLoop());
  // The splash, then the load that fails (the error box is the framework's).
  h.saver.RunOnePass();
  EXPECT_FALSE(h.saver.errorRecorded());
  h.saver.RunOnePass();
  EXPECT_TRUE(h.saver.errorRecorded());
  // The exception does not leave RunOnePass; kErrorNoDocument is recorded as kErrMediaNotFound.
  EXPECT_EQ(h.saver.errorCode(), kErrMediaNotFound);
}

// The reader throws for both entries, so the playlist runs out of scenes while loading. The
// failure of each entry has to survive into the final reason.
TEST(ScreensaverAppTest, APlaylistOfWhichNothingPlaysShowsTheErrorBoxWithTheReasons) {
  InitialisePlayerRuntime();
  ScenePlaylist::Config config;
  config.cycleSeconds = 60;
  auto playlist = std::make_shared<ScenePlaylist>(
      std::vector<std::filesystem::path>{"/nowhere/a.vistrello", "/nowhere/b.scr"}, config,
      [](const std::filesystem::path& path) -> DocumentFile {
        throw DocumentFileError(path.string() + ": cannot read: No such file or directory");
      });
  // Swallows the playlist's own reports, which this test does not look at.
  playlist->SetReport([](const std::string&) {});
  SceneHostSources sources;
  sources.playlist = playlist;
  sources.picturePosition = [] { return 2u; };
  Harness h(std::move(sources));
  h.saver.SetDocumentName("playlist");
  ASSERT_EQ(h.started, kSOk);
  ASSERT_TRUE(h.saver.EnterFrameLoop());
  h.saver.RunOnePass();
  h.saver.RunOnePass();
  ASSERT_TRUE(h.saver.errorRecorded());
  EXPECT_EQ(h.saver.errorCode(), kErrMediaNotFound);
  // The document name comes first, then one line for each file in playlist order, with the text
  // its reader threw.
  EXPECT_EQ(h.saver.errorReason(),
            "playlist: no scene of the playlist can be played:\n"
            "/nowhere/a.vistrello: cannot read: No such file or directory\n"
            "/nowhere/b.scr: cannot read: No such file or directory");
}

}  // namespace
}  // namespace vistrello
