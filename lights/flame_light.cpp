/*
 * Draws a band of animated fire over the lower part of the slide and, when heatHaze is 1, redraws
 * the slide through a scrolling bump map. RestoreDeviceObjects resolves the haze's effect and bump
 * texture, OnPictureChanged places both quads on the picture, and Update feeds the moving values
 * to the effects. RenderPicture draws the fire and notes in hazeReadsPicture_ how the haze gets
 * its input; RenderBackground has to follow it, because it uses up that flag and fireDrawn_. The
 * input is either the composed slide or the bare picture with the fire in a canvas of its own.
 */
#include "lights/flame_light.h"

#include <algorithm>

#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

namespace {

// Positions and texture coordinates of a quad record before its first
// placement.
void SetQuad(PictureQuad& quad, const std::array<DX_V::PT, 4>& vertices) {
  std::copy(vertices.begin(), vertices.end(), quad.vertices.begin());
  quad.Upload();
}

// Top left, top right, bottom left, bottom right: the order in which OnPictureChanged passes the
// flame's positions. Change both together, or texture coordinates land on the wrong corners. The
// range stops at v 0.95, short of the texture's last twentieth.
const std::array<DX_V::PT, 4> kInitialFlame{
    {{0, 0, 0, 0, 0}, {800, 0, 0, 1, 0}, {0, 600, 0, 0, 0.95f}, {800, 600, 0, 1, 0.95f}}};
// This strip runs bottom left, top left, bottom right, top right, unlike the flame's, so the two
// tables cannot be exchanged.
const std::array<DX_V::PT, 4> kInitialHaze{
    {{0, 600, 0, 0, 1}, {0, 0, 0, 0, 0}, {800, 600, 0, 1, 1}, {800, 0, 0, 1, 0}}};

}  // namespace

HeatHaze::HeatHaze() : bumpImage(62, kCommonLibraryName), effectFile(63, kCommonLibraryName) {
  std::copy(kInitialHaze.begin(), kInitialHaze.end(), quad.vertices.begin());
}

DS_FlameLight::DS_FlameLight() {
  fire.flameImage = DS_ImageFileLink(7, kCommonLibraryName);
  fire.noiseImage = DS_ImageFileLink(8, kCommonLibraryName);
  std::copy(kInitialFlame.begin(), kInitialFlame.end(), flameQuad.vertices.begin());
}

// Fields are read in the order Write stores them. Version 1 differs in two places: a fire speed
// after flameShift, and two links where version 2 has the nested fire record.
void DS_FlameLight::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, showFlame, "showFlame", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, heatHaze, "heatHaze", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, flameShift, "flameShift", Primitive32::kUInt, ParamStore::kAssign);
  if (version <= 1)
    ReadParam32(ar, fire.speed, "fireSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadLink(ar, haze.bumpImage, "bumpImage");
  ReadLink(ar, haze.effectFile, "effectFile");
  ReadParam32(ar, haze.speed, "speed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, haze.strength, "strength", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, haze.bumpScale, "bumpScale", Primitive32::kUInt, ParamStore::kSetValue);
  if (version <= 1) {
    // Two picture links of the old fire, no longer used.
    DS_ImageFileLink unused;
    // The links are read although their values are dropped, because the base record comes after
    // them in the stream.
    ReadLink(ar, unused, "oldFlameImage");
    ReadLink(ar, unused, "oldNoiseImage");
  } else {
    // The nested record is read into a temporary, and its settings reach the light's own fire
    // through AssignValues.
    ReadMemberRecord(ar, "fire", DS_FireFX::kClassName, [&](std::int32_t fireVersion) {
      DS_FireFX read;
      read.Read(ar, fireVersion);
      fire.AssignValues(read);
    });
  }
  ReadBaseRecord(ar);
  // Both switches are announced after the base record is read, so a listener finds the light's
  // other settings loaded.
  heatHaze.undo.OnChanged(nullptr);
  showFlame.undo.OnChanged(nullptr);
}

void DS_FlameLight::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, showFlame, "showFlame", Primitive32::kULong);
  WriteParam32(ar, heatHaze, "heatHaze", Primitive32::kULong);
  WriteParam32(ar, flameShift, "flameShift", Primitive32::kUInt);
  WriteLink(ar, haze.bumpImage, "bumpImage");
  WriteLink(ar, haze.effectFile, "effectFile");
  WriteParam32(ar, haze.speed, "speed", Primitive32::kUInt);
  WriteParam32(ar, haze.strength, "strength", Primitive32::kUInt);
  WriteParam32(ar, haze.bumpScale, "bumpScale", Primitive32::kUInt);
  ar.Key("fire");
  fire.Write(ar);
  DS_2D_Light::Write(ar);
  ar.EndRecord();
}

// The quads are created and filled before OnPictureChanged moves them to the picture's size. The
// haze effect is dropped first, so it stays null when there is no resource manager or the file
// does not resolve.
void DS_FlameLight::RestoreDeviceObjects() {
  DS_2D_Light::RestoreDeviceObjects();
  flameQuad.Create();
  SetQuad(flameQuad, kInitialFlame);
  haze.quad.Create();
  SetQuad(haze.quad, kInitialHaze);
  haze.effect.reset();
  haze.bumpTexture = ResolveLightImage(haze.bumpImage).texture;
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr)
    haze.effect = manager->ResolveEffect(haze.effectFile);
  if (haze.effect == nullptr) {
    // Without its effect there is no haze: the slide is no longer composed.
    heatHaze.value = 0;
    // With the value at 0, UsesSceneTexture returns false and RenderBackground skips its haze
    // branch.
    heatHaze.undo.OnChanged(nullptr);
  }
  OnPictureChanged();
  fire.AttachEffect(nullptr);
  fireCanvas.Attach();
  shimmerCanvas.Attach();
}

void DS_FlameLight::InitDeviceObjects() {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  using RS = gfx::RenderState;
  using TS = gfx::TextureStageState;
  const auto u = [](auto e) { return static_cast<std::uint32_t>(e); };
  device->SetRenderState(RS::CullMode, u(gfx::Cull::None));
  device->SetRenderState(RS::Lighting, 0);
  device->SetTransform(gfx::TransformState::World, IdentityMatrix());
  device->SetTextureStageState(1, TS::TexCoordIndex, 1);
  device->SetTextureStageState(0, TS::TexCoordIndex, 0);
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::ColorArg2, gfx::TextureArg::Current);
  device->SetTextureStageState(1, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::ColorOp, u(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(1, TS::ColorOp, u(gfx::TextureOp::Disable));
  for (std::uint32_t sampler = 0; sampler < 4; ++sampler) {
    device->SetSamplerState(sampler, gfx::SamplerState::MinFilter, u(gfx::TextureFilter::Linear));
    device->SetSamplerState(sampler, gfx::SamplerState::MagFilter, u(gfx::TextureFilter::Linear));
  }
  // Standard alpha blending is the state the fire is drawn in; RenderBackground switches blending
  // on again at its end.
  device->SetRenderState(RS::AlphaBlendEnable, 1);
  device->SetRenderState(RS::SrcBlend, u(gfx::Blend::SrcAlpha));
  device->SetRenderState(RS::DestBlend, u(gfx::Blend::InvSrcAlpha));
  device->SetSamplerState(0, gfx::SamplerState::AddressU, u(gfx::TextureAddress::Clamp));
  device->SetSamplerState(0, gfx::SamplerState::AddressV, u(gfx::TextureAddress::Clamp));
  device->SetRenderState(RS::ZEnable, 0);
  // The resource manager's objects come back after a device reset here too,
  // as with every other light.
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr)
    manager->OnDeviceReset();
  Resize(width, height);
  targets.SetDevice(device);
  // Without a back buffer both sizes stay 0 and are passed on as such.
  std::uint32_t w = 0, h = 0;
  if (auto backBuffer = device->GetBackBuffer(); backBuffer != nullptr) {
    w = backBuffer->GetDesc().width;
    h = backBuffer->GetDesc().height;
  }
  targets.Create(w, h);
}

void DS_FlameLight::OnPictureChanged() {
  LoadPicture();
  Resize(width, height);
  const auto w = static_cast<float>(pictureQuad.textureWidth);
  const auto h = static_cast<float>(pictureQuad.textureHeight);
  haze.quad.SetPositions(w, h);
  // Height over width, which Update uses to keep the bump pattern's proportions; an empty picture
  // gives 1 instead of a division by zero.
  haze.aspect = w != 0.0f ? h / w : 1.0f;
  // The band is 0.65 of the picture height, and each step of flameShift lowers it by half a
  // percent. For a picture 600 high, shift 0 gives 210 to 600 and shift 20 gives 270 to 660.
  const float bottom = (1.0f + 0.005f * static_cast<float>(flameShift.value)) * h;
  const float top = bottom - 0.65f * h;
  flameQuad.SetPositions({D3DXVECTOR3{0, top, 0}, D3DXVECTOR3{w, top, 0}, D3DXVECTOR3{0, bottom, 0},
                          D3DXVECTOR3{w, bottom, 0}});
}

void DS_FlameLight::Update(float time) {
  fire.Update(time);
  DS_2D_Light::Update(time);
  // The fire and the base light are updated before this test, so they go on moving when there is
  // no haze effect.
  if (haze.effect == nullptr) return;
  haze.speed.Advance(time);
  haze.effect->SetFloat("stenght", haze.strength.scaled * 0.05f);
  const float p = haze.speed.phase;
  // Equal steps of opposite sign make the bump map scroll diagonally.
  const std::array<float, 2> offset{p, -p};
  haze.effect->SetFloatArray("Offset", offset.data(), offset.size());
  const float b = haze.bumpScale.scaled;
  // The second factor follows the picture's shape: at 800 by 600 the aspect is 0.75, so a scale of
  // 0.2 becomes 0.2 by 0.15.
  const std::array<float, 2> bumpScale{b, haze.aspect * b};
  haze.effect->SetFloatArray("bump_scale", bumpScale.data(), bumpScale.size());
}

// Asks the effect itself whether it has the technique that reads picture and fire separately. An
// effect file without it leaves the light on the composed path.
bool DS_FlameLight::ReadsPictureWhenAlone() const {
  if (heatHaze.value != 1 || haze.effect == nullptr) return false;
  const auto& techniques = haze.effect->Desc().techniques;
  return std::any_of(techniques.begin(), techniques.end(),
                     [](const auto& technique) { return technique.name == "BumpmapDistortFire"; });
}

// Uses fire.effect without a test; RenderPicture returns before calling this when it is null.
void DS_FlameLight::DrawFire() {
  fire.SetFireInputs(flameQuad);
  fire.effect->SetTechnique("AsEffect");
  DrawWithEffect(flameQuad, *fire.effect);
}

void DS_FlameLight::RenderPicture(bool /*overlay*/) {
  DS_2D_Light::RenderPicture(false);
  fireDrawn_.reset();
  // The slide show hid the picture pass because the haze reads the picture
  // itself (a composition that could not begin hides nothing).
  hazeReadsPicture_ = !composing_ && pictureHidden_ && ReadsPictureWhenAlone();
  if (showFlame.value == 0 || fire.effect == nullptr) return;
  // The fire then goes into its canvas, which the haze lays over the picture.
  if (hazeReadsPicture_) {
    gfx::Device* device = GetCurrentDevice();
    if (device == nullptr) return;
    using RS = gfx::RenderState;
    // Blended into a clear canvas by (SRCALPHA, INVSRCALPHA), the colour
    // comes out premultiplied; the alpha must come out as the fire's own.
    device->SetRenderState(RS::SeparateAlphaBlendEnable, 1);
    // Example on a clear canvas: fire colour 0.8 with alpha 0.5 leaves colour 0.4 and, with ONE,
    // alpha 0.5. With SRCALPHA the alpha would come out as 0.25 and the haze would lay the fire on
    // too thinly.
    device->SetRenderState(RS::SrcBlendAlpha, static_cast<std::uint32_t>(gfx::Blend::One));
    device->SetRenderState(RS::DestBlendAlpha, static_cast<std::uint32_t>(gfx::Blend::InvSrcAlpha));
    fireDrawn_ = fireCanvas.Draw(*this, true, [this] { DrawFire(); });
    // Switched off at once, so that later passes blend alpha the ordinary way again.
    device->SetRenderState(RS::SeparateAlphaBlendEnable, 0);
    return;
  }
  DrawFire();
}

void DS_FlameLight::RenderBackground(bool overlay) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  if (heatHaze.value == 1) {
    // Taken before EndComposition, since the test below needs to know whether a composition was
    // running until then.
    const bool composed = composing_;
    // The flag implies a haze effect, because ReadsPictureWhenAlone returned true when it was set;
    // hence no null test in this branch.
    if (hazeReadsPicture_) {
      // No composition began: the view keeps the placement the picture has.
      // The slopes go into their canvas first, then the picture and the fire
      // are read through them.
      haze.effect->SetTexture("Bumpmap", haze.bumpTexture);
      std::shared_ptr<gfx::Texture> shimmer;
      if (haze.effect->SetTechnique("ShimmerMap") == gfx::Result::Ok) {
        shimmer =
            shimmerCanvas.Draw(*this, false, [this] { DrawWithEffect(haze.quad, *haze.effect); });
      }
      haze.effect->SetTexture("Shimmer", shimmer);
      haze.effect->SetTexture("SceneTex", pictureQuad.sourceTexture);
      haze.effect->SetTexture("Fire", fireDrawn_);
      haze.effect->SetTechnique("BumpmapDistortFire");
      device->SetVertexShader(nullptr);
      DrawWithEffect(haze.quad, *haze.effect);
      // Both are cleared once used, so a later call cannot take this frame's fire for its own.
      fireDrawn_.reset();
      hazeReadsPicture_ = false;
    } else {
      RenderTargetPair& pair = EndComposition(false);
      // Without render targets the slide went straight to the target: there
      // is no composed picture to shake, and the frame stays as drawn.
      if (composed && pair.current() != nullptr && haze.effect != nullptr) {
        haze.effect->SetTexture("SceneTex", pair.current());
        haze.effect->SetTexture("Bumpmap", haze.bumpTexture);
        haze.effect->SetTechnique("BumpmapDistortLow2");
        device->SetVertexShader(nullptr);
        DrawWithEffect(haze.quad, *haze.effect);
      }
    }
  }
  device->SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  if (!overlay) CurrentBackgroundView().DrawBorders();
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
}

}  // namespace vistrello
