/*
 * Draws a slide's picture and the layers over it on the current graphics device, and keeps the
 * picture's placement, its camera movement and its document record. BeginComposition sends drawing
 * to a pair of render targets, RenderLayerEntries walks the layers and hands the scene drawn so
 * far to those that ask for it, and EndComposition puts the earlier surfaces back. Placement goes
 * through the shared background view and uses the light's width and height, which BeginOffscreen
 * replaces with a target's size and EndOffscreen restores. InitDeviceObjects sets base render
 * states that later draws build on, so several draw helpers put back what they change.
 */
#include "lights/light_base.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

#include "document/registry.h"
#include "lights/fake_lake.h"
#include "lights/glass_ball_light.h"
#include "lights/matrix_code_light.h"
#include "lights/water_ring_light.h"
#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "render/sprite_array.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_size.h"

namespace vistrello {

namespace {

// Target sizes saved by BeginOffscreen, shared by every light.
std::vector<std::pair<std::uint32_t, std::uint32_t>>& OffscreenStack() {
  // A function-local static is built on the first call, so the stack exists whenever a light first
  // needs it, whatever the order in which globals are set up.
  static std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  return stack;
}

// Calls `draw` once for each pass the effect reports. Vertex streams, indices and vertex format
// must be set before, because only the draw call itself belongs in `draw`. If Begin leaves
// `passes` at 0 nothing is drawn, but End still closes the effect.
template <class Draw>
void WithEffect(gfx::Effect& effect, Draw&& draw) {
  unsigned passes = 0;
  effect.Begin(&passes, 0);
  for (unsigned pass = 0; pass < passes; ++pass) {
    effect.BeginPass(pass);
    draw();
    effect.EndPass();
  }
  effect.End();
}

// Where the point `p` lands on the target, in pixels, through `toClip` and the viewport;
// false for a point behind the eye or at infinity.
bool OnTarget(const D3DXVECTOR3& p, const D3DXMATRIX& toClip, const gfx::Viewport& viewport,
              D3DXVECTOR2& out) {
  // Points are row vectors here, so each output coordinate is the dot product with a matrix column
  // and row 3 holds the translation. Clip z is left out because only the position on the target is
  // wanted.
  const auto& m = toClip.m;
  const float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
  const float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
  const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
  // Written as a negated comparison so that a NaN w is refused too. The finite checks catch a tiny
  // positive w whose quotient overflows.
  if (!(w > 0.0f) || !std::isfinite(x / w) || !std::isfinite(y / w)) return false;
  // Clip coordinates run from -1 to 1 with y upwards, target pixels run downwards, hence the flip
  // in y. With a viewport of 800 x 600 at (0, 0), x/w = 0.5 gives 1.5 x 0.5 x 800 = 600, and y/w =
  // 0.5 gives 0.5 x 0.5 x 600 = 150.
  out = {
      static_cast<float>(viewport.x) + (x / w + 1.0f) * 0.5f * static_cast<float>(viewport.width),
      static_cast<float>(viewport.y) + (1.0f - y / w) * 0.5f * static_cast<float>(viewport.height)};
  return true;
}

// Runs `draw` with culling off and puts the cull mode back afterwards. The
// layers' flat geometry has no back face: an area is drawn whichever way round
// its corners run, whatever cull mode an earlier draw (or the device's default)
// left set, and later draws find the mode they expect.
template <class Draw>
void WithoutCulling(gfx::Device& device, Draw&& draw) {
  const std::uint32_t cull = device.GetRenderState(gfx::RenderState::CullMode);
  device.SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  draw();
  device.SetRenderState(gfx::RenderState::CullMode, cull);
}

void SetStage0(gfx::Device& device, gfx::TextureStageState state, std::uint32_t value) {
  device.SetTextureStageState(0, state, value);
}

}  // namespace

// Counts the BeginOffscreen calls not yet matched by EndOffscreen, over all lights together and
// not for one light.
std::size_t OffscreenDepth() { return OffscreenStack().size(); }

// ---------------------------------------------------------------------------
// DSM_Camera

DSM_Camera::DSM_Camera()
    : zoom(0.01f, 0.0f, 120), speed(0.02f, 0.0f, 50), borderImage(6, kCommonLibraryName) {}

// The keys are read in the order in which Write puts them out. A record before version 2 has no
// border image, and the link then keeps what the constructor gave it.
void DSM_Camera::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, mode, "mode", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, zoom, "zoom", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, speed, "speed", Primitive32::kUInt, ParamStore::kSetValue);
  if (version >= 2) ReadLink(ar, borderImage, "borderImage");
}

// Writes the current version with the border image included. A new field needs a higher kVersion
// and a matching version test in Read, or older records would be read past their end. The enabled
// flag and the pan state are not stored.
void DSM_Camera::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, mode, "mode", Primitive32::kULong);
  WriteParam32(ar, zoom, "zoom", Primitive32::kUInt);
  WriteParam32(ar, speed, "speed", Primitive32::kUInt);
  WriteLink(ar, borderImage, "borderImage");
  ar.EndRecord();
}

// ---------------------------------------------------------------------------
// DS_2D_Light: construction and records

DS_2D_Light::DS_2D_Light() : image(5, kCommonLibraryName) {
  functionControls.SetOwner(this);
  // Ties the image link to OnPictureChanged, which loads the new picture and lays it out again.
  AttachFunction2(functionControls, image, &DS_2D_Light::OnPictureChanged);
}

DS_2D_Light::~DS_2D_Light() = default;

// Version 1 records hold neither field, version 2 added the image and version 3 the camera. A
// field missing from the record leaves the member as it was.
void DS_2D_Light::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  if (version >= 2) ReadLink(ar, image, "image");
  if (version >= 3) {
    ReadMemberRecord(ar, "camera", DSM_Camera::kClassName, [&](std::int32_t cameraVersion) {
      // The record is read into a fresh camera and copied over field by field, so the live
      // camera's parameters stay the same objects. DSM_Camera::Read doesn't fill the enabled flag,
      // the pan points or the move times, so copying them puts the constructor's defaults back and
      // any running move ends.
      DSM_Camera read;
      read.Read(ar, cameraVersion);
      camera.mode.value = read.mode.value;
      camera.mode.undo.OnChanged(nullptr);
      camera.zoom.value = read.zoom.value;
      camera.zoom.scale = read.zoom.scale;
      camera.zoom.offset = read.zoom.offset;
      // Told only after value, scale and offset have been copied, so whatever reacts to the change
      // sees the complete new set and not a mixture. The speed below follows the same order.
      camera.zoom.NotifyChanged(nullptr);
      camera.speed.value = read.speed.value;
      camera.speed.scale = read.speed.scale;
      camera.speed.offset = read.speed.offset;
      camera.speed.step = read.speed.step;
      camera.speed.phase = read.speed.phase;
      camera.speed.lastTime = read.speed.lastTime;
      camera.speed.NotifyChanged(nullptr);
      camera.enabled.value = read.enabled.value;
      camera.borderImage.name = read.borderImage.name;
      camera.borderImage.stamp = read.borderImage.stamp;
      camera.panFromX = read.panFromX;
      camera.panToX = read.panToX;
      camera.panFromY = read.panFromY;
      camera.panToY = read.panToY;
      camera.moveStart = read.moveStart;
      camera.moveEnd = read.moveEnd;
    });
  }
}

// For a derived light, whose record holds this class's fields as a nested record under the base
// class's own name. The version given to Read is the nested record's, so the two classes can
// change their formats independently.
void DS_2D_Light::ReadBaseRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, kClassName, kClassName, [&](std::int32_t version) { Read(ar, version); });
}

// Writes the fields without opening a record. The order, image and then camera, and the key
// "camera" must match what Read looks for.
void DS_2D_Light::WriteFields(DS_IOF_Virtual& ar) const {
  WriteLink(ar, image, "image");
  ar.Key("camera");
  camera.Write(ar);
}

void DS_2D_Light::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteFields(ar);
  ar.EndRecord();
}

// The objects are there for what their construction does, tying a class name found in a document
// to the type that reads it. A new light class needs a line here.
void RegisterLightReaders() {
  const RegisterLight<DS_2D_Light> plainLight(DS_2D_Light::kClassName);
  const RegisterLight<FakeLake2D> lake(FakeLake2D::kClassName);
  const RegisterLight<DS_GlassBallLight> glassBall(DS_GlassBallLight::kClassName);
  const RegisterLight<DS_MatrixCodeLight> matrixCode(DS_MatrixCodeLight::kClassName);
  const RegisterLight<DS_WaterRingLight> waterRings(DS_WaterRingLight::kClassName);
}

// ---------------------------------------------------------------------------
// Renderer operations

void DS_2D_Light::BeginOffscreen(RenderTargetPair& target, std::uint32_t mode) {
  // The old size is pushed before it is overwritten. Going from 800 x 600 to a 256 x 256 target
  // pushes (800, 600), and the matching EndOffscreen takes it back; nested calls unwind in reverse
  // order.
  OffscreenStack().emplace_back(width, height);
  savedMode = CurrentBackgroundView().pictureMode;
  offscreen = true;
  width = target.width();
  height = target.height();
  // Has to follow the new width and height, since PlacePicture fits the picture to those members.
  PlacePicture(mode, true);
}

void DS_2D_Light::EndOffscreen() {
  auto& stack = OffscreenStack();
  // An unbalanced call has nothing to return to.
  if (stack.empty()) return;
  std::tie(width, height) = stack.back();
  stack.pop_back();
  // The flag falls only when the outermost call ends. With two calls open, the first EndOffscreen
  // leaves one entry and the light stays offscreen, so ResizeBase goes on protecting the target's
  // size.
  if (stack.empty()) offscreen = false;
  PlacePicture(savedMode, offscreen);
}

// Unlike the other effect draws this one sets no world matrix, so the transform has to be in
// place, on the device or in the effect, before the call.
void DS_2D_Light::DrawIndexedWithEffect(MeshGeometry& geometry, gfx::Effect& effect) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || geometry.vertexBuffer == nullptr || geometry.indexBuffer == nullptr)
    return;
  device->SetIndices(geometry.indexBuffer);
  device->SetFVF(gfx::FVF::XYZ | gfx::FVF::Tex1);
  // A vertex is 20 bytes: three floats of position and two of texture coordinates, 5 x 4.
  device->SetStreamSource(0, geometry.vertexBuffer, 0, 20);
  WithoutCulling(*device, [&] {
    WithEffect(effect, [&] {
      device->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, geometry.vertexCount, 0,
                                   geometry.indexedPrimitiveCount);
    });
  });
}

void DS_2D_Light::DrawWithEffectTex3(MeshGeometry& geometry, gfx::Effect& effect) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || geometry.vertexBuffer == nullptr) return;
  // The geometry's own matrix goes to the view before the effect begins, so the passes already
  // find this object's transform.
  CurrentBackgroundView().SetWorld(geometry.localMatrix);
  device->SetFVF(gfx::FVF::XYZ | gfx::FVF::Tex3);
  device->SetStreamSource(0, geometry.vertexBuffer, 0, 28);
  WithoutCulling(*device, [&] {
    WithEffect(effect,
               [&] { device->DrawPrimitive(geometry.primitiveType, 0, geometry.primitiveCount); });
  });
}

void DS_2D_Light::DrawWithEffect(MeshGeometry& geometry, gfx::Effect& effect) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || geometry.vertexBuffer == nullptr) return;
  CurrentBackgroundView().SetWorld(geometry.localMatrix);
  device->SetFVF(gfx::FVF::XYZ | gfx::FVF::Tex1);
  device->SetStreamSource(0, geometry.vertexBuffer, 0, 20);
  WithoutCulling(*device, [&] {
    WithEffect(effect,
               [&] { device->DrawPrimitive(geometry.primitiveType, 0, geometry.primitiveCount); });
  });
}

// With an effect, its passes decide how the triangles are blended; without one, the fixed stages
// multiply texture and vertex colour and blend by the resulting alpha, and those states stay set
// on return. The caller gives the number of triangles, so it can draw just the first part of the
// index buffer. The cull mode is used as found.
void DS_2D_Light::DrawColored(MeshGeometry& geometry, gfx::Effect* effect,
                              std::uint32_t primitiveCount) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || geometry.vertexBuffer == nullptr || geometry.indexBuffer == nullptr)
    return;
  CurrentBackgroundView().SetWorld(geometry.localMatrix);
  device->SetIndices(geometry.indexBuffer);
  device->SetFVF(DX_V::PCT::kFVF);
  device->SetStreamSource(0, geometry.vertexBuffer, 0, sizeof(DX_V::PCT));
  const auto draw = [&] {
    device->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, geometry.vertexCount, 0,
                                 primitiveCount);
  };
  if (effect != nullptr) {
    WithEffect(*effect, draw);
    return;
  }
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device->SetRenderState(gfx::RenderState::SrcBlend,
                         static_cast<std::uint32_t>(gfx::Blend::SrcAlpha));
  device->SetRenderState(gfx::RenderState::DestBlend,
                         static_cast<std::uint32_t>(gfx::Blend::InvSrcAlpha));
  SetStage0(*device, gfx::TextureStageState::ColorOp,
            static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
  SetStage0(*device, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Texture);
  SetStage0(*device, gfx::TextureStageState::ColorArg2, gfx::TextureArg::Diffuse);
  SetStage0(*device, gfx::TextureStageState::AlphaOp,
            static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
  SetStage0(*device, gfx::TextureStageState::AlphaArg1, gfx::TextureArg::Texture);
  SetStage0(*device, gfx::TextureStageState::AlphaArg2, gfx::TextureArg::Diffuse);
  draw();
}

// Differs from DrawColored in taking the primitive type and the full count from the geometry, and
// in turning culling off around the effect.
void DS_2D_Light::DrawColoredWithEffect(MeshGeometry& geometry, gfx::Effect& effect) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || geometry.vertexBuffer == nullptr || geometry.indexBuffer == nullptr)
    return;
  CurrentBackgroundView().SetWorld(geometry.localMatrix);
  device->SetIndices(geometry.indexBuffer);
  device->SetFVF(DX_V::PCT::kFVF);
  device->SetStreamSource(0, geometry.vertexBuffer, 0, sizeof(DX_V::PCT));
  WithoutCulling(*device, [&] {
    WithEffect(effect, [&] {
      device->DrawIndexedPrimitive(geometry.primitiveType, 0, 0, geometry.vertexCount, 0,
                                   geometry.indexedPrimitiveCount);
    });
  });
}

// Items of an opaque set are drawn once, culled according to their winding. A translucent set gets
// a second round with the opposite culling, since the faces turned away show through: an item with
// winding true is drawn first with CCW culled and then with CW culled. The second round starts
// only after the first has gone through the whole set.
void DS_2D_Light::DrawMeshes(DS_MeshSet& meshes) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  BackgroundView& view = CurrentBackgroundView();
  view.ApplyViewTransforms();
  const bool translucent = meshes.IsTranslucent();
  if (translucent) device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device->SetTexture(0, meshes.Texture());
  device->SetFVF(gfx::FVF::XYZ | gfx::FVF::Normal | gfx::FVF::Tex1);
  const auto cullFor = [](bool winding) {
    return static_cast<std::uint32_t>(winding ? gfx::Cull::CCW : gfx::Cull::CW);
  };
  for (std::size_t i = 0; i < meshes.ItemCount(); ++i) {
    view.SetWorld(meshes.ItemMatrix(i));
    device->SetRenderState(gfx::RenderState::CullMode, cullFor(meshes.ItemWinding(i)));
    meshes.DrawItem(*device, i);
  }
  if (translucent) {
    for (std::size_t i = 0; i < meshes.ItemCount(); ++i) {
      view.SetWorld(meshes.ItemMatrix(i));
      device->SetRenderState(gfx::RenderState::CullMode, cullFor(!meshes.ItemWinding(i)));
      meshes.DrawItem(*device, i);
    }
  }
  // The cull mode changed with each item, so it is put back to none, as flat layers have no back
  // face, and blending is turned off again.
  device->SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 0);
}

// Blends whether or not the set is translucent, and draws both sides of one item before going on
// to the next, where DrawMeshes finishes one side of the whole set first. With blending, that
// order decides what lies over what.
void DS_2D_Light::DrawMeshesTwoPass(DS_MeshSet& meshes) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  BackgroundView& view = CurrentBackgroundView();
  view.ApplyViewTransforms();
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  // SelectArg1 passes the first argument through alone, so the second argument, such as a vertex
  // or lighting colour, has no part in the result.
  SetStage0(*device, gfx::TextureStageState::ColorOp,
            static_cast<std::uint32_t>(gfx::TextureOp::SelectArg1));
  SetStage0(*device, gfx::TextureStageState::AlphaOp,
            static_cast<std::uint32_t>(gfx::TextureOp::SelectArg1));
  device->SetTexture(0, meshes.Texture());
  device->SetFVF(gfx::FVF::XYZ | gfx::FVF::Normal | gfx::FVF::Tex1);
  for (std::size_t i = 0; i < meshes.ItemCount(); ++i) {
    view.SetWorld(meshes.ItemMatrix(i));
    for (gfx::Cull cull : {gfx::Cull::CCW, gfx::Cull::CW}) {
      device->SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(cull));
      meshes.DrawItem(*device, i);
    }
  }
  device->SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 0);
}

// Draws the visible sprites in one call from a shared buffer of quads and, when there is an
// overlay texture, draws the same quads a second time with it.
void DS_2D_Light::DrawSpriteArray(DS_SpriteArrayGeom& sprites) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || sprites.control == nullptr || sprites.vertexBuffer == nullptr ||
      sprites.indexBuffer == nullptr)
    return;
  BackgroundView& view = CurrentBackgroundView();
  view.ApplyViewTransforms();
  view.SetWorld(sprites.localMatrix);
  device->SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  SetStage0(*device, gfx::TextureStageState::ColorOp,
            static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
  SetStage0(*device, gfx::TextureStageState::AlphaOp,
            static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
  SetStage0(*device, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Texture);
  SetStage0(*device, gfx::TextureStageState::ColorArg2, gfx::TextureArg::Diffuse);
  const std::uint32_t blendMode = sprites.control->BlendMode();
  // Mode 0 lays sprites over the target by their alpha; other modes add their light to it by
  // keeping the destination whole. When an overlay follows, the first draw is always the alpha
  // blend, so that the overlay has a solid sprite under it.
  const bool normal = sprites.overlayTexture != nullptr || blendMode == 0;
  device->SetRenderState(
      gfx::RenderState::DestBlend,
      static_cast<std::uint32_t>(normal ? gfx::Blend::InvSrcAlpha : gfx::Blend::One));
  device->SetTexture(0, sprites.CurrentTexture());
  device->SetIndices(sprites.indexBuffer);
  // A vertex shader left bound by an earlier draw would take the place of the fixed transforms set
  // above.
  device->SetVertexShader(nullptr);
  device->SetFVF(DX_V::PCT::kFVF);
  device->SetStreamSource(0, sprites.vertexBuffer, 0, sizeof(DX_V::PCT));
  // Only the quads that exist in the buffer can be drawn.
  const std::uint32_t visible = std::min(sprites.control->VisibleCount(), sprites.vertexCount / 4);
  const auto draw = [&] {
    // A draw call for zero primitives is not valid in Direct3D, so an empty array leaves only the
    // states set.
    if (visible == 0) return;
    device->DrawIndexedPrimitive(sprites.primitiveType, 0, 0, sprites.vertexCount, 0, 2 * visible);
  };
  draw();
  if (sprites.overlayTexture != nullptr) {
    // The overlay keeps its own colours instead of being tinted by the vertices, while the alpha
    // operation is still Modulate. In mode 1 the added light comes from this second draw.
    SetStage0(*device, gfx::TextureStageState::ColorOp,
              static_cast<std::uint32_t>(gfx::TextureOp::SelectArg1));
    device->SetTexture(0, sprites.overlayTexture);
    if (blendMode == 1)
      device->SetRenderState(gfx::RenderState::DestBlend,
                             static_cast<std::uint32_t>(gfx::Blend::One));
    draw();
  }
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 0);
  // InitDeviceObjects sets this blend once and other draws, DrawVertexColored among them, don't
  // set it themselves. Left at One, they would brighten the target instead of covering it.
  device->SetRenderState(gfx::RenderState::DestBlend,
                         static_cast<std::uint32_t>(gfx::Blend::InvSrcAlpha));
}

void DS_2D_Light::DrawTextured(DS_TexturedObject& object, std::uintptr_t argument) {
  // Runs before the geometry and texture are fetched, so both are taken as they stand after
  // preparation. It also runs when there is no device and nothing will be drawn.
  object.Prepare(argument);
  gfx::Device* device = GetCurrentDevice();
  MeshGeometry& geometry = object.Geometry();
  if (device == nullptr || geometry.vertexBuffer == nullptr || geometry.indexBuffer == nullptr)
    return;
  CurrentBackgroundView().SetWorld(geometry.localMatrix);
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device->SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  device->SetRenderState(gfx::RenderState::ZEnable, 0);
  SetStage0(*device, gfx::TextureStageState::ColorOp,
            static_cast<std::uint32_t>(gfx::TextureOp::SelectArg1));
  SetStage0(*device, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Texture);
  SetStage0(*device, gfx::TextureStageState::AlphaOp,
            static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
  SetStage0(*device, gfx::TextureStageState::AlphaArg1, gfx::TextureArg::Texture);
  SetStage0(*device, gfx::TextureStageState::AlphaArg2, gfx::TextureArg::TFactor);
  // A factor of all ones has alpha 1, so the Modulate above yields the texture's own alpha. A
  // lower alpha in its top byte would fade the whole object.
  device->SetRenderState(gfx::RenderState::TextureFactor, 0xFFFFFFFFu);
  device->SetTexture(0, object.Texture());
  device->SetIndices(geometry.indexBuffer);
  device->SetFVF(DX_V::PCT::kFVF);
  device->SetStreamSource(0, geometry.vertexBuffer, 0, sizeof(DX_V::PCT));
  device->DrawIndexedPrimitive(geometry.primitiveType, 0, 0, geometry.vertexCount, 0,
                               geometry.indexedPrimitiveCount);
  // Puts the stage arguments back for the draws that follow. Current in stage 0 means the diffuse
  // colour, there being no earlier stage. Texture transforms are turned off so that no texture
  // matrix reaches a later draw.
  SetStage0(*device, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Texture);
  SetStage0(*device, gfx::TextureStageState::ColorArg2, gfx::TextureArg::Diffuse);
  SetStage0(*device, gfx::TextureStageState::AlphaArg1, gfx::TextureArg::Texture);
  SetStage0(*device, gfx::TextureStageState::AlphaArg2, gfx::TextureArg::Current);
  SetStage0(*device, gfx::TextureStageState::TextureTransformFlags,
            gfx::TextureTransformFlags::Disable);
}

namespace {

// Blending puts src x alpha + dst x (1 - alpha) in every channel, and the
// draw writes neither depth nor stencil.
bool BlendsBySourceAlpha(const gfx::Device& device) {
  using RS = gfx::RenderState;
  // Depth is written only while both states are on; ZWriteEnable alone has no effect with depth
  // testing off.
  const bool writesDepth =
      device.GetRenderState(RS::ZEnable) != 0 && device.GetRenderState(RS::ZWriteEnable) != 0;
  return !writesDepth && device.GetRenderState(RS::StencilEnable) == 0 &&
         device.GetRenderState(RS::AlphaBlendEnable) != 0 &&
         device.GetRenderState(RS::SrcBlend) == static_cast<std::uint32_t>(gfx::Blend::SrcAlpha) &&
         device.GetRenderState(RS::DestBlend) ==
             static_cast<std::uint32_t>(gfx::Blend::InvSrcAlpha) &&
         device.GetRenderState(RS::BlendOp) == static_cast<std::uint32_t>(gfx::BlendOp::Add) &&
         device.GetRenderState(RS::SeparateAlphaBlendEnable) == 0;
}

// A draw whose pass turns blending and depth testing off writes every pixel
// it covers, in every channel, unless these device states hold some back.
bool LayerDrawReplacesPixels(const gfx::Device& device) {
  using RS = gfx::RenderState;
  // Alpha test, stencil and scissor can each drop a pixel, and the colour mask can drop a channel.
  // The low four bits stand for red, green, blue and alpha, so a mask of 0x7 fails because the
  // target's alpha would survive.
  return device.GetRenderState(RS::AlphaTestEnable) == 0 &&
         device.GetRenderState(RS::StencilEnable) == 0 &&
         device.GetRenderState(RS::ScissorTestEnable) == 0 &&
         (device.GetRenderState(RS::ColorWriteEnable) & 0xF) == 0xF;
}

// The alpha the fixed-function stages give a texel of the picture pass
// (vertices without colour: diffuse is white) is surely 1.
bool PictureAlphaIsOne(const gfx::Device& device, bool opaqueTexture) {
  using TS = gfx::TextureStageState;
  // Only stage 0 is worked out below. With stage 1 active the final alpha could be something else,
  // so the answer is no; a wrong no costs a clear, a wrong yes would leave old pixels showing.
  if (device.GetTextureStageState(1, TS::ColorOp) !=
      static_cast<std::uint32_t>(gfx::TextureOp::Disable))
    return false;
  // In stage 0 Current equals diffuse, which is white here. An argument with a modifier flag, such
  // as complement, compares unequal and so counts as unknown.
  const auto one = [&](std::uint32_t arg) {
    return arg == gfx::TextureArg::Diffuse || arg == gfx::TextureArg::Current ||
           (arg == gfx::TextureArg::Texture && opaqueTexture);
  };
  const std::uint32_t op = device.GetTextureStageState(0, TS::AlphaOp);
  const std::uint32_t a1 = device.GetTextureStageState(0, TS::AlphaArg1);
  const std::uint32_t a2 = device.GetTextureStageState(0, TS::AlphaArg2);
  // Modulate of Texture and Current is 1 x 1 for a picture without alpha, and unknown for one with
  // an alpha channel. Operations not listed count as unknown.
  switch (static_cast<gfx::TextureOp>(op)) {
    case gfx::TextureOp::SelectArg1:
      return one(a1);
    case gfx::TextureOp::SelectArg2:
      return one(a2);
    case gfx::TextureOp::Modulate:
      return one(a1) && one(a2);
    default:
      return false;
  }
}

// A picture without alpha.
bool IsOpaquePicture(const std::shared_ptr<gfx::Texture>& texture) {
  if (texture == nullptr) return false;
  const gfx::Format format = texture->GetLevelDesc(0).format;
  // Formats without an alpha channel are sampled with alpha 1. The test goes by format alone, so a
  // picture with an alpha channel counts as not opaque even if its texels happen to be solid.
  return format == gfx::Format::X8R8G8B8 || format == gfx::Format::L8;
}

}  // namespace

void DS_2D_Light::DrawVertexColored(MeshGeometry* geometry) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || geometry == nullptr || geometry->vertexBuffer == nullptr) return;
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  // The quad has no texture, so the first arguments point at the vertex colour for this one draw.
  // They are set back to Texture below, because other draws rely on finding the texture there.
  SetStage0(*device, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Diffuse);
  SetStage0(*device, gfx::TextureStageState::AlphaArg1, gfx::TextureArg::Diffuse);
  device->SetFVF(gfx::FVF::XYZRHW | gfx::FVF::Diffuse);
  // The vertices are already in target pixels, so no matrices are set. Each takes 20 bytes: x, y,
  // z, rhw and a 4-byte colour.
  device->SetStreamSource(0, geometry->vertexBuffer, 0, 20);
  // A fully transparent quad blended by its alpha leaves every pixel as it
  // is: its states are set, but the full-screen pass it would cost on every
  // frame outside the fades is saved.
  if (!(geometry->fullyTransparent && BlendsBySourceAlpha(*device)))
    device->DrawPrimitive(geometry->primitiveType, 0, geometry->primitiveCount);
  SetStage0(*device, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Texture);
  SetStage0(*device, gfx::TextureStageState::AlphaArg1, gfx::TextureArg::Texture);
}

void DS_2D_Light::DrawAlphaTextured(MeshGeometry* geometry, std::shared_ptr<gfx::Texture> texture) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || geometry == nullptr || geometry->vertexBuffer == nullptr) return;
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device->SetRenderState(gfx::RenderState::SrcBlend,
                         static_cast<std::uint32_t>(gfx::Blend::SrcAlpha));
  device->SetRenderState(gfx::RenderState::DestBlend,
                         static_cast<std::uint32_t>(gfx::Blend::InvSrcAlpha));
  device->SetRenderState(gfx::RenderState::ZEnable, 0);
  // Multiplies the texture's alpha by the vertex alpha, which lets the caller fade the whole
  // picture: a texel of alpha 0.5 under a vertex alpha of 0.5 is blended at 0.25. After the draw
  // the texture's alpha counts alone again.
  SetStage0(*device, gfx::TextureStageState::AlphaOp,
            static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
  device->SetTexture(0, std::move(texture));
  device->SetFVF(gfx::FVF::XYZRHW | gfx::FVF::Diffuse | gfx::FVF::Tex1);
  // The 28 bytes are four floats of position, a 4-byte colour and two texture coordinates, 16 + 4
  // + 8.
  device->SetStreamSource(0, geometry->vertexBuffer, 0, 28);
  device->DrawPrimitive(geometry->primitiveType, 0, geometry->primitiveCount);
  SetStage0(*device, gfx::TextureStageState::AlphaOp,
            static_cast<std::uint32_t>(gfx::TextureOp::SelectArg1));
}

// ---------------------------------------------------------------------------
// Device objects, picture and camera

void DS_2D_Light::RestoreDeviceObjects() {
  // The quad is created first because LoadPicture goes on to set its positions.
  pictureQuad.Create();
  LoadPicture();
  CurrentBackgroundView().LoadBorderTextures(camera.borderImage);
}

// Sets the device to the state the draws in this class start from and builds the render targets.
// It has to run again after a device reset, which puts render states back to their defaults.
void DS_2D_Light::InitDeviceObjects() {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  using RS = gfx::RenderState;
  using TS = gfx::TextureStageState;
  // Layers are stacked by drawing order alone, so depth is neither tested nor written.
  device->SetRenderState(RS::ZEnable, 0);
  device->SetRenderState(RS::ZWriteEnable, 0);
  device->SetRenderState(RS::Lighting, 0);
  device->SetSamplerState(0, gfx::SamplerState::MinFilter,
                          static_cast<std::uint32_t>(gfx::TextureFilter::Linear));
  device->SetSamplerState(0, gfx::SamplerState::MagFilter,
                          static_cast<std::uint32_t>(gfx::TextureFilter::Linear));
  // Coordinates outside 0 to 1 mirror the picture instead of repeating it, which keeps linear
  // filtering at the edges from mixing in the opposite side.
  device->SetSamplerState(0, gfx::SamplerState::AddressU,
                          static_cast<std::uint32_t>(gfx::TextureAddress::Mirror));
  device->SetSamplerState(0, gfx::SamplerState::AddressV,
                          static_cast<std::uint32_t>(gfx::TextureAddress::Mirror));
  device->SetTextureStageState(0, TS::TexCoordIndex, 0);
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::ColorArg2, gfx::TextureArg::Diffuse);
  device->SetTextureStageState(0, TS::ColorOp,
                               static_cast<std::uint32_t>(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(1, TS::TexCoordIndex, 1);
  device->SetTextureStageState(1, TS::ColorArg1, gfx::TextureArg::Texture);
  // A disabled stage ends the chain, so stage 0 gives the final colour. The other stage 1 settings
  // wait for a draw that turns it on.
  device->SetTextureStageState(1, TS::ColorOp, static_cast<std::uint32_t>(gfx::TextureOp::Disable));
  device->SetRenderState(RS::SrcBlend, static_cast<std::uint32_t>(gfx::Blend::SrcAlpha));
  device->SetRenderState(RS::DestBlend, static_cast<std::uint32_t>(gfx::Blend::InvSrcAlpha));
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr)
    manager->OnDeviceReset();
  targets.SetDevice(device);
  // The size stays 0 x 0 when the device has no back buffer, and Create is called with that.
  std::uint32_t w = 0, h = 0;
  if (auto backBuffer = device->GetBackBuffer(); backBuffer != nullptr) {
    const gfx::SurfaceDesc desc = backBuffer->GetDesc();
    w = desc.width;
    h = desc.height;
  }
  targets.Create(w, h);
}

void DS_2D_Light::InvalidateDeviceObjects() {
  targets.Release();
  // sceneTexture may still hold a texture of the target pair after a composition. It is dropped
  // with the pair, since a render target kept alive by one reference would make the device reset
  // fail.
  sceneTexture.reset();
}

void DS_2D_Light::RenderBackground(bool overlay) {
  if (!overlay) CurrentBackgroundView().DrawBorders();
}

void DS_2D_Light::RenderPicture(bool overlay) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  BackgroundView& view = CurrentBackgroundView();
  view.ApplyViewTransforms();
  view.SetWorld(pictureQuad.localMatrix);
  // The clear is left out where every pixel it would clear is written again
  // by what comes next, whatever was there.
  if (!overlay && !PictureReplacesTarget(*device))
    device->Clear(gfx::ClearFlags::Target, 0xFFF00FFFu, 1.0f, 0);
  // Tested after the clear, so that a light without a picture still leaves a cleared target and
  // not the previous frame.
  if (pictureQuad.vertexBuffer == nullptr) return;
  // The first layer is going to cover a hidden picture, so drawing it would be wasted work. If the
  // device states could hold pixels back the picture is drawn after all.
  if (pictureHidden_ && LayerDrawReplacesPixels(*device)) return;
  device->SetTexture(0, pictureQuad.texture);
  device->SetFVF(DX_V::PT::kFVF);
  device->SetStreamSource(0, pictureQuad.vertexBuffer, 0, sizeof(DX_V::PT));
  // Texture, format and stream are set above because the bands around the hole use them too. A
  // false result means that nothing was drawn yet, and the whole quad follows.
  if (hasPictureHole_ && LayerDrawReplacesPixels(*device) && DrawPictureAroundHole(*device)) return;
  device->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
}

// Answers yes only when the drawn quad surely writes each pixel of the viewport. A turned, tilted
// or partly hidden quad gets a no, which merely costs a clear.
bool DS_2D_Light::PictureCoversViewport(const gfx::Device& device) const {
  const BackgroundView& view = CurrentBackgroundView();
  // With row vectors the matrices apply from left to right: world, view, projection. They are the
  // ones RenderPicture draws with, so the corners computed here are those that will be rasterised.
  const D3DXMATRIX toClip = view.WorldFor(pictureQuad.localMatrix) * view.view * view.projection;
  const gfx::Viewport viewport = device.GetViewport();
  if (viewport.width == 0 || viewport.height == 0) return false;
  // The quad's corners on the target, in pixels.
  std::array<D3DXVECTOR2, 4> corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    const DX_V::PT& p = pictureQuad.vertices[i];
    if (!OnTarget(D3DXVECTOR3{p.x, p.y, p.z}, toClip, viewport, corners[i])) return false;
  }
  // Only a rectangle upright on the target is checked. Its left and top
  // edges may run through pixel centres (a picture stretched to the target's
  // width has them on the first column): those pixels are the quad's by the
  // fill rule, as long as no rounding can move the edge past them; the right
  // and bottom edges lie a pixel beyond the last centres.
  float left = corners[0].x, right = left, top = corners[0].y, bottom = top;
  for (const D3DXVECTOR2& c : corners) {
    left = std::min(left, c.x);
    right = std::max(right, c.x);
    top = std::min(top, c.y);
    bottom = std::max(bottom, c.y);
  }
  constexpr float kSnap = 0.001f;   // far below the rasteriser's 1/256 pixel grid
  constexpr float kInside = 0.05f;  // pixels
  for (const D3DXVECTOR2& c : corners) {
    const bool atSide = std::fabs(c.x - left) <= kSnap || std::fabs(c.x - right) <= kSnap;
    const bool atEnd = std::fabs(c.y - top) <= kSnap || std::fabs(c.y - bottom) <= kSnap;
    // Each corner must lie on a vertical and on a horizontal edge of the bounding box. A picture
    // turned by even a small angle has corners partway along the edges and fails.
    if (!atSide || !atEnd) return false;
  }
  const float x0 = static_cast<float>(viewport.x), y0 = static_cast<float>(viewport.y);
  // Pixel centres lie at whole numbers, so an 800-pixel-wide viewport at 0 has its last centre at
  // 799. The picture's right edge must reach 799.05: one ending at 800 passes, one ending at 799
  // does not.
  const float x1 = x0 + static_cast<float>(viewport.width - 1);
  const float y1 = y0 + static_cast<float>(viewport.height - 1);
  return left <= x0 + kSnap && top <= y0 + kSnap && right >= x1 + kInside && bottom >= y1 + kInside;
}

bool DS_2D_Light::PictureReplacesTarget(const gfx::Device& device) const {
  using RS = gfx::RenderState;
  if (pictureQuad.vertexBuffer == nullptr || pictureQuad.texture == nullptr ||
      !LayerDrawReplacesPixels(device) || !PictureCoversViewport(device))
    return false;
  // A hidden picture is replaced by the first layer wherever it would be.
  if (pictureHidden_) return true;
  // Otherwise the picture pass itself writes every pixel without reading the
  // target: no depth test, and no blending or a blend by an alpha of 1. (A
  // hole cut for the first layer is filled by that layer.)
  if (device.GetRenderState(RS::ZEnable) != 0 || device.GetProgram() != nullptr) return false;
  // With blending off the alpha doesn't matter, as the source colour is written as it is.
  if (device.GetRenderState(RS::AlphaBlendEnable) == 0) return true;
  // Blending by an alpha of 1 gives source x 1 + target x 0, so the old contents drop out just as
  // they would without blending.
  return BlendsBySourceAlpha(device) &&
         PictureAlphaIsOne(device, IsOpaquePicture(pictureQuad.texture));
}

// Draws the picture only where the first layer will not cover it. Every refusal comes before the
// first draw, so the caller can safely draw the whole picture on false. The picture's texture,
// vertex format and stream must already be set.
bool DS_2D_Light::DrawPictureAroundHole(gfx::Device& device) {
  // The hole's corners on the target, in pixels, through the transforms the
  // layer will draw it with.
  BackgroundView& view = CurrentBackgroundView();
  const D3DXMATRIX toClip = view.WorldFor(pictureQuad.localMatrix) * view.view * view.projection;
  const gfx::Viewport viewport = device.GetViewport();
  if (viewport.width == 0 || viewport.height == 0) return false;
  std::array<D3DXVECTOR2, 4> corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!OnTarget(pictureHole_[i], toClip, viewport, corners[i])) return false;
  }
  // Only a rectangle upright on the target is cut out: the scissor bands
  // around it tile the target exactly, so no pixel of the picture is drawn
  // twice or left out. (A turned quad keeps the whole picture.)
  float left = corners[0].x, right = left, top = corners[0].y, bottom = top;
  for (const D3DXVECTOR2& c : corners) {
    left = std::min(left, c.x);
    right = std::max(right, c.x);
    top = std::min(top, c.y);
    bottom = std::max(bottom, c.y);
  }
  constexpr float kUpright = 0.01f;  // pixels
  unsigned cornersSeen = 0;
  std::array<unsigned, 4> place{};  // bit 0: right, bit 1: bottom
  for (std::size_t i = 0; i < 4; ++i) {
    const D3DXVECTOR2& c = corners[i];
    const bool atLeft = std::fabs(c.x - left) <= kUpright;
    const bool atTop = std::fabs(c.y - top) <= kUpright;
    // Each pair must differ, so a corner has to be at exactly one side. Near neither side means a
    // turned quad, and near both means a rectangle thinner than the tolerance; both are refused.
    if (atLeft == (std::fabs(c.x - right) <= kUpright) ||
        atTop == (std::fabs(c.y - bottom) <= kUpright))
      return false;
    // The place is 0 for top left, 1 for top right, 2 for bottom left and 3 for bottom right.
    place[i] = (atLeft ? 0u : 1u) | (atTop ? 0u : 2u);
    // Four different places set bits 0 to 3 and give 0xF; a repeated corner leaves a gap. Opposite
    // corners have numbers that differ in both bits, so 0 and 3, or 1 and 2, give 3 when combined
    // by exclusive or.
    cornersSeen |= 1u << place[i];
  }
  // The area's edges run 0-1-3-2: with corners 0 and 3 at neighbouring
  // corners of the rectangle it is folded over itself and leaves part of the
  // rectangle uncovered.
  if (cornersSeen != 0xFu || (place[0] ^ place[3]) != 3u) return false;
  // Two pixels inside the quad's edges every pixel is surely the layer's,
  // whichever way its edges are rasterised.
  const auto vx0 = static_cast<std::int32_t>(viewport.x);
  const auto vy0 = static_cast<std::int32_t>(viewport.y);
  const auto vx1 = static_cast<std::int32_t>(viewport.x + viewport.width);
  const auto vy1 = static_cast<std::int32_t>(viewport.y + viewport.height);
  constexpr float kMargin = 2.0f;
  // The value is clamped before the conversion, because a corner far outside the target could
  // exceed what an int holds and that conversion is undefined.
  const auto inside = [](float value, std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>(
        std::clamp(value, static_cast<float>(low), static_cast<float>(high)));
  };
  // Rounded inwards on each side. A layer from 100.3 to 700.6 across gives ceil(102.3) = 103 and
  // floor(698.6) = 698, so columns 103 to 697 are left to the layer.
  const RECT hole{inside(std::ceil(left + kMargin), vx0, vx1),
                  inside(std::ceil(top + kMargin), vy0, vy1),
                  inside(std::floor(right - kMargin), vx0, vx1),
                  inside(std::floor(bottom - kMargin), vy0, vy1)};
  // Below an eighth of the view the four draws cost more than they save.
  const std::int64_t holeArea =
      std::int64_t{std::max(0, hole.right - hole.left)} * std::max(0, hole.bottom - hole.top);
  const std::int64_t viewArea = std::int64_t{viewport.width} * viewport.height;
  // An empty or inverted hole has area 0 and is refused here as well. On 1920 x 1080 the limit is
  // 259200 pixels, so a hole of 480 x 540 just passes. The products are 64-bit to keep large
  // targets from overflowing.
  if (holeArea * 8 < viewArea) return false;
  // The top and bottom bands take the full width, the side bands only the hole's rows, so none
  // overlap. For 800 x 600 with a hole from (103, 50) to (698, 550) they are 800 x 50 twice, 103 x
  // 500 and 102 x 500; with the hole's 595 x 500 that makes 480000 pixels, the whole view.
  const RECT bands[4] = {{vx0, vy0, vx1, hole.top},
                         {vx0, hole.bottom, vx1, vy1},
                         {vx0, hole.top, hole.left, hole.bottom},
                         {hole.right, hole.top, vx1, hole.bottom}};
  const RECT saved = device.GetScissorRect();
  device.SetRenderState(gfx::RenderState::ScissorTestEnable, 1);
  for (const RECT& band : bands) {
    // A hole that touches the viewport's edge leaves a band of no width or height there.
    if (band.right <= band.left || band.bottom <= band.top) continue;
    device.SetScissorRect(band);
    device.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
  }
  // Off is the state found on entry: RenderPicture calls this only after LayerDrawReplacesPixels
  // has seen the scissor test disabled.
  device.SetRenderState(gfx::RenderState::ScissorTestEnable, 0);
  device.SetScissorRect(saved);
  return true;
}

void DS_2D_Light::StartNextMove(float phase) {
  camera.moveStart = phase;
  // The next move starts where the last one was heading, so the picture doesn't jump.
  camera.panFromX = camera.panToX;
  camera.panFromY = camera.panToY;
  const int r = crt::rand();
  if (r % 2 == 0) {
    // An even number gives a rest of half a phase unit. The target stays equal to the start, so
    // Update interpolates between two equal points and the picture stands still.
    camera.moveEnd = phase + 0.5f;
    return;
  }
  const float kMax = static_cast<float>(crt::kRandMax);
  // Maps 0 to kRandMax onto -1 to 1 for each axis. The move then lasts between 5 and 7 units of
  // phase.
  camera.panToX = static_cast<float>(crt::rand()) / kMax * 2.0f - 1.0f;
  camera.panToY = static_cast<float>(crt::rand()) / kMax * 2.0f - 1.0f;
  camera.moveEnd = phase + 5.0f + static_cast<float>(crt::rand()) / kMax * 2.0f;
}

void DS_2D_Light::Update(float time) {
  // The phase advances even while the camera is off, so it doesn't stand still until the camera is
  // turned on.
  camera.speed.Advance(time);
  float z = 1, px = 0, py = 0;
  if (camera.mode.value != 0 && camera.enabled.value == 1) {
    const float p = camera.speed.phase;
    // After EnableCamera both move times are 0, so the first update with a phase of 0 or more
    // starts a move here. That also keeps the division below from having a zero length, as a new
    // move lasts at least 0.5.
    if (p >= camera.moveEnd) StartNextMove(p);
    z = camera.zoom.scaled;
    // A cosine ease that runs from 0 to 1 and is slow at both ends. For a move from 10 to 16,
    // phase 11.5 gives (1 - cos 45°) / 2, about 0.15, and phase 13 gives 0.5.
    const float e =
        (1.0f - std::cos((p - camera.moveStart) * D3DX_PI / (camera.moveEnd - camera.moveStart))) *
        0.5f;
    px = camera.panFromX + e * (camera.panToX - camera.panFromX);
    py = camera.panFromY + e * (camera.panToY - camera.panFromY);
  }
  // Called with zoom 1 and no pan when the camera is off, which clears whatever an earlier move
  // left in the shared view.
  CurrentBackgroundView().SetCamera(z, px, py);
}

void DS_2D_Light::PlacePicture(std::uint32_t mode, bool offscreenPlacement) {
  CurrentBackgroundView().PlacePicture(pictureQuad.textureWidth, pictureQuad.textureHeight, width,
                                       height, mode, offscreenPlacement);
}

void DS_2D_Light::ResizeBase(std::uint32_t width_, std::uint32_t height_) {
  // While offscreen, width and height are those of the offscreen target, and the arguments are not
  // taken over; the picture is only placed again.
  if (!offscreen) {
    width = width_;
    height = height_;
  }
  BackgroundView& view = CurrentBackgroundView();
  PlacePicture(view.pictureMode, offscreen);
  // The ratios below divide by both. A light with no size yet publishes nothing.
  if (width == 0 || height == 0) return;
  PicturePlacement placement;
  std::uint32_t bbw = width, bbh = height;
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr && !offscreen) {
    if (auto backBuffer = device->GetBackBuffer(); backBuffer != nullptr) {
      const gfx::SurfaceDesc desc = backBuffer->GetDesc();
      if (desc.width != 0 && desc.height != 0) bbw = desc.width, bbh = desc.height;
    }
  }
  // Back-buffer pixels per target pixel: a back buffer 1600 wide behind a target 800 wide gives 2.
  // Offscreen, or without a usable back buffer, the ratio is 1 because the light's own size stands
  // in.
  placement.backBufferPerTargetX = static_cast<float>(bbw) / static_cast<float>(width);
  placement.backBufferPerTargetY = static_cast<float>(bbh) / static_cast<float>(height);
  placement.quad = view.fittedQuad.vertices;
  placement.sceneWidth = static_cast<float>(pictureQuad.textureWidth);
  placement.sceneHeight = static_cast<float>(pictureQuad.textureHeight);
  PublishPlacement(placement);
  PublishSceneSize(placement.sceneWidth, placement.sceneHeight);
}

void DS_2D_Light::Resize(std::uint32_t width_, std::uint32_t height_) {
  ResizeBase(width_, height_);
}

void DS_2D_Light::SetPictureMode(std::uint32_t mode) {
  pictureMode = mode;
  // Placed first because ResizeBase takes its mode from the view and not from pictureMode. The
  // call after it publishes the new placement.
  PlacePicture(mode, offscreen);
  ResizeBase(width, height);
}

void DS_2D_Light::LoadPicture() {
  const LightImage picture = ResolveLightImage(image);
  pictureQuad.sourceTexture = picture.texture;
  pictureQuad.textureWidth = picture.width;
  pictureQuad.textureHeight = picture.height;
  pictureQuad.textureScale = picture.aspect;
  // The drawn texture starts out as the source. They are separate members because layers are
  // handed sourceTexture, while RenderPicture draws texture.
  pictureQuad.texture = pictureQuad.sourceTexture;
  pictureQuad.SetPositions(static_cast<float>(picture.width), static_cast<float>(picture.height));
}

void DS_2D_Light::OnPictureChanged() {
  LoadPicture();
  // Goes through the virtual Resize, so a derived light also lays out its own geometry for the new
  // picture's proportions.
  Resize(width, height);
}

// Returns whether the camera was on, so a caller can put it back later. Either way the pan returns
// to the centre and the move times to 0, which makes the next active Update choose a new move.
bool DS_2D_Light::EnableCamera(bool on) {
  const bool was = camera.enabled.value == 1;
  camera.enabled.value = on ? 1 : 0;
  camera.panFromX = camera.panToX = camera.panFromY = camera.panToY = 0;
  camera.moveStart = camera.moveEnd = 0;
  return was;
}

// ---------------------------------------------------------------------------
// Composition

void DS_2D_Light::BeginComposition() {
  // Kept before the composition mode is placed, so that EndComposition can return to it.
  pictureMode = CurrentBackgroundView().pictureMode;
  targets.Begin();
  // With no current target after Begin, the composition doesn't count as started: SwapTargets then
  // returns null and EndComposition leaves the surfaces alone.
  composing_ = targets.current() != nullptr;
  PlacePicture(PictureMode::kComposition, false);
}

// Used between layers: the result is the scene drawn so far, which the next layer reads while it
// draws into the other target. A texture can't be read while it is being drawn to, hence the pair.
std::shared_ptr<gfx::Texture> DS_2D_Light::SwapTargets() {
  if (!composing_) return nullptr;
  return targets.Swap();
}

RenderTargetPair& DS_2D_Light::EndComposition(bool clear) {
  PlacePicture(pictureMode, false);
  // Only a composition that really began has surfaces to put back.
  if (composing_) targets.End();
  composing_ = false;
  if (clear) {
    // Comes after targets.End, so it clears the surface put back and not the finished composition,
    // which the caller can still read through the returned pair. The clear is opaque black with
    // depth 1.
    if (gfx::Device* device = GetCurrentDevice(); device != nullptr)
      device->Clear(gfx::ClearFlags::Target | gfx::ClearFlags::ZBuffer, 0xFF000000u, 1.0f, 0);
  }
  return targets;
}

bool DS_2D_Light::PicturePassDrawsOnlyThePicture() const {
  // Compares the exact type, so a class derived from this one answers false even if it doesn't
  // change the picture pass.
  return typeid(*this) == typeid(DS_2D_Light);
}

// `count` is how many layers will still ask for the composed scene. With two such layers and count
// 2, the first to be drawn swaps the targets and leaves 1; the second ends the composition and
// draws straight to the final target over it. A layer that reads the plain picture doesn't use up
// a count.
void DS_2D_Light::RenderLayerEntries(int count, std::span<const LayerEntry> layers) {
  sceneTexture = pictureQuad.sourceTexture;
  // Runs from the last entry to the first, so entry 0 ends up on top. The test before the
  // decrement keeps the unsigned index from wrapping, and an empty list does nothing.
  for (std::size_t i = layers.size(); i-- > 0;) {
    const LayerEntry& layer = layers[i];
    // The first layer drawn over a plain picture reads the picture itself:
    // a composition of it would hold the same picture, resampled once more.
    const bool readsPicture = firstLayerReadsPicture_ && i + 1 == layers.size();
    // Decided without asking whether the layer is enabled, so a disabled layer that reads the
    // scene also uses up one of `count`, and the caller has to include it.
    if (!readsPicture && layer.usesSceneTexture && layer.usesSceneTexture()) {
      std::shared_ptr<gfx::Texture> taken;
      if (count <= 1) {
        EndComposition(false);
        taken = targets.current();
      } else {
        taken = SwapTargets();
      }
      --count;
      sceneTexture = taken;
    }
    if (layer.enabled && layer.enabled() && layer.render) layer.render(*this);
    // Back to the plain picture, so the next layer gets a composed scene only if it asks for one,
    // and no reference to a render target is kept.
    sceneTexture = pictureQuad.sourceTexture;
  }
}

}  // namespace vistrello
