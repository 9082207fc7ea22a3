// Shaped parameters: settings that scene objects use as a small structure
// (a colour with its transparency, a direction, a sector, a rectangle, a
// quadrilateral, a point, a font), with their derived values and the helpers
// that read and write them inside their owners' records.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "document/archive.h"
#include "params/function_control.h"
#include "params/media_param.h"
#include "params/param_io.h"
#include "params/scaled_param.h"
#include "platform/d3dtypes.h"

namespace vistrello {

// A 32-bit ARGB colour with its own transparency percent. The transparency's
// `scaled` byte is 255 - 2.55 * percent, truncated: 0 is opaque (255).
class MediaColor : public MediaParamT<D3DCOLOR> {
 public:
  static constexpr D3DCOLOR kDefaultColor = 0x00FFFFFF;

  MediaColor() : MediaParamT<D3DCOLOR>(kDefaultColor) {}
  explicit MediaColor(D3DCOLOR colour) : MediaParamT<D3DCOLOR>(colour) {}
  MediaColor(const MediaColor&) = default;

  UINTSclaleTo<unsigned char> transparency{-2.55f, 255.0f, 0};
};

// An angle in whole degrees and the axes it rotates to. The axes are taken
// when the object is constructed (the copy a render object makes from the
// document's value); later value changes do not move them.
class MediaDirection : public MediaParamT<unsigned int> {
 public:
  MediaDirection() : MediaParamT<unsigned int>(0u) { ComputeAxes(); }
  explicit MediaDirection(unsigned int degrees) : MediaParamT<unsigned int>(degrees) {
    ComputeAxes();
  }
  // Copies the value and recomputes the axes from it; the copy owns no
  // controllers.
  MediaDirection(const MediaDirection& other) : MediaParamT<unsigned int>(other) { ComputeAxes(); }

  // (1, 0, 0, 0) and (0, 1, 0, 0) rotated about z by +value degrees.
  D3DXVECTOR4 axisX;
  D3DXVECTOR4 axisY;
  FunctionControlList functions;

 private:
  void ComputeAxes();
};

// A sector of directions: central angle `value` and half-width `spread`, in
// degrees.
class MediaSector : public MediaParamT<unsigned int> {
 public:
  MediaSector() : MediaParamT<unsigned int>(0u) {}
  MediaSector(unsigned int degrees, unsigned int spread_)
      : MediaParamT<unsigned int>(degrees), spread(spread_) {}
  MediaSector(const MediaSector&) = default;

  // A unit vector at value + RandomRange(-spread, spread) degrees,
  // counter-clockwise on the screen (y down) from the positive x axis.
  // Draws one crt::rand().
  D3DXVECTOR3 RandomDirection() const;

  MediaParamT<unsigned int> spread{0u};
};

// What a window point must be mapped through to reach picture pixels: the
// back-buffer ratios, the quad the picture is fitted into (back-buffer
// pixels), the scene size and the background view's picture-mode zoom. The
// light that places the picture publishes these.
struct PictureHitMapping {
  float ratioX = 1.0f, ratioY = 1.0f;
  float quadLeft = 0.0f, quadRight = 1.0f, quadTop = 0.0f, quadBottom = 1.0f;
  float sceneWidth = 1.0f, sceneHeight = 1.0f;
  float inverseZoomX = 1.0f, inverseZoomY = 1.0f;
  float zoomOffsetX = 0.0f, zoomOffsetY = 0.0f;
};

// A rectangle in picture pixels, plus two stored values no operation uses.
class MediaRectangle : public MediaParam {
 public:
  MediaRectangle() = default;
  MediaRectangle(const MediaRectangle&) = default;

  // True when the window point (x, y) maps into the rectangle, edges
  // included. A rectangle with left > right or top > bottom holds no point.
  bool HitTest(float x, float y, const PictureHitMapping& mapping) const;
  // The same test for a point already in picture pixels.
  bool ContainsPicturePoint(float px, float py) const;

  MediaParamT<int> left{0}, right{0}, top{0}, bottom{0};
  MediaParamTB<int> extraA{0}, extraB{0};
};

// A quadrilateral of four corners; SetCentered makes it an axis-aligned box
// with corner 0 at (min x, min y), 1 (min x, max y), 2 (max x, min y),
// 3 (max x, max y).
class MediaQuad : public MediaParam {
 public:
  MediaQuad() = default;
  MediaQuad(const MediaQuad&) = default;

  // Assigns the corners directly, without notification.
  void SetCentered(const D3DXVECTOR3& centre, float width, float height);
  // Uniform in the box spanned by corners 0 and 3, z = 0. Draws two
  // crt::rand() values (the first for y, the second for x).
  D3DXVECTOR3 RandomPoint() const;

  std::array<MediaParamTB<D3DXVECTOR3>, 4> corners;
};

// A point parameter (no undo controller).
using MediaPoint = MediaParamTB<POINT>;

// A font description; the resource manager makes the device font from it.
class FontMediaParam : public MediaParam {
 public:
  FontMediaParam() = default;
  FontMediaParam(const FontMediaParam& other)
      : MediaParam(),
        height(other.height),
        weight(other.weight),
        italic(other.italic),
        face(other.face) {}

  std::int32_t height = 32;
  std::int32_t weight = 700;
  std::int32_t italic = 0;
  ds_string face = u"Arial";
};

// --- Reading and writing inside an owner's record ---
//
// Each helper moves exactly the bytes its owner's record stores, under the
// given field name (in JSON a nested object for the structured ones). Values
// are assigned directly unless `store` says SetValue.

// A colour stored alone: one 4-byte value under `field`.
void ReadColorValue(DS_IOF_Virtual& ar, MediaColor& colour, std::string_view field,
                    Primitive32 primitive, ParamStore store);
void WriteColorValue(DS_IOF_Virtual& ar, const MediaColor& colour, std::string_view field,
                     Primitive32 primitive);

// A colour stored with its transparency: the colour with `primitive`, then
// the transparency percent with ReadUInt (stored with SetValue so that its
// byte is current). JSON: field: {"value": ..., "transparency": ...}.
void ReadColorWithTransparency(DS_IOF_Virtual& ar, MediaColor& colour, std::string_view field,
                               Primitive32 primitive, ParamStore store);
void WriteColorWithTransparency(DS_IOF_Virtual& ar, const MediaColor& colour,
                                std::string_view field, Primitive32 primitive);

// Six ReadULong: left, right, top, bottom, extraA, extraB, assigned directly.
void ReadRectangle(DS_IOF_Virtual& ar, MediaRectangle& rect, std::string_view field);
void WriteRectangle(DS_IOF_Virtual& ar, const MediaRectangle& rect, std::string_view field);

// Twelve ReadFloat: x, y, z of corners 0 to 3, assigned directly.
void ReadQuad(DS_IOF_Virtual& ar, MediaQuad& quad, std::string_view field);
void WriteQuad(DS_IOF_Virtual& ar, const MediaQuad& quad, std::string_view field);

// height (ReadULong), weight (ReadUInt), italic (ReadULong), face
// (ReadString), assigned directly.
void ReadFont(DS_IOF_Virtual& ar, FontMediaParam& font, std::string_view field);
void WriteFont(DS_IOF_Virtual& ar, const FontMediaParam& font, std::string_view field);

// One ReadPoint.
void ReadPointParam(DS_IOF_Virtual& ar, MediaPoint& point, std::string_view field,
                    ParamStore store);
void WritePointParam(DS_IOF_Virtual& ar, const MediaPoint& point, std::string_view field);

}  // namespace vistrello
