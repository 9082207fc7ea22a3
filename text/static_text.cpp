/*
 * Draws a text into an offscreen canvas and shows that canvas as the texture of one particle.
 * LoadEffect gets the canvas and font from the current resource manager under textId, or makes a
 * canvas of its own when there is no manager. It has to run before SetEffectParameters, which
 * draws the text again on each call and hands the texture to the effect. UpdateParticle sizes the
 * particle and limits its texture range to the layer's part of the canvas. Reading also turns the
 * timings of older records into timeline values.
 */
#include "text/static_text.h"

#include <algorithm>

#include "lights/light_base.h"
#include "params/param_io.h"
#include "platform/font/font.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "render/render_objects.h"
#include "render/render_target_pair.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

DS_StaticTextConstructor::DS_StaticTextConstructor() : textId(NewRuntimeGuid()) {
  color.value = 255;
  timeLine->clockMode.value = 1;
}

// Written by hand because ownCanvas cannot be copied. The canvas pointer and font object are left
// null too, so the copy does not draw into the source's canvas and needs its own LoadEffect.
DS_StaticTextConstructor::DS_StaticTextConstructor(const DS_StaticTextConstructor& other)
    : DS_StatBaseFXCtrl(other),
      verticalAlign(other.verticalAlign),
      horizontalAlign(other.horizontalAlign),
      text(other.text),
      font(other.font),
      textId(NewRuntimeGuid()),
      drawFlags(other.drawFlags) {}

std::unique_ptr<DS_ParticleSystemCtrl> DS_StaticTextConstructor::Clone() const {
  return std::make_unique<DS_StaticTextConstructor>(*this);
}

void DS_StaticTextConstructor::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadStaticFields(ar, version);
}

// Kept apart from Read so that the scrolling layer can read the same fields from its nested
// record. The order must match WriteStaticRecord.
void DS_StaticTextConstructor::ReadStaticFields(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, verticalAlign, "verticalAlign", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, horizontalAlign, "horizontalAlign", Primitive32::kULong, ParamStore::kAssign);
  ReadStringParam(ar, text, "text", ParamStore::kAssign);
  ReadFont(ar, font, "font");
  std::uint32_t legacy[4] = {};  // fade-in, fade-out, visible, invisible (ms)
  if (version < 2) {
    static constexpr const char* kNames[4] = {"fadeInMs", "fadeOutMs", "visibleMs", "invisibleMs"};
    // Older records store these four times between the font and the base record, so they must be
    // consumed here or the fields after them would be misread.
    for (int i = 0; i < 4; ++i) legacy[i] = detail::Read32(ar, kNames[i], Primitive32::kUInt);
  }
  ReadStatBaseRecord(ar);
  if (version < 2) {
    DS_TimeLineControl& t = *timeLine;
    // Applied after the base record, so that the old times have the last word on the timeline.
    // Values are divided by 10 in whole numbers: 2500 ms becomes 250, and 9 ms becomes 0. Minimum
    // and maximum are equal, which fixes the duration. With a visible time of 0 the other three
    // times are dropped and only the mode is set.
    if (legacy[2] != 0) {
      t.invisibleMax.SetValue(legacy[3] / 10);
      t.invisibleMin.SetValue(legacy[3] / 10);
      t.visibleMax.SetValue(legacy[2] / 10);
      t.visibleMin.SetValue(legacy[2] / 10);
      t.fadeIn.SetValue(legacy[0] / 10);
      t.fadeOut.SetValue(legacy[1] / 10);
    } else {
      t.mode.SetValue(0);
    }
  }
}

void DS_StaticTextConstructor::Write(DS_IOF_Virtual& ar) const { WriteStaticRecord(ar); }

void DS_StaticTextConstructor::WriteStaticRecord(DS_IOF_Virtual& ar) const {
  // The name and version are this class's even when a scrolling layer nests the record. Writing
  // the current version means the old four times are not written back.
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, verticalAlign, "verticalAlign", Primitive32::kULong);
  WriteParam32(ar, horizontalAlign, "horizontalAlign", Primitive32::kULong);
  WriteStringParam(ar, text, "text");
  WriteFont(ar, font, "font");
  WriteStatBaseRecord(ar);
  ar.EndRecord();
}

std::uint32_t DS_StaticTextConstructor::DrawFlags() const {
  // An unknown alignment value falls back to left or top. Horizontal 2 with vertical 1 gives
  // DT_RIGHT | DT_VCENTER.
  std::uint32_t flags = DT_LEFT;
  if (horizontalAlign.value == 1) flags = DT_CENTER;
  if (horizontalAlign.value == 2) flags = DT_RIGHT;
  if (verticalAlign.value == 1) flags |= DT_VCENTER;
  if (verticalAlign.value == 2) flags |= DT_BOTTOM;
  return flags;
}

std::u16string_view DS_StaticTextConstructor::DrawnText() const {
  const std::u16string_view all(text.value);
  // The view points into text.value, so it is valid only while the text is unchanged.
  return all.substr(0, std::min(all.size(), kMaxTextLength));
}

void DS_StaticTextConstructor::LoadEffect() {
  DS_StatBaseFXCtrl::LoadEffect();
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (manager != nullptr) {
    // The manager owns this canvas and the layer only borrows it. As textId is the key, two layers
    // with the same identifier would draw into one canvas.
    canvas = &manager->GetCanvas(textId);
    fontObject = manager->MakeFont(textId, font);
  } else {
    // No font is made on this path; without a fontObject, DrawCanvas only clears the canvas.
    ownCanvas = std::make_unique<RenderTargetPair>(GetCurrentDevice());
    canvas = ownCanvas.get();
  }
  canvas->SetDevice(GetCurrentDevice());
  canvas->Create(std::min(width.value, kMaxCanvasSide), std::min(height.value, kMaxCanvasSide));
  drawFlags = DrawFlags();
}

bool DS_StaticTextConstructor::DrawCanvas(DS_ABRender& renderer) {
  gfx::Device* device = GetCurrentDevice();
  // False tells the caller that there is no picture, so it leaves the effect without a texture.
  if (canvas == nullptr || canvas->current() == nullptr || device == nullptr) return false;
  canvas->Begin();
  renderer.BeginOffscreen(*canvas, 3);
  // White with zero alpha: the background is transparent, and the edges of the white glyphs blend
  // with white instead of darkening.
  device->Clear(gfx::ClearFlags::Target, 0x00FFFFFFu, 1.0f, 0);
  if (fontObject != nullptr) {
    RECT rect{0, 0, static_cast<std::int32_t>(canvas->width()),
              static_cast<std::int32_t>(canvas->height())};
    fontObject->DrawText(*device, DrawnText(), rect, drawFlags, 0xFFFFFFFFu);
  }
  canvas->End();
  renderer.EndOffscreen();
  return true;
}

void DS_StaticTextConstructor::SetEffectParameters(DS_ABRender* renderer) {
  gfx::Effect* effect = controlEffect.get();
  if (effect == nullptr || renderer == nullptr) return;
  effect->SetTechnique("Common");
  // The canvas is about to be the render target, so it must not stay bound as a texture while it
  // is drawn. If drawing fails, the effect keeps this null texture.
  effect->SetTexture("Texture1", nullptr);
  if (!DrawCanvas(*renderer)) return;
  effect->SetTechnique("Common");
  effect->SetTexture("Texture1", canvas->current());
}

void DS_StaticTextConstructor::UpdateParticle(Particle& p) {
  p.position = position.value;
  p.halfWidth = static_cast<float>(width.value) * 0.5f;
  p.halfHeight = static_cast<float>(height.value) * 0.5f;
  p.axisX = D3DXVECTOR3{1, 0, 0};
  p.axisY = D3DXVECTOR3{0, 1, 0};
  UpdateParticleColor(p, *this);
  // Only the layer's part of a larger canvas shows.
  const float cw =
      canvas != nullptr && canvas->width() != 0 ? static_cast<float>(canvas->width()) : 1.0f;
  // A missing or zero-sized canvas counts as 1, which avoids a division by zero.
  const float ch =
      canvas != nullptr && canvas->height() != 0 ? static_cast<float>(canvas->height()) : 1.0f;
  p.uRange[0] = 0.0f;
  // Width 200 on a canvas 900 wide shows U from 0 to about 0.22. A layer wider than the 4096 limit
  // would pass 1, so the cap stretches the whole canvas over it.
  p.uRange[1] = std::min(static_cast<float>(width.value) / cw, 1.0f);
  p.vRange[0] = 0.0f;
  p.vRange[1] = std::min(static_cast<float>(height.value) / ch, 1.0f);
}

}  // namespace vistrello
