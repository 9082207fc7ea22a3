/*
 * Turns polylines into pictures: letters given as strokes in a box one unit high, and invented
 * symbols walked over a small grid. LetterGlyph supplies strokes and an advance, TextWidth adds up
 * the advances, and DrawGlyph and GlowGlyph scale the strokes to pixels through one shared segment
 * walker. MakeSplash sets its title with these letters, while MakeGlyphStrip draws its own shapes
 * straight onto the canvas. Both pictures take their random choices from fixed seeds, so the order
 * of the random calls is part of the result.
 */
#include "assets/generate/strokes.h"

#include <cmath>
#include <set>

#include "assets/generate/noise.h"
#include "assets/generate/pictures.h"

namespace vistrello::assets {
namespace {

constexpr float kPi = 3.14159265f;

// Smooth curve through control points (Catmull-Rom), sampled into a polyline.
std::vector<Point> Curve(const std::vector<Point>& c) {
  // Needs at least one control point, since the last one is read unconditionally. Each span
  // between neighbours adds 8 samples, so the eight points of 's' become 7 × 8 + 1 = 57.
  std::vector<Point> out;
  const int n = static_cast<int>(c.size());
  for (int i = 0; i + 1 < n; ++i) {
    // The outer neighbours are clamped to the ends, so the first and last spans use their end
    // point twice instead of reading outside the list.
    const Point p0 = c[std::max(i - 1, 0)];
    const Point p1 = c[i];
    const Point p2 = c[i + 1];
    const Point p3 = c[std::min(i + 2, n - 1)];
    for (int s = 0; s < 8; ++s) {
      const float t = s / 8.0f;
      const float t2 = t * t;
      const float t3 = t2 * t;
      // Gives b at t = 0 and cc at t = 1, so the curve passes through every control point and the
      // spans join.
      const auto f = [&](float a, float b, float cc, float d) {
        return 0.5f * (2 * b + (-a + cc) * t + (2 * a - 5 * b + 4 * cc - d) * t2 +
                       (-a + 3 * b - 3 * cc + d) * t3);
      };
      out.push_back({f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y)});
    }
  }
  // The samples stop at t = 7/8, because each span's end is the next span's start; only the final
  // point has to be added by hand.
  out.push_back(c.back());
  return out;
}

std::vector<Point> Ellipse(float cx, float cy, float rx, float ry) {
  std::vector<Point> out;
  // Runs to 32 inclusive: the last point repeats the first, up to rounding, and closes the
  // outline.
  for (int i = 0; i <= 32; ++i) {
    const float a = i * 2.0f * kPi / 32.0f;
    out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return out;
}

template <typename Draw>
void ForEachSegment(const Glyph& glyph, float x, float y, float scale, Draw draw) {
  for (const auto& stroke : glyph.strokes) {
    // A stroke of one point, such as the dot of 'i', has no pair to join, so it is passed on as a
    // segment of zero length.
    if (stroke.size() == 1) {
      const Point p = stroke[0];
      draw(x + p.x * scale, y + p.y * scale, x + p.x * scale, y + p.y * scale);
    }
    for (size_t i = 1; i < stroke.size(); ++i) {
      draw(x + stroke[i - 1].x * scale, y + stroke[i - 1].y * scale, x + stroke[i].x * scale,
           y + stroke[i].y * scale);
    }
  }
}

}  // namespace

// Coordinates grow downwards: 0 is the top of the capitals, 1 the baseline, and the small letters
// without ascenders start at 0.42. The advance is the width of the strokes alone, 0 for 'I' and
// 'i', so callers must add spacing or such letters would coincide with the next one.
Glyph LetterGlyph(char letter) {
  switch (letter) {
    case 'V':
      return {{{{0.0f, 0.0f}, {0.38f, 1.0f}, {0.76f, 0.0f}}}, 0.76f};
    case 'I':
      return {{{{0.0f, 0.0f}, {0.0f, 1.0f}}}, 0.0f};
    case 'X':
      return {{{{0.0f, 0.0f}, {0.66f, 1.0f}}, {{0.66f, 0.0f}, {0.0f, 1.0f}}}, 0.66f};
    case 'i':
      return {{{{0.0f, 0.42f}, {0.0f, 1.0f}}, {{0.0f, 0.2f}}}, 0.0f};
    case 's':
      return {{Curve({{0.42f, 0.5f},
                      {0.22f, 0.42f},
                      {0.04f, 0.52f},
                      {0.1f, 0.67f},
                      {0.36f, 0.76f},
                      {0.44f, 0.9f},
                      {0.22f, 1.0f},
                      {0.0f, 0.92f}})},
              0.44f};
    case 't':
      return {{Curve({{0.12f, 0.1f}, {0.12f, 0.86f}, {0.22f, 0.99f}, {0.36f, 0.97f}}),
               {{0.0f, 0.42f}, {0.32f, 0.42f}}},
              0.36f};
    case 'r':
      return {
          {{{0.0f, 0.42f}, {0.0f, 1.0f}}, Curve({{0.0f, 0.62f}, {0.12f, 0.47f}, {0.34f, 0.42f}})},
          0.34f};
    case 'e':
      return {{Curve({{0.02f, 0.7f},
                      {0.5f, 0.7f},
                      {0.44f, 0.5f},
                      {0.26f, 0.42f},
                      {0.07f, 0.52f},
                      {0.01f, 0.72f},
                      {0.1f, 0.93f},
                      {0.28f, 1.0f},
                      {0.48f, 0.93f}})},
              0.5f};
    case 'l':
      return {{Curve({{0.0f, 0.0f}, {0.0f, 0.86f}, {0.08f, 0.98f}, {0.18f, 1.0f}})}, 0.18f};
    case 'o':
      return {{Ellipse(0.26f, 0.71f, 0.26f, 0.29f)}, 0.52f};
    // A character without a shape draws nothing but still moves the pen by 0.5, which leaves a
    // gap.
    default:
      return {{}, 0.5f};
  }
}

// Result is in glyph units, to be multiplied by the scale. Spacing counts only between letters:
// "XII" at 0.2 gives 0.66 + 0.2 + 0 + 0.2 + 0 = 1.06, or 42.4 pixels at scale 40. Empty text gives
// 0.
float TextWidth(const std::string& text, float spacing) {
  float width = 0.0f;
  for (size_t i = 0; i < text.size(); ++i) {
    width += LetterGlyph(text[i]).advance + (i + 1 < text.size() ? spacing : 0.0f);
  }
  return width;
}

// x and y are the top left of the letter box in pixels. The radius is in pixels too and does not
// grow with scale.
void DrawGlyph(Canvas& canvas, const Glyph& glyph, float x, float y, float scale, float radius,
               Color color) {
  ForEachSegment(glyph, x, y, scale, [&](float x0, float y0, float x1, float y1) {
    canvas.DrawSegment(x0, y0, x1, y1, radius, color);
  });
}

void GlowGlyph(Canvas& canvas, const Glyph& glyph, float x, float y, float scale, float radius,
               Color color, float intensity) {
  ForEachSegment(glyph, x, y, scale, [&](float x0, float y0, float x1, float y1) {
    canvas.GlowSegment(x0, y0, x1, y1, radius, color, intensity);
  });
}

namespace {

// One invented glyph: two to four strokes walking between neighbouring nodes of a 4 x 5 grid.
// Returned as node indices so that duplicates can be recognised.
std::vector<std::vector<int>> InventGlyph(Sequence& random) {
  std::vector<std::vector<int>> strokes;
  // Two to four strokes of one to three moves each, so a shape has between 2 and 12 moves.
  const int count = 2 + random.Below(3);
  for (int s = 0; s < count; ++s) {
    std::vector<int> stroke;
    int gx = random.Below(4);
    int gy = random.Below(5);
    stroke.push_back(gy * 4 + gx);
    const int length = 1 + random.Below(3);
    for (int k = 0; k < length; ++k) {
      // Prefer straight moves; allow diagonals; stay on the grid and never stand still.
      int dx = 0;
      int dy = 0;
      while (dx == 0 && dy == 0) {
        // Of five equally likely kinds, two are horizontal, two vertical and one diagonal.
        const int kind = random.Below(5);
        if (kind < 2) {
          dx = random.Below(2) == 0 ? -1 : 1;
        } else if (kind < 4) {
          dy = random.Below(2) == 0 ? -1 : 1;
        } else {
          dx = random.Below(2) == 0 ? -1 : 1;
          dy = random.Below(2) == 0 ? -1 : 1;
        }
        // A move spans one or two nodes; scaling both axes alike keeps diagonals at 45 degrees.
        const int steps = 1 + random.Below(2);
        dx *= steps;
        dy *= steps;
        // A move that would leave the grid is zeroed, which makes the loop draw again. Every node
        // has some move that fits.
        if (gx + dx < 0 || gx + dx > 3 || gy + dy < 0 || gy + dy > 4) dx = dy = 0;
      }
      gx += dx;
      gy += dy;
      stroke.push_back(gy * 4 + gx);
    }
    strokes.push_back(stroke);
  }
  return strokes;
}

}  // namespace

Canvas MakeGlyphStrip() {
  // The code rain cuts a strip of width w and height h into h / w + 2 rows (integer division)
  // and shows one per glyph number: 64 rows of 31 pixels make 1984 / 32 + 2 = 64.
  constexpr int kWidth = 32;
  constexpr int kRow = 31;
  constexpr int kCount = 64;
  // Stops the build if a changed size breaks the row formula: 32 rows, for example, would give 31
  // + 2 = 33.
  static_assert(kRow * kCount / kWidth + 2 == kCount);
  Canvas canvas(kWidth, kRow * kCount, Rgb(0, 0, 0));
  Sequence random(401u);
  // Shapes compare by node order, so the same lines walked in another direction count as
  // different.
  std::set<std::vector<std::vector<int>>> seen;
  const Color glow = {0.1f, 0.9f, 0.35f, 1.0f};
  const Color core = {0.6f, 1.0f, 0.7f, 1.0f};
  for (int i = 0; i < kCount; ++i) {
    std::vector<std::vector<int>> shape = InventGlyph(random);
    // Redraw shapes that repeat an earlier glyph or are too slight to read.
    const auto moves = [](const std::vector<std::vector<int>>& strokes) {
      // Every stroke has at least two nodes, so the subtraction cannot wrap. Shapes under four
      // moves are rejected before they reach the set.
      size_t n = 0;
      for (const auto& stroke : strokes) n += stroke.size() - 1;
      return n;
    };
    while (moves(shape) < 4 || !seen.insert(shape).second) shape = InventGlyph(random);
    // The 4 x 5 node grid spans 18 x 24 pixels, centred in the row.
    const float left = 7.0f;
    const float top = static_cast<float>(i * kRow) + 3.5f;
    // Node 13, for example, is column 1, row 3: 13 pixels from the left and 18 below top.
    const auto node = [&](int n) { return Point{left + (n % 4) * 6.0f, top + (n / 4) * 6.0f}; };
    for (const auto& stroke : shape) {
      for (size_t k = 1; k < stroke.size(); ++k) {
        const Point a = node(stroke[k - 1]);
        const Point b = node(stroke[k]);
        canvas.GlowSegment(a.x, a.y, b.x, b.y, 2.6f, glow, 0.35f);
      }
    }
    // A second pass, so that no stroke's glow is laid over a core already drawn.
    for (const auto& stroke : shape) {
      for (size_t k = 1; k < stroke.size(); ++k) {
        const Point a = node(stroke[k - 1]);
        const Point b = node(stroke[k]);
        canvas.DrawSegment(a.x, a.y, b.x, b.y, 1.15f, core);
      }
    }
  }
  return canvas;
}

Canvas MakeSplash() {
  // Square: the player draws it into a square, so any other shape would squeeze the title.
  constexpr int kWidth = 512;
  constexpr int kHeight = 512;
  Canvas canvas(kWidth, kHeight);
  // Deep-water gradient with a soft glow behind the title.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float v = (y + 0.5f) / kHeight;
      Color c = Mix(Hex(0x167FA0), Hex(0x06244A), SmoothStep(0.0f, 1.0f, v));
      const float dx = (x + 0.5f - kWidth * 0.5f) / (kWidth * 0.45f);
      const float dy = (y + 0.5f - kHeight * 0.48f) / (kHeight * 0.2f);
      const float glow = std::exp(-(dx * dx + dy * dy) * 1.5f);
      c = Mix(c, Hex(0x49C6D8), glow * 0.45f);
      // The noise is centred on 0, so the haze changes brightness by at most 6 percent either way.
      const float haze = Fbm((x + 0.5f) / 90.0f, (y + 0.5f) / 60.0f, 501u, 4) - 0.5f;
      c = Scaled(c, 1.0f + 0.12f * haze);
      canvas.At(x, y) = c;
    }
  }
  // A few bubbles drifting up at the sides.
  Sequence random(502u);
  for (int i = 0; i < 22; ++i) {
    // Even bubbles go left, odd ones right. Both columns reach under the title, which spans about
    // x = 83 to 429, so the bubbles are drawn first.
    const float side = i % 2 == 0 ? random.Range(20.0f, 120.0f) : random.Range(392.0f, 492.0f);
    const float y = random.Range(10.0f, kHeight - 10.0f);
    const float r = random.Range(2.0f, 7.0f);
    for (int k = 0; k < 24; ++k) {
      const float a0 = k * 2.0f * kPi / 24.0f;
      const float a1 = (k + 1) * 2.0f * kPi / 24.0f;
      canvas.DrawSegment(side + r * std::cos(a0), y + r * std::sin(a0), side + r * std::cos(a1),
                         y + r * std::sin(a1), 0.6f, {0.85f, 0.97f, 1.0f, 0.5f});
    }
    canvas.GlowSegment(side - r * 0.4f, y - r * 0.4f, side - r * 0.4f, y - r * 0.4f, r * 0.25f,
                       Rgb(1, 1, 1), 0.5f);
  }
  // The title, centred: a wide glow, then the strokes.
  const std::string title = "Vistrello";
  const float spacing = 0.16f;
  const float scale = 76.0f;
  const float width = TextWidth(title, spacing) * scale;
  const float top = kHeight * 0.5f - scale * 0.55f;
  // All glows come before all strokes; in a single pass a letter's glow would fall on its finished
  // neighbour. The pen restarts at the left for each pass.
  for (int pass = 0; pass < 2; ++pass) {
    float x = (kWidth - width) * 0.5f;
    for (char letter : title) {
      const Glyph glyph = LetterGlyph(letter);
      if (pass == 0) {
        GlowGlyph(canvas, glyph, x, top, scale, 9.0f, Hex(0x7FF3FF), 0.11f);
      } else {
        DrawGlyph(canvas, glyph, x, top, scale, 4.2f, Hex(0xF4FFFF));
      }
      // Must advance by the same sum as TextWidth, or the title would no longer be centred.
      x += (glyph.advance + spacing) * scale;
    }
  }
  return canvas;
}

}  // namespace vistrello::assets
