// The slide's light: owner of the background picture and its slow camera, and
// the renderer through which every layer of the slide draws itself.
//
// A slide drives its light in this order every frame:
//   light->Update(slideTime);
//   count = layers answering UsesSceneTexture() + (light->UsesSceneTexture() ? 1 : 0);
//   if (count > 0) light->BeginComposition();
//   light->RenderPicture(overlay);
//   light->RenderLayers(count, layers);
//   light->RenderBackground(overlay);
// and calls InitDeviceObjects / RestoreDeviceObjects / InvalidateDeviceObjects
// from the device hooks and Resize whenever the unit's size is known or changes.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "document/archive.h"
#include "lights/background_view.h"
#include "lights/light_image.h"
#include "params/function_control.h"
#include "params/media_param.h"
#include "params/scaled_param.h"
#include "platform/gfx/device.h"
#include "render/mesh.h"
#include "render/render_target_pair.h"

namespace vistrello {

namespace gfx {
class Effect;
}
class DS_SpriteArrayGeom;  // render/sprite_array.h

// A set of meshes drawn together (3D object layers): one texture, items with
// their own matrix and winding flag, each drawn by the set itself with the
// vertex layout XYZ|NORMAL|TEX1 (stride 32).
class DS_MeshSet {
 public:
  virtual ~DS_MeshSet() = default;
  virtual bool IsTranslucent() const = 0;
  virtual std::shared_ptr<gfx::Texture> Texture() const = 0;
  virtual std::size_t ItemCount() const = 0;
  virtual const D3DXMATRIX& ItemMatrix(std::size_t item) const = 0;
  virtual bool ItemWinding(std::size_t item) const = 0;
  // Issues the item's draw calls (stream and indices set by the item).
  virtual void DrawItem(gfx::Device& device, std::size_t item) = 0;
};

// An object that prepares itself, then is drawn as indexed geometry with its
// texture (DrawTextured).
class DS_TexturedObject {
 public:
  virtual ~DS_TexturedObject() = default;
  virtual void Prepare(std::uintptr_t argument) = 0;
  virtual MeshGeometry& Geometry() = 0;
  virtual std::shared_ptr<gfx::Texture> Texture() const = 0;
};

// The renderer interface layer render objects call. The light implements it.
class DS_ABRender : public DS_IOF_Item {
 public:
  // Draws into `target` (a pair that has begun drawing into itself) with the
  // picture placed for its size in `mode`; EndOffscreen returns to the unit.
  virtual void BeginOffscreen(RenderTargetPair& target, std::uint32_t mode) = 0;
  virtual void EndOffscreen() = 0;
  // The draws with an effect draw flat geometry with culling off, whichever
  // way round it is wound, and leave the cull mode as they found it.
  virtual void DrawIndexedWithEffect(MeshGeometry& geometry, gfx::Effect& effect) = 0;
  virtual void DrawWithEffectTex3(MeshGeometry& geometry, gfx::Effect& effect) = 0;
  virtual void DrawWithEffect(MeshGeometry& geometry, gfx::Effect& effect) = 0;
  virtual void DrawColored(MeshGeometry& geometry, gfx::Effect* effect,
                           std::uint32_t primitiveCount) = 0;
  virtual void DrawColoredWithEffect(MeshGeometry& geometry, gfx::Effect& effect) = 0;
  virtual void DrawMeshes(DS_MeshSet& meshes) = 0;
  virtual void DrawSpriteArray(DS_SpriteArrayGeom& sprites) = 0;
  virtual void DrawMeshesTwoPass(DS_MeshSet& meshes) = 0;
  virtual void DrawTextured(DS_TexturedObject& object, std::uintptr_t argument) = 0;
  // The composed scene handed to layers that sample it.
  virtual std::shared_ptr<gfx::Texture>* SceneTextureSlot() = 0;
  virtual PictureQuad& PictureQuadRecord() = 0;
};

// The camera record of a light.
class DSM_Camera : public DS_IOF_Item {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DSM_Camera";

  DSM_Camera();
  DSM_Camera(const DSM_Camera&) = delete;
  DSM_Camera& operator=(const DSM_Camera&) = delete;

  // Reads the fields after the tag.
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  MediaParamT<int> mode;         // non-zero lets the camera move
  UINTSclaleTo<float> zoom;      // 120 x 0.01
  MediaSpeedParam speed;         // 50 x 0.02: one phase unit per second
  MediaParamTB<int> enabled;     // set to 1 by the slide show when a slide starts
  DS_ImageFileLink borderImage;  // texture of the border quads
  float panFromX = 0, panToX = 0, panFromY = 0, panToY = 0;
  float moveStart = 0, moveEnd = 0;
};

// The plain light: the picture, placed and moved by the camera.
class DS_2D_Light : public DS_ABRender {
 public:
  static constexpr std::int32_t kVersion = 3;
  static constexpr const char* kClassName = "DS_2D_Light";

  DS_2D_Light();
  ~DS_2D_Light() override;
  DS_2D_Light(const DS_2D_Light&) = delete;
  DS_2D_Light& operator=(const DS_2D_Light&) = delete;

  // Reads the fields after the tag (versions 1 to 3).
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  // The fields after the tag, for derived lights that write their base part.
  void WriteFields(DS_IOF_Virtual& ar) const;

  // --- DS_ABRender ---
  void BeginOffscreen(RenderTargetPair& target, std::uint32_t mode) override;
  void EndOffscreen() override;
  void DrawIndexedWithEffect(MeshGeometry& geometry, gfx::Effect& effect) override;
  void DrawWithEffectTex3(MeshGeometry& geometry, gfx::Effect& effect) override;
  void DrawWithEffect(MeshGeometry& geometry, gfx::Effect& effect) override;
  void DrawColored(MeshGeometry& geometry, gfx::Effect* effect,
                   std::uint32_t primitiveCount) override;
  void DrawColoredWithEffect(MeshGeometry& geometry, gfx::Effect& effect) override;
  void DrawMeshes(DS_MeshSet& meshes) override;
  void DrawSpriteArray(DS_SpriteArrayGeom& sprites) override;
  void DrawMeshesTwoPass(DS_MeshSet& meshes) override;
  void DrawTextured(DS_TexturedObject& object, std::uintptr_t argument) override;
  std::shared_ptr<gfx::Texture>* SceneTextureSlot() override { return &sceneTexture; }
  PictureQuad& PictureQuadRecord() override { return pictureQuad; }

  // --- the light's own operations ---
  virtual std::uint32_t PictureWidth() const { return pictureQuad.textureWidth; }
  virtual std::uint32_t PictureHeight() const { return pictureQuad.textureHeight; }
  virtual void RestoreDeviceObjects();
  virtual void InitDeviceObjects();
  virtual void InvalidateDeviceObjects();
  virtual void RenderBackground(bool overlay);
  virtual void RenderPicture(bool overlay);
  // Tells the light, before RenderPicture, that the first layer it will draw
  // replaces every pixel of the picture (DS_ABObj::HidesPicture): the picture
  // pass is then left out, as nothing of it would be seen.
  void SetPictureHidden(bool hidden) { pictureHidden_ = hidden; }
  // Tells the light, before RenderPicture, that the first layer it will draw
  // replaces every pixel of the quad `corners` (DS_ABObj::CoversQuad), or
  // nothing (null): the picture pass then draws only around that quad where
  // it can cut it out exactly. The corners are in the order of the layer's
  // area (its edges run 0-1-3-2), either way round.
  void SetPictureHole(const std::array<D3DXVECTOR3, 4>* corners) {
    hasPictureHole_ = corners != nullptr;
    if (corners != nullptr) pictureHole_ = *corners;
  }
  // True when what RenderPicture draws is the picture and nothing else, so
  // that the scene composed before any layer is the picture itself. Lights
  // that draw more there (water, glyphs, fire) answer false.
  bool PicturePassDrawsOnlyThePicture() const;
  // Tells the light, before RenderPicture, that the first layer it will draw
  // (the last entry) samples the scene and may read the picture itself in
  // place of a composition of it; the caller leaves that layer out of the
  // count of layers that need a composition.
  void SetFirstLayerReadsPicture(bool reads) { firstLayerReadsPicture_ = reads; }
  // True when every pixel the picture pass's clear would write is written
  // again, without reading it, by the picture pass (or, for a hidden picture,
  // by the first layer) in the device's current states: RenderPicture then
  // leaves the clear out, as it would change no pixel of the frame.
  bool PictureReplacesTarget(const gfx::Device& device) const;
  virtual void Update(float time);
  virtual void Resize(std::uint32_t width_, std::uint32_t height_);
  virtual void SetPictureMode(std::uint32_t mode);
  virtual int QueryZero(std::uintptr_t) { return 0; }
  virtual int QueryZero2(std::uintptr_t) { return 0; }
  virtual bool QueryFalse() { return false; }
  virtual bool QueryTrue() { return true; }
  virtual bool IsCameraEnabled() const { return camera.enabled.value == 1; }
  virtual void DrawVertexColored(MeshGeometry* geometry);
  virtual void DrawAlphaTextured(MeshGeometry* geometry, std::shared_ptr<gfx::Texture> texture);
  // Draws the layers from the last entry to the first (see RenderLayers below
  // for the form that takes the slide's render objects).
  struct LayerEntry {
    std::function<bool()> usesSceneTexture;
    std::function<bool()> enabled;
    std::function<void(DS_2D_Light&)> render;
  };
  virtual void RenderLayerEntries(int count, std::span<const LayerEntry> layers);
  virtual void BeginComposition();
  virtual std::shared_ptr<gfx::Texture> SwapTargets();
  virtual RenderTargetPair& EndComposition(bool clear);
  virtual bool EnableCamera(bool on);
  virtual bool UsesSceneTexture() const { return false; }
  // True when the light, sampling the slide composed so far, may read its
  // picture in place of that composition as long as no layer is drawn: the
  // composition would hold nothing but the picture, and what the light draws
  // covers the whole target, so its picture pass can be left out too.
  virtual bool ReadsPictureWhenAlone() const { return false; }
  virtual void OnPictureChanged();

  // Layers are any pointer-like objects with UsesSceneTexture(), an `enabled`
  // value and Render(renderer) taking this light by pointer or reference.
  template <class LayerPtr>
  void RenderLayers(int count, std::span<const LayerPtr> layers);

  // Places the picture in the current background view for width x height.
  void PlacePicture(std::uint32_t mode, bool offscreenPlacement);
  void LoadPicture();

  DS_ImageFileLink image;
  DSM_Camera camera;
  PictureQuad pictureQuad;
  std::shared_ptr<gfx::Texture> sceneTexture;
  std::uint32_t pictureMode = PictureMode::kFit;
  std::uint32_t savedMode = PictureMode::kFit;
  RenderTargetPair targets;
  FunctionControlList functionControls;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool offscreen = false;

 protected:
  // Reads the base part of a derived light's record: the tag (name ignored)
  // and this class's fields.
  void ReadBaseRecord(DS_IOF_Virtual& ar);
  void StartNextMove(float phase);
  // The `Resize` behaviour of this class (not of a derived light).
  void ResizeBase(std::uint32_t width_, std::uint32_t height_);
  // Draws the picture quad (its states set) around the hole the first layer
  // will fill; false, drawing nothing, where the hole cannot be cut out
  // exactly or is not worth the extra draws.
  bool DrawPictureAroundHole(gfx::Device& device);
  // True when the picture's quad, as the picture pass places it, covers
  // every pixel of the viewport.
  bool PictureCoversViewport(const gfx::Device& device) const;

  // True between a BeginComposition that found the pair's textures and the
  // EndComposition that puts the unit's own target back.
  bool composing_ = false;
  bool pictureHidden_ = false;
  bool hasPictureHole_ = false;
  std::array<D3DXVECTOR3, 4> pictureHole_{};
  bool firstLayerReadsPicture_ = false;
};

// Registers DS_2D_Light in the light registry.
void RegisterLightReaders();

// The shared stack of target sizes saved by BeginOffscreen (all lights).
std::size_t OffscreenDepth();

namespace detail {
// A layer's `enabled` is a plain number or a parameter holding one.
template <class E>
bool LayerEnabled(const E& enabled) {
  if constexpr (requires { enabled.value; }) {
    return enabled.value != 0;
  } else {
    return enabled != 0;
  }
}
}  // namespace detail

template <class LayerPtr>
void DS_2D_Light::RenderLayers(int count, std::span<const LayerPtr> layers) {
  std::vector<LayerEntry> entries;
  entries.reserve(layers.size());
  for (const LayerPtr& layer : layers) {
    entries.push_back(LayerEntry{[&layer] { return static_cast<bool>(layer->UsesSceneTexture()); },
                                 [&layer] { return detail::LayerEnabled(layer->enabled); },
                                 [&layer](DS_2D_Light& light) {
                                   if constexpr (requires { layer->Render(light); }) {
                                     layer->Render(light);
                                   } else {
                                     layer->Render(&light);
                                   }
                                 }});
  }
  RenderLayerEntries(count, entries);
}

}  // namespace vistrello
