/*
 * Computes the derived geometry of the shaped parameters and moves their values into and out of
 * the owners' records. The geometry methods only read stored values, except ComputeAxes and
 * SetCentered, which store their results in the object. Each Write function visits its fields in
 * the same order as the matching Read function, because the stored values must be consumed in the
 * order they were produced. Groups and field names nest these values in JSON. A plain assignment
 * bypasses the controllers, undo snapshots included, while SetValue tells them of a real change.
 */
#include "params/shaped_param.h"

#include <cmath>

#include "document/json_archive.h"
#include "params/random.h"

namespace vistrello {

namespace {

constexpr float kPi = 3.1415927f;

}  // namespace

void MediaDirection::ComputeAxes() {
  // Rotation about z by +value degrees applied to the unit x and y axes.
  const float a = static_cast<float>(value) * kPi / 180.0f;
  // At value 90 the cosine is about 0 and the sine 1, so axisX becomes (0, 1) and axisY (-1, 0).
  // The axes stay perpendicular and of unit length for any angle.
  const float c = std::cos(a);
  const float s = std::sin(a);
  axisX = {c, s, 0.0f, 0.0f};
  axisY = {-s, c, 0.0f, 0.0f};
}

D3DXVECTOR3 MediaSector::RandomDirection() const {
  // Converted to float before it is negated: negating an unsigned spread of 10 would wrap to
  // 4294967286. A spread of 0 still draws one random value, so the shared sequence moves on
  // equally for every sector.
  const float half = static_cast<float>(spread.value);
  const float theta = static_cast<float>(value) + RandomRange(-half, half);
  // Rotating by 360 - theta turns clockwise-positive screen rotation into a
  // counter-clockwise angle on the y-down screen.
  const float a = (360.0f - theta) * kPi / 180.0f;
  // For value 90 and spread 0, a is 270 degrees and the result is about (0, -1, 0), which points
  // up on the y-down screen.
  return {std::cos(a), std::sin(a), 0.0f};
}

bool MediaRectangle::ContainsPicturePoint(float px, float py) const {
  // A NaN coordinate fails these comparisons and so counts as outside.
  return static_cast<float>(left.value) <= px && px <= static_cast<float>(right.value) &&
         static_cast<float>(top.value) <= py && py <= static_cast<float>(bottom.value);
}

bool MediaRectangle::HitTest(float x, float y, const PictureHitMapping& m) const {
  // Window pixels to back-buffer pixels, then undo the fit and the
  // picture-mode zoom (the camera is not undone).
  const float bx = m.ratioX * x;
  const float by = m.ratioY * y;
  // Example: with a quad from 100 to 500, a scene width of 800, ratio and zoom 1 and no offset,
  // window x 300 gives 800 * 200 / 400 = 400. The zoom factor applies before the offset is
  // subtracted, so the offset is in picture pixels.
  const float px = m.sceneWidth * (bx - m.quadLeft) / (m.quadRight - m.quadLeft) * m.inverseZoomX -
                   m.zoomOffsetX;
  const float py = m.sceneHeight * (by - m.quadTop) / (m.quadBottom - m.quadTop) * m.inverseZoomY -
                   m.zoomOffsetY;
  return ContainsPicturePoint(px, py);
}

void MediaQuad::SetCentered(const D3DXVECTOR3& c, float width, float height) {
  const float hw = width / 2.0f;
  const float hh = height / 2.0f;
  // A centre of (10, 20) with width 4 and height 6 gives corner 0 at (8, 17) and corner 3 at (12,
  // 23). RandomPoint relies on these two being opposite corners.
  corners[0].value = {c.x - hw, c.y - hh, c.z};
  corners[1].value = {c.x - hw, c.y + hh, c.z};
  corners[2].value = {c.x + hw, c.y - hh, c.z};
  corners[3].value = {c.x + hw, c.y + hh, c.z};
}

D3DXVECTOR3 MediaQuad::RandomPoint() const {
  // Separate statements fix the draw order. Moved into the braces below, which evaluate left to
  // right, the first draw would go to x and a reseeded document would get different points.
  const float r1 = static_cast<float>(crt::rand());
  const float r2 = static_cast<float>(crt::rand());
  const D3DXVECTOR3& a = corners[0].value;
  const D3DXVECTOR3& b = corners[3].value;
  return {a.x + r2 / 32767.0f * (b.x - a.x), a.y + r1 / 32767.0f * (b.y - a.y), 0.0f};
}

namespace {

// Scene JSON may give a colour as hexadecimal text ("0xBBGGRR", a COLORREF)
// whatever primitive its record stores it as.
void ReadColourBits(DS_IOF_Virtual& ar, MediaColor& colour, std::string_view field,
                    Primitive32 primitive, ParamStore store) {
  // The pointer form of the cast yields null for any other archive, which then takes the plain
  // 32-bit path. In JSON the primitive plays no part.
  auto* json = dynamic_cast<JsonReader*>(&ar);
  if (json == nullptr) {
    ReadParam32(ar, colour, field, primitive, store);
    return;
  }
  const auto value = static_cast<D3DCOLOR>(json->ReadColorBits(field));
  if (store == ParamStore::kSetValue) {
    colour.SetValue(value);
  } else {
    colour.value = value;
  }
}

}  // namespace

void ReadColorValue(DS_IOF_Virtual& ar, MediaColor& colour, std::string_view field,
                    Primitive32 primitive, ParamStore store) {
  ReadColourBits(ar, colour, field, primitive, store);
}

void WriteColorValue(DS_IOF_Virtual& ar, const MediaColor& colour, std::string_view field,
                     Primitive32 primitive) {
  WriteParam32(ar, colour, field, primitive);
}

void ReadColorWithTransparency(DS_IOF_Virtual& ar, MediaColor& colour, std::string_view field,
                               Primitive32 primitive, ParamStore store) {
  ar.BeginGroup(field);
  ReadColourBits(ar, colour, "value", primitive, store);
  // Uses SetValue whatever `store` says, since only the notification recomputes the scaled byte. A
  // percent of 50 gives 255 - 127.5, truncated to 127.
  ReadParam32(ar, colour.transparency, "transparency", Primitive32::kUInt, ParamStore::kSetValue);
  ar.EndGroup();
}

void WriteColorWithTransparency(DS_IOF_Virtual& ar, const MediaColor& colour,
                                std::string_view field, Primitive32 primitive) {
  ar.BeginGroup(field);
  WriteParam32(ar, colour, "value", primitive);
  WriteParam32(ar, colour.transparency, "transparency", Primitive32::kUInt);
  ar.EndGroup();
}

void ReadRectangle(DS_IOF_Virtual& ar, MediaRectangle& rect, std::string_view field) {
  ar.BeginGroup(field);
  // The edges come as left, right, top, bottom, not in the order of a Windows RECT. The unsigned
  // primitive keeps negative edges: -5 is stored as 4294967291 and converts back to -5.
  ReadParam32(ar, rect.left, "left", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, rect.right, "right", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, rect.top, "top", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, rect.bottom, "bottom", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, rect.extraA, "extraA", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, rect.extraB, "extraB", Primitive32::kULong, ParamStore::kAssign);
  ar.EndGroup();
}

void WriteRectangle(DS_IOF_Virtual& ar, const MediaRectangle& rect, std::string_view field) {
  ar.BeginGroup(field);
  WriteParam32(ar, rect.left, "left", Primitive32::kULong);
  WriteParam32(ar, rect.right, "right", Primitive32::kULong);
  WriteParam32(ar, rect.top, "top", Primitive32::kULong);
  WriteParam32(ar, rect.bottom, "bottom", Primitive32::kULong);
  WriteParam32(ar, rect.extraA, "extraA", Primitive32::kULong);
  WriteParam32(ar, rect.extraB, "extraB", Primitive32::kULong);
  ar.EndGroup();
}

namespace {

// Indexed in step with MediaQuad::corners, so both need the same length. These are the JSON keys
// of saved quads; renaming one would stop existing documents from matching.
constexpr std::array<std::string_view, 4> kCornerFields = {"corner0", "corner1", "corner2",
                                                           "corner3"};

}  // namespace

void ReadQuad(DS_IOF_Virtual& ar, MediaQuad& quad, std::string_view field) {
  ar.BeginGroup(field);
  for (std::size_t i = 0; i < quad.corners.size(); ++i) {
    // Read into a copy so that a failed read leaves the corner as it was.
    D3DXVECTOR3 v = quad.corners[i].value;
    ar.BeginGroup(kCornerFields[i]);
    ar.ReadFloat(v.x, "x");
    ar.ReadFloat(v.y, "y");
    ar.ReadFloat(v.z, "z");
    ar.EndGroup();
    quad.corners[i].value = v;
  }
  ar.EndGroup();
}

void WriteQuad(DS_IOF_Virtual& ar, const MediaQuad& quad, std::string_view field) {
  ar.BeginGroup(field);
  for (std::size_t i = 0; i < quad.corners.size(); ++i) {
    const D3DXVECTOR3& v = quad.corners[i].value;
    ar.BeginGroup(kCornerFields[i]);
    ar.WriteFloat(v.x, "x");
    ar.WriteFloat(v.y, "y");
    ar.WriteFloat(v.z, "z");
    ar.EndGroup();
  }
  ar.EndGroup();
}

void ReadFont(DS_IOF_Virtual& ar, FontMediaParam& font, std::string_view field) {
  ar.BeginGroup(field);
  // The height is signed (negative: the character height, GDI style). JSON
  // shows it signed and also takes the unsigned form older JSON printed.
  if (auto* json = dynamic_cast<JsonReader*>(&ar)) {
    font.height = static_cast<std::int32_t>(json->ReadBits32("height"));
  } else {
    font.height = static_cast<std::int32_t>(detail::Read32(ar, "height", Primitive32::kULong));
  }
  // Weight goes through a different primitive from height and italic; WriteFont uses the same one
  // for it.
  font.weight = static_cast<std::int32_t>(detail::Read32(ar, "weight", Primitive32::kUInt));
  font.italic = static_cast<std::int32_t>(detail::Read32(ar, "italic", Primitive32::kULong));
  ar.ReadString(font.face, "face");
  ar.EndGroup();
}

void WriteFont(DS_IOF_Virtual& ar, const FontMediaParam& font, std::string_view field) {
  ar.BeginGroup(field);
  // The same four bytes as the unsigned form the record stores.
  detail::Write32(ar, static_cast<std::uint32_t>(font.height), "height", Primitive32::kInt);
  detail::Write32(ar, static_cast<std::uint32_t>(font.weight), "weight", Primitive32::kUInt);
  detail::Write32(ar, static_cast<std::uint32_t>(font.italic), "italic", Primitive32::kULong);
  ar.WriteString(font.face, "face");
  ar.EndGroup();
}

void ReadPointParam(DS_IOF_Virtual& ar, MediaPoint& point, std::string_view field,
                    ParamStore store) {
  // Starts from the current value, so a read that leaves p untouched stores the old point again,
  // and SetValue then notifies nobody.
  POINT p = point.value;
  ar.ReadPoint(p, field);
  if (store == ParamStore::kSetValue) {
    point.SetValue(p);
  } else {
    point.value = p;
  }
}

void WritePointParam(DS_IOF_Virtual& ar, const MediaPoint& point, std::string_view field) {
  ar.WritePoint(point.value, field);
}

}  // namespace vistrello
