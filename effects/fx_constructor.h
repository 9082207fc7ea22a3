// The base of every shader-effect layer: a constructor that draws itself
// through a compiled effect, driven by a DS_BrushObj render object.
//
// A layer's record puts its own fields first, then the "DS_FX_Constructor"
// record (speed, scene flag, identifier, caption, effect link, scale, quad),
// then the layer-constructor record. The render object owns a copy made by
// Clone(); it attaches the effect once, then updates and draws every frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "document/guid.h"
#include "params/media_param.h"
#include "params/scaled_param.h"
#include "params/shaped_param.h"
#include "platform/gfx/device.h"
#include "render/mesh.h"
#include "render/render_objects.h"
#include "resources/effect_user.h"
#include "resources/links.h"
#include "scene/layer_base.h"

namespace vistrello {

namespace gfx {
class Effect;
}

// The area some effects draw: four corner vertices (x, y, z, u, v) drawn as a
// strip, or after Subdivide a (columns + 1) x (rows + 1) grid drawn as an
// indexed triangle list. The vertices are kept on the CPU too, so a copy can
// rebuild its buffers and the values can be checked without a device.
class FXQuadGeometry : public DS_IndexedMesh<DX_V::PT> {
 public:
  FXQuadGeometry();
  FXQuadGeometry(const FXQuadGeometry& other);
  FXQuadGeometry& operator=(const FXQuadGeometry&) = delete;

  // Turns the record into a grid of columns x rows cells (each 1 to 255, so
  // that every vertex has a 16-bit index).
  void Subdivide(std::uint32_t columns_, std::uint32_t rows_);
  // Writes four corner vertices, in strip order, into the strip or the grid.
  void SetCorners(const std::array<DX_V::PT, 4>& corners_);

  bool subdivided() const { return columns != 0; }

  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::array<DX_V::PT, 4> corners{};
  std::vector<DX_V::PT> vertices;
  std::vector<std::uint16_t> indices;

 private:
  // (Re)creates the device buffers for the current shape and uploads.
  void CreateDeviceBuffers();
  void Upload();
};

class DS_FX_Constructor : public DS_ABObj_Constructor, public BrushEffect, public EffectUser {
 public:
  static constexpr std::int32_t kVersion = 3;
  static constexpr const char* kClassName = "DS_FX_Constructor";

  DS_FX_Constructor();
  DS_FX_Constructor(const DS_FX_Constructor& other);
  ~DS_FX_Constructor() override;

  // --- DS_ABObj_Constructor ---
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;
  // A new identifier, an empty caption, the flag set and no mask.
  void Prepare() override;

  // --- effect operations, in slot order ---
  // Takes the effect from the current resource manager, then the mask from
  // `slot` (null: no mask).
  virtual void AttachEffect(std::shared_ptr<gfx::Texture>* slot);
  // Writes `quad` into `quadGeometry`, texture coordinates from the scene size.
  virtual void UpdateGeometry();
  virtual std::shared_ptr<gfx::Texture>& MaskTexture() { return maskTexture; }
  virtual void Update(float time);
  void Draw(DS_ABRender& renderer) override = 0;
  virtual void SetMaskTexture(std::shared_ptr<gfx::Texture>* slot);
  virtual std::unique_ptr<DS_FX_Constructor> Clone() const = 0;
  // The class whose built-in effect stands in when the document's effect is
  // compiled D3D9 bytes or missing (see resources/class_effects.h); empty for
  // classes whose effect is a library effect.
  std::string_view EffectClassName() const override { return {}; }
  const DS_FileLink3& UsedEffectLink() const override { return effectFile; }

  // --- BrushEffect (what the render object calls) ---
  void SetUp(std::shared_ptr<gfx::Texture>* entry) override { AttachEffect(entry); }
  void OnSignal(std::int32_t value) override { DS_ABObj_Constructor::OnSignal(value); }
  void FrameUpdate(float time) override { Update(time); }
  bool SceneTextureFlag() const override { return useScene.value != 0; }
  Guid Identifier() const override { return id; }
  // True when the layer draws the picture itself (not the scene composed so
  // far) over the whole picture quad with a technique whose first pass
  // replaces every pixel it covers.
  bool CoversPicture() const override;
  // The technique Draw will use over the whole picture quad when the layer
  // draws from the picture itself; null for a layer that draws anything else.
  virtual const char* PictureTechnique() const { return nullptr; }
  // True when the layer draws the picture itself through its subdivided area
  // with a technique whose first pass replaces every pixel it covers; the
  // area's corners are then the quad it hides.
  bool CoversQuad(std::array<D3DXVECTOR3, 4>& corners) const override;
  // The technique Draw will always use over the subdivided area when the layer
  // draws from the picture itself (DrawQuadArea); null for a layer that may
  // draw anything else.
  virtual const char* AreaTechnique() const { return nullptr; }

  // Common drawing procedures of the effects' Draw.
  // The whole picture through the effect ("Scale" as two floats).
  void DrawOverPicture(DS_ABRender& renderer);
  // Only the quad's area (or the whole picture when filtering the scene); the
  // caller sets the parameters first.
  void DrawQuadArea(DS_ABRender& renderer);
  // The four-float form of the common parameters.
  void SetScale4(DS_ABRender& renderer);
  void Subdivide(std::uint32_t columns, std::uint32_t rows) {
    quadGeometry.Subdivide(columns, rows);
  }

  // The record "DS_FX_Constructor" (tag, fields, then the layer-constructor
  // record) that follows each effect's own fields.
  void ReadFXRecord(DS_IOF_Virtual& ar);
  void WriteFXRecord(DS_IOF_Virtual& ar) const;
  void ReadFXFields(DS_IOF_Virtual& ar, std::int32_t version);

  // Copies every parameter value of `other` with SetValue (controllers fire),
  // and its links, identifier, caption and flag.
  void AssignFXValues(const DS_FX_Constructor& other);

  // The renderer's picture size (the light's PictureWidth/PictureHeight).
  static std::uint32_t PictureWidthOf(DS_ABRender& renderer);
  static std::uint32_t PictureHeightOf(DS_ABRender& renderer);

  MediaSpeedParam speed{1.0f, 0.0f, 0u};
  MediaParamT<int> useScene{0};
  DS_HLSLEffectFile effectFile;
  UINTSclaleTo<float> scale{0.02f, 0.0f, 50u};
  MediaQuad quad;
  MediaParamTB<int> spareMode{0};
  Guid id;
  ds_string caption;
  bool spareFlag = true;
  std::shared_ptr<gfx::Texture> maskTexture;
  std::shared_ptr<gfx::Effect> effect;
  FXQuadGeometry quadGeometry;

 protected:
  // "Scale" = (aspect / s, 1 / s) and the technique by `useScene`; "Mask"
  // and "Background".
  void SetCommonParameters(DS_ABRender& renderer, bool fourFloats);
};

}  // namespace vistrello
