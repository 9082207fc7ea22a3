/*
 * Holds what the shader-effect layers share: the quad mesh of an area, the effect and mask they
 * draw with, and the record that stores their settings. AttachEffect resolves the effect and takes
 * the mask, UpdateGeometry passes the stored corners to the mesh, and Update advances the speed
 * phase. Drawing then goes either over the whole picture or over the area, and does nothing while
 * no effect is attached. The mesh keeps its vertices and indices in memory as well, so device
 * buffers can be created or refilled from them at any time.
 */
#include "effects/fx_constructor.h"

#include <algorithm>
#include <array>

#include "lights/light_base.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_size.h"

namespace vistrello {

namespace {

// Cells per side: (255 + 1)^2 vertices still fit 16-bit indices.
constexpr std::uint32_t kMaxGridCells = 255;

// Blends texture coordinates along with the position, so a grid point samples what lies at its
// place in the quad. t is not clamped; callers pass 0 to 1.
DX_V::PT Lerp(const DX_V::PT& a, const DX_V::PT& b, float t) {
  return DX_V::PT{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                  a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t};
}

}  // namespace

// ---------------------------------------------------------------------------
// FXQuadGeometry

FXQuadGeometry::FXQuadGeometry() {
  // Starts as a strip of four corners, which makes two triangles. No device buffer exists until
  // SetCorners runs with a current device.
  primitiveType = gfx::PrimitiveType::TriangleStrip;
  primitiveCount = 2;
  vertexCount = 4;
  vertices.assign(corners.begin(), corners.end());
}

// The mesh base is default-constructed rather than copied, so two meshes never write into the same
// device buffers. The matrix and the counts are therefore carried over by hand.
FXQuadGeometry::FXQuadGeometry(const FXQuadGeometry& other)
    : DS_IndexedMesh<DX_V::PT>(),
      columns(other.columns),
      rows(other.rows),
      corners(other.corners),
      vertices(other.vertices),
      indices(other.indices) {
  localMatrix = other.localMatrix;
  primitiveType = other.primitiveType;
  primitiveCount = other.primitiveCount;
  vertexCount = other.vertexCount;
  indexedPrimitiveCount = other.indexedPrimitiveCount;
  // The copy gets buffers of its own when the source had any.
  if (other.vertexBuffer != nullptr) CreateDeviceBuffers();
}

// Turns the plain strip into an indexed grid. Counts are clamped to 1 to 255, so a request for 0
// still gives one cell, and at 255 by 255 the last index is 65535, the largest that 16 bits hold.
void FXQuadGeometry::Subdivide(std::uint32_t columns_, std::uint32_t rows_) {
  columns = std::clamp<std::uint32_t>(columns_, 1, kMaxGridCells);
  rows = std::clamp<std::uint32_t>(rows_, 1, kMaxGridCells);
  indices.clear();
  indices.reserve(static_cast<std::size_t>(columns) * rows * 6);
  for (std::uint32_t j = 0; j < rows; ++j) {
    for (std::uint32_t i = 0; i < columns; ++i) {
      // c is the cell's first vertex and d the one a row further on, with columns + 1 vertices per
      // row. In a 2 by 2 grid the first cell has c = 0 and d = 3, giving triangles (0, 1, 3) and
      // (3, 1, 4).
      const auto c = static_cast<std::uint16_t>(j * (columns + 1) + i);
      const auto d = static_cast<std::uint16_t>(c + columns + 1);
      const std::array<std::uint16_t, 6> cell{
          c, static_cast<std::uint16_t>(c + 1), d,
          d, static_cast<std::uint16_t>(c + 1), static_cast<std::uint16_t>(d + 1)};
      indices.insert(indices.end(), cell.begin(), cell.end());
    }
  }
  // The vertices must be laid out again to match the new indices. Passing the member to its own
  // setter is harmless, as the array is merely assigned to itself.
  SetCorners(corners);
}

void FXQuadGeometry::SetCorners(const std::array<DX_V::PT, 4>& corners_) {
  corners = corners_;
  // Both are noted before the branches below overwrite the count, as they tell later whether the
  // existing buffers still fit.
  const std::uint32_t oldCount = vertexCount;
  const bool hadIndices = indexBuffer != nullptr;
  if (!subdivided()) {
    vertices.assign(corners.begin(), corners.end());
    vertexCount = 4;
    primitiveType = gfx::PrimitiveType::TriangleStrip;
    primitiveCount = 2;
    indexedPrimitiveCount = 0;
  } else {
    vertices.resize(static_cast<std::size_t>(columns + 1) * (rows + 1));
    for (std::uint32_t j = 0; j <= rows; ++j) {
      const float tj = static_cast<float>(j) / static_cast<float>(rows);
      // Rows run from corner 0 to corner 2 on one side and from 1 to 3 on the other, the same
      // corner order the strip uses. In a 2 by 2 grid, vertex 4 is the average of all four
      // corners.
      const DX_V::PT a = Lerp(corners[0], corners[2], tj);
      const DX_V::PT b = Lerp(corners[1], corners[3], tj);
      for (std::uint32_t i = 0; i <= columns; ++i) {
        vertices[j * (columns + 1) + i] =
            Lerp(a, b, static_cast<float>(i) / static_cast<float>(columns));
      }
    }
    vertexCount = static_cast<std::uint32_t>(vertices.size());
    primitiveType = gfx::PrimitiveType::TriangleList;
    primitiveCount = 0;
    indexedPrimitiveCount = static_cast<std::uint32_t>(indices.size() / 3);
  }
  // Moving an area without changing its vertex count or its use of indices just refills the
  // buffers. Without a device this also ends in Upload, which skips buffers that do not exist, and
  // the vertices wait in memory.
  const bool shapeChanged =
      vertexBuffer == nullptr || oldCount != vertexCount || hadIndices != subdivided();
  if (shapeChanged && GetCurrentDevice() != nullptr) {
    CreateDeviceBuffers();
  } else {
    Upload();
  }
}

// New buffers start without the mesh's data, so both branches end in Upload.
void FXQuadGeometry::CreateDeviceBuffers() {
  const auto count = static_cast<std::uint32_t>(vertices.size());
  if (subdivided()) {
    // CreateBuffers resets the drawing counts for a triangle list.
    CreateBuffers(count, static_cast<std::uint32_t>(indices.size()));
  } else {
    CreateVertexBuffer(count, gfx::Usage::WriteOnly, gfx::Pool::Managed);
    // A strip is drawn without indices, so any index buffer left from a grid is dropped.
    indexBuffer.reset();
    primitiveType = gfx::PrimitiveType::TriangleStrip;
    primitiveCount = 2;
    indexedPrimitiveCount = 0;
  }
  Upload();
}

// Copies the stored vertices and indices into whichever buffers exist. If a lock yields no
// pointer, both the copy and the matching unlock are skipped.
void FXQuadGeometry::Upload() {
  if (vertexBuffer != nullptr && !vertices.empty()) {
    void* data = nullptr;
    vertexBuffer->Lock(0, 0, &data, gfx::Lock::None);
    if (data != nullptr) {
      std::copy(vertices.begin(), vertices.end(), static_cast<DX_V::PT*>(data));
      vertexBuffer->Unlock();
    }
  }
  if (indexBuffer != nullptr && !indices.empty()) {
    void* data = nullptr;
    indexBuffer->Lock(0, 0, &data, gfx::Lock::None);
    if (data != nullptr) {
      std::copy(indices.begin(), indices.end(), static_cast<std::uint16_t*>(data));
      indexBuffer->Unlock();
    }
  }
}

// ---------------------------------------------------------------------------
// DS_FX_Constructor

DS_FX_Constructor::DS_FX_Constructor() : id(NewRuntimeGuid()) {}

// The copy keeps the same id and shares the mask texture and the effect, while its geometry gets
// buffers of its own. Prepare is what gives a layer a new identity.
DS_FX_Constructor::DS_FX_Constructor(const DS_FX_Constructor& other)
    : DS_ABObj_Constructor(other),
      BrushEffect(),
      speed(other.speed),
      useScene(other.useScene),
      effectFile(other.effectFile),
      scale(other.scale),
      quad(other.quad),
      spareMode(other.spareMode),
      id(other.id),
      caption(other.caption),
      spareFlag(other.spareFlag),
      maskTexture(other.maskTexture),
      effect(other.effect),
      quadGeometry(other.quadGeometry) {}

DS_FX_Constructor::~DS_FX_Constructor() = default;

// The render object receives a clone made through the virtual Clone, so it has the derived type
// and later edits to this layer do not reach it.
std::unique_ptr<DS_ABObj> DS_FX_Constructor::CreateRenderObject() const {
  return DS_BrushObj::Create(Clone());
}

// Resets identity, caption and mask, but leaves the settings, the effect and the geometry as they
// are.
void DS_FX_Constructor::Prepare() {
  id = NewRuntimeGuid();
  caption.clear();
  spareFlag = true;
  maskTexture.reset();
}

void DS_FX_Constructor::AttachEffect(std::shared_ptr<gfx::Texture>* slot) {
  // Released first, so that without a resource manager the effect is null and the draw methods
  // return early instead of using an old one.
  effect.reset();
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr)
    effect = manager->ResolveEffect(effectFile, EffectClassName());
  SetMaskTexture(slot);
}

// Texture coordinates are the corner's place in the scene: x = 200 in a scene 800 wide gives u =
// 0.25. Derived effects override this when their pattern follows the area instead.
void DS_FX_Constructor::UpdateGeometry() {
  const float w = sceneWidth, h = sceneHeight;
  std::array<DX_V::PT, 4> corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    const D3DXVECTOR3& c = quad.corners[i].value;
    // Without a published scene size there are no texture coordinates yet.
    corners[i] = DX_V::PT{c.x, c.y, c.z, w != 0.0f ? c.x / w : 0.0f, h != 0.0f ? c.y / h : 0.0f};
  }
  quadGeometry.SetCorners(corners);
}

void DS_FX_Constructor::Update(float time) { speed.Advance(time); }

void DS_FX_Constructor::SetMaskTexture(std::shared_ptr<gfx::Texture>* slot) {
  // Takes the texture the slot holds at this moment. If the slot is given another one later, the
  // layer keeps the old one until this is called again.
  maskTexture = slot != nullptr ? *slot : nullptr;
}

std::uint32_t DS_FX_Constructor::PictureWidthOf(DS_ABRender& renderer) {
  // A light reports its own picture size; any other renderer has it in its picture quad. The cast
  // yields null for those, and the height below is found the same way.
  if (auto* light = dynamic_cast<DS_2D_Light*>(&renderer); light != nullptr)
    return light->PictureWidth();
  return renderer.PictureQuadRecord().textureWidth;
}

std::uint32_t DS_FX_Constructor::PictureHeightOf(DS_ABRender& renderer) {
  if (auto* light = dynamic_cast<DS_2D_Light*>(&renderer); light != nullptr)
    return light->PictureHeight();
  return renderer.PictureQuadRecord().textureHeight;
}

// The effect must not be null here; the callers check it first.
void DS_FX_Constructor::SetCommonParameters(DS_ABRender& renderer, bool fourFloats) {
  const std::uint32_t ph = PictureHeightOf(renderer);
  // A picture without size gives aspect 1 rather than a division by zero.
  const float aspect =
      ph != 0 ? static_cast<float>(PictureWidthOf(renderer)) / static_cast<float>(ph) : 1.0f;
  const float s = scale.scaled;
  if (fourFloats) {
    // The last two numbers are the reciprocals of the first two, which spares the shader the
    // divisions. A 1600 by 800 picture has aspect 2, so a scale of 0.5 gives (4, 2, 0.25, 0.5).
    const std::array<float, 4> scale4{aspect / s, 1.0f / s, s / aspect, s};
    effect->SetFloatArray("Scale", scale4.data(), scale4.size());
  } else {
    const std::array<float, 2> scale2{aspect / s, 1.0f / s};
    effect->SetFloatArray("Scale", scale2.data(), scale2.size());
  }
  effect->SetTexture("Mask", maskTexture);
  std::shared_ptr<gfx::Texture>* scene = renderer.SceneTextureSlot();
  effect->SetTexture("Background", scene != nullptr ? *scene : nullptr);
  effect->SetTechnique(useScene.value != 0 ? "MainFX" : "Main");
}

// True only when the layer has a picture technique, does not use the scene variant, and its
// attached effect reports that this technique replaces the pixels it covers.
bool DS_FX_Constructor::CoversPicture() const {
  const char* technique = PictureTechnique();
  return technique != nullptr && useScene.value == 0 && effect != nullptr &&
         effect->ReplacesCoveredPixels(technique);
}

bool DS_FX_Constructor::CoversQuad(std::array<D3DXVECTOR3, 4>& corners) const {
  const char* technique = AreaTechnique();
  // Only the grid is drawn with the transforms the picture pass leaves set
  // (the plain strip sets a world of its own).
  if (technique == nullptr || useScene.value != 0 || effect == nullptr ||
      !quadGeometry.subdivided() || quadGeometry.vertexBuffer == nullptr ||
      quadGeometry.indexBuffer == nullptr || !effect->ReplacesCoveredPixels(technique))
    return false;
  // The corners come from the mesh, so they describe what is actually drawn even if the stored
  // quad has changed since. The output is left untouched when the answer is false.
  for (std::size_t i = 0; i < 4; ++i) {
    const DX_V::PT& c = quadGeometry.corners[i];
    corners[i] = D3DXVECTOR3{c.x, c.y, c.z};
  }
  return true;
}

void DS_FX_Constructor::DrawOverPicture(DS_ABRender& renderer) {
  // Without a compiled effect there is nothing to draw with.
  if (effect == nullptr) return;
  SetCommonParameters(renderer, false);
  renderer.DrawWithEffect(renderer.PictureQuadRecord(), *effect);
}

// Only the technique is set here, so the caller must have set the other inputs beforehand. With
// useScene on, the whole picture quad is drawn instead of the area's mesh.
void DS_FX_Constructor::DrawQuadArea(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  if (useScene.value == 0) {
    effect->SetTechnique("Main");
    // An area never subdivided is a plain strip without indices.
    if (quadGeometry.subdivided()) {
      renderer.DrawIndexedWithEffect(quadGeometry, *effect);
    } else {
      renderer.DrawWithEffect(quadGeometry, *effect);
    }
    return;
  }
  effect->SetTechnique("MainFX");
  renderer.DrawWithEffect(renderer.PictureQuadRecord(), *effect);
}

void DS_FX_Constructor::SetScale4(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  SetCommonParameters(renderer, true);
}

// --- records ---

void DS_FX_Constructor::ReadFXRecord(DS_IOF_Virtual& ar) {
  // The version handed on is that of this nested record, which is separate from the version of the
  // derived effect's record around it.
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t version) { ReadFXFields(ar, version); });
}

void DS_FX_Constructor::ReadFXFields(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, speed, "speed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, useScene, "useScene", Primitive32::kULong, ParamStore::kAssign);
  ds_string idText;
  ar.ReadString(idText, "id");
  // Text that is not an identifier keeps the one the layer already has.
  if (Guid parsed; GuidFromString(idText, parsed)) id = parsed;
  ar.ReadString(caption, "caption");
  ar.ReadBool(spareFlag, "spareFlag");
  ReadLink(ar, effectFile, "effectFile");
  // Older records lack the later fields: version 1 has no scale, and version 2 has scale but
  // neither quad nor spareMode. Whatever is missing keeps the value the layer already has, so a
  // derived class may read the quad from its own record first.
  if (version > 1) ReadParam32(ar, scale, "scale", Primitive32::kUInt, ParamStore::kSetValue);
  if (version > 2) {
    ReadQuad(ar, quad, "quad");
    ReadParam32(ar, spareMode, "spareMode", Primitive32::kULong, ParamStore::kAssign);
  }
  ReadConstructorRecord(ar);
}

// Writes the newest layout with no conditions. The order must stay that of ReadFXFields, and an
// added field needs a higher kVersion and a version test there.
void DS_FX_Constructor::WriteFXRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, speed, "speed", Primitive32::kUInt);
  WriteParam32(ar, useScene, "useScene", Primitive32::kULong);
  ar.WriteString(GuidToString(id), "id");
  ar.WriteString(caption, "caption");
  ar.WriteBool(spareFlag, "spareFlag");
  WriteLink(ar, effectFile, "effectFile");
  WriteParam32(ar, scale, "scale", Primitive32::kUInt);
  WriteQuad(ar, quad, "quad");
  WriteParam32(ar, spareMode, "spareMode", Primitive32::kULong);
  WriteConstructorRecord(ar);
  ar.EndRecord();
}

// Goes through the setters instead of plain assignment, so whatever is bound to a parameter sees
// the change. The effect, mask and mesh are not taken over; a derived class that wants them, as
// DS_FireFX does with the effect, copies them itself.
void DS_FX_Constructor::AssignFXValues(const DS_FX_Constructor& other) {
  speed.SetValue(other.speed.value);
  useScene.SetValue(other.useScene.value);
  effectFile.SetKey(other.effectFile.key());
  scale.SetValue(other.scale.value);
  for (std::size_t i = 0; i < quad.corners.size(); ++i)
    quad.corners[i].SetValue(other.quad.corners[i].value);
  spareMode.SetValue(other.spareMode.value);
  id = other.id;
  caption = other.caption;
  spareFlag = other.spareFlag;
  name = other.name;
  // The time line is copied, not shared, so the other layer's must exist. The old object is
  // destroyed, and pointers to it become invalid.
  timeLine = std::make_unique<DS_TimeLineControl>(*other.timeLine);
}

}  // namespace vistrello
