#include "platform/font/font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace vistrello {
namespace {

// A failed creation is recorded with its error text, but the null pointer is still returned, so a
// test that must stop there needs its own ASSERT_TRUE.
std::unique_ptr<Font> MakeFont(int height, int weight = 400, std::u16string face = u"DejaVu Sans",
                               bool italic = false) {
  std::string error;
  auto font = Font::Create({height, weight, italic, std::move(face)}, &error);
  EXPECT_TRUE(font) << error;
  return font;
}

// Bounding box (in rectangle coordinates) of the pixels with alpha above `threshold`.
RECT InkBox(const TextImage& image, int threshold = 0) {
  // Starts inside out, so the first inked pixel sets all four edges. With no ink left stays above
  // right, and the result is an empty RECT.
  RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.bgra[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3] > threshold) {
        box.left = std::min(box.left, image.bounds.left + x);
        box.top = std::min(box.top, image.bounds.top + y);
        // Right and bottom are exclusive: a single pixel at x = 4 gives left 4 and right 5, a
        // width of 1.
        box.right = std::max(box.right, image.bounds.left + x + 1);
        box.bottom = std::max(box.bottom, image.bounds.top + y + 1);
      }
  return box.left > box.right ? RECT{} : box;
}

// The rectangle is taken by value and returned with the measured size in it. Its corner is kept,
// so right and bottom equal width and height only when it starts at 0, 0.
RECT Measure(Font& font, std::u16string_view text, RECT rect = {0, 0, 400, 300}) {
  font.RenderText(text, rect, DT_CALCRECT, 0xFFFFFFFF, nullptr);
  return rect;
}

// DejaVu Serif has no Hebrew; DejaVu Sans has. A character the chosen face
// lacks is drawn from a face fontconfig finds for it, not as the empty box.
TEST(FontRenderText, CharactersTheFaceLacksComeFromAFallbackFace) {
  auto serif = MakeFont(-24, 400, u"DejaVu Serif");
  auto sans = MakeFont(-24, 400, u"DejaVu Sans");
  ASSERT_NE(serif->FilePath(), sans->FilePath());
  // Hebrew, and Arabic, which the fallback face also shapes (joins).
  for (const std::u16string text : {u"\u05D0\u05D1", u"\u0645\u0631\u062D\u0628\u0627"}) {
    TextImage fromSerif, fromSans;
    RECT rect{0, 0, 200, 60};
    serif->RenderText(text, rect, 0, 0xFFFFFFFF, &fromSerif);
    rect = RECT{0, 0, 200, 60};
    sans->RenderText(text, rect, 0, 0xFFFFFFFF, &fromSans);
    ASSERT_FALSE(fromSans.empty());
    ASSERT_FALSE(fromSerif.empty());
    EXPECT_EQ(fromSerif.width, fromSans.width);
    EXPECT_EQ(fromSerif.bgra, fromSans.bgra);
  }
  // Its own characters still come from the chosen face.
  EXPECT_NE(Measure(*serif, u"Hamburg").right, Measure(*sans, u"Hamburg").right);
}

// The top-left drawing supplies the reference ink box. The other alignments must move exactly that
// box by the free space, without changing its size.
TEST(FontRenderText, AlignmentPlacesTheTextInItsRectangle) {
  auto font = MakeFont(-20);
  ASSERT_TRUE(font);
  const RECT area{10, 5, 210, 105};  // 200 x 100
  const RECT cell = Measure(*font, u"H", {0, 0, 200, 100});
  const int w = cell.right, h = cell.bottom;
  ASSERT_GT(w, 0);
  ASSERT_EQ(h, font->LineHeight());

  TextImage image;
  RECT rect = area;
  EXPECT_EQ(font->RenderText(u"H", rect, DT_LEFT | DT_TOP, 0xFFFFFFFF, &image), h);
  EXPECT_EQ(rect, area);  // drawing leaves the rectangle alone
  const RECT topLeft = InkBox(image);
  // The glyph sits inside its line cell at the rectangle's corner.
  EXPECT_GE(topLeft.left, area.left);
  EXPECT_LE(topLeft.right, area.left + w);
  EXPECT_GE(topLeft.top, area.top);
  EXPECT_LE(topLeft.bottom, area.top + h);
  // Ink taller than half the cell rules out a few stray pixels passing as the letter.
  EXPECT_GT(topLeft.bottom - topLeft.top, h / 2);

  // The free space is the area less the cell, and centring halves it with truncation: a cell 15
  // wide would give right = 185 and cx = 92.
  const int cx = (200 - w) / 2, right = 200 - w, cy = (100 - h) / 2, bottom = 100 - h;
  struct Case {
    std::uint32_t flags;
    int dx, dy;
  };
  const Case cases[] = {
      {DT_CENTER, cx, 0},
      {DT_RIGHT, right, 0},
      {DT_VCENTER, 0, cy},
      {DT_BOTTOM, 0, bottom},
      {DT_CENTER | DT_VCENTER, cx, cy},
      {DT_RIGHT | DT_BOTTOM, right, bottom},
  };
  for (const Case& c : cases) {
    rect = area;
    font->RenderText(u"H", rect, c.flags, 0xFFFFFFFF, &image);
    const RECT box = InkBox(image);
    EXPECT_EQ(box, (RECT{topLeft.left + c.dx, topLeft.top + c.dy, topLeft.right + c.dx,
                         topLeft.bottom + c.dy}))
        << "flags " << c.flags;
  }
}

TEST(FontRenderText, PixelsCarryTheColourAndCoverage) {
  auto font = MakeFont(-24);
  ASSERT_TRUE(font);
  TextImage image;
  RECT rect{0, 0, 100, 50};
  font->RenderText(u"I", rect, 0, 0xFF336699, &image);
  ASSERT_FALSE(image.empty());
  int full = 0;
  // The colour is 0xAARRGGBB while the image stores blue first, so 0xFF336699 reads back as 99,
  // 66, 33. The colour bytes are the same in every pixel, uncovered ones included; only the alpha
  // byte carries the glyph's shape.
  for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
    EXPECT_EQ(image.bgra[i + 0], 0x99);
    EXPECT_EQ(image.bgra[i + 1], 0x66);
    EXPECT_EQ(image.bgra[i + 2], 0x33);
    full += image.bgra[i + 3] == 255;
  }
  // At least one pixel must be fully covered, otherwise the peak alpha checked for the translucent
  // colour could not reach exactly 0x80.
  EXPECT_GT(full, 0);
  // A translucent colour scales the coverage.
  font->RenderText(u"I", rect, 0, 0x80FFFFFF, &image);
  int most = 0;
  for (std::size_t i = 3; i < image.bgra.size(); i += 4) most = std::max<int>(most, image.bgra[i]);
  EXPECT_EQ(most, 0x80);
}

TEST(FontRenderText, CalcRectMeasuresLinesWithoutDrawing) {
  auto font = MakeFont(-20);
  ASSERT_TRUE(font);
  const int line = font->LineHeight();
  const RECT hello = Measure(*font, u"Hello");
  EXPECT_EQ(hello.left, 0);
  EXPECT_EQ(hello.top, 0);
  EXPECT_GT(hello.right, 0);
  EXPECT_EQ(hello.bottom, line);
  const RECT hi = Measure(*font, u"Hi");
  EXPECT_LT(hi.right, hello.right);

  // Two lines: the widest line, two line heights; the rectangle's corner is kept and
  // the alignment does not move it.
  for (std::u16string text : {u"Hi\nHello", u"Hello\r\nHi", u"Hi\rHello"}) {
    for (std::uint32_t align : {DT_LEFT, DT_CENTER | DT_VCENTER, DT_RIGHT | DT_BOTTOM}) {
      // The initial right and bottom do not limit the measurement, they are overwritten. With a
      // line height of 24 and "Hello" 50 wide, the rectangle becomes 7, 9, 57, 57.
      RECT rect{7, 9, 50, 20};
      TextImage image;
      // Two lines for each of the three texts means that \n, \r\n and a lone \r each count as one
      // break; taking \r\n as two would give three lines.
      EXPECT_EQ(font->RenderText(text, rect, align | DT_CALCRECT, 0xFFFFFFFF, &image), 2 * line);
      EXPECT_EQ(rect, (RECT{7, 9, 7 + hello.right, 9 + 2 * line}));
      EXPECT_TRUE(image.empty());
    }
  }
  // An empty line in the middle keeps its full height, and a break at the end opens one more line,
  // so "a\n" measures two.
  EXPECT_EQ(Measure(*font, u"a\n\nb").bottom, 3 * line);
  EXPECT_EQ(Measure(*font, u"a\n").bottom, 2 * line);
}

TEST(FontRenderText, LinesStackDownward) {
  auto font = MakeFont(-20);
  ASSERT_TRUE(font);
  TextImage one, two;
  RECT rect{0, 0, 200, 200};
  font->RenderText(u"H", rect, 0, 0xFFFFFFFF, &one);
  font->RenderText(u"H\nH", rect, 0, 0xFFFFFFFF, &two);
  const RECT a = InkBox(one), b = InkBox(two);
  // The same letter on both lines makes the boxes comparable: the top comes from the unmoved first
  // line, the bottom from the second, one line height lower.
  EXPECT_EQ(b.top, a.top);
  EXPECT_EQ(b.bottom, a.bottom + font->LineHeight());
}

TEST(FontRenderText, GdiHeightSemantics) {
  auto cell = MakeFont(20);  // ascent + descent = 20 pixels
  auto em = MakeFont(-20);   // em square of 20 pixels: the cell is taller
  auto deflt = MakeFont(0);
  ASSERT_TRUE(cell && em && deflt);
  EXPECT_EQ(cell->LineHeight(), 20);
  EXPECT_EQ(cell->Ascent() + cell->Descent(), 20);
  EXPECT_GT(em->LineHeight(), 20);
  EXPECT_EQ(deflt->LineHeight(), kDefaultFontCellHeight);
  TextImage a, b;
  RECT rect{0, 0, 100, 100};
  cell->RenderText(u"H", rect, 0, 0xFFFFFFFF, &a);
  em->RenderText(u"H", rect, 0, 0xFFFFFFFF, &b);
  const RECT ha = InkBox(a), hb = InkBox(b);
  // A positive height has to hold ascent and descent together, so its em square is smaller than 20
  // pixels and the same letter comes out shorter than at -20.
  EXPECT_LT(ha.bottom - ha.top, hb.bottom - hb.top);
}

TEST(FontRenderText, UnknownFaceFallsBackAndDraws) {
  auto font = MakeFont(-20, 400, u"No Such Face Xyzzy");
  ASSERT_TRUE(font);
  // Creation succeeds for an unknown name because another face is substituted, and the path
  // belongs to that face.
  EXPECT_FALSE(font->FilePath().empty());
  TextImage image;
  RECT rect{0, 0, 100, 40};
  EXPECT_EQ(font->RenderText(u"Ab", rect, 0, 0xFFFFFFFF, &image), font->LineHeight());
  EXPECT_FALSE(image.empty());
  EXPECT_GT(InkBox(image).right, 0);
}

TEST(FontRenderText, BoldIsWiderThanRegular) {
  auto regular = MakeFont(-20, 400);
  auto bold = MakeFont(-20, 700);
  ASSERT_TRUE(regular && bold);
  EXPECT_GT(Measure(*bold, u"Hello world").right, Measure(*regular, u"Hello world").right);
}

TEST(FontRenderText, ItalicSlantsTheGlyphs) {
  auto upright = MakeFont(-40, 400);
  auto italic = MakeFont(-40, 400, u"DejaVu Sans", true);
  ASSERT_TRUE(upright && italic);
  TextImage a, b;
  RECT rect{0, 0, 100, 100};
  upright->RenderText(u"l", rect, 0, 0xFFFFFFFF, &a);
  italic->RenderText(u"l", rect, 0, 0xFFFFFFFF, &b);
  const RECT ra = InkBox(a), rb = InkBox(b);
  // An upright "l" is little more than its stem, so slant shows directly as extra width. The
  // margin of 4 pixels keeps smoothing at the edges from counting as slant.
  EXPECT_GT(rb.right - rb.left, ra.right - ra.left + 4);
}

TEST(FontRenderText, EmptyTextDrawsNothing) {
  auto font = MakeFont(-20);
  ASSERT_TRUE(font);
  TextImage image;
  RECT rect{3, 4, 100, 40};
  // Empty text has a height of 0, not of one line, and drawing leaves the rectangle alone.
  // Measuring it instead collapses the rectangle onto its corner.
  EXPECT_EQ(font->RenderText(u"", rect, DT_CENTER | DT_VCENTER, 0xFFFFFFFF, &image), 0);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(rect, (RECT{3, 4, 100, 40}));
  EXPECT_EQ(Measure(*font, u"", {3, 4, 100, 40}), (RECT{3, 4, 3, 4}));
}

TEST(FontWrapText, BreaksAtBlanksWithinTheWidthAndAtLineBreaks) {
  auto font = MakeFont(-14);
  ASSERT_TRUE(font);
  // The limit is exactly the width of the first two words, so they must stay together at equality
  // while the third no longer fits.
  const int width = Measure(*font, u"alpha beta").right;
  const std::vector<std::u16string> lines =
      WrapText(*font, u"alpha beta gamma\r\nunbreakableword  delta\n\nx", width);
  // Blanks and breaks are consumed where a line ends: neither the double blank nor the double line
  // break leaves an empty line in the result.
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"alpha beta", u"gamma", u"unbreakableword",
                                                u"delta", u"x"}));
  for (const std::u16string& line : lines) {
    // A word wider than the limit gets a line to itself and is not cut, so it is exempt from the
    // width check.
    if (line != u"unbreakableword") {
      EXPECT_LE(Measure(*font, line).right, width) << "line too wide";
    }
  }
  EXPECT_TRUE(WrapText(*font, u"", width).empty());
}

TEST(FontRenderText, ClipsToTheRectangle) {
  auto font = MakeFont(-40);
  ASSERT_TRUE(font);
  TextImage image;
  RECT rect{0, 0, 30, 20};
  // The text is larger than the rectangle both ways, so centring starts it at negative offsets and
  // all four sides need clipping. With a line height of 47 the top would be (20 - 94) / 2 = -37.
  font->RenderText(u"WWWW\nWWWW", rect, DT_CENTER | DT_VCENTER, 0xFFFFFFFF, &image);
  ASSERT_FALSE(image.empty());
  const RECT box = InkBox(image);
  EXPECT_GE(box.left, 0);
  EXPECT_GE(box.top, 0);
  EXPECT_LE(box.right, 30);
  EXPECT_LE(box.bottom, 20);
  // An absurd height is drawn at the largest size, still clipped.
  auto huge = MakeFont(-1000000);
  ASSERT_TRUE(huge);
  // A negative height sets the em square and the line cell is taller than that, hence the
  // allowance of twice the pixel limit.
  EXPECT_LE(huge->LineHeight(), kMaxFontPixelHeight * 2);
  rect = {0, 0, 64, 64};
  huge->RenderText(u"W", rect, 0, 0xFFFFFFFF, &image);
  // The image is bounded by the rectangle and not by the glyph, so a huge font does not bring a
  // huge buffer.
  EXPECT_LE(image.width, 64);
  EXPECT_LE(image.height, 64);
}

TEST(FontRenderText, MissingStylesAreSynthesised) {
  // The light face has no bold or italic of its own in its family.
  auto light = MakeFont(-30, 200, u"DejaVu Sans Light");
  auto boldItalic = MakeFont(-30, 700, u"DejaVu Sans Light", true);
  ASSERT_TRUE(light && boldItalic);
  // Both requests resolving to one file is what shows that the styles were not found as separate
  // faces. Where another file is found there is nothing synthetic to check.
  if (boldItalic->FilePath() != light->FilePath()) GTEST_SKIP() << "no single light face";
  EXPECT_FALSE(light->SynthesizedBold() || light->SynthesizedItalic());
  EXPECT_TRUE(boldItalic->SynthesizedBold());
  EXPECT_TRUE(boldItalic->SynthesizedItalic());
  // Synthetic bold has to widen the measured text too, not just thicken the drawn strokes.
  EXPECT_GT(Measure(*boldItalic, u"Hello").right, Measure(*light, u"Hello").right);
}

// The alpha of the image at (x, y) in rectangle coordinates (0 outside it).
int AlphaAt(const TextImage& image, int x, int y) {
  x -= image.bounds.left;
  y -= image.bounds.top;
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
  return image.bgra[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
}

TextImage Render(Font& font, std::u16string_view text, std::uint32_t color = 0xFFFFFFFF) {
  TextImage image;
  RECT rect{0, 0, 1000, 200};
  font.RenderText(text, rect, 0, color, &image);
  return image;
}

// Where the single glyph `glyph` (drawn alone, on the same baseline) stands in
// `line`: the left of its ink, or -1 when no place matches its pixels.
int FindGlyph(const TextImage& line, const TextImage& glyph) {
  const RECT box = InkBox(glyph);
  const int w = box.right - box.left, h = box.bottom - box.top;
  if (w <= 0 || h <= 0) return -1;
  long best = -1;
  int bestX = -1;
  for (int x = line.bounds.left; x + w <= line.bounds.right; ++x) {
    long error = 0;
    for (int v = 0; v < h && (best < 0 || error < best); ++v)
      for (int u = 0; u < w; ++u)
        error +=
            std::abs(AlphaAt(line, x + u, box.top + v) - AlphaAt(glyph, box.left + u, box.top + v));
    if (best < 0 || error < best) {
      best = error;
      bestX = x;
    }
  }
  // Exact up to the antialiasing where a neighbour touches the glyph's box.
  return best >= 0 && best <= 8L * w * h ? bestX : -1;
}

// Right-to-left runs come out right to left, and a line's runs keep their order:
// the letters, each drawn alone and found again in the line, stand in the visual
// order given (left to right).
TEST(FontShaping, RightToLeftRunsAreOrderedByTheBidiAlgorithm) {
  auto font = MakeFont(-32);
  struct Case {
    std::u16string text;
    std::vector<std::u16string> leftToRight;
  };
  const Case cases[] = {
      // "shalom olam": the first word stands on the right.
      {u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", {u"\u05E2", u"\u05E9"}},
      // "shalom" alone: shin (first) on the right, final mem (last) on the left.
      {u"\u05E9\u05DC\u05D5\u05DD", {u"\u05DD", u"\u05D5", u"\u05DC", u"\u05E9"}},
      // Latin, Hebrew, Latin: each run in its place, the Hebrew one reversed.
      {u"Hello \u05E9\u05DC\u05D5\u05DD world",
       {u"H", u"o", u"\u05DD", u"\u05D5", u"\u05DC", u"\u05E9", u"w", u"d"}},
      // A Hebrew line quoting Latin: the Latin keeps its own order inside it.
      {u"\u05E9\u05DC\u05D5\u05DD abc \u05E2\u05D5\u05DC\u05DD",
       {u"\u05E2", u"a", u"b", u"c", u"\u05E9"}},
  };
  for (const Case& c : cases) {
    const TextImage line = Render(*font, c.text);
    ASSERT_FALSE(line.empty());
    int previous = INT32_MIN;
    for (const std::u16string& letter : c.leftToRight) {
      const int x = FindGlyph(line, Render(*font, letter));
      ASSERT_GE(x, 0) << "letter U+" << std::hex << static_cast<int>(letter[0]) << " not found";
      EXPECT_GT(x, previous) << "letter U+" << std::hex << static_cast<int>(letter[0])
                             << " out of order";
      previous = x;
    }
  }
}

// Measuring and alignment treat a right-to-left line as any other: right
// alignment puts its end at the rectangle's right edge.
TEST(FontShaping, RightToLeftTextMeasuresAndAligns) {
  auto font = MakeFont(-32);
  const std::u16string text = u"\u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD";
  const RECT measured = Measure(*font, text);
  ASSERT_GT(measured.right, 60);
  TextImage image;
  RECT rect{0, 0, 400, 100};
  font->RenderText(text, rect, DT_RIGHT, 0xFFFFFFFF, &image);
  const RECT ink = InkBox(image);
  EXPECT_NEAR(ink.right, 400, 4);
  EXPECT_NEAR(ink.left, 400 - measured.right, 4);
}

// A combining sequence is drawn as its composed character: the mark sits on its
// letter and takes no room of its own.
TEST(FontShaping, CombiningMarksSitOnTheirLetters) {
  auto font = MakeFont(-32);
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Cafe\u0301", u"Caf\u00E9"},
      {u"A\u030Angstro\u0308m", u"\u00C5ngstr\u00F6m"},
  };
  for (const auto& [decomposed, composed] : cases) {
    EXPECT_EQ(Measure(*font, decomposed), Measure(*font, composed));
    EXPECT_EQ(Render(*font, decomposed).bgra, Render(*font, composed).bgra);
  }
}

// A grey picture read from a binary PGM (P5, 8 bits), as pango-view's FreeType
// backend writes it; empty when it cannot be read.
struct Grey {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};
Grey ReadPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  Grey grey;
  if (magic != "P5" || w <= 0 || h <= 0 || w > 4096 || h > 4096 || max != 255) return grey;
  in.get();
  grey.pixels.resize(static_cast<std::size_t>(w) * h);
  if (!in.read(reinterpret_cast<char*>(grey.pixels.data()),
               static_cast<std::streamsize>(grey.pixels.size())))
    return Grey{};
  grey.width = w;
  grey.height = h;
  return grey;
}

// The ink of a picture as a set of points, cut to its bounding box.
struct Mask {
  int width = 0, height = 0;
  std::vector<bool> on;
  bool at(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height &&
           on[static_cast<std::size_t>(y) * width + x];
  }
};
template <typename Ink>
Mask MaskOf(int width, int height, Ink ink) {
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (ink(x, y)) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
  Mask mask;
  if (right < 0) return mask;
  mask.width = right - left + 1;
  mask.height = bottom - top + 1;
  mask.on.resize(static_cast<std::size_t>(mask.width) * mask.height);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      mask.on[static_cast<std::size_t>(y) * mask.width + x] = ink(x + left, y + top);
  return mask;
}

// Intersection over union of two masks laid on each other at their top left corners.
double Overlap(const Mask& a, const Mask& b) {
  int both = 0, either = 0;
  for (int y = 0; y < std::max(a.height, b.height); ++y)
    for (int x = 0; x < std::max(a.width, b.width); ++x) {
      both += a.at(x, y) && b.at(x, y);
      either += a.at(x, y) || b.at(x, y);
    }
  return either ? static_cast<double>(both) / either : 0;
}

// An Arabic word comes out joined and right to left: its ink matches what pango
// (HarfBuzz and FriBidi behind a text engine) draws for the same face and size.
// Letters drawn isolated, or in logical order, overlap pango's far less.
TEST(FontShaping, ArabicWordMatchesPango) {
  if (std::system("command -v pango-view >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pango-view is not installed (pango1.0-tools)";
  auto font = MakeFont(-40);
  if (font->FilePath().find("DejaVuSans.ttf") == std::string::npos)
    GTEST_SKIP() << "DejaVu Sans is not installed";
  const std::u16string word = u"\u0645\u0631\u062D\u0628\u0627";  // "marhaba"
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vistrello-font-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string pgm = (dir / "pango.pgm").string();
  const std::string command =
      "pango-view -q --backend=ft2 --margin=0 --font='DejaVu Sans 40px' "
      "--text=\"$(printf '\\331\\205\\330\\261\\330\\255\\330\\250\\330\\247')\" -o '" +
      pgm + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Grey pango = ReadPgm(pgm);
  std::filesystem::remove_all(dir);
  ASSERT_GT(pango.width, 0) << "pango-view wrote no picture";
  const Mask theirs = MaskOf(pango.width, pango.height, [&](int x, int y) {
    return pango.pixels[static_cast<std::size_t>(y) * pango.width + x] < 128;  // black on white
  });
  const auto maskOfImage = [](const TextImage& image) {
    return MaskOf(image.width, image.height, [&](int x, int y) {
      return image.bgra[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3] >= 128;
    });
  };
  const Mask ours = maskOfImage(Render(*font, word));
  EXPECT_NEAR(ours.width, theirs.width, 2);
  EXPECT_NEAR(ours.height, theirs.height, 2);
  EXPECT_GT(Overlap(ours, theirs), 0.85);

  // The same letters drawn one by one (isolated forms) and laid left to right,
  // as unshaped text would be: far from pango's word.
  int pen = 0;
  std::vector<std::pair<int, TextImage>> placed;
  for (char16_t c : word) {
    const std::u16string letter(1, c);
    placed.emplace_back(pen, Render(*font, letter));
    pen += Measure(*font, letter).right;
  }
  const int height = 200;
  const Mask unshaped = MaskOf(pen + 40, height, [&](int x, int y) {
    for (const auto& [at, image] : placed)
      if (AlphaAt(image, x - at, y) >= 128) return true;
    return false;
  });
  EXPECT_LT(Overlap(unshaped, theirs), 0.6);
}

// Whether fontconfig knows a face with colour glyphs for `c`.
bool HasColourFaceFor(char32_t c) {
  char command[96];
  std::snprintf(command, sizeof command, "fc-list ':charset=%x:color=true' file 2>/dev/null",
                static_cast<unsigned>(c));
  FILE* pipe = popen(command, "r");
  if (!pipe) return false;
  const bool found = std::fgetc(pipe) != EOF;
  pclose(pipe);
  return found;
}

// Emoji come from the colour face in their own colours (not the drawing
// colour's), at the font's size; the drawing colour's alpha still fades them.
TEST(FontShaping, EmojiAreDrawnInColour) {
  if (!HasColourFaceFor(0x1F600))
    GTEST_SKIP() << "no colour emoji face installed (fonts-noto-color-emoji)";
  auto font = MakeFont(-32);
  const std::u16string grin = u"\U0001F600";  // a yellow face, in DejaVu Sans as an outline too
  for (const D3DCOLOR color : {0xFFFFFFFFu, 0xFF000000u}) {
    const TextImage image = Render(*font, grin, color);
    ASSERT_FALSE(image.empty());
    int yellow = 0;
    for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
      const std::uint8_t* px = &image.bgra[i];
      yellow += px[3] == 255 && px[2] > 200 && px[1] > 150 && px[0] < 100;
    }
    EXPECT_GT(yellow, 200) << "colour " << std::hex << color;
    const RECT ink = InkBox(image);
    EXPECT_GE(ink.bottom - ink.top, 24);
    EXPECT_LE(ink.bottom - ink.top, 44);
    EXPECT_GE(ink.right - ink.left, 24);
    EXPECT_LE(ink.right - ink.left, 44);
    // It stands on the line like the letters: within the line's cell.
    EXPECT_GE(ink.top, -2);
    EXPECT_LE(ink.bottom, font->LineHeight() + 2);
  }
  // Half the drawing colour's alpha halves the emoji's.
  const TextImage faded = Render(*font, grin, 0x80FFFFFF);
  int most = 0;
  for (std::size_t i = 3; i < faded.bgra.size(); i += 4) most = std::max<int>(most, faded.bgra[i]);
  EXPECT_EQ(most, 0x80);
  // Next to text, an emoji advances the pen like any glyph.
  EXPECT_GT(Measure(*font, u"a\U0001F600b").right, Measure(*font, u"ab").right + 24);
  // U+FE0E asks for the text form: the outline of the chosen face, in the drawing colour.
  const TextImage text = Render(*font, u"\U0001F600\uFE0E", 0xFF0000FF);
  ASSERT_FALSE(text.empty());
  for (std::size_t i = 0; i < text.bgra.size(); i += 4)
    ASSERT_EQ(text.bgra[i], 0xFF) << "the text form is drawn in the drawing colour";
}

class FontDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    device_ = gfx::CreateHeadlessDevice(160, 64, {}, &error);
    // Skipping in SetUp keeps the test body from running, so the tests may use device_ without
    // checking it.
    if (!device_) GTEST_SKIP() << "no headless device: " << error;
  }
  gfx::Image DrawAndRead(Font& font, std::u16string_view text, RECT rect, std::uint32_t flags) {
    // The target starts as white with zero alpha. White text then leaves the colour at 255
    // whatever its coverage, and the alpha read back shows where text was drawn.
    device_->Clear(gfx::ClearFlags::Target, 0x00FFFFFF, 1, 0);
    device_->BeginScene();
    font.DrawText(*device_, text, rect, flags, 0xFFFFFFFF);
    device_->EndScene();
    return device_->ReadRenderTarget(device_->GetBackBuffer());
  }
  // The device image agrees with the CPU rasterisation: wherever the text is solid the
  // target is covered, and nothing outside the text is touched.
  void ExpectMatches(const gfx::Image& target, const TextImage& text) {
    ASSERT_EQ(target.width, 160);
    int solid = 0;
    for (int y = 0; y < target.height; ++y) {
      for (int x = 0; x < target.width; ++x) {
        const std::uint8_t* px = &target.rgba[(static_cast<std::size_t>(y) * target.width + x) * 4];
        // Pixels outside the text's bounds keep coverage 0 and so must be untouched. The image has
        // its own origin, so the bounds' corner is subtracted before indexing.
        int coverage = 0;
        if (x >= text.bounds.left && x < text.bounds.right && y >= text.bounds.top &&
            y < text.bounds.bottom) {
          coverage = text.bgra[((static_cast<std::size_t>(y - text.bounds.top)) * text.width +
                                (x - text.bounds.left)) *
                                   4 +
                               3];
        }
        // Partly covered pixels have their alpha left unchecked; just the two extremes must match
        // exactly.
        if (coverage == 0) {
          ASSERT_EQ(px[3], 0) << x << "," << y;
        } else if (coverage == 255) {
          ASSERT_EQ(px[3], 255) << x << "," << y;
          ++solid;
        }
        EXPECT_EQ(px[0], 255);  // white text over transparent white stays white
      }
    }
    // Without some solid pixels the loop would have compared little more than an empty target.
    EXPECT_GT(solid, 10);
  }
  std::unique_ptr<gfx::Device> device_;
};

TEST_F(FontDeviceTest, DrawsTheRasterisedTextAndRestoresStates) {
  auto font = MakeFont(-24);
  ASSERT_TRUE(font);
  const RECT rect{0, 0, 160, 64};
  const std::uint32_t flags = DT_CENTER | DT_VCENTER;
  TextImage cpu;
  RECT r = rect;
  const RECT clip{0, 0, 160, 64};
  font->RenderText(u"Text\nHere", r, flags, 0xFFFFFFFF, &cpu, &clip);
  ASSERT_FALSE(cpu.empty());

  // Stage and vertex format are set to recognisable values first, so that a draw which changes
  // them and does not put them back shows up below.
  device_->SetTextureStageState(0, gfx::TextureStageState::ColorOp,
                                static_cast<std::uint32_t>(gfx::TextureOp::Modulate2x));
  device_->SetFVF(gfx::FVF::XYZ | gfx::FVF::Normal);
  ExpectMatches(DrawAndRead(*font, u"Text\nHere", rect, flags), cpu);
  EXPECT_EQ(device_->GetRenderState(gfx::RenderState::AlphaBlendEnable), 0u);
  EXPECT_EQ(device_->GetRenderState(gfx::RenderState::ZEnable), 1u);
  EXPECT_EQ(device_->GetTextureStageState(0, gfx::TextureStageState::ColorOp),
            static_cast<std::uint32_t>(gfx::TextureOp::Modulate2x));
  EXPECT_EQ(device_->GetFVF(), gfx::FVF::XYZ | gfx::FVF::Normal);
  EXPECT_EQ(device_->GetTexture(0), nullptr);
  // Drawn again from the kept texture.
  ExpectMatches(DrawAndRead(*font, u"Text\nHere", rect, flags), cpu);

  // Lost and reset: the font lets go and draws again afterwards.
  device_->SimulateDeviceLoss();
  // The font has to release its device texture before Reset and may create one again only after
  // it, so the order of these calls matters.
  font->OnLostDevice();
  device_->TestCooperativeLevel();
  ASSERT_TRUE(gfx::Succeeded(device_->Reset(160, 64)));
  font->OnResetDevice();
  ExpectMatches(DrawAndRead(*font, u"Text\nHere", rect, flags), cpu);
}

// An emoji drawn on the device keeps its colours.
TEST_F(FontDeviceTest, DrawsEmojiInColour) {
  if (!HasColourFaceFor(0x1F600))
    GTEST_SKIP() << "no colour emoji face installed (fonts-noto-color-emoji)";
  auto font = MakeFont(-32);
  const gfx::Image target =
      DrawAndRead(*font, u"\U0001F600", RECT{0, 0, 160, 64}, DT_CENTER | DT_VCENTER);
  int yellow = 0;
  for (std::size_t i = 0; i < target.rgba.size(); i += 4) {
    const std::uint8_t* px = &target.rgba[i];
    yellow += px[3] == 255 && px[0] > 200 && px[1] > 150 && px[2] < 100;
  }
  EXPECT_GT(yellow, 200);
}

}  // namespace
}  // namespace vistrello
