#include "effects/fire_fx.h"

#include <algorithm>

#include "effects/fx_helpers.h"
#include "lights/background_view.h"
#include "lights/light_base.h"
#include "lights/light_image.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"

namespace vistrello {

namespace {

// (r, g, b) of a COLORREF (red in the low byte), each 0 to 1.
std::array<float, 3> ColourOf(D3DCOLOR c) {
  // The default color1, 0x00FFFF, gives (1, 1, 0), and the default color2, 0x0000FF, gives (1, 0,
  // 0).
  return {static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
          static_cast<float>((c >> 16) & 0xFF) / 255.0f};
}

// The smallest repeat used: a stored 0 would put the pattern's right edge at
// infinity.
constexpr float kMinRepeat = 0.01f;

}  // namespace

DS_FireFX::DS_FireFX() : flameImage(93, kCommonLibraryName), noiseImage(8, kCommonLibraryName) {
  speed.SetScale(0.02f, 0.0f);
  speed.SetValue(50u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

void DS_FireFX::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  if (version > 1) {
    // Before version 3 the quad and spareMode were stored here; from version 3 the base record
    // carries them. Reading them here for a version 3 record would ask for fields this record does
    // not hold.
    if (version < 3) ReadQuad(ar, quad, "quad");
    ReadColorValue(ar, color1, "color1", Primitive32::kInt, ParamStore::kAssign);
    ReadColorValue(ar, color2, "color2", Primitive32::kInt, ParamStore::kAssign);
    ReadParam32(ar, spareOption, "spareOption", Primitive32::kULong, ParamStore::kAssign);
    ReadLink(ar, flameImage, "flameImage");
    ReadLink(ar, noiseImage, "noiseImage");
    if (version < 3)
      ReadParam32(ar, spareMode, "spareMode", Primitive32::kULong, ParamStore::kAssign);
    ReadParam32(ar, density, "density", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, brightness, "brightness", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, repeat, "repeat", Primitive32::kUInt, ParamStore::kSetValue);
  }
  ReadFXRecord(ar);
}

// Writes the version 3 layout: quad and spareMode are left to WriteFXRecord, matching the version
// tests in Read.
void DS_FireFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteColorValue(ar, color1, "color1", Primitive32::kInt);
  WriteColorValue(ar, color2, "color2", Primitive32::kInt);
  WriteParam32(ar, spareOption, "spareOption", Primitive32::kULong);
  WriteLink(ar, flameImage, "flameImage");
  WriteLink(ar, noiseImage, "noiseImage");
  WriteParam32(ar, density, "density", Primitive32::kUInt);
  WriteParam32(ar, brightness, "brightness", Primitive32::kUInt);
  WriteParam32(ar, repeat, "repeat", Primitive32::kUInt);
  WriteFXRecord(ar);
  ar.EndRecord();
}

void DS_FireFX::AssignValues(const DS_FireFX& other) {
  AssignFXValues(other);
  color1.SetValue(other.color1.value);
  color2.SetValue(other.color2.value);
  spareOption.SetValue(other.spareOption.value);
  flameImage.SetKey(other.flameImage.key());
  noiseImage.SetKey(other.noiseImage.key());
  density.SetValue(other.density.value);
  brightness.SetValue(other.brightness.value);
  repeat.SetValue(other.repeat.value);
  // Textures and effect are shared with the other layer, not duplicated. The grid is not rebuilt
  // here; UpdateGeometry derives it from the copied quad.
  flameTexture = other.flameTexture;
  noiseTexture = other.noiseTexture;
  effect = other.effect;
}

void DS_FireFX::AttachEffect(std::shared_ptr<gfx::Texture>* slot) {
  DS_FX_Constructor::AttachEffect(slot);
  // An image without frames leaves the texture unset: the effect then reads
  // black there, and the fire simply has no flames.
  flameTexture = ResolveLightImage(flameImage).texture;
  noiseTexture = ResolveLightImage(noiseImage).texture;
  // The grid has to exist because Draw issues an indexed draw. Subdivide lays it out with the
  // corners already held, 81 vertices and 128 triangles, and UpdateGeometry then writes the real
  // positions and texture coordinates.
  Subdivide(8, 8);
  UpdateGeometry();
}

void DS_FireFX::UpdateGeometry() {
  const float r = std::max(repeat.scaled, kMinRepeat);
  std::array<D3DXVECTOR3, 4> points{};
  for (std::size_t i = 0; i < 4; ++i) points[i] = quad.corners[i].value;
  // The flames stand on the area's bottom edge and the pattern repeats from
  // its left edge, whichever order the corners are stored in: u from 0 at the
  // left to 1 / r at the right, v from 0 at the top to 1 at the bottom (for
  // corners as SetCentered makes them, (0, 0), (0, 1), (1 / r, 0), (1 / r, 1)).
  const std::array<std::array<float, 2>, 4> places = AreaCornerPlaces(points);
  std::array<DX_V::PT, 4> corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    const D3DXVECTOR3& c = points[i];
    corners[i] = DX_V::PT{c.x, c.y, c.z, places[i][0] / r, places[i][1]};
  }
  quadGeometry.SetCorners(corners);
}

FireInputs DS_FireFX::Inputs(float fade, const BackgroundView& view) const {
  FireInputs in;
  const float p = speed.phase;
  // Three different rates from one phase keep the offsets moving against each other; only the
  // second component changes.
  in.c11 = {0.0f, 1.3f * p};
  in.c12 = {0.0f, 2.1f * p};
  in.c13 = {0.0f, 2.3f * p};
  const std::array<float, 3> k1 = ColourOf(color2.value), hot = ColourOf(color1.value);
  in.colorK1 = k1;
  // Stored as the difference from the cool colour, so colorK1 + colorK2 is the hot colour. With
  // the default colours colorK1 is (1, 0, 0) and colorK2 is (0, 1, 0). Components can be negative.
  for (std::size_t i = 0; i < 3; ++i) in.colorK2[i] = hot[i] - k1[i];
  if (view.pictureMode == PictureMode::kComposition) {
    in.bgScaleFactor = {1.0f, 1.0f};
  } else {
    in.bgScaleFactor = {view.targetPerFitX, view.targetPerFitY};
  }
  // The square makes brightness fall faster than the fade level: at fade 0.5 a quarter of it is
  // left.
  in.brightness = fade * fade * brightness.scaled;
  // Fades towards -1 instead of 0. Fade 1 gives density.scaled unchanged and fade 0 gives -1; a
  // scaled density of 0 at fade 0.5 gives -0.5.
  in.density = fade * (density.scaled + 1.0f) - 1.0f;
  return in;
}

void DS_FireFX::SetFireInputs(const MeshGeometry& geometry) {
  if (effect == nullptr) return;
  const BackgroundView& view = CurrentBackgroundView();
  effect->SetMatrix("WorldViewProj",
                    view.WorldFor(geometry.localMatrix) * view.view * view.projection);
  // D3DX matrices apply left to right, so the fit comes before view and projection; in composition
  // mode the zoom is put in front and acts first.
  D3DXMATRIX viewProj = view.fitTransform * view.view * view.projection;
  if (view.pictureMode == PictureMode::kComposition) viewProj = view.zoomTransform * viewProj;
  effect->SetMatrix("ViewProj", viewProj);
  effect->SetTexture("Noise", noiseTexture);
  effect->SetTexture("Pattern", flameTexture);
  // Fade 1 because the time line is left to Draw. The background scale, mask, background texture
  // and technique are not set here.
  const FireInputs in = Inputs(1.0f, view);
  effect->SetFloatArray("c11", in.c11.data(), 2);
  effect->SetFloatArray("c12", in.c12.data(), 2);
  effect->SetFloatArray("c13", in.c13.data(), 2);
  // The shared effect keeps whatever a fire layer set last; the light's
  // own colours, brightness and density make its band the same every time.
  effect->SetFloatArray("ColorK1", in.colorK1.data(), 3);
  effect->SetFloatArray("ColorK2", in.colorK2.data(), 3);
  effect->SetFloat("Brightness", in.brightness);
  effect->SetFloat("Density", in.density);
}

void DS_FireFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  // Has to come before the lines below, since it writes full-fade Brightness and Density that they
  // must overwrite.
  SetFireInputs(quadGeometry);
  const FireInputs in = Inputs(timeLine->FadeLevel(), CurrentBackgroundView());
  effect->SetFloatArray("bg_scale_factor", in.bgScaleFactor.data(), 2);
  effect->SetTexture("Mask", MaskTexture());
  std::shared_ptr<gfx::Texture>* scene = renderer.SceneTextureSlot();
  effect->SetTexture("Background", scene != nullptr ? *scene : nullptr);
  effect->SetFloat("Brightness", in.brightness);
  effect->SetFloat("Density", in.density);
  effect->SetTechnique("Main");
  renderer.DrawIndexedWithEffect(quadGeometry, *effect);
}

}  // namespace vistrello
