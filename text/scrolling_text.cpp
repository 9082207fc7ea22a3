/*
 * Scrolls a text by moving a texture offset over a canvas that holds the whole text. LoadEffect
 * lets the still-text base make the canvas and font, then measures the text and enlarges the
 * canvas to fit. UpdateParticle advances the offset and leaves it in `shift`, which
 * SetEffectParameters passes to the effect after drawing the canvas. Until LoadEffect has run
 * there is no canvas, and the effect gets no texture.
 */
#include "text/scrolling_text.h"

#include <algorithm>
#include <cmath>

#include "params/param_io.h"
#include "platform/font/font.h"
#include "platform/gfx/effect/effect.h"
#include "render/render_target_pair.h"

namespace vistrello {

namespace {

// The offset kept within one turn: the effect wraps the canvas, so only the
// fraction shows, and a small number keeps its precision however long the
// text scrolls.
float Wrapped(float offset) { return offset - std::floor(offset); }

}  // namespace

// The defaulted copy runs the base's copy constructor, so the clone has a new textId and needs its
// own LoadEffect before it has a canvas or font object.
std::unique_ptr<DS_ParticleSystemCtrl> DS_ScrollingTextConstructor::Clone() const {
  return std::make_unique<DS_ScrollingTextConstructor>(*this);
}

void DS_ScrollingTextConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, scrollSpeed, "scrollSpeed", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, direction, "direction", Primitive32::kULong, ParamStore::kAssign);
  // The base's fields form a nested record with its own version, and that version, not this
  // record's, decides whether old timings are read.
  ReadMemberRecord(ar, "", DS_StaticTextConstructor::kClassName,
                   [&](std::int32_t version) { ReadStaticFields(ar, version); });
}

void DS_ScrollingTextConstructor::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, scrollSpeed, "scrollSpeed", Primitive32::kUInt);
  WriteParam32(ar, direction, "direction", Primitive32::kULong);
  WriteStaticRecord(ar);
  ar.EndRecord();
}

void DS_ScrollingTextConstructor::LoadEffect() {
  DS_StaticTextConstructor::LoadEffect();
  if (canvas == nullptr || fontObject == nullptr) return;
  RECT rect{0, 0, static_cast<std::int32_t>(canvas->width()),
            static_cast<std::int32_t>(canvas->height())};
  // DT_CALCRECT makes the call measure instead of draw; the text's extent comes back in `rect`.
  fontObject->RenderText(DrawnText(), rect, drawFlags | DT_CALCRECT, 0xFFFFFFFFu, nullptr);
  // A negative edge becomes 0 before the cast, since -1 as unsigned would end up as the full 4096.
  const auto measured = [](std::int32_t edge) {
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(edge, 0)), kMaxCanvasSide);
  };
  // The canvas is never smaller than the layer, up to the limit: width 200 gives 900 for a text
  // 900 wide, but stays 200 for one 100 wide.
  canvas->Create(std::max(std::min(width.value, kMaxCanvasSide), measured(rect.right)),
                 std::max(std::min(height.value, kMaxCanvasSide), measured(rect.bottom)));
}

void DS_ScrollingTextConstructor::SetEffectParameters(DS_ABRender* renderer) {
  gfx::Effect* effect = controlEffect.get();
  if (effect == nullptr || renderer == nullptr) return;
  effect->SetTechnique("SimpleText");
  if (!DrawCanvas(*renderer)) {
    effect->SetTechnique("Common");
    effect->SetTexture("Texture1", nullptr);
    return;
  }
  effect->SetTechnique("ScrollText");
  effect->SetFloatArray("Shift", shift.data(), shift.size());
  effect->SetTexture("Texture1", canvas->current());
}

void DS_ScrollingTextConstructor::UpdateParticle(Particle& p) {
  DS_StaticTextConstructor::UpdateParticle(p);
  // State 1 holds both offsets at zero, so scrolling starts from the text's beginning once the
  // state moves on.
  if (timeLine->StateCode() == 1) {
    scrollU = scrollV = 0.0f;
  } else if (scrollSpeed.value != 0) {  // a speed of 0 stands still
    // A larger scrollSpeed scrolls more slowly: step 1 at speed 200 moves 0.005 of a turn. From
    // 0.998 forwards that wraps to 0.003, and from 0.002 backwards to 0.997.
    const float d = step / static_cast<float>(scrollSpeed.value);
    switch (direction.value) {
      case 0:
        scrollU = Wrapped(scrollU + d);
        break;
      case 1:
        scrollU = Wrapped(scrollU - d);
        break;
      case 2:
        scrollV = Wrapped(scrollV + d);
        break;
      case 3:
        scrollV = Wrapped(scrollV - d);
        break;
      default:
        break;
    }
  }
  // Only the axis being scrolled is passed on; a direction outside 0 to 3 uses the U offset, which
  // then stands still.
  shift = direction.value == 2 || direction.value == 3 ? std::array<float, 2>{0.0f, scrollV}
                                                       : std::array<float, 2>{scrollU, 0.0f};
}

}  // namespace vistrello
