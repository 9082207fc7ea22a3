/*
 * Checks the parameters made of several values, such as colours, sectors, quads, rectangles and
 * fonts, and how they are stored. The first half tests their defaults, copies and geometry, with
 * seeded draws where a random point or direction is taken. The second half puts one of each kind
 * into a Shapes record and sends it through the binary and JSON archives. Reading follows the
 * order of writing, and ParamStore decides whether a value that was read also notifies
 * controllers.
 */
#include "params/shaped_param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "params/random.h"

namespace vistrello {
namespace {

TEST(MediaColor, DefaultsAndTransparencyByte) {
  MediaColor c;
  EXPECT_EQ(c.value, 0x00FFFFFFu);
  EXPECT_EQ(c.transparency.value, 0u);
  EXPECT_EQ(c.transparency.scaled, 255);
  c.transparency.SetValue(50);
  EXPECT_EQ(c.transparency.scaled, 127);  // 255 - 127.5 truncated
  c.transparency.SetValue(100);
  EXPECT_EQ(c.transparency.scaled, 0);

  // The top byte of the colour is independent of the transparency parameter, and both must survive
  // the copy.
  c.value = 0x80102030;
  c.transparency.SetValue(20);
  MediaColor copy(c);
  EXPECT_EQ(copy.value, 0x80102030u);
  EXPECT_EQ(copy.transparency.scale, -2.55f);
  EXPECT_EQ(copy.transparency.offset, 255.0f);
  // 255 - 2.55 * 20 = 204. The copy needs the scale and offset as well, or a later change would be
  // converted wrongly.
  EXPECT_EQ(copy.transparency.scaled, 204);
}

TEST(MediaDirection, AxesAreRotatedAtConstructionOnly) {
  MediaDirection d(90);
  // Turning by 90 degrees takes the x axis to (0, 1) and the y axis to (-1, 0).
  EXPECT_NEAR(d.axisX.x, 0.0f, 1e-6f);
  EXPECT_NEAR(d.axisX.y, 1.0f, 1e-6f);
  EXPECT_NEAR(d.axisY.x, -1.0f, 1e-6f);
  EXPECT_NEAR(d.axisY.y, 0.0f, 1e-6f);
  EXPECT_EQ(d.axisX.z, 0.0f);
  EXPECT_EQ(d.axisY.w, 0.0f);

  // Code that needs axes for a new angle has to build a new object, as the copy below does.
  d.SetValue(180);  // later changes leave the axes alone ...
  EXPECT_NEAR(d.axisX.y, 1.0f, 1e-6f);
  MediaDirection copy(d);  // ... a copy takes them from its value
  EXPECT_NEAR(copy.axisX.x, -1.0f, 1e-6f);
  EXPECT_NEAR(copy.axisX.y, 0.0f, 1e-6f);
  EXPECT_TRUE(copy.functions.controllers.empty());

  MediaDirection zero;
  EXPECT_EQ(zero.axisX.x, 1.0f);
  EXPECT_EQ(zero.axisY.y, 1.0f);
}

TEST(MediaSector, RandomDirectionIsCounterClockwiseOnTheScreen) {
  // With a zero spread the result is the direction itself, yet one draw is still taken, which
  // keeps the sequence in step whatever the spread.
  MediaSector up(90, 0);
  crt::srand(1);
  const D3DXVECTOR3 v = up.RandomDirection();
  EXPECT_NEAR(v.x, 0.0f, 1e-6f);
  EXPECT_NEAR(v.y, -1.0f, 1e-6f);  // y grows downward: this is up
  EXPECT_EQ(v.z, 0.0f);
  EXPECT_EQ(crt::rand(), 18467);  // exactly one draw

  MediaSector fan(0, 90);
  crt::srand(1);  // first draw 41
  // The spread reaches to both sides, here from -90 to 90 degrees. A draw of 41 lies about 0.23
  // degrees above the lower end, so the vector points almost straight down the screen.
  const double theta = (-90.0 + 41.0 / 32767.0 * 180.0) * M_PI / 180.0;
  const D3DXVECTOR3 w = fan.RandomDirection();
  EXPECT_NEAR(w.x, std::cos(theta), 1e-5);
  EXPECT_NEAR(w.y, -std::sin(theta), 1e-5);
}

TEST(MediaQuad, SetCenteredAndRandomPoint) {
  MediaQuad q;
  q.SetCentered({100, 50, 0}, 20, 10);
  // The order is left top, left bottom, right top, right bottom.
  const D3DXVECTOR3 expected[] = {{90, 45, 0}, {90, 55, 0}, {110, 45, 0}, {110, 55, 0}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q.corners[i].value, expected[i]) << i;

  // The order of the draws is fixed: y = 45 + 0.0125 and x = 90 + 11.27. Swapping them would
  // change seeded pictures.
  crt::srand(1);  // r1 = 41 (y), r2 = 18467 (x)
  const D3DXVECTOR3 p = q.RandomPoint();
  EXPECT_FLOAT_EQ(p.x, 90.0f + 18467.0f / 32767.0f * 20.0f);
  EXPECT_FLOAT_EQ(p.y, 45.0f + 41.0f / 32767.0f * 10.0f);
  EXPECT_EQ(p.z, 0.0f);
}

TEST(MediaRectangle, EdgesAreInsideAndInvertedRectanglesHoldNothing) {
  MediaRectangle r;
  r.left.value = 10;
  r.right.value = 20;
  r.top.value = 30;
  r.bottom.value = 40;
  // Window, picture and scene share one 100 x 100 space, so the points below are compared with the
  // edges directly.
  const PictureHitMapping identity{
      .quadRight = 100, .quadBottom = 100, .sceneWidth = 100, .sceneHeight = 100};
  const struct {
    float x, y;
    bool inside;
  } cases[] = {{10, 30, true},    {20, 40, true},     {15, 35, true},
               {9.9f, 35, false}, {15, 40.1f, false}, {21, 35, false}};
  for (const auto& c : cases)
    EXPECT_EQ(r.HitTest(c.x, c.y, identity), c.inside) << c.x << "," << c.y;

  // No x can be at least 30 and at most 20, so even a point between the two edges is outside.
  r.left.value = 30;  // left > right
  EXPECT_FALSE(r.HitTest(25, 35, identity));
}

TEST(MediaRectangle, HitTestUndoesRatioFitAndZoom) {
  // Window 400x300 on an 800x600 back buffer, picture fitted into x 100..700,
  // scene 1200x1200, picture-mode zoom halving x, offset (10, -20).
  const PictureHitMapping m{.ratioX = 2,
                            .ratioY = 2,
                            .quadLeft = 100,
                            .quadRight = 700,
                            .quadTop = 0,
                            .quadBottom = 600,
                            .sceneWidth = 1200,
                            .sceneHeight = 1200,
                            .inverseZoomX = 0.5f,
                            .inverseZoomY = 1,
                            .zoomOffsetX = 10,
                            .zoomOffsetY = -20};
  MediaRectangle r;
  // Traced for x: 200 * 2 = 400 on the back buffer, (400 - 100) / 600 * 1200 = 600 in the scene, *
  // 0.5 - 10 = 290. For y: 150 * 2 = 300, then 600, and + 20 gives 620. Both land exactly on an
  // edge of the rectangle, so a small error in a step shows up.
  r.left.value = 290;  // window (200, 150) maps to picture (290, 620)
  r.right.value = 300;
  r.top.value = 600;
  r.bottom.value = 620;
  EXPECT_TRUE(r.HitTest(200, 150, m));
  // One window pixel is 2 picture units after the zoom, enough to fall left of 290.
  EXPECT_FALSE(r.HitTest(199, 150, m));  // picture x 288
}

TEST(FontMediaParam, DefaultsAndCopy) {
  FontMediaParam f;
  EXPECT_EQ(f.height, 32);
  EXPECT_EQ(f.weight, 700);
  EXPECT_EQ(f.italic, 0);
  EXPECT_EQ(f.face, u"Arial");
  f.face = u"Verdana";
  f.italic = 1;
  const FontMediaParam g(f);
  EXPECT_EQ(g.face, u"Verdana");
  EXPECT_EQ(g.italic, 1);
  // The font has no undo controller, so a copy starts with an empty list.
  EXPECT_TRUE(g.controls.empty());
}

// --- Stored forms ---

// One owner record holding every shaped parameter, to round-trip them.
struct Shapes {
  MediaColor plain;
  MediaColor tinted;
  MediaRectangle rect;
  MediaQuad quad;
  FontMediaParam font;
  MediaPoint point;
  MediaParamT<D3DXVECTOR3> vec;
  MediaParamT<ds_string> name;

  // Read has to take the same fields in the same order and with the same names: the binary form
  // depends on the order, the JSON form on the names.
  void Write(DS_IOF_Virtual& ar) const {
    ar.BeginRecord("Shapes", 1);
    WriteColorValue(ar, plain, "plain", Primitive32::kInt);
    WriteColorWithTransparency(ar, tinted, "tinted", Primitive32::kInt);
    WriteRectangle(ar, rect, "rect");
    WriteQuad(ar, quad, "quad");
    WriteFont(ar, font, "font");
    WritePointParam(ar, point, "point");
    WriteVectorParam(ar, vec, "vec");
    WriteStringParam(ar, name, "name");
    ar.EndRecord();
  }
  void Read(DS_IOF_Virtual& ar) {
    ar.ReadTag("Shapes");
    // The two ParamStore modes are mixed on purpose of coverage: the colours are assigned, while
    // the point, vector and string go through SetValue.
    ReadColorValue(ar, plain, "plain", Primitive32::kInt, ParamStore::kAssign);
    ReadColorWithTransparency(ar, tinted, "tinted", Primitive32::kInt, ParamStore::kAssign);
    ReadRectangle(ar, rect, "rect");
    ReadQuad(ar, quad, "quad");
    ReadFont(ar, font, "font");
    ReadPointParam(ar, point, "point", ParamStore::kSetValue);
    ReadVectorParam(ar, vec, "vec", ParamStore::kSetValue);
    ReadStringParam(ar, name, "name", ParamStore::kSetValue);
    ar.EndRecord();
  }
};

// Uses negative numbers, fractions, a large float, a colour with its top bit set and a non-ASCII
// letter, so that a lost sign or a narrowed character shows up.
Shapes SampleShapes() {
  Shapes s;
  s.plain.value = 0xFF102030;
  s.tinted.value = 0x80FFEEDD;
  // Set through SetValue, because scaled is refreshed by notification and is compared later.
  s.tinted.transparency.SetValue(50);
  s.rect.left.value = -5;
  s.rect.right.value = 640;
  s.rect.top.value = 7;
  s.rect.bottom.value = 480;
  s.rect.extraA.value = 3;
  s.rect.extraB.value = -4;
  s.quad.SetCentered({1.5f, -2.0f, 0.25f}, 4, 6);
  s.font.height = -18;
  s.font.weight = 400;
  s.font.italic = 1;
  s.font.face = u"Liberation Sans";
  s.point.value = {-3, 9};
  s.vec.value = {0.5f, -1, 1e9f};
  s.name.value = u"n\u00e4me";
  return s;
}

void ExpectSameShapes(const Shapes& a, const Shapes& b) {
  EXPECT_EQ(a.plain.value, b.plain.value);
  EXPECT_EQ(a.tinted.value, b.tinted.value);
  EXPECT_EQ(a.tinted.transparency.value, b.tinted.transparency.value);
  EXPECT_EQ(a.tinted.transparency.scaled, b.tinted.transparency.scaled);
  // Pointers to members let one loop compare the four edges.
  for (auto member : {&MediaRectangle::left, &MediaRectangle::right, &MediaRectangle::top,
                      &MediaRectangle::bottom}) {
    EXPECT_EQ((a.rect.*member).value, (b.rect.*member).value);
  }
  EXPECT_EQ(a.rect.extraA.value, b.rect.extraA.value);
  EXPECT_EQ(a.rect.extraB.value, b.rect.extraB.value);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.quad.corners[i].value, b.quad.corners[i].value);
  EXPECT_EQ(a.font.height, b.font.height);
  EXPECT_EQ(a.font.weight, b.font.weight);
  EXPECT_EQ(a.font.italic, b.font.italic);
  EXPECT_EQ(a.font.face, b.font.face);
  EXPECT_EQ(a.point.value, b.point.value);
  EXPECT_EQ(a.vec.value, b.vec.value);
  EXPECT_EQ(a.name.value, b.name.value);
}

TEST(ShapedParamIo, BinaryRoundTripGivesEqualValuesAndIdenticalBytes) {
  const Shapes original = SampleShapes();
  DocumentWriter w;
  original.Write(w);
  // Tag (3-byte marker, 1-byte length, 6 units, version) then the fields:
  // colour 4, colour + transparency 8, rectangle 24, quad 48,
  // font 12 + string (4 + 2 * 15), point 8, vector 12, string (4 + 2 * 4).
  const std::size_t tag = 4 + 12 + 4;
  // The sum is 182 bytes; a field added to Shapes::Write must be added here too.
  EXPECT_EQ(w.bytes().size(), tag + 4 + 8 + 24 + 48 + 12 + 4 + 30 + 8 + 12 + 4 + 8);

  Shapes back;
  DocumentReader r(std::span<const std::uint8_t>(w.bytes()));
  back.Read(r);
  // Reading must use up exactly what was written, so a field skipped at the end cannot go
  // unnoticed.
  EXPECT_EQ(r.Remaining(), 0u);
  ExpectSameShapes(original, back);
  // Just the 50 is stored; 127 shows that reading also refreshes the derived byte.
  EXPECT_EQ(back.tinted.transparency.scaled, 127);

  DocumentWriter again;
  back.Write(again);
  // Catches a difference in stored data that ExpectSameShapes does not compare.
  EXPECT_EQ(again.bytes(), w.bytes());
}

TEST(ParamIo, SetValueStoreNotifiesAndAssignDoesNot) {
  DocumentWriter w;
  w.WriteUInt(7, "a");
  w.WriteUInt(8, "b");
  MediaParamT<unsigned int> p(1u);
  DocumentReader r{std::span<const std::uint8_t>(w.bytes())};
  ReadParam32(r, p, "a", Primitive32::kUInt, ParamStore::kAssign);
  EXPECT_EQ(p.value, 7u);
  // The undo value works as a witness: it still holds the 1 from construction after kAssign and
  // follows to 8 after kSetValue.
  EXPECT_EQ(p.undo.value, 1u);  // nobody was told
  ReadParam32(r, p, "b", Primitive32::kUInt, ParamStore::kSetValue);
  EXPECT_EQ(p.undo.value, 8u);
}

TEST(ShapedParamIo, JsonFormNamesTheFields) {
  const Shapes original = SampleShapes();
  JsonWriter jw;
  original.Write(jw);
  const nlohmann::json& tree = jw.tree();
  // Accepts the record either under its name or as the root of the tree.
  const nlohmann::json& rec = tree.contains("Shapes") ? tree["Shapes"] : tree;
  EXPECT_TRUE(rec["plain"].is_number());  // stored alone: the colour only
  EXPECT_EQ(rec["tinted"]["transparency"], 50);
  // Stored with its transparency, the colour becomes an object with two keys, in contrast to the
  // bare number above.
  EXPECT_TRUE(rec["tinted"].contains("value"));
  EXPECT_EQ(rec["rect"]["right"], 640u);
  EXPECT_EQ(rec["font"]["face"], "Liberation Sans");
  for (const char* key : {"height", "weight", "italic"}) EXPECT_TRUE(rec["font"].contains(key));

  Shapes back;
  JsonReader jr(tree);
  back.Read(jr);
  ExpectSameShapes(original, back);
}

TEST(ShapedParamIo, TruncatedRecordsThrowAndNeverCrash) {
  DocumentWriter w;
  SampleShapes().Write(w);
  // Tries each prefix, from empty to one byte short of the full record. All fields are required,
  // so even the longest one must end in a DocumentError.
  for (std::size_t n = 0; n < w.bytes().size(); ++n) {
    // A fresh object each time, since a read that throws may leave it partly filled.
    Shapes s;
    DocumentReader r(std::span<const std::uint8_t>(w.bytes().data(), n));
    EXPECT_THROW(s.Read(r), DocumentError) << n;
  }
}

}  // namespace
}  // namespace vistrello
