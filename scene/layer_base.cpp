/*
 * Holds the shared base parts of a scene layer: name and timeline, screen area and clock, sprite
 * settings, and the behaviour at one edge. Each class nests its base's record inside its own when
 * it is read or written, so a sprite record contains a view record, which contains the constructor
 * record. The area exists twice, as fractions of the scene and as whole pixels, and bindings carry
 * a change of pixels back to the fractions. Readers branch on the stored version, while writers
 * produce only the current layout, so field order must agree between each pair.
 */
#include "scene/layer_base.h"

#include <cmath>
#include <utility>

#include "params/param_io.h"

namespace vistrello {
namespace {

// Smallest binary size of one element of the version-1 image lists, for
// bounding their counts before allocation.
constexpr std::size_t kMinResourceRecord = 4 + 4 + 4 + 4;  // number, library, data, path
constexpr std::size_t kMinFloat = 4;

// Pixel value of a fraction, truncated toward zero; fractions that give no
// representable pixel (NaN, huge) become 0 rather than undefined behaviour.
int PixelOf(float fraction, float size) {
  // Truncation goes toward zero on both sides: 266.64 gives 266 and -2.5 gives -2.
  const float v = std::trunc(fraction * size);
  // The test is negated because comparisons with NaN are false, which sends NaN to 0 as well. The
  // upper bound is exclusive: 2147483648 is one more than the largest int.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<int>(v);
}

}  // namespace

// --- DS_ABObj_Constructor ---

DS_ABObj_Constructor::DS_ABObj_Constructor() : timeLine(std::make_unique<DS_TimeLineControl>()) {}

// The timeline is cloned, not shared, so that resetting or reading one layer leaves its copy
// alone. other.timeLine must not be null.
DS_ABObj_Constructor::DS_ABObj_Constructor(const DS_ABObj_Constructor& other)
    : DS_IOF_Item(),
      name(other.name),
      timeLine(std::make_unique<DS_TimeLineControl>(*other.timeLine)) {}

DS_ABObj_Constructor::~DS_ABObj_Constructor() = default;

void DS_ABObj_Constructor::ResetClocks() { timeLine->ResetStates(); }

// The empty key marks a base record nested without a name of its own, which matches the writer's
// BeginRecord without a Key before it.
void DS_ABObj_Constructor::ReadConstructorRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName,
                   [&](std::int32_t version) { ReadConstructorFields(ar, version); });
}

void DS_ABObj_Constructor::ReadConstructorFields(DS_IOF_Virtual& ar, std::int32_t version) {
  ar.ReadString(name, "name");
  // Version 1 has no timeline record; the one made by the constructor then stays as it is.
  if (version > 1) {
    ReadMemberRecord(ar, "timeLine", DS_TimeLineControl::kClassName,
                     [&](std::int32_t v) { timeLine->Read(ar, v); });
  }
}

void DS_ABObj_Constructor::WriteConstructorRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  ar.WriteString(name, "name");
  ar.Key("timeLine");
  timeLine->Write(ar);
  ar.EndRecord();
}

// --- DS_ABObj ---

DS_ABObj::DS_ABObj(std::unique_ptr<DS_ABObj_Constructor> owner_) : owner(std::move(owner_)) {}

DS_ABObj::~DS_ABObj() = default;

// --- DS_ViewObjCtrl ---

DS_ViewObjCtrl::DS_ViewObjCtrl() { BindArea(); }

DS_ViewObjCtrl::DS_ViewObjCtrl(const DS_ViewObjCtrl& other)
    : DS_ABObj_Constructor(other),
      area(other.area),
      areaLeft(other.areaLeft),
      areaRight(other.areaRight),
      areaTop(other.areaTop),
      areaBottom(other.areaBottom),
      optionFlag(other.optionFlag),
      speed(other.speed),
      step(other.step),
      shortStep(other.shortStep),
      localTime(other.localTime),
      lastTime(other.lastTime) {
  // The bindings are not copied, because they have to call this object and not the source. This
  // runs after the fractions are copied, as the pixel area is derived from them.
  BindArea();
}

DS_ViewObjCtrl::~DS_ViewObjCtrl() = default;

void DS_ViewObjCtrl::BindArea() {
  // Done before this object attaches its own bindings, so that they do not replace the exact
  // fractions with ones computed from truncated pixels.
  AreaFromFractions();
  areaBindings.SetOwner(this);
  AttachFunction(areaBindings, area.left, &DS_ViewObjCtrl::SetLeftFraction);
  AttachFunction(areaBindings, area.right, &DS_ViewObjCtrl::SetRightFraction);
  AttachFunction(areaBindings, area.top, &DS_ViewObjCtrl::SetTopFraction);
  AttachFunction(areaBindings, area.bottom, &DS_ViewObjCtrl::SetBottomFraction);
}

// Before any light has published a scene size there is nothing to divide by:
// the fractions keep their values instead of becoming NaN or infinite.
void DS_ViewObjCtrl::SetLeftFraction(int left) {
  // The fraction follows the whole pixel: left 200 in a scene 800 wide gives 0.25.
  if (sceneWidth != 0.0f) areaLeft = static_cast<float>(left) / sceneWidth;
}
void DS_ViewObjCtrl::SetRightFraction(int right) {
  if (sceneWidth != 0.0f) areaRight = static_cast<float>(right) / sceneWidth;
}
void DS_ViewObjCtrl::SetTopFraction(int top) {
  if (sceneHeight != 0.0f) areaTop = static_cast<float>(top) / sceneHeight;
}
void DS_ViewObjCtrl::SetBottomFraction(int bottom) {
  if (sceneHeight != 0.0f) areaBottom = static_cast<float>(bottom) / sceneHeight;
}

void DS_ViewObjCtrl::AreaFromFractions() {
  // Each SetValue fires its binding, which recomputes the fraction from the
  // truncated pixel value; the fractions of the other edges are read first.
  // Without a published scene size there is no pixel area to derive: the
  // stored pixel values stay rather than collapsing to 0.
  const float l = areaLeft, r = areaRight, t = areaTop, b = areaBottom;
  // With a width of 800, a left fraction of 0.3333 gives 266.64, stored as 266; an attached
  // binding then sets the fraction to 266 / 800 = 0.3325. Each axis is handled on its own, so one
  // may be updated while the other waits for its size.
  if (sceneWidth != 0.0f) {
    area.left.SetValue(PixelOf(l, sceneWidth));
    area.right.SetValue(PixelOf(r, sceneWidth));
  }
  if (sceneHeight != 0.0f) {
    area.top.SetValue(PixelOf(t, sceneHeight));
    area.bottom.SetValue(PixelOf(b, sceneHeight));
  }
}

// lastTime and localTime go back to 0 together with the timeline, so the next ClockStep measures
// its distance from time 0.
void DS_ViewObjCtrl::ResetClocks() {
  DS_ABObj_Constructor::ResetClocks();
  step = 0.0f;
  shortStep = 0.0f;
  lastTime = 0.0f;
  localTime = 0.0f;
}

void DS_ViewObjCtrl::ClockStep(float time) {
  // The absolute value makes a clock that jumps back count as a distance forward.
  const float d = std::fabs(time - lastTime);
  // shortStep has its own limit and does not depend on speed, unlike step.
  shortStep = std::min(d, kMaxShortStep);
  const float s = std::min(d, kMaxStep);
  // Speed 50 gives a factor of 50 * 0.02 = 1, so local time keeps pace with the clock; 100 doubles
  // it and 0 stops it.
  step = s * (static_cast<float>(speed.value) * 0.02f);
  localTime += step;
  // The full time is stored even when the step was cut, so the time lost in a long pause is
  // dropped and not caught up in later frames.
  lastTime = time;
}

ScreenQuad DS_ViewObjCtrl::GetScreenQuad() const {
  // The corners come from the fractions, not the truncated pixels: 0.3333 of 800 stays 266.64.
  // Their order is left bottom, left top, right bottom, right top, which suits a triangle strip,
  // with texture v running from 0 at the top to 1 at the bottom. Without a scene size the quad
  // collapses to a point.
  const float w = sceneWidth, h = sceneHeight;
  return {{{areaLeft * w, areaBottom * h, 1.0f, 0.0f, 1.0f},
           {areaLeft * w, areaTop * h, 1.0f, 0.0f, 0.0f},
           {areaRight * w, areaBottom * h, 1.0f, 1.0f, 1.0f},
           {areaRight * w, areaTop * h, 1.0f, 1.0f, 0.0f}}};
}

D3DXVECTOR3 DS_ViewObjCtrl::RandomPointInArea() const {
  // x is drawn before y; swapping the two would give other points for the same random sequence.
  const float x = RandomRange(AreaLeft(), AreaRight());
  const float y = RandomRange(AreaTop(), AreaBottom());
  return D3DXVECTOR3{x, y, 0.0f};
}

void DS_ViewObjCtrl::ReadViewRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t version) { ReadViewFields(ar, version); });
}

void DS_ViewObjCtrl::ReadViewFields(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadRectangle(ar, area, "area");
  // Read after the rectangle, so the stored fractions stand even where setting the pixel edges
  // fires the bindings. The pixel area is not derived again here.
  ar.ReadFloat(areaLeft, "areaLeft");
  ar.ReadFloat(areaRight, "areaRight");
  ar.ReadFloat(areaTop, "areaTop");
  ar.ReadFloat(areaBottom, "areaBottom");
  ar.ReadBool(optionFlag, "optionFlag");
  // Version 1 has no speed here; sprite records older than version 3 carry it themselves.
  if (version > 1) ReadParam32(ar, speed, "speed", Primitive32::kUInt, ParamStore::kAssign);
  ReadConstructorRecord(ar);
}

// Fields follow the order of ReadViewFields, with the constructor record last. A change on one
// side needs the same change on the other, and a new field needs a higher version with a test in
// the reader.
void DS_ViewObjCtrl::WriteViewRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteRectangle(ar, area, "area");
  ar.WriteFloat(areaLeft, "areaLeft");
  ar.WriteFloat(areaRight, "areaRight");
  ar.WriteFloat(areaTop, "areaTop");
  ar.WriteFloat(areaBottom, "areaBottom");
  ar.WriteBool(optionFlag, "optionFlag");
  WriteParam32(ar, speed, "speed", Primitive32::kUInt);
  WriteConstructorRecord(ar);
  ar.EndRecord();
}

// --- DS_BaseSpriteProp ---

DS_BaseSpriteProp::DS_BaseSpriteProp() = default;

// Members are listed by hand, so a new one must be added here or it silently starts at its default
// in a copy. The base copy constructor rebinds the area to the new object.
DS_BaseSpriteProp::DS_BaseSpriteProp(const DS_BaseSpriteProp& other)
    : DS_ViewObjCtrl(other),
      spriteCount(other.spriteCount),
      spriteSize(other.spriteSize),
      transparency(other.transparency),
      blendMode(other.blendMode),
      color(other.color),
      twinkleRate(other.twinkleRate),
      fadeMin(other.fadeMin),
      fadeMax(other.fadeMax),
      sizeScaleMin(other.sizeScaleMin),
      sizeScaleMax(other.sizeScaleMax),
      spriteImage(other.spriteImage),
      overlayImage(other.overlayImage),
      extraCount(other.extraCount),
      extraRate(other.extraRate),
      atlasFrameCount(other.atlasFrameCount),
      atlasFrameRate(other.atlasFrameRate),
      atlasAnimation(other.atlasAnimation),
      imageFlags(other.imageFlags),
      flipVertical(other.flipVertical),
      flipHorizontal(other.flipHorizontal),
      redrawOnFrameChange(other.redrawOnFrameChange),
      animationSpeed(other.animationSpeed),
      legacyImages(other.legacyImages),
      legacyResource(other.legacyResource),
      legacyDelays(other.legacyDelays) {}

DS_BaseSpriteProp::~DS_BaseSpriteProp() = default;

LayerImageInfo DS_BaseSpriteProp::GetImageInfo() const {
  // A stored frame count of 0 would divide by zero; it draws as one frame.
  const float frames = atlasFrameCount == 0 ? 1.0f : static_cast<float>(atlasFrameCount);
  // The result holds the address of a member, so it must not outlive this object. The last value
  // is the share of the atlas one frame takes: 4 frames give 0.25.
  return {&spriteImage, imageFlags, false, 1.0f / frames};
}

std::uint32_t DS_BaseSpriteProp::NextFrame(std::uint32_t frame) const {
  // A count of 0 (never written by the authoring tool) stays on frame 0
  // instead of dividing by zero.
  if (atlasFrameCount == 0) return 0;
  // With 4 frames, frame 3 goes back to 0, and a frame beyond the count is brought into range: 9
  // gives 10 % 4 = 2. The 64-bit sum keeps the largest frame number from wrapping before the
  // remainder is taken.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(frame) + 1) % atlasFrameCount);
}

D3DCOLOR DS_BaseSpriteProp::ParticleColor(D3DCOLOR argb) const {
  const float fade = timeLine->FadeLevel();
  const float alpha = fade * static_cast<float>(argb >> 24);
  // Only the alpha byte is scaled, and the colour bytes pass through: a fade of 0.5 turns
  // 0x80FF0000 into 0x40FF0000, as 128 * 0.5 = 64. A negative or NaN product fails the comparison
  // and gives 0, which avoids an undefined conversion to unsigned.
  const auto a = alpha > 0.0f ? static_cast<std::uint32_t>(alpha) & 0xFFu : 0u;
  return (a << 24) | (argb & 0x00FFFFFFu);
}

void DS_BaseSpriteProp::ReadSpritePropRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName,
                   [&](std::int32_t version) { ReadSpritePropFields(ar, version); });
}

// One function covers every stored layout: each version test must match what that version wrote,
// because a field read too many or too few shifts the ones after it in a binary archive.
void DS_BaseSpriteProp::ReadSpritePropFields(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadViewRecord(ar);
  ReadParam32(ar, spriteCount, "spriteCount", Primitive32::kUInt, ParamStore::kAssign);
  // Records before version 3 keep speed at this place, and it replaces whatever the view record
  // supplied.
  if (version < 3) ReadParam32(ar, speed, "speed", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, spriteSize, "spriteSize", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, transparency, "transparency", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, blendMode, "blendMode", Primitive32::kULong, ParamStore::kAssign);
  ReadColorValue(ar, color, "color", Primitive32::kInt, ParamStore::kAssign);
  ar.ReadFloat(twinkleRate, "twinkleRate");
  ar.ReadFloat(fadeMin, "fadeMin");
  ar.ReadFloat(fadeMax, "fadeMax");
  ar.ReadFloat(sizeScaleMin, "sizeScaleMin");
  ar.ReadFloat(sizeScaleMax, "sizeScaleMax");
  // Version 1 embeds its pictures as resource records, while later versions store links to images.
  if (version == 1) {
    const std::int32_t count = ar.ReadListCount("legacyImages", kMinResourceRecord);
    // Cleared first, so reading into a used object replaces the list and does not append to it.
    legacyImages.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      ResourceRecord record;
      ar.ReadResource(record, "legacyImage");
      legacyImages.push_back(std::move(record));
    }
    ar.EndList();
    ar.ReadResource(legacyResource, "legacyResource");
  } else {
    ReadLink(ar, spriteImage, "spriteImage");
    ReadLink(ar, overlayImage, "overlayImage");
  }
  ar.ReadUInt(extraCount, "extraCount");
  ar.ReadFloat(extraRate, "extraRate");
  ar.ReadUInt(atlasFrameCount, "atlasFrameCount");
  ar.ReadFloat(atlasFrameRate, "atlasFrameRate");
  ar.ReadBool(atlasAnimation, "atlasAnimation");
  // The delays come after the atlas fields and end a version 1 record; the fields below belong to
  // later versions.
  if (version == 1) {
    const std::int32_t count = ar.ReadListCount("legacyDelays", kMinFloat);
    legacyDelays.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      float delay = 0.0f;
      ar.ReadFloat(delay, "delay");
      legacyDelays.push_back(delay);
    }
    ar.EndList();
    return;
  }
  // Each test admits the fields added after that version: a version 5 record supplies imageFlags
  // and both flips, while redrawOnFrameChange and animationSpeed keep the values they had.
  if (version > 3) ar.ReadULong(imageFlags, "imageFlags");
  if (version > 4) {
    ReadParam32(ar, flipVertical, "flipVertical", Primitive32::kULong, ParamStore::kAssign);
    ReadParam32(ar, flipHorizontal, "flipHorizontal", Primitive32::kULong, ParamStore::kAssign);
  }
  if (version > 5) {
    ReadParam32(ar, redrawOnFrameChange, "redrawOnFrameChange", Primitive32::kULong,
                ParamStore::kAssign);
  }
  if (version > 6) {
    ReadParam32(ar, animationSpeed, "animationSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  }
}

// kVersion must be above 6, or the reader would stop before animationSpeed. The legacy pictures
// and delays are not written, and speed goes out inside the view record.
void DS_BaseSpriteProp::WriteSpritePropRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteViewRecord(ar);
  WriteParam32(ar, spriteCount, "spriteCount", Primitive32::kUInt);
  WriteParam32(ar, spriteSize, "spriteSize", Primitive32::kUInt);
  WriteParam32(ar, transparency, "transparency", Primitive32::kUInt);
  WriteParam32(ar, blendMode, "blendMode", Primitive32::kULong);
  WriteColorValue(ar, color, "color", Primitive32::kInt);
  ar.WriteFloat(twinkleRate, "twinkleRate");
  ar.WriteFloat(fadeMin, "fadeMin");
  ar.WriteFloat(fadeMax, "fadeMax");
  ar.WriteFloat(sizeScaleMin, "sizeScaleMin");
  ar.WriteFloat(sizeScaleMax, "sizeScaleMax");
  WriteLink(ar, spriteImage, "spriteImage");
  WriteLink(ar, overlayImage, "overlayImage");
  ar.WriteUInt(extraCount, "extraCount");
  ar.WriteFloat(extraRate, "extraRate");
  ar.WriteUInt(atlasFrameCount, "atlasFrameCount");
  ar.WriteFloat(atlasFrameRate, "atlasFrameRate");
  ar.WriteBool(atlasAnimation, "atlasAnimation");
  ar.WriteULong(imageFlags, "imageFlags");
  WriteParam32(ar, flipVertical, "flipVertical", Primitive32::kULong);
  WriteParam32(ar, flipHorizontal, "flipHorizontal", Primitive32::kULong);
  WriteParam32(ar, redrawOnFrameChange, "redrawOnFrameChange", Primitive32::kULong);
  WriteParam32(ar, animationSpeed, "animationSpeed", Primitive32::kUInt);
  ar.EndRecord();
}

// --- DS_BoundControl ---

DS_BoundControl::DS_BoundControl(const DS_BoundControl& other)
    : DS_IOF_Item(),
      mode(other.mode),
      fadeOutMs(other.fadeOutMs),
      fadeInMs(other.fadeInMs),
      pauseMinMs(other.pauseMinMs),
      pauseMaxMs(other.pauseMaxMs) {}

// The side and the two tests are neither copied by the copy constructor nor stored in the record,
// so a copied control needs its own SetSide call.
void DS_BoundControl::SetSide(int side_, EdgeTest exitTest_, EdgeTest crossTest_) {
  side = side_;
  exitTest = std::move(exitTest_);
  crossTest = std::move(crossTest_);
}

// The five fields are read the same way for each version, so a new field would have to start using
// the version number.
void DS_BoundControl::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, mode, "mode", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, fadeOutMs, "fadeOutMs", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, fadeInMs, "fadeInMs", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, pauseMinMs, "pauseMinMs", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, pauseMaxMs, "pauseMaxMs", Primitive32::kUInt, ParamStore::kAssign);
}

// The order and the primitive types must match Read: mode is kULong, the four times are kUInt.
void DS_BoundControl::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, mode, "mode", Primitive32::kULong);
  WriteParam32(ar, fadeOutMs, "fadeOutMs", Primitive32::kUInt);
  WriteParam32(ar, fadeInMs, "fadeInMs", Primitive32::kUInt);
  WriteParam32(ar, pauseMinMs, "pauseMinMs", Primitive32::kUInt);
  WriteParam32(ar, pauseMaxMs, "pauseMaxMs", Primitive32::kUInt);
  ar.EndRecord();
}

}  // namespace vistrello
