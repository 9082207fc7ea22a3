#include "host/render_unit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "host/document_file.h"
#include "host/user_settings.h"
#include "platform/gfx/image/texture_from_file.h"
#include "render/current_device.h"
#include "res/module_resources.h"
#include "resources/current_resource_manager.h"
#include "scene/music_files.h"
#include "scene/slide.h"
#include "sound/music_player.h"
#include "sound/sound_system.h"

namespace vistrello {
namespace {

constexpr int kSplashResource = 5;
constexpr long kMusicComplete = 1;  // EC_COMPLETE

SceneHostSources WithDefaults(SceneHostSources sources) {
  if (!sources.loadDocument) sources.loadDocument = [] { return LoadSceneDocument(); };
  if (!sources.splashPicture) {
    sources.splashPicture = [] { return FindModuleResource(kSplashResource, u"DDS"); };
  }
  if (!sources.picturePosition) {
    sources.picturePosition = [] { return ProcessUserSettings().GetPicturePosition(); };
  }
  if (!sources.soundSettings) {
    sources.soundSettings = [] {
      UserSettings& settings = ProcessUserSettings();
      return SoundSettings{settings.SoundVolume(), settings.SoundBalance(),
                           settings.MuteSound() != 0};
    };
  }
  if (!sources.parseDocument) {
    sources.parseDocument = [](const DocumentFile& file) {
      UseDocumentFile(file);
      return LoadSceneDocumentFromBytes(file.document);
    };
  }
  return sources;
}

// The manager and its cache become the ones links resolve through.
void MakeCurrent(DS_DocResManager* manager) {
  SetCurrentResourceManager(manager);
  SetCurrentResourceCache(manager != nullptr ? &manager->cache() : nullptr);
}

}  // namespace

std::array<SplashVertex, 4> SplashVertices(std::uint32_t backBufferWidth,
                                           std::uint32_t backBufferHeight) {
  const float side = static_cast<float>(backBufferHeight) * 2.0f / 3.0f;
  const float left = (static_cast<float>(backBufferWidth) - side) / 2.0f;
  const float top = (static_cast<float>(backBufferHeight) - side) / 2.0f;
  std::array<SplashVertex, 4> v{};
  v[0].x = left, v[0].y = top + side, v[0].u = 0, v[0].v = 1;
  v[1].x = left, v[1].y = top, v[1].u = 0, v[1].v = 0;
  v[2].x = left + side, v[2].y = top + side, v[2].u = 1, v[2].v = 1;
  v[3].x = left + side, v[3].y = top, v[3].u = 1, v[3].v = 0;
  const auto alpha = static_cast<std::uint32_t>(1.0f * 255.0f);
  for (auto& vertex : v) vertex.color = (vertex.color & 0x00FFFFFFu) | (alpha << 24);
  return v;
}

SceneHost::SceneHost(SceneHostSources sources) : sources_(WithDefaults(std::move(sources))) {}

SceneHost::~SceneHost() {
  // The units' objects go before anything they point at stops being current.
  for (auto& unit : units_) {
    if (unit.resourceManager && GetCurrentResourceManager() == unit.resourceManager.get())
      MakeCurrent(nullptr);
    if (&CurrentBackgroundView() == &unit.backgroundView) SetCurrentBackgroundView(nullptr);
  }
}

void SceneHost::SelectRenderUnit(std::size_t index, gfx::Device* device) {
  if (index >= units_.size()) return;
  RenderUnit& unit = units_[index];
  currentUnit_ = &unit;
  unit.device = device;
  SetCurrentDevice(device);
  SetCurrentBackgroundView(&unit.backgroundView);
  // A unit that has not loaded yet leaves the previous manager current.
  if (unit.resourceManager) MakeCurrent(unit.resourceManager.get());
}

gfx::Result SceneHost::OnRender(float time) {
  if (currentUnit_ == nullptr || currentUnit_->device == nullptr) return gfx::Result::Ok;
  RenderUnit& unit = *currentUnit_;
  gfx::Device& device = *unit.device;
  if (unit.loaded) {
    if (sources_.playlist && unit.slideShow && sources_.playlist->Cycles()) CycleScene(unit, time);
    if (unit.slideShow) {
      unit.slideShow->FrameMove(time);
      if (sources_.playlist) ApplySceneFade(unit, time);
      if (gfx::Succeeded(device.BeginScene())) unit.slideShow->Render(false);
      device.EndScene();
    }
  } else if (unit.splashShown) {
    LoadScene(unit);
    // A playlist's cycle counts from the frame its first scene is loaded in.
    unit.sceneStart = time;
  } else {
    DrawSplash(unit);
  }
  return gfx::Result::Ok;
}

void SceneHost::DropScene(RenderUnit& unit) {
  if (unit.slideShow) unit.slideShow->InvalidateDeviceObjects();
  // The slide show first: its objects may use the manager's resources
  // while they are destroyed.
  unit.slideShow.reset();
  if (currentUnit_ == &unit) MakeCurrent(nullptr);
  unit.resourceManager.reset();
}

void SceneHost::ReloadDocuments() {
  for (RenderUnit& unit : units_) {
    if (!unit.loaded) continue;
    DropScene(unit);
    unit.loaded = false;
  }
}

void SceneHost::DrawSplash(RenderUnit& unit) {
  gfx::Device& device = *unit.device;
  unit.splashTexture.reset();
  if (const auto bytes = sources_.splashPicture(); bytes && !bytes->empty()) {
    unit.splashTexture = gfx::CreateTextureFromFileInMemoryEx(
        device, *bytes, gfx::kD3dxDefault, gfx::kD3dxDefault, 1, 0, gfx::Format::Unknown,
        gfx::Pool::Managed, gfx::D3dxFilter::None, gfx::D3dxFilter::None, 0, nullptr);
  }

  std::uint32_t width = 0, height = 0;
  if (const auto backBuffer = device.GetBackBuffer()) {
    const gfx::SurfaceDesc desc = backBuffer->GetDesc();
    width = desc.width;
    height = desc.height;
  }
  const auto vertices = SplashVertices(width, height);
  unit.splashQuad.vertexBuffer = device.CreateVertexBuffer(sizeof(vertices), gfx::Usage::WriteOnly,
                                                           SplashVertex::kFVF, gfx::Pool::Managed);
  if (unit.splashQuad.vertexBuffer) {
    void* data = nullptr;
    if (gfx::Succeeded(unit.splashQuad.vertexBuffer->Lock(0, 0, &data)) && data != nullptr) {
      std::memcpy(data, vertices.data(), sizeof(vertices));
      unit.splashQuad.vertexBuffer->Unlock();
    }
  }

  // A failed BeginScene leaves the flag clear: the splash is tried again.
  if (gfx::Failed(device.BeginScene())) return;
  device.Clear(gfx::ClearFlags::Target, 0, 1.0f, 0);
  device.SetSamplerState(0, gfx::SamplerState::MinFilter,
                         static_cast<std::uint32_t>(gfx::TextureFilter::Linear));
  device.SetSamplerState(0, gfx::SamplerState::MagFilter,
                         static_cast<std::uint32_t>(gfx::TextureFilter::Linear));
  device.SetTexture(0, unit.splashTexture);
  device.SetVertexShader(nullptr);
  device.SetFVF(SplashVertex::kFVF);
  device.SetStreamSource(0, unit.splashQuad.vertexBuffer, 0, sizeof(SplashVertex));
  device.DrawPrimitive(unit.splashQuad.primitiveType, 0, unit.splashQuad.primitiveCount);
  device.EndScene();
  unit.splashShown = true;
}

void SceneHost::LoadScene(RenderUnit& unit) {
  unit.loaded = true;
  InstallScene(unit, sources_.playlist ? LoadFirstPlaylistScene(unit) : sources_.loadDocument());
}

SceneDocument SceneHost::LoadFirstPlaylistScene(RenderUnit& unit) {
  ScenePlaylist& playlist = *sources_.playlist;
  const auto index = static_cast<std::size_t>(&unit - units_.data());
  SceneDocument document;
  if (!ParsePlaylistScene(playlist.ReadFrom(playlist.StartPosition(index)), unit, document)) {
    throw DocumentFileError("no scene of the playlist can be played:\n" + playlist.Reasons());
  }
  return document;
}

bool SceneHost::ParsePlaylistScene(std::optional<ScenePlaylist::Read> read, RenderUnit& unit,
                                   SceneDocument& document) {
  ScenePlaylist& playlist = *sources_.playlist;
  // At most one round: every entry either parses or is remembered as failing.
  for (std::size_t tries = 0; read && tries <= playlist.files().size(); ++tries) {
    const std::size_t entry = playlist.EntryAt(read->position);
    try {
      document = sources_.parseDocument(read->file);
      unit.playlistPosition = read->position;
      return true;
    } catch (const std::exception& error) {
      playlist.RecordFailure(entry, playlist.files()[entry].string() + ": " + error.what());
    }
    read = playlist.ReadFrom(read->position + 1);
  }
  return false;
}

void SceneHost::InstallScene(RenderUnit& unit, SceneDocument document) {
  unit.resourceManager = std::make_unique<DS_DocResManager>();
  MakeCurrent(unit.resourceManager.get());
  unit.resourceManager->LoadSection(std::move(document.resources));
  unit.slideShow = std::move(document.root);
  unit.slideShow->BuildSlides();

  if (sources_.prepareMusicFiles) {
    for (const auto& music : unit.slideShow->musicFiles)
      if (music) music->PrepareForPlayback();
  }
  unit.slideShow->ApplyPictureMode(PicturePosition());

  unit.musicCursor = 0;
  if (!unit.slideShow->musicFiles.empty()) PlayMusicAtCursor(unit);
  // The shared sound buffer's volume (nothing happens without sound).
  const SoundSettings sound = sources_.soundSettings();
  sound::SetPrimaryVolume(sound.volume, sound.mute);
  ++unit.scenesShown;
}

void SceneHost::CycleScene(RenderUnit& unit, float time) {
  std::shared_ptr<ScenePlaylist> playlist = sources_.playlist;
  // The next scene's file is read while this one plays: no frame waits for the disk.
  if (!unit.nextScene.valid()) {
    unit.nextScene = std::async(
        std::launch::async,
        [playlist, position = unit.playlistPosition + 1] { return playlist->ReadFrom(position); });
  }
  const auto cycle = static_cast<float>(playlist->config().cycleSeconds);
  // Black once the fade out is over; the switch waits (black) until the file is read.
  if (time < unit.sceneStart + cycle + kSceneChangeFadeSeconds) return;
  if (unit.nextScene.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  std::optional<ScenePlaylist::Read> read = unit.nextScene.get();
  SceneDocument document;
  if (!ParsePlaylistScene(std::move(read), unit, document)) {
    // Nothing else can be played: the scene goes on, and fades in again.
    unit.sceneStart = time;
    unit.fadeInStart = time;
    return;
  }
  if (const auto& slide = unit.slideShow->currentSlide) {
    for (const auto& object : slide->soundObjects)
      if (object) object->SetEnabled(0);
  }
  // A scene without music is a silent one: the last scene's music stops.
  if (document.root->musicFiles.empty())
    sound::PlayMusicBytes(std::make_shared<const std::vector<std::uint8_t>>(), "");
  DropScene(unit);
  InstallScene(unit, std::move(document));
  unit.sceneStart = time;
  unit.fadeInStart = time;
}

void SceneHost::ApplySceneFade(RenderUnit& unit, float time) {
  DS_SlideShow_Light& show = *unit.slideShow;
  if (!show.fadeQuad) return;
  float black = 0.0f;
  if (unit.fadeInStart >= 0 && time - unit.fadeInStart < kSceneChangeFadeSeconds)
    black = 1.0f - (time - unit.fadeInStart) / kSceneChangeFadeSeconds;
  if (sources_.playlist->Cycles()) {
    const float fadeOutStart =
        unit.sceneStart + static_cast<float>(sources_.playlist->config().cycleSeconds);
    if (time >= fadeOutStart)
      black = std::max(black, (time - fadeOutStart) / kSceneChangeFadeSeconds);
  }
  black = std::clamp(black, 0.0f, 1.0f);
  // A show of several slides sets its own fade every frame; one of a single slide keeps
  // the quad as it was made (transparent) and gets only the change's fade.
  const std::uint8_t own = show.slides.size() >= 2 ? show.fadeQuad->Alpha() : 0;
  show.fadeQuad->SetAlpha(std::max(own, static_cast<std::uint8_t>(black * 255.0f)));
}

std::uint32_t SceneHost::PicturePosition() {
  if (!picturePosition_) picturePosition_ = sources_.picturePosition();
  return *picturePosition_;
}

void SceneHost::PlayMusicAtCursor(RenderUnit& unit) {
  const auto& files = unit.slideShow->musicFiles;
  if (unit.musicCursor < files.size() && files[unit.musicCursor]) {
    const DS_AudioFile& file = *files[unit.musicCursor];
    // Bytes still in memory (nothing was written to disk) play from there;
    // otherwise the file at its path.
    if (!file.content.data.empty()) {
      sound::PlayMusicBytes(std::make_shared<const std::vector<std::uint8_t>>(file.content.data),
                            ToUtf8(file.fileName));
    } else {
      sound::PlayMusicFile(PathFromStored(file.content.sourcePath));
    }
  }
  const SoundSettings sound = sources_.soundSettings();
  sound::SetMusicVolume(sound.volume, sound.mute);
  ++musicFilesStarted_;
  ++unit.musicCursor;
}

void SceneHost::OnMediaEvent(long code) {
  if (code != kMusicComplete || currentUnit_ == nullptr || !currentUnit_->slideShow) return;
  RenderUnit& unit = *currentUnit_;
  const auto& files = unit.slideShow->musicFiles;
  if (unit.musicCursor >= files.size()) {
    if (files.size() == 1) {
      // A single file loops: it is rewound and run again.
      sound::RestartMusic();
      ++musicFilesStarted_;
      return;
    }
    unit.musicCursor = 0;
  }
  if (files.empty()) return;
  PlayMusicAtCursor(unit);
}

void SceneHost::PollMusicEvents() {
  // A bounded number per frame: a list of files that all fail would
  // otherwise go round without end.
  for (int i = 0; i < 8; ++i) {
    const long code = sound::NextMusicEvent();
    if (code == -1) return;
    OnMediaEvent(code);
  }
}

void SceneHost::OnDeviceInvalidated() {
  // The sounds and the music hold where they are until the device is back:
  // a reset of the picture goes unheard, and the music goes on seamlessly.
  sound::PauseSound(true);
  if (currentUnit_ != nullptr && currentUnit_->slideShow)
    currentUnit_->slideShow->InvalidateDeviceObjects();
}

void SceneHost::OnDeviceRestored() {
  // The sound system starts with the first device (once per process; quietly
  // nothing without a sound device).
  sound::InitDirectSound();
  sound::PauseSound(false);
  // A reset returns every device state to its default; the current slide's
  // light sets its states again, or the scene would draw unlit (black).
  if (currentUnit_ != nullptr && currentUnit_->slideShow)
    currentUnit_->slideShow->InitDeviceObjects();
}

void SceneHost::OnDeviceDestroyed() {
  if (currentUnit_ != nullptr) ResetUnit(*currentUnit_);
}

void SceneHost::ResetUnit(RenderUnit& unit) {
  // A scene being read ahead is waited for and dropped: the next device starts from the
  // unit's first scene.
  if (unit.nextScene.valid()) unit.nextScene.wait();
  unit.nextScene = {};
  DropScene(unit);
  unit.splashTexture.reset();
  unit.splashQuad = SplashQuad{};
  unit.musicCursor = 0;
  unit.loaded = false;
  unit.splashShown = false;
  unit.playlistPosition = 0;
  unit.sceneStart = -1;
  unit.fadeInStart = -1;
  unit.scenesShown = 0;
  unit.device = nullptr;
  if (currentUnit_ == &unit) SetCurrentDevice(nullptr);
}

gfx::Result RunUnitFrame(SceneHost& host, std::size_t index, gfx::Device& device, float time) {
  host.SelectRenderUnit(index, &device);
  gfx::Result check = device.TestCooperativeLevel();
  if (check == gfx::Result::DeviceLost) return check;
  if (check == gfx::Result::DeviceNotReset) {
    host.OnDeviceInvalidated();
    std::uint32_t width = 0, height = 0;
    if (const auto backBuffer = device.GetBackBuffer()) {
      width = backBuffer->GetDesc().width;
      height = backBuffer->GetDesc().height;
    }
    check = device.Reset(width, height);
    if (gfx::Failed(check)) return check;
    host.OnDeviceRestored();
  }
  host.OnRender(time);
  return device.Present();
}

}  // namespace vistrello
