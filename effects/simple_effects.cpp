/*
 * Layers that turn their parameters and the picture size into shader inputs, set these on the
 * attached effect and draw the picture through it. The sums sit in const functions that take the
 * picture size as plain numbers, apart from the calls that hand the results to the effect.
 * AttachEffect has to come first: it supplies the effect and, for the pattern layer, the frames
 * that Update steps through and Draw shows. Without an effect nothing is set or drawn. In a record
 * a layer's own fields come before the shared effect record, and reading follows the order of
 * writing.
 */
#include "effects/simple_effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "lights/light_base.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

// ---------------------------------------------------------------------------
// DS_BackgroundCopy

DS_BackgroundCopy::DS_BackgroundCopy() {
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

// Must keep the order of Write, in which wrapY comes before wrapX.
void DS_BackgroundCopy::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadRectangle(ar, shift, "shift");
  ReadParam32(ar, wrapY, "wrapY", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, wrapX, "wrapX", Primitive32::kULong, ParamStore::kAssign);
  ReadFXRecord(ar);
}

void DS_BackgroundCopy::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteRectangle(ar, shift, "shift");
  WriteParam32(ar, wrapY, "wrapY", Primitive32::kULong);
  WriteParam32(ar, wrapX, "wrapX", Primitive32::kULong);
  WriteFXRecord(ar);
  ar.EndRecord();
}

// The pixel shift as a fraction of the picture, plus one whole picture on an axis whose wrap flag
// is set. A shift of 192 on a picture 1920 wide gives 0.1, or 1.1 with wrapX set.
std::array<float, 2> DS_BackgroundCopy::Offset(std::uint32_t pictureWidth,
                                               std::uint32_t pictureHeight) const {
  // A picture without size has no pixel shift to express.
  const auto perPixel = [](int pixels, std::uint32_t size) {
    return size != 0 ? static_cast<float>(pixels) / static_cast<float>(size) : 0.0f;
  };
  return {perPixel(shift.extraA.value, pictureWidth) + (wrapX.value != 0 ? 1.0f : 0.0f),
          perPixel(shift.extraB.value, pictureHeight) + (wrapY.value != 0 ? 1.0f : 0.0f)};
}

void DS_BackgroundCopy::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  const std::array<float, 2> offset = Offset(PictureWidthOf(renderer), PictureHeightOf(renderer));
  effect->SetFloatArray("offset", offset.data(), offset.size());
  DrawOverPicture(renderer);
}

// ---------------------------------------------------------------------------
// DS_PatternBrush

DS_PatternBrush::DS_PatternBrush() {
  speed.SetScale(0.02f, 0.0f);
  speed.SetValue(50u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
  // In clock mode 1 Inputs takes the pattern's alpha from the time line's fade level; in other
  // modes the alpha is 1.
  timeLine->clockMode.value = 1;
}

// Zoom and the two offsets go through SetValue because Inputs uses their scaled form; the mirrors
// and the angle are used by their plain value, so assigning is enough for them.
void DS_PatternBrush::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadLink(ar, patternImage, "patternImage");
  ReadParam32(ar, mirrorY, "mirrorY", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, mirrorX, "mirrorX", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, angle, "angle", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, zoom, "zoom", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, offsetX, "offsetX", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, offsetY, "offsetY", Primitive32::kUInt, ParamStore::kSetValue);
  ReadFXRecord(ar);
}

// The fields without the record's begin and end, which Write adds. The order must match Read.
void DS_PatternBrush::WriteFields(DS_IOF_Virtual& ar) const {
  WriteLink(ar, patternImage, "patternImage");
  WriteParam32(ar, mirrorY, "mirrorY", Primitive32::kULong);
  WriteParam32(ar, mirrorX, "mirrorX", Primitive32::kULong);
  WriteParam32(ar, angle, "angle", Primitive32::kUInt);
  WriteParam32(ar, zoom, "zoom", Primitive32::kUInt);
  WriteParam32(ar, offsetX, "offsetX", Primitive32::kUInt);
  WriteParam32(ar, offsetY, "offsetY", Primitive32::kUInt);
  WriteFXRecord(ar);
}

void DS_PatternBrush::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteFields(ar);
  ar.EndRecord();
}

void DS_PatternBrush::AttachEffect(std::shared_ptr<gfx::Texture>* slot) {
  DS_FX_Constructor::AttachEffect(slot);
  // Whatever an earlier attach left is dropped before the manager is looked up, so without a
  // manager the layer has no frames and a zero size, and Draw shows nothing.
  frames.clear();
  delays.clear();
  patternWidth = patternHeight = 0;
  currentFrame = 0;
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (manager == nullptr) return;
  const ImageResource* image = patternImage.IsLibraryLink()
                                   ? &manager->ResolveLibraryAnimation(patternImage)
                                   : &manager->ResolveImage(patternImage);
  // A library resource that is a plain picture rather than an animation.
  if (image->frames.empty() && patternImage.IsLibraryLink())
    image = &manager->ResolveImage(patternImage);
  // Frames and delays are copied into the layer, so the manager's image record is not needed after
  // this call.
  frames = image->frames;
  delays = image->delays;
  patternWidth = image->width;
  patternHeight = image->height;
}

// Moves on by at most one frame a call, however far the phase has run, and times the new frame
// from the current phase. With delays 0.1 and 0.2, a frame begun at 1.0 and a phase of 1.15, frame
// 1 starts at 1.15.
void DS_PatternBrush::Update(float time) {
  speed.Advance(time);
  const float a = speed.phase;
  // When the phase has gone back, the start follows it; otherwise the elapsed time would be
  // negative and the frame would stand still until the phase caught up.
  if (a < frameStart) frameStart = a;
  if (delays.empty()) return;
  // A frame index beyond the delays (fewer delays than frames) starts over.
  if (currentFrame >= delays.size()) currentFrame = 0;
  if (delays[currentFrame] < a - frameStart) {
    frameStart = a;
    currentFrame = static_cast<std::uint32_t>((currentFrame + 1) % delays.size());
  }
}

// A pattern without size would mean dividing by zero, so then only the colour is filled in and the
// other inputs keep their defaults.
PatternInputs DS_PatternBrush::Inputs(std::uint32_t pictureWidth,
                                      std::uint32_t pictureHeight) const {
  PatternInputs in;
  const float o = timeLine->clockMode.value == 1 ? timeLine->FadeLevel() : 1.0f;
  in.mixColor = {1.0f, 1.0f, 1.0f, o};
  if (patternHeight == 0 || patternWidth == 0) return in;
  const float z = zoom.scaled;
  // The picture's size measured in zoomed patterns: a picture 1920 wide and a pattern 480 wide
  // give 4 at zoom 1 and 2 at zoom 2.
  float sx = static_cast<float>(pictureWidth) / (static_cast<float>(patternWidth) * z);
  float sy = static_cast<float>(pictureHeight) / (static_cast<float>(patternHeight) * z);
  in.scale = {static_cast<float>(patternWidth) / static_cast<float>(patternHeight), 1.0f};
  in.offset = {offsetX.scaled, offsetY.scaled};
  // Negating before the matrix is built flips a whole row of it, so the mirroring follows the
  // pattern's own axes at whatever angle it is turned.
  if (mirrorX.value != 0) sx = -sx;
  if (mirrorY.value != 0) sy = -sy;
  const float theta = static_cast<float>(angle.value) * D3DX_PI / 180.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  // Rows of a rotation, the first multiplied by sx and the second by sy. With sx 4, sy 2 and an
  // angle of 90 degrees this is about (0, 4, -2, 0).
  in.coordTransf = {sx * c, sx * s, -sy * s, sy * c};
  return in;
}

void DS_PatternBrush::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  const PatternInputs in = Inputs(PictureWidthOf(renderer), PictureHeightOf(renderer));
  effect->SetFloatArray("mix_color", in.mixColor.data(), in.mixColor.size());
  if (patternHeight == 0) return;
  // A frame that could not be decoded would sample as opaque black and hide
  // the picture: such a frame draws nothing.
  if (frames.empty()) return;
  // Update counts through the delays, which may outnumber the frames; an index past the last frame
  // shows the first one.
  std::shared_ptr<gfx::Texture> frame = frames[currentFrame < frames.size() ? currentFrame : 0];
  if (frame == nullptr) return;
  effect->SetTexture("Pattern", std::move(frame));
  effect->SetFloatArray("scale", in.scale.data(), in.scale.size());
  effect->SetFloatArray("offset", in.offset.data(), in.offset.size());
  effect->SetFloatArray("coord_transf", in.coordTransf.data(), in.coordTransf.size());
  DrawOverPicture(renderer);
}

// ---------------------------------------------------------------------------
// DS_PatternBrushC

void DS_PatternBrushC::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  // The record holds a complete DS_PatternBrush record, not its bare fields, so the inner record
  // is opened first and its own version is passed on.
  ReadMemberRecord(ar, DS_PatternBrush::kClassName, DS_PatternBrush::kClassName,
                   [&](std::int32_t v) { DS_PatternBrush::Read(ar, v); });
}

void DS_PatternBrushC::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  // The class name is needed here: a plain Write(ar) would call this same override again without
  // end.
  DS_PatternBrush::Write(ar);
  ar.EndRecord();
}

// ---------------------------------------------------------------------------
// DS_UnderwaterFX

DS_UnderwaterFX::DS_UnderwaterFX() {
  speed.SetValue(25u);
  effectFile = DS_HLSLEffectFile(kDefaultEffect, kCommonLibraryName);
}

void DS_UnderwaterFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, rippleAmplitude, "rippleAmplitude", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, rippleFrequency, "rippleFrequency", Primitive32::kUInt, ParamStore::kSetValue);
  ReadFXRecord(ar);
}

void DS_UnderwaterFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, rippleAmplitude, "rippleAmplitude", Primitive32::kUInt);
  WriteParam32(ar, rippleFrequency, "rippleFrequency", Primitive32::kUInt);
  WriteFXRecord(ar);
  ar.EndRecord();
}

// SetValue rather than plain assignment, because Inputs works from the scaled values and these
// must follow the new ones.
void DS_UnderwaterFX::AssignValues(const DS_UnderwaterFX& other) {
  AssignFXValues(other);
  rippleAmplitude.SetValue(other.rippleAmplitude.value);
  rippleFrequency.SetValue(other.rippleFrequency.value);
}

UnderwaterInputs DS_UnderwaterFX::Inputs(std::uint32_t pictureWidth,
                                         std::uint32_t pictureHeight) const {
  UnderwaterInputs in;
  const float f = rippleFrequency.scaled;
  // A picture without size is treated as square.
  const float aspect = pictureHeight != 0
                           ? static_cast<float>(pictureWidth) / static_cast<float>(pictureHeight)
                           : 1.0f;
  // The horizontal number is larger by the aspect, to allow for the picture's shape. A 1920 x 1080
  // picture with a scaled frequency of 0.5 gives about (3.56, 2).
  in.frequency = {aspect / f, 1.0f / f};
  in.amplitude = rippleAmplitude.scaled;
  in.time = speed.phase * 0.08f;
  return in;
}

void DS_UnderwaterFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  SetInputs(renderer);
  DrawOverPicture(renderer);
}

// Uses the effect without a check, so callers must first make sure there is one, as Draw and
// DrawAsComposed do.
void DS_UnderwaterFX::SetInputs(DS_ABRender& renderer) {
  const UnderwaterInputs in = Inputs(PictureWidthOf(renderer), PictureHeightOf(renderer));
  effect->SetFloatArray("frequency", in.frequency.data(), in.frequency.size());
  effect->SetFloat("amplitude", in.amplitude);
  effect->SetFloat("time", in.time);
}

namespace {
constexpr const char* kAsComposedTechnique = "MainAsComposed";
}  // namespace

// Looks the technique up by name, since an attached effect need not have it.
bool DS_UnderwaterFX::CanDrawAsComposed() const {
  if (effect == nullptr) return false;
  const auto& techniques = effect->Desc().techniques;
  return std::any_of(techniques.begin(), techniques.end(),
                     [](const auto& technique) { return technique.name == kAsComposedTechnique; });
}

// Returns false when nothing was drawn, so the caller can draw another way; the effect's
// parameters may already have been changed by then. True means the draw call was issued.
bool DS_UnderwaterFX::DrawAsComposed(DS_ABRender& renderer, std::uint32_t width,
                                     std::uint32_t height) {
  if (!CanDrawAsComposed() || width == 0 || height == 0) return false;
  SetInputs(renderer);
  // This also chooses a technique, from useScene, so it has to run before SetTechnique below or it
  // would replace the choice made there.
  SetCommonParameters(renderer, false);
  const std::array<float, 2> size{static_cast<float>(width), static_cast<float>(height)};
  effect->SetFloatArray("SceneSize", size.data(), size.size());
  // The renderer may have no scene slot; the effect then gets a null picture texture.
  std::shared_ptr<gfx::Texture>* scene = renderer.SceneTextureSlot();
  effect->SetTexture("Picture", scene != nullptr ? *scene : nullptr);
  if (effect->SetTechnique(kAsComposedTechnique) != gfx::Result::Ok) return false;
  renderer.DrawWithEffect(renderer.PictureQuadRecord(), *effect);
  return true;
}

}  // namespace vistrello
