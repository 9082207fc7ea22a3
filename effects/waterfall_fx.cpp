/*
 * Draws moving colour bands and a noise ripple over an area, with the motion worked out in Update
 * and used later by Draw. AttachEffect sizes the band list and fetches the noise picture, Update
 * turns the running phase into a shift and an opacity per band, and Draw hands these to the
 * effect. Draw tries the two-pass route of DrawCombined first and otherwise makes one pass for the
 * ripple and one per band. The band list is shared state: until AttachEffect has filled it, Update
 * has no bands to move.
 */
#include "effects/waterfall_fx.h"

#include <algorithm>
#include <cmath>

#include "effects/fx_helpers.h"
#include "lights/light_base.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

DS_WaterfallFX::DS_WaterfallFX() {
  // Both members come from the base class, so their factors are set here and not in member
  // initialisers.
  speed.SetScale(0.02f, 0.0f);
  strength.SetScale(0.004f, 0.0f);
}

// Fields are stored by position, so this order and these primitive types have to stay in step with
// Write.
void DS_WaterfallFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, waveOpacity, "waveOpacity", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, waveCount, "waveCount", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, noiseAmplitude, "noiseAmplitude", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, spareLevel, "spareLevel", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, threshold, "threshold", Primitive32::kUInt, ParamStore::kSetValue);
  ReadLink(ar, noiseImage, "noiseImage");
  ReadColorValue(ar, waveColor, "waveColor", Primitive32::kInt, ParamStore::kAssign);
  ReadParam32(ar, muted, "muted", Primitive32::kULong, ParamStore::kAssign);
  ReadDirectionRecord(ar);
}

void DS_WaterfallFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, waveOpacity, "waveOpacity", Primitive32::kUInt);
  WriteParam32(ar, waveCount, "waveCount", Primitive32::kUInt);
  WriteParam32(ar, noiseAmplitude, "noiseAmplitude", Primitive32::kUInt);
  WriteParam32(ar, spareLevel, "spareLevel", Primitive32::kUInt);
  WriteParam32(ar, threshold, "threshold", Primitive32::kUInt);
  WriteLink(ar, noiseImage, "noiseImage");
  WriteColorValue(ar, waveColor, "waveColor", Primitive32::kInt);
  WriteParam32(ar, muted, "muted", Primitive32::kULong);
  WriteDirectionRecord(ar);
  ar.EndRecord();
}

// Update and Draw go by the size of waves, not by waveCount, so a changed count shows only after
// this has run again.
void DS_WaterfallFX::AttachEffect(std::shared_ptr<gfx::Texture>* slot) {
  // A document may store any count: the bands are bounded so that a huge
  // value neither allocates without end nor draws thousands of passes.
  waves.assign(std::min(waveCount.value, kMaxBands), Band{});
  // Dropped first, so that a missing manager or an image without frames does not leave the
  // previous picture in use.
  noiseTexture.reset();
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr) {
    const ImageResource& image = manager->ResolveImage(noiseImage);
    // An image without frames leaves the ripple without its noise.
    if (!image.frames.empty()) noiseTexture = image.frames.front();
  }
  bandCanvas.Attach();
  DS_FX_Constructor::AttachEffect(slot);
  Subdivide(2, 2);
  UpdateGeometry();
}

void DS_WaterfallFX::Update(float time) {
  speed.Advance(time);
  const float p = speed.phase;
  const auto n = static_cast<float>(waves.size());
  for (std::size_t i = 0; i < waves.size(); ++i) {
    // Bands are spread evenly over one cycle. With 4 bands and a phase of 0.1, band 1 gets x =
    // 0.35. An empty list never reaches this division by n.
    const float x = p + static_cast<float>(i) / n;
    const float f = x - std::floor(x);
    waves[i].shiftX = -strength.scaled * direction.x * f;
    waves[i].shiftY = -strength.scaled * direction.y * f;
    // Opacity is a triangle over the cycle: 0 at f = 0, full at 0.5, back towards 0 at 1. At f =
    // 0.35 the factor is 0.7. The shift jumps back to zero when f wraps, and the band is
    // transparent just then, which hides the jump.
    waves[i].opacity = waveOpacity.scaled * (1.0f - std::fabs(2.0f * f - 1.0f));
  }
  // A zero scale counts as 1 here, so the noise shift stays finite.
  const float s = scale.scaled != 0.0f ? scale.scaled : 1.0f;
  noiseShift = {-p * direction.x * 0.1f / s, -p * direction.y * 0.1f / s};
}

void DS_WaterfallFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  effect->SetTexture("Mask", MaskTexture());
  std::shared_ptr<gfx::Texture>* scene = renderer.SceneTextureSlot();
  effect->SetTexture("Background", scene != nullptr ? *scene : nullptr);
  if (muted.value != 0) return;
  // The water fades out towards the area's sides on the picture, whichever
  // way round its corners are stored: the grid's columns run from corner 0
  // towards corner 1.
  const DX_V::PT& c0 = quadGeometry.corners[0];
  const DX_V::PT& c1 = quadGeometry.corners[1];
  // Equal extents count as not turned. Corners (10, 10) and (12, 200) differ by 2 across and 190
  // down, which gives 1.
  const bool turned = std::fabs(c1.y - c0.y) > std::fabs(c1.x - c0.x);
  effect->SetFloat("area_turned", turned ? 1.0f : 0.0f);
  const auto drawArea = [&] {
    if (quadGeometry.subdivided()) {
      renderer.DrawIndexedWithEffect(quadGeometry, *effect);
    } else {
      renderer.DrawWithEffect(quadGeometry, *effect);
    }
  };
  // Set ahead of DrawCombined because both routes need these inputs and it does not set them
  // itself.
  if (noiseAmplitude.value != 0) {
    effect->SetTexture("NoiseMap", noiseTexture);
    const float aspect = PictureAspect(PictureWidthOf(renderer), PictureHeightOf(renderer));
    const float s = scale.scaled;
    effect->SetFloatArray("noise_shift", noiseShift.data(), noiseShift.size());
    const std::array<float, 2> bump{aspect / s, 1.0f / s};
    effect->SetFloatArray("bump_scale", bump.data(), bump.size());
    effect->SetFloat("noise_amplitude", noiseAmplitude.scaled);
  }
  if (DrawCombined(renderer, drawArea)) return;
  if (noiseAmplitude.value != 0) {
    effect->SetTechnique("Noise");
    drawArea();
  }
  if (waves.empty()) return;
  effect->SetTechnique("ColorWaves");
  const std::array<float, 3> base = ColorRgb(waveColor.value);
  effect->SetFloatArray("base_color", base.data(), base.size());
  effect->SetFloat("treshold", threshold.scaled);
  for (const Band& band : waves) {
    const std::array<float, 2> shift{band.shiftX, band.shiftY};
    effect->SetFloatArray("shift", shift.data(), shift.size());
    effect->SetFloat("transluency", band.opacity);
    drawArea();
  }
}

// Selecting a technique doubles as the test for its presence. On false a different technique may
// be left selected, so the caller must choose its own before drawing.
bool DS_WaterfallFX::DrawCombined(DS_ABRender& renderer, const std::function<void()>& drawArea) {
  // A document's own effect may have only the two techniques every
  // waterfall effect has: those are drawn pass by pass.
  if (waves.size() > kMaxCombinedBands || effect->SetTechnique("Bands") != gfx::Result::Ok ||
      effect->SetTechnique("Falls") != gfx::Result::Ok)
    return false;
  const bool ripple = noiseAmplitude.value != 0;
  // True also means there is nothing to draw, which stops Draw from going on to the separate
  // passes.
  if (!ripple && waves.empty()) return true;
  effect->SetTexture("NoiseMap", noiseTexture);
  const std::array<float, 3> base = ColorRgb(waveColor.value);
  effect->SetFloatArray("base_color", base.data(), base.size());
  effect->SetFloat("treshold", threshold.scaled);
  effect->SetFloat("ripple", ripple ? 1.0f : 0.0f);
  effect->SetFloat("band_count", static_cast<float>(waves.size()));
  std::vector<float> shifts, opacities;
  shifts.reserve(2 * waves.size());
  opacities.reserve(waves.size());
  for (const Band& band : waves) {
    // Shifts are packed as x, y pairs: 3 bands give 6 shift values beside 3 opacities.
    shifts.insert(shifts.end(), {band.shiftX, band.shiftY});
    opacities.push_back(band.opacity);
  }
  effect->SetFloatArray("band_shifts", shifts.data(), shifts.size());
  effect->SetFloatArray("band_transluencies", opacities.data(), opacities.size());
  std::shared_ptr<gfx::Texture> bands;
  if (!waves.empty()) {
    effect->SetTechnique("Bands");
    bands = bandCanvas.Draw(renderer, true, drawArea);
  }
  effect->SetTexture("Bands", bands);
  // Selected again because drawing the bands switched the effect to their technique.
  effect->SetTechnique("Falls");
  drawArea();
  return true;
}

}  // namespace vistrello
