// Stroke lettering: glyphs made of polylines, used for the splash title, the clock numerals and
// the invented glyphs of the code-rain strip. Glyph units: y grows downward, capitals span
// 0..1, the baseline is at 1, lower-case letters rise to 0.42.
#pragma once

#include <string>
#include <vector>

#include "assets/generate/canvas.h"

namespace vistrello::assets {

struct Point {
  float x;
  float y;
};

struct Glyph {
  std::vector<std::vector<Point>> strokes;
  float advance = 0.0f;  // width taken on the line, before spacing
};

// Glyphs of the letters the pictures need: "Vistrelo", and the numerals I, V, X.
Glyph LetterGlyph(char letter);
// Total advance of a string set with LetterGlyph at the given spacing.
float TextWidth(const std::string& text, float spacing);

// Draws a glyph with its top-left corner at (x, y), `scale` pixels per unit, strokes of the
// given radius in pixels.
void DrawGlyph(Canvas& canvas, const Glyph& glyph, float x, float y, float scale, float radius,
               Color color);
// Adds a glow around the glyph's strokes.
void GlowGlyph(Canvas& canvas, const Glyph& glyph, float x, float y, float scale, float radius,
               Color color, float intensity);

}  // namespace vistrello::assets
