/*
 * Checks the shared object handle, the layer clock and screen area, the sprite settings record and
 * the rules that hold particles at an edge of the scene. The published scene size is global state
 * that the area and bound tests depend on, so those tests set it through a guard before they
 * create a layer. Record tests write a sample, read it into a fresh default object and write that
 * again, because equal bytes also cover fields that are not compared one by one. Bound tests
 * advance a layer's clock first and then call Check repeatedly, each call standing for one frame.
 */
#include "scene/layer_base.h"

#include <gtest/gtest.h>

#include <cmath>

#include "params/random.h"
#include "scene/shared_ref.h"
#include "test_layer.h"

namespace vistrello {
namespace {

using test::BytesOf;
using test::TestLayer;

// Sets the scene size for one test and restores it.
class SceneSize {
 public:
  // The members are initialised before the body runs, so w_ and h_ hold the old size when the new
  // one is published. A test may publish further sizes while the guard lives, since the destructor
  // still goes back to the size found here.
  SceneSize(float w, float h) : w_(sceneWidth), h_(sceneHeight) { PublishSceneSize(w, h); }
  ~SceneSize() { PublishSceneSize(w_, h_); }

 private:
  float w_, h_;
};

// --- SharedRef ---

struct Counted {
  // The counter belongs to the test and has to outlive every handle, because the destructor writes
  // through this pointer.
  explicit Counted(int* destroyed_) : destroyed(destroyed_) {}
  virtual ~Counted() { ++*destroyed; }
  int* destroyed;
};
// Lets the tests hand a derived object, as a raw pointer or a unique_ptr, to a handle of the base
// type. Deleting it through Counted is valid because that destructor is virtual.
struct DerivedCounted : Counted {
  using Counted::Counted;
};

TEST(SharedRef, TheLastHandleDestroysTheObjectOnce) {
  int destroyed = 0;
  SharedRef<Counted> a(new DerivedCounted(&destroyed));
  EXPECT_EQ(a.UseCount(), 1);
  {
    SharedRef<Counted> b = a;
    SharedRef<Counted> c;
    c = b;
    EXPECT_EQ(a.UseCount(), 3);
    // A move passes the reference on instead of adding one: c ends up empty and the count stays at
    // 3 for a, b and d.
    SharedRef<Counted> d = std::move(c);
    EXPECT_FALSE(c);
    EXPECT_EQ(d.UseCount(), 3);
    const SharedRef<Counted>& same = d;
    d = same;  // self-assignment keeps the count
    EXPECT_EQ(a.UseCount(), 3);
  }
  // Leaving the block releases b and d, which takes the count from 3 to 1. The emptied c has
  // nothing to release.
  EXPECT_EQ(a.UseCount(), 1);
  EXPECT_EQ(destroyed, 0);
  SharedRef<Counted> e = std::make_unique<DerivedCounted>(&destroyed);
  // a was the last owner of the first object, so the assignment destroys that object at once and
  // then shares the second one with e.
  a = e;  // drops the first object
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(e.UseCount(), 2);
  a.Reset();
  e.Reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(a.UseCount(), 0);
  // The cast gives the null a Counted* type, so the raw pointer constructor is chosen; the
  // resulting handle tests as false.
  EXPECT_FALSE(SharedRef<Counted>(static_cast<Counted*>(nullptr)));
}

// --- DS_ViewObjCtrl ---

TEST(ViewObjCtrl, ClockStepsAreClampedAndScaledBySpeed) {
  // The elapsed time is taken as a distance, limited, and then multiplied by speed / 50. From 1 to
  // 4 at speed 100 the 3 s are cut to 0.2 and doubled to 0.4; scaling before the limit would give
  // 0.2. The short step has its own limit of 0.1 and ignores the speed, which is why speed 0 still
  // yields 0.1.
  const struct {
    unsigned speed;
    float previous, now, expectedStep, expectedShort;
  } cases[] = {
      {50, 1.0f, 1.05f, 0.05f, 0.05f}, {50, 1.0f, 4.0f, 0.2f, 0.1f},
      {100, 1.0f, 4.0f, 0.4f, 0.1f},   {50, 2.0f, 1.5f, 0.2f, 0.1f},  // going back
      {50, 2.0f, 1.9f, 0.1f, 0.1f},    {0, 1.0f, 1.1f, 0.0f, 0.1f},
  };
  for (const auto& c : cases) {
    TestLayer layer;
    layer.speed.value = c.speed;
    // This call just places the clock at the starting time. The local time is sampled after it, so
    // whatever this step added does not count in the difference below.
    layer.ClockStep(c.previous);
    const float before = layer.localTime;
    layer.ClockStep(c.now);
    EXPECT_NEAR(layer.step, c.expectedStep, 1e-6f) << c.speed << " " << c.now;
    EXPECT_NEAR(layer.shortStep, c.expectedShort, 1e-6f);
    EXPECT_NEAR(layer.localTime - before, c.expectedStep, 1e-6f);
    // The raw time is stored even when the step was cut, so time lost to the limit is dropped and
    // not caught up in later frames.
    EXPECT_EQ(layer.lastTime, c.now);
  }
}

TEST(ViewObjCtrl, ResetClocksZeroesTheClock) {
  TestLayer layer;
  // Two steps leave the last time, the step and the local time non-zero, so the zeros checked
  // below must come from ResetClocks.
  layer.ClockStep(0.1f);
  layer.ClockStep(0.2f);
  layer.ResetClocks();
  EXPECT_EQ(layer.localTime, 0.0f);
  EXPECT_EQ(layer.lastTime, 0.0f);
  EXPECT_EQ(layer.step, 0.0f);
  EXPECT_EQ(layer.shortStep, 0.0f);
}

TEST(ViewObjCtrl, PixelAreaAndFractionsFollowEachOther) {
  // The size has to be published before the layer is created, because the pixel area is already
  // expected to be filled in right after construction.
  SceneSize size(200, 100);
  TestLayer layer;  // fractions 0..1 give the whole scene
  EXPECT_EQ(layer.area.right.value, 200);
  EXPECT_EQ(layer.area.bottom.value, 100);

  // SetValue carries the pixel value over into the fraction: 50 / 200 = 0.25 and 75 / 100 = 0.75.
  layer.area.left.SetValue(50);
  layer.area.bottom.SetValue(75);
  EXPECT_FLOAT_EQ(layer.areaLeft, 0.25f);
  EXPECT_FLOAT_EQ(layer.areaBottom, 0.75f);

  // A copy binds its own parameters: changing it leaves the original alone.
  TestLayer copy(layer);
  copy.area.right.SetValue(100);
  EXPECT_FLOAT_EQ(copy.areaRight, 0.5f);
  EXPECT_FLOAT_EQ(layer.areaRight, 1.0f);
  EXPECT_FLOAT_EQ(copy.areaLeft, 0.25f);

  // Fractions to pixels truncate, and the fraction follows the pixel value.
  PublishSceneSize(333, 100);
  // 0.5 * 333 = 166.5 is cut to 166, and the fraction is then rewritten as 166 / 333, about
  // 0.4985, so that both describe the same edge.
  layer.areaRight = 0.5f;
  layer.AreaFromFractions();
  EXPECT_EQ(layer.area.right.value, 166);
  EXPECT_FLOAT_EQ(layer.areaRight, 166.0f / 333.0f);
  EXPECT_EQ(layer.area.left.value, 83);  // trunc(0.25 * 333)
}

TEST(ViewObjCtrl, NoSceneSizeKeepsTheFractions) {
  SceneSize size(0, 0);
  TestLayer layer;
  EXPECT_EQ(layer.areaRight, 1.0f);
  EXPECT_EQ(layer.areaBottom, 1.0f);
  // With a scene width of 0 the fraction would be 40 / 0, and 0 / 0 for the left edge. The
  // fractions are therefore left as they are, while the pixel value itself is still stored.
  layer.area.right.SetValue(40);
  EXPECT_EQ(layer.areaRight, 1.0f);
  EXPECT_FALSE(std::isnan(layer.areaLeft));
  // A copy keeps the pixel area too.
  EXPECT_EQ(TestLayer(layer).area.right.value, 40);
}

TEST(ViewObjCtrl, ScreenQuadAndRandomPoint) {
  SceneSize size(100, 50);
  TestLayer layer;
  // These assignments change the fractions without a call to AreaFromFractions, and the quad is
  // still expected to follow them: x runs from 0.1 * 100 = 10 to 90, y from 0.2 * 50 = 10 to 40.
  layer.areaLeft = 0.1f, layer.areaRight = 0.9f, layer.areaTop = 0.2f, layer.areaBottom = 0.8f;
  const ScreenQuad quad = layer.GetScreenQuad();
  // The corners go left bottom, left top, right bottom, right top, an order that a triangle strip
  // can draw as a rectangle. The texture coordinate v is 1 at the bottom.
  const ScreenQuad expected = {
      {{10, 40, 1, 0, 1}, {10, 10, 1, 0, 0}, {90, 40, 1, 1, 1}, {90, 10, 1, 1, 0}}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(quad[i].x, expected[i].x, 1e-4f) << i;
    EXPECT_NEAR(quad[i].y, expected[i].y, 1e-4f) << i;
    EXPECT_EQ(quad[i].u, expected[i].u);
    EXPECT_EQ(quad[i].v, expected[i].v);
  }
  // Seeding twice with the same number replays the same random sequence. The comparison thus also
  // fixes the order of the draws, x before y; swapping them inside RandomPointInArea would fail
  // here.
  crt::srand(7);
  const float rx = RandomRange(10, 90), ry = RandomRange(10, 40);
  crt::srand(7);
  const D3DXVECTOR3 p = layer.RandomPointInArea();
  EXPECT_FLOAT_EQ(p.x, rx);
  EXPECT_FLOAT_EQ(p.y, ry);
  EXPECT_EQ(p.z, 0.0f);
}

// --- DS_BaseSpriteProp ---

TEST(BaseSpriteProp, FramesColoursAndImageInfo) {
  TestLayer layer;
  EXPECT_EQ(layer.NextFrame(0), 0u);  // one frame
  layer.atlasFrameCount = 4;
  EXPECT_EQ(layer.NextFrame(2), 3u);
  EXPECT_EQ(layer.NextFrame(3), 0u);
  EXPECT_EQ(layer.NextFrame(0xFFFFFFFFu), 0u);  // no wrap before the modulo
  EXPECT_FLOAT_EQ(layer.GetImageInfo().frameWidth, 0.25f);
  // The info points at the layer's own image and holds no copy, so it must not be used after the
  // layer is gone.
  EXPECT_EQ(layer.GetImageInfo().image, &layer.spriteImage);
  // A count of 0 is handled like a single frame, which avoids both a modulo and a division by
  // zero.
  layer.atlasFrameCount = 0;  // never written by the authoring tool
  EXPECT_EQ(layer.NextFrame(5), 0u);
  EXPECT_EQ(layer.GetImageInfo().frameWidth, 1.0f);

  // Fade 0.5: a mode-1 time line halfway through its fade-in.
  layer.timeLine->mode.value = 1;
  // The first call starts the time line and the second, 0.25 s later, finds it at level 0.5.
  layer.timeLine->LayerTime(0.01f);
  layer.timeLine->LayerTime(0.26f);
  ASSERT_NEAR(layer.timeLine->FadeLevel(), 0.5f, 1e-5f);
  // The fade changes nothing but the top byte: alpha 0x80 is 128, and half of it is 64, give or
  // take one for rounding. The lower 24 bits pass through unchanged.
  EXPECT_EQ(layer.ParticleColor(0x80123456u) & 0x00FFFFFFu, 0x00123456u);
  EXPECT_NEAR(static_cast<int>(layer.ParticleColor(0x80123456u) >> 24), 64, 1);
  EXPECT_EQ(layer.VisibleCount(), 1u);
}

TestLayer SampleLayer() {
  TestLayer layer;
  layer.name = u"Bubbles";
  // The pixel value 3 and the fraction 0.125 are written straight to the fields and would agree in
  // a scene 24 pixels wide. A caller that wants both kept as they are publishes a scene size of 0
  // x 0 first.
  layer.area.left.value = 3;
  layer.area.extraB.value = 9;
  layer.areaLeft = 0.125f;
  layer.optionFlag = true;
  layer.speed.value = 70;
  layer.spriteCount.value = 40;
  layer.spriteSize.value = 24;
  // SetValue is needed wherever a scaled value is derived from the stored one, here 20 to 204 and
  // further down 250 to 2.5. Writing to value alone would leave the scaled value behind.
  layer.transparency.SetValue(20);
  layer.blendMode.value = 1;
  layer.color.value = 0xFF80C0FFu;
  layer.twinkleRate = 0.5f, layer.fadeMin = 0.25f, layer.sizeScaleMax = 2.0f;
  layer.spriteImage.name = u"common_res.dll";
  layer.spriteImage.stamp = 13;
  layer.overlayImage.name = u"C:\\pics\\glow.png";
  layer.overlayImage.stamp = 1422445434;
  layer.extraCount = 3;
  layer.extraRate = 1.5f;
  layer.atlasFrameCount = 4;
  layer.atlasFrameRate = 12.0f;
  layer.atlasAnimation = true;
  layer.imageFlags = 1;
  layer.flipVertical.value = 1;
  layer.flipHorizontal.value = 1;
  layer.redrawOnFrameChange.value = 1;
  layer.animationSpeed.SetValue(250);
  layer.timeLine->mode.value = 2;
  layer.timeLine->ranges.insert(VisibleRange{1, 5, 2, 4});
  return layer;
}

// Compares the derived scaled values of transparency and animation speed, so a reader that fills
// in the stored number without going through SetValue is noticed. Byte comparison cannot show
// that, as the record holds the stored number.
void ExpectSameSettings(const TestLayer& a, const TestLayer& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.area.left.value, b.area.left.value);
  EXPECT_EQ(a.area.extraB.value, b.area.extraB.value);
  EXPECT_EQ(a.areaLeft, b.areaLeft);
  EXPECT_EQ(a.optionFlag, b.optionFlag);
  EXPECT_EQ(a.speed.value, b.speed.value);
  EXPECT_EQ(a.spriteCount.value, b.spriteCount.value);
  EXPECT_EQ(a.transparency.scaled, b.transparency.scaled);
  EXPECT_EQ(a.color.value, b.color.value);
  EXPECT_EQ(a.spriteImage.key(), b.spriteImage.key());
  EXPECT_EQ(a.overlayImage.key(), b.overlayImage.key());
  EXPECT_EQ(a.atlasAnimation, b.atlasAnimation);
  EXPECT_EQ(a.imageFlags, b.imageFlags);
  EXPECT_EQ(a.animationSpeed.scaled, b.animationSpeed.scaled);
  EXPECT_TRUE(a.timeLine->SettingsEqual(*b.timeLine));
}

TEST(BaseSpriteProp, RecordRoundTripsGiveIdenticalBytes) {
  SceneSize noScene(0, 0);  // copies keep the pixel area as stored
  const TestLayer original = SampleLayer();
  EXPECT_EQ(original.transparency.scaled, 204);  // 255 - 2.55 * 20
  const auto bytes = BytesOf(original);

  TestLayer back;
  DocumentReader reader(bytes);
  // ReadMemberRecord takes the record header and passes the stored version to the callback, which
  // reads the body.
  ReadMemberRecord(reader, "", TestLayer::kClassName,
                   [&](std::int32_t v) { back.Read(reader, v); });
  // Leftover bytes would mean that the reader skipped a trailing field, which comparing a
  // selection of settings might miss.
  EXPECT_EQ(reader.Remaining(), 0u);
  ExpectSameSettings(original, back);
  EXPECT_EQ(BytesOf(back), bytes);

  JsonWriter jw;
  original.Write(jw);
  const auto tree = jw.TakeTree();
  // Each base class record is nested inside that of its derived class under the class name, hence
  // the chain of lookups. Transparency appears as the stored 20, not the scaled 204.
  const auto& sprite = tree["TestLayer"]["DS_BaseSpriteProp"];
  EXPECT_EQ(sprite["spriteImage"]["name"], "common_res.dll");
  EXPECT_EQ(sprite["transparency"], 20);
  EXPECT_EQ(sprite["DS_ViewObjCtrl"]["DS_ABObj_Constructor"]["name"], "Bubbles");
  TestLayer fromJson;
  JsonReader jr(tree);
  ReadMemberRecord(jr, "", TestLayer::kClassName, [&](std::int32_t v) { fromJson.Read(jr, v); });
  ExpectSameSettings(original, fromJson);
  EXPECT_EQ(BytesOf(fromJson), bytes);

  // The copy a render object gets writes the same record.
  EXPECT_EQ(BytesOf(TestLayer(original)), bytes);
}

// A sprite record of an older version written by hand, with every field that
// version stores set to a recognisable value.
std::vector<std::uint8_t> OldSpriteRecord(std::int32_t version, std::int32_t imageCount = 2) {
  DocumentWriter w;
  // The order of the writes is the format. The text given with each value is a label that does not
  // reach the bytes, so repeated labels such as "area" and "factor" do no harm.
  w.BeginRecord(TestLayer::kClassName, 1);
  w.BeginRecord("DS_BaseSpriteProp", version);
  w.BeginRecord("DS_ViewObjCtrl", 1);  // no speed field
  for (int i = 0; i < 6; ++i) w.WriteULong(0, "area");
  for (float f : {0.0f, 1.0f, 0.0f, 1.0f}) w.WriteFloat(f, "fraction");
  w.WriteBool(false, "optionFlag");
  w.BeginRecord("DS_ABObj_Constructor", 1);  // no time line
  w.WriteString(u"Old", "name");
  w.WriteUInt(5, "spriteCount");
  // Before version 3 the speed sits in the sprite record. The view record above is version 1 and
  // has none, so from version 3 on the layer keeps its default.
  if (version < 3) w.WriteUInt(80, "speed");
  w.WriteUInt(6, "spriteSize");
  w.WriteUInt(10, "transparency");
  w.WriteULong(1, "blendMode");
  w.WriteInt(0x11223344, "color");
  for (int i = 0; i < 5; ++i) w.WriteFloat(0.5f, "factor");
  if (version == 1) {
    // The count is written as given, but two list entries follow whatever it says. A value other
    // than 2 therefore makes a record whose count contradicts its content. The third resource is a
    // separate field outside the list.
    w.WriteInt(imageCount, "legacyImages");
    w.WriteResource(ResourceRecord(7, u"common_res.dll"), "image");
    w.WriteResource(ResourceRecord(8, u"common_res.dll"), "image");
    w.WriteResource(ResourceRecord(9, u"common_res.dll"), "legacyResource");
  } else {
    w.WriteString(u"a.png", "name");
    w.WriteInt64(1, "stamp");
    w.WriteString(u"", "name");
    w.WriteInt64(0, "stamp");
  }
  w.WriteUInt(2, "extraCount");
  w.WriteFloat(0.75f, "extraRate");
  w.WriteUInt(3, "atlasFrameCount");
  w.WriteFloat(4.0f, "atlasFrameRate");
  w.WriteBool(true, "atlasAnimation");
  if (version == 1) {
    w.WriteInt(2, "delays");
    w.WriteFloat(0.1f, "delay");
    w.WriteFloat(0.2f, "delay");
  }
  // From here on newer versions append fields at the end, so each condition adds to the layout
  // before it. Version 8 differs from 7 in the version number alone.
  if (version > 3) w.WriteULong(1, "imageFlags");
  if (version > 4) {
    w.WriteULong(1, "flipVertical");
    w.WriteULong(1, "flipHorizontal");
  }
  if (version > 5) w.WriteULong(1, "redrawOnFrameChange");
  if (version > 6) w.WriteUInt(300, "animationSpeed");
  return w.TakeBytes();
}

TEST(BaseSpriteProp, OlderVersionsKeepTheDefaultsOfFieldsTheyLack) {
  for (std::int32_t version = 1; version <= 8; ++version) {
    SCOPED_TRACE(version);
    const auto bytes = OldSpriteRecord(version);
    TestLayer layer;
    DocumentReader reader(bytes);
    ReadMemberRecord(reader, "", TestLayer::kClassName,
                     [&](std::int32_t v) { layer.Read(reader, v); });
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_EQ(layer.name, u"Old");
    EXPECT_EQ(layer.spriteCount.value, 5u);
    EXPECT_EQ(layer.speed.value, version < 3 ? 80u : 50u);
    // 255 - 2.55 * 10 = 229.5, cut to 229.
    EXPECT_EQ(layer.transparency.scaled, 229);  // stored with SetValue
    EXPECT_EQ(layer.color.value, 0x11223344u);
    EXPECT_EQ(layer.atlasFrameCount, 3u);
    EXPECT_EQ(layer.imageFlags, version > 3 ? 1u : 0u);
    EXPECT_EQ(layer.flipVertical.value, version > 4 ? 1 : 0);
    EXPECT_EQ(layer.flipHorizontal.value, version > 4 ? 1 : 0);
    EXPECT_EQ(layer.redrawOnFrameChange.value, version > 5 ? 1 : 0);
    EXPECT_EQ(layer.animationSpeed.value, version > 6 ? 300u : 100u);
    EXPECT_FLOAT_EQ(layer.animationSpeed.scaled, version > 6 ? 3.0f : 1.0f);
    // Version 1 images go into the legacy list and leave the image name empty; later versions
    // store the name directly.
    EXPECT_EQ(layer.spriteImage.name, version == 1 ? u"" : u"a.png");
    EXPECT_EQ(layer.legacyImages.size(), version == 1 ? 2u : 0u);
    EXPECT_EQ(layer.legacyResource.number, version == 1 ? 9 : 0);
    EXPECT_EQ(layer.legacyDelays.size(), version == 1 ? 2u : 0u);
  }
}

TEST(BaseSpriteProp, HugeLegacyListCountsAreDocumentErrors) {
  // The count promises over two thousand million images where two follow. The reader has to report
  // this as a DocumentError; an allocation failure from reserving room for the count would not
  // satisfy the check.
  const auto bytes = OldSpriteRecord(1, 0x7FFFFFFF);
  TestLayer layer;
  DocumentReader reader(bytes);
  EXPECT_THROW(ReadMemberRecord(reader, "", TestLayer::kClassName,
                                [&](std::int32_t v) { layer.Read(reader, v); }),
               DocumentError);
}

// --- DS_BoundControl ---

TEST(BoundControl, RecordRoundTrip) {
  DS_BoundControl bound;
  bound.mode.value = 2;
  bound.fadeOutMs.value = 300;
  bound.fadeInMs.value = 400;
  bound.pauseMinMs.value = 500;
  bound.pauseMaxMs.value = 900;
  const auto bytes = BytesOf(bound);
  // The 30 bytes are the 15 characters of the class name at two bytes each. No field names are
  // stored, so a field is known by its position alone.
  EXPECT_EQ(bytes.size(), 3u + 1u + 30u + 4u + 20u);  // tag, then five 32-bit fields
  DS_BoundControl back;
  DocumentReader reader(bytes);
  ReadMemberRecord(reader, "", DS_BoundControl::kClassName,
                   [&](std::int32_t v) { back.Read(reader, v); });
  EXPECT_EQ(BytesOf(back), bytes);
  EXPECT_EQ(BytesOf(DS_BoundControl(back)), bytes);
  JsonWriter jw;
  bound.Write(jw);
  EXPECT_EQ(jw.tree()["DS_BoundControl"]["pauseMaxMs"], 900);
}

struct Vec3 {
  float x = 0, y = 0, z = 0;
};
// The particle fields a bound control uses.
struct TestParticle {
  // Check accepts this test type directly, so it finds the fields by name; renaming one here
  // breaks the build.
  Vec3 flowScale{1, 1, 0};
  Vec3 position{50, 50, 0};
  float halfWidth = 5, halfHeight = 5;
  float fade = 1;
  // Index of the side that currently holds the particle, or -1 when it is free.
  int edge = -1;
  int reentering = 0;
  // The pause ends once holdClock has passed holdUntil. Both start from the control's local time,
  // and the clock gains one step per Check.
  float holdUntil = 0, holdClock = 0;
  bool holding = false;
};

// Side 0 (top) of a 100 x 100 area, with the flow constructor's tests.
DS_BoundControl TopBound(int mode) {
  DS_BoundControl bound;
  bound.mode.value = mode;
  // The first test is true when the particle is completely outside, the second as soon as it
  // crosses the edge. With a half height of 5, y = 3 meets just the second (3 - 5 = -2), while y =
  // -10 meets both (-10 + 5 = -5).
  bound.SetSide(
      0, [](const EdgeProbe& p) { return 0.0f > p.y + std::fabs(p.halfHeight); },
      [](const EdgeProbe& p) { return 0.0f > p.y - p.halfHeight; });
  return bound;
}

TEST(BoundControl, BounceNegatesTheFlowAndReleasesOnceInside) {
  SceneSize size(100, 100);
  TestLayer control;
  DS_BoundControl bound = TopBound(DS_BoundControl::kBounce);
  TestParticle p;
  EXPECT_FALSE(bound.Check(p, control));  // well inside
  p.position.y = 3;                       // touches the top
  EXPECT_TRUE(bound.Check(p, control));
  EXPECT_EQ(p.flowScale.y, -1.0f);
  EXPECT_EQ(p.flowScale.x, 1.0f);
  EXPECT_EQ(p.edge, 0);
  p.position.y = 2;  // still touching: clamped to low + h + 1
  EXPECT_TRUE(bound.Check(p, control));
  // 0 + 5 + 1 = 6 puts the upper border of the particle at 1, just inside, so the edge lets go in
  // the same call.
  EXPECT_EQ(p.position.y, 6.0f);
  EXPECT_EQ(p.edge, -1);
  // Another side's particle is not this edge's business.
  p.edge = 2;
  EXPECT_FALSE(bound.Check(p, control));
}

TEST(BoundControl, WrapFadesOutMovesAcrossAndFadesIn) {
  SceneSize size(100, 100);
  TestLayer control;
  // Check fades by the control's step, so the clock needs two calls: one to set the starting time
  // and one to produce a step of 0.1.
  control.ClockStep(0.0f);
  control.ClockStep(0.1f);  // step 0.1
  DS_BoundControl bound = TopBound(DS_BoundControl::kWrapWithFade);
  // 200 ms means a rate of 5 per second, so the fade falls by 0.1 * 5 = 0.5 per call. The first
  // Check merely takes hold of the particle; the second and third bring the fade to 0.
  bound.fadeOutMs.value = 200;
  bound.fadeInMs.value = 0;
  TestParticle p;
  p.position.y = -10;  // has left across the top
  EXPECT_TRUE(bound.Check(p, control));
  EXPECT_EQ(p.edge, 0);
  EXPECT_TRUE(bound.Check(p, control));  // fade 1 - 0.1 * 5
  EXPECT_NEAR(p.fade, 0.5f, 1e-6f);
  EXPECT_TRUE(bound.Check(p, control));
  EXPECT_EQ(p.fade, 0.0f);
  EXPECT_EQ(p.edge, -1);
  EXPECT_TRUE(p.holding);
  EXPECT_TRUE(bound.Check(p, control));  // invisible: moved below the bottom
  EXPECT_EQ(p.position.y, 100.0f + 5.0f - 1.0f);
  // The new x is drawn at random across the width, so the test can do no more than check its
  // range.
  EXPECT_GE(p.position.x, 0.0f);
  EXPECT_LE(p.position.x, 100.0f);
  EXPECT_EQ(p.reentering, 1);
  EXPECT_TRUE(bound.Check(p, control));  // pause 0 is over: fade-in of 0 ms is instant
  EXPECT_EQ(p.fade, 1.0f);
  EXPECT_EQ(p.edge, -1);
  EXPECT_EQ(p.reentering, 0);
  EXPECT_FALSE(p.holding);
}

TEST(BoundControl, BounceAndPauseHoldsForTheRandomPause) {
  SceneSize size(100, 100);
  TestLayer control;
  control.ClockStep(0.0f);
  control.ClockStep(0.1f);
  DS_BoundControl bound = TopBound(DS_BoundControl::kBounceAndPause);
  // Equal limits leave the random pause a single possible value, 250 ms, which makes the end time
  // predictable.
  bound.pauseMinMs.value = 250;
  bound.pauseMaxMs.value = 250;
  TestParticle p;
  p.position.y = -20;
  EXPECT_TRUE(bound.Check(p, control));
  EXPECT_EQ(p.flowScale.y, -1.0f);
  EXPECT_TRUE(p.holding);
  EXPECT_NEAR(p.holdUntil, control.localTime + 0.25f, 1e-6f);
  // Hold clock 0.1, until 0.35: held at 0.2 and 0.3, released at 0.4.
  EXPECT_TRUE(bound.Check(p, control));  // clamped to low - h + 1
  // 0 - 5 + 1 = -4 leaves one pixel of the particle inside the area, so it no longer counts as
  // having left, though it still crosses the edge.
  EXPECT_EQ(p.position.y, -4.0f);
  EXPECT_TRUE(bound.Check(p, control));
  EXPECT_TRUE(p.holding);
  EXPECT_TRUE(bound.Check(p, control));
  EXPECT_FALSE(p.holding);
  EXPECT_EQ(p.edge, -1);  // back inside: released
}

}  // namespace
}  // namespace vistrello
