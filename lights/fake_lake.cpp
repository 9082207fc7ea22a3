/*
 * Turns the lower part of a picture into animated water by drawing a mirrored copy of the rows
 * above the horizon through a bump map. RestoreDeviceObjects creates the buffers, then
 * OnPictureChanged loads the picture, builds the reflection texture and places the quads, and last
 * the bump map is fetched or made. Update turns the bump matrix with time, and RenderPicture draws
 * sky, water, tint and haze in that order. The vertex arrays are kept on the CPU, so geometry can
 * be recomputed whether or not its buffers exist.
 */
#include "lights/fake_lake.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "params/param_io.h"
#include "render/current_device.h"
#include "render/render_objects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

namespace {

std::uint32_t U(auto e) { return static_cast<std::uint32_t>(e); }

// Reads texel (x, y) of a locked A8R8G8B8 level as (b, g, r, a).
const std::uint8_t* Texel(const gfx::LockedRect& rect, std::uint32_t x, std::uint32_t y) {
  // Rows are stepped by pitch, which is in bytes and may be larger than 4 * width.
  return static_cast<const std::uint8_t*>(rect.bits) + static_cast<std::ptrdiff_t>(y) * rect.pitch +
         static_cast<std::ptrdiff_t>(x) * 4;
}

// Both formats store blue, green, red and a fourth byte, the layout Texel relies on; callers give
// up on anything else before locking.
bool IsBgra(const gfx::Texture& texture) {
  return texture.Format() == gfx::Format::A8R8G8B8 || texture.Format() == gfx::Format::X8R8G8B8;
}

}  // namespace

void ColoredQuad::Create() {
  gfx::Device* device = GetCurrentDevice();
  // The old buffer goes first, so without a device the quad ends up with none and RenderPicture
  // passes over it.
  vertexBuffer.reset();
  if (device == nullptr) return;
  vertexBuffer = device->CreateVertexBuffer(sizeof(vertices), gfx::Usage::WriteOnly,
                                            gfx::FVF::XYZ | gfx::FVF::Diffuse, gfx::Pool::Managed);
  Upload();
}

void ColoredQuad::Upload() {
  void* data = nullptr;
  // With no buffer, or a failed lock, the new vertices stay in the CPU array until the next
  // successful upload.
  if (vertexBuffer == nullptr || Failed(vertexBuffer->Lock(0, 0, &data)) || data == nullptr) return;
  std::copy(vertices.begin(), vertices.end(), static_cast<Vertex*>(data));
  vertexBuffer->Unlock();
}

// The identifier is needed from the start as the key for the shared bump map, even if no document
// is ever read.
FakeLake2D::FakeLake2D() : canvasId(NewRuntimeGuid()) {}

void FakeLake2D::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  // Records before version 2 start at canvasId, so the parameters keep their present values. The
  // order of the calls here matches the order in Write; a new field has to be added to both.
  if (version >= 2) {
    ReadParam32(ar, waveScale, "waveScale", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, speed, "speed", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, lakeHeight, "lakeHeight", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, farCalm, "farCalm", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, tintOpacity, "tintOpacity", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, tintFade, "tintFade", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, bumpAmplitude, "bumpAmplitude", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, hazeHeight, "hazeHeight", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, reflectionDetail, "reflectionDetail", Primitive32::kULong, ParamStore::kAssign);
    ReadColorValue(ar, tintColor, "tintColor", Primitive32::kInt, ParamStore::kAssign);
  }
  ds_string idText;
  ar.ReadString(idText, "canvasId");
  // Text that is not an identifier keeps the one made at construction.
  if (Guid parsed; GuidFromString(idText, parsed)) canvasId = parsed;
  ar.ReadString(canvasName, "canvasName");
  ar.ReadBool(canvasFlag, "canvasFlag");
  ReadBaseRecord(ar);
}

void FakeLake2D::Write(DS_IOF_Virtual& ar) const {
  // The bump map is put back under canvasId before the record is written, so that the identifier
  // stored in the record refers to the texture in use.
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr && bumpMap)
    manager->PublishedTexture(canvasId) = bumpMap;
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, waveScale, "waveScale", Primitive32::kUInt);
  WriteParam32(ar, speed, "speed", Primitive32::kUInt);
  WriteParam32(ar, lakeHeight, "lakeHeight", Primitive32::kUInt);
  WriteParam32(ar, farCalm, "farCalm", Primitive32::kUInt);
  WriteParam32(ar, tintOpacity, "tintOpacity", Primitive32::kUInt);
  WriteParam32(ar, tintFade, "tintFade", Primitive32::kUInt);
  WriteParam32(ar, bumpAmplitude, "bumpAmplitude", Primitive32::kUInt);
  WriteParam32(ar, hazeHeight, "hazeHeight", Primitive32::kUInt);
  WriteParam32(ar, reflectionDetail, "reflectionDetail", Primitive32::kULong);
  WriteColorValue(ar, tintColor, "tintColor", Primitive32::kInt);
  ar.WriteString(GuidToString(canvasId), "canvasId");
  ar.WriteString(canvasName, "canvasName");
  ar.WriteBool(canvasFlag, "canvasFlag");
  DS_2D_Light::Write(ar);
  ar.EndRecord();
}

// Half is the limit because the reflection reaches up to 1 - 2 * share of the picture height,
// which would turn negative beyond it.
float FakeLake2D::WaterShare() const { return std::clamp(lakeHeight.scaled, 0.0f, 0.5f); }

D3DCOLOR FakeLake2D::TintColour(float alpha) const {
  const D3DCOLOR c = tintColor.value;
  const auto a = static_cast<std::uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
  // The stored colour has red in its low byte, while vertex colours have it in bits 16 to 23, so
  // the outer two bytes change places. A stored 0x00112233 with alpha 0.5 gives 0x80332211; the
  // 0.5 added above rounds 127.5 up to 128.
  return (a << 24) | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

void FakeLake2D::PlaceLake() {
  const auto w = static_cast<float>(pictureQuad.textureWidth);
  const auto h = static_cast<float>(pictureQuad.textureHeight);
  const float s = WaterShare();
  // With a share of 0.3 and a height of 1000 the horizon is at row 700. The texture v then runs
  // from 0.7 at the horizon up to 0.4 at the bottom edge, so the last row shows row 400.
  const float horizon = (1.0f - s) * h;
  // Each row below the horizon shows the row at the same distance above it.
  const float vHorizon = 1.0f - s, vBottom = 1.0f - 2.0f * s;
  // The lower bound matches the 0.01 used at the far corners, so a small wave scale shrinks the
  // pattern range to a point and never reverses it. The first coordinate pair of each vertex
  // addresses the bump map, the second the reflection.
  const float b = std::max(waveScale.scaled, 0.01f);
  const LakeVertex topLeft{0, horizon, 0, 0.01f, 0.01f, 0, vHorizon};
  const LakeVertex bottomLeft{0, h, 0, 0.01f, b, 0, vBottom};
  const LakeVertex bottomRight{w, h, 0, b, b, 1, vBottom};
  const LakeVertex topRight{w, horizon, 0, b, 0.01f, 1, vHorizon};
  // Two separate triangles that share the diagonal from top left to bottom right, as the triangle
  // list in RenderPicture expects.
  lakeVertices = {topLeft, bottomLeft, bottomRight, topLeft, bottomRight, topRight};
  void* data = nullptr;
  if (lakeSurface != nullptr && Succeeded(lakeSurface->Lock(0, 0, &data)) && data != nullptr) {
    std::copy(lakeVertices.begin(), lakeVertices.end(), static_cast<LakeVertex*>(data));
    lakeSurface->Unlock();
  }
  const float bottomAlpha = tintOpacity.scaled;
  // The tint weakens towards the horizon: an opacity of 0.8 with a fade of 0.25 leaves 0.6 there
  // and the full 0.8 at the bottom.
  const float horizonAlpha = tintOpacity.scaled * (1.0f - tintFade.scaled);
  lakeQuad.vertices = {{{0, h, 0, TintColour(bottomAlpha)},
                        {0, horizon, 0, TintColour(horizonAlpha)},
                        {w, h, 0, TintColour(bottomAlpha)},
                        {w, horizon, 0, TintColour(horizonAlpha)}}};
  // The haze rises this many picture pixels above the horizon. It starts at alpha 0 and ends at
  // the tint's own horizon alpha, so the two quads meet without a visible step.
  const auto k = static_cast<float>(std::trunc(static_cast<float>(hazeHeight.value)));
  hazeQuad.vertices = {{{0, horizon - k, 0, TintColour(0)},
                        {0, horizon, 0, TintColour(horizonAlpha)},
                        {w, horizon - k, 0, TintColour(0)},
                        {w, horizon, 0, TintColour(horizonAlpha)}}};
  lakeQuad.Upload();
  hazeQuad.Upload();
  // The picture quad's rows from the top to the horizon.
  skyQuad.vertices = pictureQuad.vertices;
  // Picks the lower corners by their v of 1 and pulls position and texture coordinate up together,
  // which keeps the picture above the horizon at its original scale.
  for (DX_V::PT& v : skyQuad.vertices) {
    if (v.v > 0.5f) {
      v.y = horizon;
      v.v = vHorizon;
    }
  }
  skyQuad.Upload();
}

void FakeLake2D::MakeReflection() {
  // The old texture is dropped before the checks, so a picture that can't be used leaves no
  // reflection of an earlier one behind.
  reflection.reset();
  gfx::Device* device = GetCurrentDevice();
  const std::shared_ptr<gfx::Texture>& picture = pictureQuad.sourceTexture;
  if (device == nullptr || picture == nullptr || !IsBgra(*picture)) return;
  // Detail 0 gives 128 x 128 and each further step doubles the side. The clamp keeps negative or
  // large document values from producing an invalid shift or a huge texture.
  const std::uint32_t size = 128u << std::clamp(reflectionDetail.value, 0, kMaxReflectionDetail);
  reflection = device->CreateTexture(size, size, 0, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
  if (reflection == nullptr) return;
  const std::uint32_t pw = picture->Width(), ph = picture->Height();
  const gfx::LockedRect source = picture->LockRect(0, gfx::Lock::ReadOnly);
  const gfx::LockedRect target = reflection->LockRect(0);
  if (source.bits != nullptr && target.bits != nullptr && pw != 0 && ph != 0) {
    // Bilinear resampling at the target texel centres.
    for (std::uint32_t y = 0; y < size; ++y) {
      // Half a texel is added and taken off so that centres line up. Reducing 256 rows to 128, row
      // 0 lands on 0.5 and mixes rows 0 and 1 equally. Enlarging from 64, it would land on -0.25,
      // which the clamp brings back to the first row.
      const float fy = std::clamp((y + 0.5f) * ph / size - 0.5f, 0.0f, ph - 1.0f);
      const auto y0 = static_cast<std::uint32_t>(fy);
      // The second row stops at the last one, so the blend never reads past the end of the
      // picture.
      const std::uint32_t y1 = std::min(y0 + 1, ph - 1);
      const float ty = fy - y0;
      auto* row =
          static_cast<std::uint8_t*>(target.bits) + static_cast<std::ptrdiff_t>(y) * target.pitch;
      for (std::uint32_t x = 0; x < size; ++x) {
        const float fx = std::clamp((x + 0.5f) * pw / size - 0.5f, 0.0f, pw - 1.0f);
        const auto x0 = static_cast<std::uint32_t>(fx);
        const std::uint32_t x1 = std::min(x0 + 1, pw - 1);
        const float tx = fx - x0;
        for (int c = 0; c < 4; ++c) {
          const float top = Texel(source, x0, y0)[c] * (1 - tx) + Texel(source, x1, y0)[c] * tx;
          const float bottom = Texel(source, x0, y1)[c] * (1 - tx) + Texel(source, x1, y1)[c] * tx;
          // A mix of bytes stays within 0 to 255, so adding 0.5 before the cast rounds without
          // overflowing.
          row[x * 4 + c] = static_cast<std::uint8_t>(top * (1 - ty) + bottom * ty + 0.5f);
        }
      }
    }
  }
  // Each texture is unlocked on its own condition, as one lock may have succeeded where the other
  // failed.
  if (target.bits != nullptr) reflection->UnlockRect(0);
  if (source.bits != nullptr) picture->UnlockRect(0);
  // The smaller levels are built from level 0, so this waits until that level is filled and
  // unlocked.
  reflection->GenerateMipSubLevels();
}

// Makes the bump map in two passes, first a height field from the built-in pattern and then slopes
// from it. It gives null when the device, manager, pattern or new texture can't be had, and the
// caller then keeps a null bump map.
std::shared_ptr<gfx::Texture> FakeLake2D::MakeBumpMap() const {
  gfx::Device* device = GetCurrentDevice();
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (device == nullptr || manager == nullptr) return nullptr;
  const std::shared_ptr<gfx::Texture> wave = manager->cache().BuiltInTexture(2);
  // At least two rows are needed because the blend below divides by h - 1.
  if (wave == nullptr || !IsBgra(*wave) || wave->Width() < 2 || wave->Height() < 2) return nullptr;
  const std::uint32_t w = wave->Width(), h = wave->Height();
  std::vector<float> heights(static_cast<std::size_t>(w) * h);
  const gfx::LockedRect source = wave->LockRect(0, gfx::Lock::ReadOnly);
  if (source.bits == nullptr) return nullptr;
  // The pattern's red channel is the height; towards the top (the far side
  // of the lake) it is blended into flat grey by up to farCalm.
  const float calm = std::clamp(farCalm.scaled, 0.0f, 1.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    // The weight of the grey is calm in the top row and falls evenly to 0 in the last. With calm
    // at 1 the top row is entirely flat, while the bottom row keeps the full pattern.
    const float a = calm * (1.0f - static_cast<float>(y) / static_cast<float>(h - 1));
    for (std::uint32_t x = 0; x < w; ++x) {
      const float red = Texel(source, x, y)[2] / 255.0f;
      heights[static_cast<std::size_t>(y) * w + x] = red * (1 - a) + (128.0f / 255.0f) * a;
    }
  }
  wave->UnlockRect(0);
  // This format holds two signed bytes per texel, which is why the rows below are written as
  // int8_t in steps of 2.
  auto bump = device->CreateTexture(w, h, 1, 0, gfx::Format::V8U8, gfx::Pool::Managed);
  if (bump == nullptr) return nullptr;
  const gfx::LockedRect target = bump->LockRect(0);
  if (target.bits == nullptr) return nullptr;
  // Normals from central differences (the pattern tiles, so they wrap),
  // scaled by the amplitude; their x and y become the signed offsets.
  const auto amplitude = static_cast<float>(bumpAmplitude.value);
  const auto at = [&](std::int64_t x, std::int64_t y) {
    return heights[static_cast<std::size_t>((y + h) % h) * w +
                   static_cast<std::size_t>((x + w) % w)];
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    auto* row =
        static_cast<std::int8_t*>(target.bits) + static_cast<std::ptrdiff_t>(y) * target.pitch;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = (at(x - 1, y) - at(x + 1, y)) * 0.5f * amplitude;
      const float dy = (at(x, y - 1) - at(x, y + 1)) * 0.5f * amplitude;
      // The 1 is the z part of the normal before it is normalised, so each quotient stays below 1
      // in size and the bytes within -127 to 127. With an amplitude of 10, neighbours of 0.6 and
      // 0.4 and no vertical slope, dx is 1, the length 1.414 and the stored byte 90.
      const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
      row[x * 2] = static_cast<std::int8_t>(std::lround(dx / length * 127.0f));
      row[x * 2 + 1] = static_cast<std::int8_t>(std::lround(dy / length * 127.0f));
    }
  }
  bump->UnlockRect(0);
  return bump;
}

void FakeLake2D::RestoreDeviceObjects() {
  DS_2D_Light::RestoreDeviceObjects();
  lakeQuad.Create();
  hazeQuad.Create();
  skyQuad.Create();
  // This buffer has to exist before OnPictureChanged runs, because PlaceLake fills it only if it
  // is there.
  lakeSurface.reset();
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr) {
    lakeSurface = device->CreateVertexBuffer(sizeof(lakeVertices), gfx::Usage::WriteOnly,
                                             gfx::FVF::XYZ | gfx::FVF::Tex3, gfx::Pool::Managed);
  }
  OnPictureChanged();
  // The bump map is the one shared under canvasId. A document that does not
  // carry it gets the one made here from the wave pattern (else its water
  // would have no waves), which is then shared and written with it.
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr) {
    // The slot is a reference into the manager, so assigning to it shares the new map at once. If
    // making it fails the slot stays null, and the next restore tries again.
    std::shared_ptr<gfx::Texture>& slot = manager->PublishedTexture(canvasId);
    if (slot == nullptr) slot = MakeBumpMap();
    bumpMap = slot;
  } else {
    bumpMap = MakeBumpMap();
  }
  bumpMapShared = false;
}

// The order matters: MakeReflection reads the source texture of the picture quad, and PlaceLake
// copies that quad's vertices and texture size, so both come after loading and resizing.
void FakeLake2D::OnPictureChanged() {
  LoadPicture();
  Resize(width, height);
  MakeReflection();
  PlaceLake();
}

void FakeLake2D::InitDeviceObjects() {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  using RS = gfx::RenderState;
  using TS = gfx::TextureStageState;
  using SS = gfx::SamplerState;
  device->SetRenderState(RS::ZEnable, 0);
  device->SetRenderState(RS::ZWriteEnable, 0);
  device->SetRenderState(RS::CullMode, U(gfx::Cull::None));
  device->SetTransform(gfx::TransformState::World, IdentityMatrix());
  device->SetRenderState(RS::Lighting, 0);
  device->SetRenderState(RS::Ambient, 0xFFFFFFFFu);
  device->SetRenderState(RS::DitherEnable, 1);
  device->SetRenderState(RS::SpecularEnable, 0);
  for (std::uint32_t sampler = 0; sampler < 2; ++sampler) {
    device->SetSamplerState(sampler, SS::MinFilter, U(gfx::TextureFilter::Linear));
    device->SetSamplerState(sampler, SS::MagFilter, U(gfx::TextureFilter::Linear));
    // RenderPicture changes sampler 0 to clamping but leaves sampler 1, which reads the
    // reflection, alone. With mirroring, coordinates that the bumps push past an edge fold back
    // into the image.
    device->SetSamplerState(sampler, SS::AddressU, U(gfx::TextureAddress::Mirror));
    device->SetSamplerState(sampler, SS::AddressV, U(gfx::TextureAddress::Mirror));
  }
  device->SetTextureStageState(1, TS::TexCoordIndex, 1);
  device->SetTextureStageState(0, TS::TexCoordIndex, 0);
  // Only the blend factors are chosen here; RenderPicture enables blending when it reaches the
  // tint and haze.
  device->SetRenderState(RS::SrcBlend, U(gfx::Blend::SrcAlpha));
  device->SetRenderState(RS::DestBlend, U(gfx::Blend::InvSrcAlpha));
  device->SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::Modulate));
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::ColorArg2, gfx::TextureArg::Diffuse);
  device->SetTextureStageState(1, TS::TextureTransformFlags, gfx::TextureTransformFlags::Disable);
  device->SetTextureStageState(1, TS::ColorOp, U(gfx::TextureOp::Disable));
  // The resource manager's objects come back after a device reset here too.
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr)
    manager->OnDeviceReset();
  targets.SetDevice(device);
  // Without a back buffer the size stays 0 x 0 and is passed on to the targets like that.
  std::uint32_t w = 0, h = 0;
  if (auto backBuffer = device->GetBackBuffer(); backBuffer != nullptr) {
    w = backBuffer->GetDesc().width;
    h = backBuffer->GetDesc().height;
  }
  targets.Create(w, h);
}

void FakeLake2D::DrawTextured(DS_TexturedObject& object, std::uintptr_t argument) {
  gfx::Device* device = GetCurrentDevice();
  if (device != nullptr) {
    // Repeating is needed just for this object. Afterwards sampler 0 is set to clamping, not to
    // whatever mode it had before the call.
    device->SetSamplerState(0, gfx::SamplerState::AddressU, U(gfx::TextureAddress::Wrap));
    device->SetSamplerState(0, gfx::SamplerState::AddressV, U(gfx::TextureAddress::Wrap));
  }
  DS_2D_Light::DrawTextured(object, argument);
  if (device != nullptr) {
    device->SetSamplerState(0, gfx::SamplerState::AddressU, U(gfx::TextureAddress::Clamp));
    device->SetSamplerState(0, gfx::SamplerState::AddressV, U(gfx::TextureAddress::Clamp));
  }
}

void FakeLake2D::Update(float time) {
  DS_2D_Light::Update(time);
  speed.Advance(time);
  // The matrix is a rotation by this angle scaled by 0.04. The bump offsets therefore keep their
  // strength of at most about 4 percent of the reflection while their direction turns. At phase 0
  // the matrix is 0.04, 0, 0, 0.04.
  const float a = speed.phase * 0.5f * 9.0f;
  bumpMatrix = {std::cos(a) * 0.04f, -std::sin(a) * 0.04f, std::sin(a) * 0.04f,
                std::cos(a) * 0.04f};
}

void FakeLake2D::RenderPicture(bool /*overlay*/) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  using TS = gfx::TextureStageState;
  if (device->GetDepthStencilSurface() != nullptr)
    device->Clear(gfx::ClearFlags::ZBuffer, 0, 1.0f, 0);
  // With no water to show, or with buffers that could not be created, the base class draws the
  // whole picture instead.
  if (WaterShare() <= 0.0f || lakeSurface == nullptr || skyQuad.vertexBuffer == nullptr) {
    DS_2D_Light::RenderPicture(false);
    return;
  }
  // The water is drawn opaque over every row below the horizon: the picture
  // is read above it only.
  BackgroundView& view = CurrentBackgroundView();
  view.ApplyViewTransforms();
  // Must follow ApplyViewTransforms, which sets the view's own world matrix on the device.
  view.SetWorld(pictureQuad.localMatrix);
  device->Clear(gfx::ClearFlags::Target, 0xFFF00FFFu, 1.0f, 0);
  device->SetTexture(0, pictureQuad.texture);
  device->SetFVF(DX_V::PT::kFVF);
  device->SetStreamSource(0, skyQuad.vertexBuffer, 0, sizeof(DX_V::PT));
  device->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
  view.SetWorld(pictureQuad.localMatrix);
  device->SetTexture(0, bumpMap);
  device->SetSamplerState(0, gfx::SamplerState::AddressU, U(gfx::TextureAddress::Clamp));
  device->SetSamplerState(0, gfx::SamplerState::AddressV, U(gfx::TextureAddress::Clamp));
  const TS matrixStates[4] = {TS::BumpEnvMat00, TS::BumpEnvMat01, TS::BumpEnvMat10,
                              TS::BumpEnvMat11};
  // Stage states take 32-bit integers, so each float is passed as its bit pattern; a numeric
  // conversion would turn 0.04 into 0.
  for (int i = 0; i < 4; ++i)
    device->SetTextureStageState(0, matrixStates[i], gfx::FloatBits(bumpMatrix[i]));
  // Stage 0 contributes no colour of its own here. It turns the bump texel into an offset, by way
  // of the matrix, for the coordinates of stage 1, and stage 1 then outputs the displaced
  // reflection alone.
  device->SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::BumpEnvMap));
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::ColorArg2, gfx::TextureArg::Current);
  device->SetTexture(1, reflection);
  device->SetTextureStageState(1, TS::TexCoordIndex, 1);
  device->SetTextureStageState(1, TS::ColorOp, U(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(1, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetFVF(gfx::FVF::XYZ | gfx::FVF::Tex3);
  device->SetStreamSource(0, lakeSurface, 0, sizeof(LakeVertex));
  device->DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, 2);
  // The reflection is unbound and stage 1 disabled before the next draws, whose vertices carry
  // only a position and a colour.
  device->SetTexture(1, nullptr);
  device->SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(1, TS::ColorOp, U(gfx::TextureOp::Disable));

  // The tint over the water and the haze above it.
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  // Colour and alpha now come from the vertices, so the alphas set in PlaceLake are interpolated
  // down each quad and form the fade.
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Diffuse);
  device->SetTextureStageState(0, TS::AlphaArg1, gfx::TextureArg::Diffuse);
  device->SetFVF(gfx::FVF::XYZ | gfx::FVF::Diffuse);
  for (ColoredQuad* quad : {&lakeQuad, &hazeQuad}) {
    // Tint and haze are optional: a missing buffer skips that quad and leaves the water as drawn.
    if (quad->vertexBuffer == nullptr) continue;
    device->SetStreamSource(0, quad->vertexBuffer, 0, sizeof(ColoredQuad::Vertex));
    device->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
  }
  // Points the stage arguments at the texture again, so that later textured draws do not pick up
  // the vertex colour in its place.
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::AlphaArg1, gfx::TextureArg::Texture);
}

}  // namespace vistrello
