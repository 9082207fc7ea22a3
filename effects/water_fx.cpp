/*
 * Draws a moving, bump-mapped water surface over the picture. AttachEffect fetches the bump
 * texture, Update turns the advancing speed phase into a rotating bump matrix, and Draw passes
 * that matrix and the vectors from Inputs to the effect. Draw renders the surface into a canvas
 * first, then binds the result for the pass over the picture. flowDirection is cached and
 * refreshed through a callback on flowAngle, while bumpTransform stays all zero until the first
 * Update, which therefore has to precede Draw.
 */
#include "effects/water_fx.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_helpers.h"
#include "lights/light_base.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

DS_WaterFX::DS_WaterFX() {
  speed.SetScale(0.02f, 0.0f);
  speed.SetValue(50u);
  scale.SetValue(30u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
  bumpImage = DS_ImageFileLink(kDefaultBumpImage, kCommonLibraryName);
  Bind();
}

// flowBinding and flowDirection are not in the list: Bind sets both up for the new object. A
// member added to the class must be added here too, or Clone loses its value. The bump texture is
// shared with the source.
DS_WaterFX::DS_WaterFX(const DS_WaterFX& other)
    : DS_FX_Constructor(other),
      horizon(other.horizon),
      bumpScale(other.bumpScale),
      flowRate(other.flowRate),
      rippleScale(other.rippleScale),
      flowAngle(other.flowAngle),
      shadows(other.shadows),
      lightHeight(other.lightHeight),
      waterColor(other.waterColor),
      bumpImage(other.bumpImage),
      bumpTexture(other.bumpTexture),
      bumpTransform(other.bumpTransform),
      surface(other.surface) {
  Bind();
}

DS_WaterFX::~DS_WaterFX() = default;

void DS_WaterFX::Bind() {
  flowBinding.SetOwner(this);
  AttachFunction2(flowBinding, flowAngle, &DS_WaterFX::OnFlowAngle);
  OnFlowAngle();
}

void DS_WaterFX::OnFlowAngle() {
  // The remainder keeps large stored angles within one turn: 400 becomes 40 degrees, giving about
  // (0.77, 0.64).
  const float a = static_cast<float>(flowAngle.value % 360u) * D3DX_PI / 180.0f;
  flowDirection = {std::cos(a), std::sin(a)};
}

// The reads must keep the order and primitive types of Write, with the base record last.
void DS_WaterFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, horizon, "horizon", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, bumpScale, "bumpScale", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, flowRate, "flowRate", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, rippleScale, "rippleScale", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, flowAngle, "flowAngle", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, shadows, "shadows", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, lightHeight, "lightHeight", Primitive32::kUInt, ParamStore::kSetValue);
  ReadColorValue(ar, waterColor, "waterColor", Primitive32::kInt, ParamStore::kAssign);
  ReadLink(ar, bumpImage, "bumpImage");
  ReadFXRecord(ar);
}

void DS_WaterFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, horizon, "horizon", Primitive32::kUInt);
  WriteParam32(ar, bumpScale, "bumpScale", Primitive32::kUInt);
  WriteParam32(ar, flowRate, "flowRate", Primitive32::kUInt);
  WriteParam32(ar, rippleScale, "rippleScale", Primitive32::kUInt);
  WriteParam32(ar, flowAngle, "flowAngle", Primitive32::kUInt);
  WriteParam32(ar, shadows, "shadows", Primitive32::kUInt);
  WriteParam32(ar, lightHeight, "lightHeight", Primitive32::kUInt);
  WriteColorValue(ar, waterColor, "waterColor", Primitive32::kInt);
  WriteLink(ar, bumpImage, "bumpImage");
  WriteFXRecord(ar);
  ar.EndRecord();
}

void DS_WaterFX::AttachEffect(std::shared_ptr<gfx::Texture>* slot) {
  // Cleared first, so that without a manager or frames no texture from an earlier attach remains.
  bumpTexture.reset();
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr) {
    const ImageResource& image = manager->ResolveImage(bumpImage);
    // A bump map without frames leaves the surface flat (no texture).
    if (!image.frames.empty()) bumpTexture = image.frames.front();
  }
  surface.Attach();
  DS_FX_Constructor::AttachEffect(slot);
}

void DS_WaterFX::Update(float time) {
  speed.Advance(time);
  // The angle is in radians, 4.5 per unit of phase. The matrix is a rotation scaled by k: at phase
  // 0 with k = 0.02 it is {0.02, 0, 0, 0.02}.
  const float b = speed.phase * 0.5f * 9.0f;
  const float k = bumpScale.scaled;
  bumpTransform = {k * std::cos(b), -k * std::sin(b), k * std::sin(b), k * std::cos(b)};
}

WaterInputs DS_WaterFX::Inputs() const {
  WaterInputs in;
  const float dx = flowDirection[0], dy = flowDirection[1];
  // The scaled rippleScale must not be zero. For flow (1, 0) and a scale of 0.01 the x component
  // is -50.
  in.direction1 = {-dx * 0.5f / rippleScale.scaled, -dy * 0.5f / rippleScale.scaled};
  in.direction2 = {-dx * flowRate.scaled * 0.5f, -dy * flowRate.scaled * 0.5f};
  // A horizon of 0 or of 1 (the largest stored value) leaves the perspective
  // vectors undefined (a division by zero): it is kept inside (0, 1).
  const float h = std::clamp(horizon.scaled, 0.0001f, 0.99f);
  const float f = 2.0f / h - 1.0f;
  // Because h stays below 1, f is above 1, so the root is real and the divisor positive. For h =
  // 0.5, f is 3 and l about 2.37.
  const float l = (std::sqrt(f) + f) / (f - 1.0f);
  in.p1 = {h - 1.0f, -1.0f, h - 1.0f};
  in.p2 = {1.0f, l, 1.0f};
  const float z = lightHeight.scaled;
  // Normalises (1, 2, z). The length is at least the root of 5, so the divisions hold even for z =
  // 0; z = 2 gives length 3.
  const float length = std::sqrt(1.0f + 4.0f + z * z);
  in.vhalf = {1.0f / length, 2.0f / length, z / length};
  return in;
}

void DS_WaterFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  const WaterInputs in = Inputs();
  effect->SetTexture("BumpMap", bumpTexture);
  effect->SetFloatArray("BampTrans", bumpTransform.data(), bumpTransform.size());
  effect->SetFloatArray("P1", in.p1.data(), in.p1.size());
  effect->SetFloatArray("P2", in.p2.data(), in.p2.size());
  effect->SetFloat("Time", 2.0f * speed.phase);
  effect->SetFloatArray("Direction1", in.direction1.data(), in.direction1.size());
  effect->SetFloatArray("Direction2", in.direction2.data(), in.direction2.size());
  effect->SetFloat("Shadows", shadows.scaled);
  effect->SetFloatArray("Vhalf", in.vhalf.data(), in.vhalf.size());
  const std::array<float, 3> colour = ColorRgb(waterColor.value);
  effect->SetFloatArray("Color", colour.data(), colour.size());
  // Must follow the settings above, since the surface pass draws with this same effect object and
  // needs them too.
  effect->SetTexture("Surface", DrawSurface(renderer));
  DrawOverPicture(renderer);
}

std::shared_ptr<gfx::Texture> DS_WaterFX::DrawSurface(DS_ABRender& renderer) {
  // The surface technique reads "Scale" like the others.
  SetCommonParameters(renderer, false);
  if (effect->SetTechnique("Surface") != gfx::Result::Ok) return nullptr;
  return surface.Draw(renderer, false,
                      [&] { renderer.DrawWithEffect(renderer.PictureQuadRecord(), *effect); });
}

}  // namespace vistrello
