#include "scene/slide_show.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "document/registry.h"
#include "lights/light_base.h"
#include "render/current_device.h"
#include "scene/slide.h"

namespace vistrello {
namespace {

// Smallest binary sizes, for bounding list counts before allocation.
constexpr std::size_t kMinTag = 4 + 4;                        // empty name, version
constexpr std::size_t kMinAudioFile = kMinTag + 4 + (4 + 4);  // + name, blob

std::array<std::uint32_t, 2> CurrentBackBufferSize() {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return {0, 0};
  const auto backBuffer = device->GetBackBuffer();
  if (!backBuffer) return {0, 0};
  const gfx::SurfaceDesc desc = backBuffer->GetDesc();
  return {desc.width, desc.height};
}

}  // namespace

// --- DS_AudioFile ---

void DS_AudioFile::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ar.ReadString(fileName, "fileName");
  ar.ReadBlob(content, "content");
}

void DS_AudioFile::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  ar.WriteString(fileName, "fileName");
  ar.WriteBlob(content, "content");
  ar.EndRecord();
}

// --- FadeQuad ---

FadeQuad::FadeQuad(std::uint32_t width, std::uint32_t height) {
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  vertices[0].x = 0, vertices[0].y = h;
  vertices[1].x = 0, vertices[1].y = 0;
  vertices[2].x = w, vertices[2].y = h;
  vertices[3].x = w, vertices[3].y = 0;
  primitiveType = gfx::PrimitiveType::TriangleStrip;
  primitiveCount = 2;
  fullyTransparent = true;  // transparent black until a fade sets its alpha
  CreateVertexBuffer(4, gfx::Usage::WriteOnly, gfx::Pool::Managed);
  Upload();
}

void FadeQuad::SetAlpha(std::uint8_t alpha) {
  const D3DCOLOR colour = static_cast<D3DCOLOR>(alpha) << 24;
  fullyTransparent = alpha == 0;
  if (vertices[0].diffuse == colour) return;
  for (auto& v : vertices) v.diffuse = colour;
  Upload();
}

void FadeQuad::Upload() {
  if (!vertexBuffer) return;
  void* data = nullptr;
  vertexBuffer->Lock(0, sizeof(vertices), &data);
  if (data == nullptr) return;
  std::memcpy(data, vertices.data(), sizeof(vertices));
  vertexBuffer->Unlock();
}

// --- DS_SlideShow_Light ---

DS_SlideShow_Light::DS_SlideShow_Light() : backBufferSize(CurrentBackBufferSize) {}
DS_SlideShow_Light::~DS_SlideShow_Light() = default;

void DS_SlideShow_Light::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  const std::int32_t slideCount = ar.ReadListCount("slides", kMinTag);
  for (std::int32_t i = 0; i < slideCount; ++i)
    slides.emplace_back(ReadObject(SlideRegistry(), ar));
  ar.EndList();

  const std::int32_t musicCount = ar.ReadListCount("musicFiles", kMinAudioFile);
  for (std::int32_t i = 0; i < musicCount; ++i) {
    auto file = std::make_unique<DS_AudioFile>();
    ReadMemberRecord(ar, "", DS_AudioFile::kClassName,
                     [&](std::int32_t version) { file->Read(ar, version); });
    musicFiles.emplace_back(std::move(file));
  }
  ar.EndList();
}

void DS_SlideShow_Light::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  ar.BeginList("slides", static_cast<std::int32_t>(slides.size()));
  for (const auto& slide : slides) slide->Write(ar);
  ar.EndList();
  ar.BeginList("musicFiles", static_cast<std::int32_t>(musicFiles.size()));
  for (const auto& file : musicFiles) file->Write(ar);
  ar.EndList();
  ar.EndRecord();
}

void DS_SlideShow_Light::BuildSlides() {
  for (const auto& slide : slides)
    if (slide) slide->Build();
}

void DS_SlideShow_Light::ApplyPictureMode(std::uint32_t mode) {
  for (const auto& slide : slides)
    if (slide && slide->light) slide->light->SetPictureMode(mode);
}

void DS_SlideShow_Light::InvalidateDeviceObjects() {
  for (const auto& slide : slides)
    if (slide) slide->InvalidateDeviceObjects();
}

void DS_SlideShow_Light::InitDeviceObjects() {
  if (currentSlide && currentSlide->light) currentSlide->light->InitDeviceObjects();
}

std::array<D3DXVECTOR2, 4> DS_SlideShow_Light::FullTargetQuad() const {
  const auto [width, height] = backBufferSize ? backBufferSize() : std::array<std::uint32_t, 2>{};
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  return {D3DXVECTOR2{0, h}, D3DXVECTOR2{0, 0}, D3DXVECTOR2{w, h}, D3DXVECTOR2{w, 0}};
}

void DS_SlideShow_Light::StartSlide() {
  DS_SlideContainer* slide = currentSlide.get();
  if (slide == nullptr) return;
  const auto [width, height] = backBufferSize ? backBufferSize() : std::array<std::uint32_t, 2>{};
  if (slide->light) {
    if (width != 0) slide->light->Resize(width, height);
    slide->light->EnableCamera(true);
  }
  for (const auto& object : slide->layerObjects)
    if (object) object->Reset();
  if (slide->light) slide->light->InitDeviceObjects();
  for (const auto& object : slide->soundObjects)
    if (object) object->SetEnabled(1);
}

float DS_SlideShow_Light::FadeLevel(float a, float fadeIn, float show, float fadeOut) {
  float f = 0.0f;
  if (a < fadeIn) {
    f = (fadeIn - a) / fadeIn;
  } else if (a > fadeIn + show) {
    // A fade-out of 0 seconds is over at once: black until the switch.
    f = fadeOut > 0.0f ? (a - (fadeIn + show)) / fadeOut : 1.0f;
  }
  // A clock that went back before the slide's start, or a frame late past
  // its end, would leave 0..1; the alpha byte must not wrap.
  if (!(f > 0.0f)) return 0.0f;
  return f < 1.0f ? f : 1.0f;
}

void DS_SlideShow_Light::FrameMove(float time) {
  // Without slides there is nothing to show: the frame stays as it is.
  if (slides.empty()) return;

  if (!currentSlide || !fadeQuad) {
    currentSlide = slides[0];
    // The first slide begins fully visible.
    slideStart = time - static_cast<float>(currentSlide ? currentSlide->fadeInTime.value : 0u);
    StartSlide();
    const auto quad = FullTargetQuad();
    fadeQuad = std::make_unique<FadeQuad>(static_cast<std::uint32_t>(quad[2].x),
                                          static_cast<std::uint32_t>(quad[2].y));
  } else if (slides.size() >= 2 && currentSlide) {
    const auto fadeIn = static_cast<float>(currentSlide->fadeInTime.value);
    const auto fadeOut = static_cast<float>(currentSlide->fadeOutTime.value);
    const auto show = static_cast<float>(currentSlide->showTime.value);
    if (time - slideStart > fadeIn + show + fadeOut) {
      for (const auto& object : currentSlide->soundObjects)
        if (object) object->SetEnabled(0);
      if (nextSlide < 0 || static_cast<std::size_t>(nextSlide) >= slides.size()) nextSlide = 0;
      currentSlide = slides[static_cast<std::size_t>(nextSlide)];
      slideStart = time;
      ++nextSlide;
      if (static_cast<std::size_t>(nextSlide) >= slides.size()) nextSlide = 0;
      StartSlide();
    }
    if (currentSlide) {
      const float f =
          FadeLevel(time - slideStart, static_cast<float>(currentSlide->fadeInTime.value),
                    static_cast<float>(currentSlide->showTime.value),
                    static_cast<float>(currentSlide->fadeOutTime.value));
      fadeQuad->SetAlpha(static_cast<std::uint8_t>(f * 255.0f));
    }
  }

  if (currentSlide) currentSlide->FrameMove(time);
}

void DS_SlideShow_Light::Render(bool overlay) {
  DS_SlideContainer* slide = currentSlide.get();
  if (slide == nullptr || !slide->light) return;
  DS_2D_Light& light = *slide->light;
  int count = 0;
  for (const auto& object : slide->layerObjects)
    if (object && object->UsesSceneTexture()) ++count;
  if (light.UsesSceneTexture()) ++count;
  // Layers are drawn from the last entry to the first. The first one drawn,
  // when it samples the scene over a light that draws only its picture,
  // reads the picture itself and needs no composition; and it may hide the
  // picture altogether.
  const DS_ABObj* first = nullptr;
  if (!slide->layerObjects.empty() && slide->layerObjects.back() &&
      slide->layerObjects.back()->enabled != 0) {
    first = slide->layerObjects.back().get();
  }
  const bool firstReadsPicture =
      first != nullptr && first->UsesSceneTexture() && light.PicturePassDrawsOnlyThePicture();
  if (firstReadsPicture) --count;
  // A light that samples the slide reads its picture instead when no layer
  // is drawn into the slide.
  const bool noLayerDrawn = std::none_of(
      slide->layerObjects.begin(), slide->layerObjects.end(),
      [](const SharedRef<DS_ABObj>& object) { return object && object->enabled != 0; });
  const bool lightReadsPicture =
      noLayerDrawn && light.UsesSceneTexture() && light.ReadsPictureWhenAlone();
  if (lightReadsPicture) --count;
  if (count > 0) light.BeginComposition();
  light.SetFirstLayerReadsPicture(firstReadsPicture);
  const bool pictureHidden =
      lightReadsPicture || (first != nullptr && first->HidesPicture() &&
                            (firstReadsPicture || !first->UsesSceneTexture()));
  light.SetPictureHidden(pictureHidden);
  // A first layer that replaces only part of the picture leaves the rest of it
  // to draw; the layer draws its quad with the transforms the picture pass
  // leaves set, which are the picture's only when that pass draws nothing else.
  std::array<D3DXVECTOR3, 4> covered{};
  light.SetPictureHole(!pictureHidden && first != nullptr &&
                               light.PicturePassDrawsOnlyThePicture() && first->CoversQuad(covered)
                           ? &covered
                           : nullptr);
  light.RenderPicture(overlay);
  light.SetPictureHidden(false);
  light.SetPictureHole(nullptr);
  light.RenderLayers(count, std::span<const SharedRef<DS_ABObj>>(slide->layerObjects));
  light.SetFirstLayerReadsPicture(false);
  light.RenderBackground(overlay);
  // Called even while fully transparent: lights rely on the states this draw
  // leaves behind (blending on, or off again for lights that override it).
  light.DrawVertexColored(fadeQuad.get());
}

}  // namespace vistrello
