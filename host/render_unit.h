// The scene host's per-monitor record and the application-side frame work:
// which unit is current, the unit's first frames (a splash picture, then its
// own copy of the scene document) and the per-frame scene work.
//
// Nothing here owns a window or a device: the framework (or a headless driver)
// hands in the unit's device and the application time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/playlist.h"
#include "lights/background_view.h"
#include "platform/gfx/device.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/slide_show.h"

namespace vistrello {

// A splash vertex: pre-transformed position, colour and one coordinate pair.
struct SplashVertex {
  static constexpr std::uint32_t kFVF = gfx::FVF::XYZRHW | gfx::FVF::Diffuse | gfx::FVF::Tex1;
  float x = 0, y = 0, z = 0, rhw = 1;
  D3DCOLOR color = 0xFFFFFFFF;
  float u = 0, v = 0;
};
static_assert(sizeof(SplashVertex) == 28);
static_assert(SplashVertex::kFVF == 0x144);

// The splash square: side two thirds of the back buffer's height, centred, as
// a triangle strip (left, bottom), (left, top), (right, bottom), (right, top).
std::array<SplashVertex, 4> SplashVertices(std::uint32_t backBufferWidth,
                                           std::uint32_t backBufferHeight);

struct SplashQuad {
  std::shared_ptr<gfx::VertexBuffer> vertexBuffer;
  gfx::PrimitiveType primitiveType = gfx::PrimitiveType::TriangleStrip;
  std::uint32_t primitiveCount = 2;
};

// The user's sound values ("\"SoundVolume\"", "\"SoundBalance\"",
// "\"MuteSound\"").
struct SoundSettings {
  std::uint32_t volume = 100;
  std::uint32_t balance = 50;
  bool mute = false;
};

// Where the units' documents, the splash picture and the user's picture
// position come from. The defaults are the executable's own resources and the
// process's user settings; tools and tests replace them.
struct SceneHostSources {
  // A freshly read document (each unit reads its own copy). Default: the
  // embedded document, resource 107 of type "DDS".
  std::function<SceneDocument()> loadDocument;
  // The splash picture's file bytes. Default: resource 5 of type "DDS".
  std::function<std::optional<std::span<const std::uint8_t>>()> splashPicture;
  // The picture position (0 Stretch, 1 Fit, 2 Fill), read once per host.
  // Default: the user's "\"PicPos\"" setting.
  std::function<std::uint32_t()> picturePosition;
  // Whether loading makes the music files playable from disk (temporary
  // files for the ones carried by the document). Default: yes.
  bool prepareMusicFiles = true;
  // The sound values, read again each time a music file starts. Default: the
  // user's settings.
  std::function<SoundSettings()> soundSettings;
  // A playlist: when set, the units play its documents in turn instead of loadDocument's,
  // changing scenes through black every cycle.
  std::shared_ptr<ScenePlaylist> playlist;
  // Makes a playlist entry's file a document, on the render thread (where a scene JSON
  // description is built). Default: UseDocumentFile, then LoadSceneDocumentFromBytes.
  std::function<SceneDocument(const DocumentFile&)> parseDocument;
};

// How long a change of playlist scene takes to fade to black, and from black to the next
// scene (seconds).
inline constexpr float kSceneChangeFadeSeconds = 1.0f;

// The application's scene work for every render unit. The framework calls
// these from its hooks; CMoireScreensaver forwards to them.
class SceneHost {
 public:
  static constexpr std::size_t kUnitCount = 10;

  // One render unit of the application: the scene one monitor shows (the
  // framework keeps its own record of the unit's device and window).
  struct RenderUnit {
    RenderUnit() = default;
    RenderUnit(const RenderUnit&) = delete;
    RenderUnit& operator=(const RenderUnit&) = delete;

    SplashQuad splashQuad;
    std::shared_ptr<gfx::Texture> splashTexture;
    // Declared before the slide show: the slide show's objects may still refer
    // to the manager's resources while they are destroyed.
    std::unique_ptr<DS_DocResManager> resourceManager;
    std::unique_ptr<DS_SlideShow_Light> slideShow;
    BackgroundView backgroundView;
    // Index in the slide show's music files of the next file to play.
    std::size_t musicCursor = 0;
    bool loaded = false;
    bool splashShown = false;
    // The unit's device, set by SelectRenderUnit.
    gfx::Device* device = nullptr;
    // With a playlist: the running position of the unit's scene (ScenePlaylist::EntryAt),
    // the application time it came in (negative until its first frame), when its fade in
    // began (negative: none), and the next scene, read in the background.
    std::uint64_t playlistPosition = 0;
    float sceneStart = -1;
    float fadeInStart = -1;
    std::future<std::optional<ScenePlaylist::Read>> nextScene;
    // Scenes this unit has shown (1 after the first load).
    std::size_t scenesShown = 0;
  };

  explicit SceneHost(SceneHostSources sources = {});
  ~SceneHost();
  SceneHost(const SceneHost&) = delete;
  SceneHost& operator=(const SceneHost&) = delete;

  // Makes unit `index` current, with `device` as its device: the current
  // device, background view and (when the unit has one) resource manager.
  // An index outside the units selects nothing.
  void SelectRenderUnit(std::size_t index, gfx::Device* device);
  // The current unit's frame at application time `time` (seconds): splash in
  // its first frame, loading in its second, the scene from the third on.
  // Errors of the document loader propagate.
  gfx::Result OnRender(float time);
  // Before a reset: stops sounds and music, releases the slide show's device
  // objects.
  void OnDeviceInvalidated();
  // After creation and every reset.
  void OnDeviceRestored();
  // The current unit's device goes: the unit drops its scene and every object of the
  // device, and starts again as a new unit (splash, then a fresh load) with the next
  // device it is given.
  void OnDeviceDestroyed();
  // A media event of the music graph (1: the file played to its end).
  void OnMediaEvent(long code);
  // Hands every pending event of the music player to OnMediaEvent (the frame
  // loop's part of the music: it never waits).
  void PollMusicEvents();
  // Drops every loaded unit's scene: each loads the document again (from
  // the sources) in its next frame. For tools that reload a changed file.
  void ReloadDocuments();

  RenderUnit& unit(std::size_t index) { return units_[index]; }
  RenderUnit* currentUnit() { return currentUnit_; }

  // Music files started so far (the player itself arrives with sound).
  std::size_t musicFilesStarted() const { return musicFilesStarted_; }

 private:
  void DrawSplash(RenderUnit& unit);
  void LoadScene(RenderUnit& unit);
  // The unit's first playlist scene: the first entry from its start position that can be
  // read and parsed. Throws a DocumentFileError with every reason when none can.
  SceneDocument LoadFirstPlaylistScene(RenderUnit& unit);
  // Parses `read`, and on failure the entries after it, until one parses; false when none.
  bool ParsePlaylistScene(std::optional<ScenePlaylist::Read> read, RenderUnit& unit,
                          SceneDocument& document);
  // Builds the unit's slide show from `document` and starts its music.
  void InstallScene(RenderUnit& unit, SceneDocument document);
  // Drops the unit's slide show and manager.
  void DropScene(RenderUnit& unit);
  // Drops the unit's scene and returns it to the state of a unit not yet drawn.
  void ResetUnit(RenderUnit& unit);
  // A playlist's change of scene: the next one read ahead, the fade out, the switch.
  void CycleScene(RenderUnit& unit, float time);
  // The fade of a change over the slide show's own fade.
  void ApplySceneFade(RenderUnit& unit, float time);
  void PlayMusicAtCursor(RenderUnit& unit);
  std::uint32_t PicturePosition();

  SceneHostSources sources_;
  std::array<RenderUnit, kUnitCount> units_;
  RenderUnit* currentUnit_ = nullptr;
  std::optional<std::uint32_t> picturePosition_;
  std::size_t musicFilesStarted_ = 0;
};

// One frame of one unit as the framework runs it on a device it drives itself
// (headless tools and tests): select, check the device (a lost device ends the
// frame; one that can be reset is reset between OnDeviceInvalidated and
// OnDeviceRestored at its current size), render, present. Returns the result
// of the device check or of Present.
gfx::Result RunUnitFrame(SceneHost& host, std::size_t index, gfx::Device& device, float time);

}  // namespace vistrello
