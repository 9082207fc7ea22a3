// Pictures for the 3D clock and the glass ball: clock face and hands, the ball's two overlays
// and its stand.

#include <cmath>
#include <string>

#include "assets/generate/noise.h"
#include "assets/generate/pictures.h"
#include "assets/generate/strokes.h"

namespace vistrello::assets {
namespace {

constexpr float kPi = 3.14159265f;

// Supersampled per-pixel shader: f(x, y) returns a straight colour for a point in pixels.
// Samples are averaged premultiplied and stored straight.
template <typename Shade>
void Render(Canvas& canvas, int samples, Shade shade) {
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
      Color last{};
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const Color c = shade(x + (sx + 0.5f) / samples, y + (sy + 0.5f) / samples);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
          last = c;
        }
      }
      if (a <= 0.0f) {
        canvas.At(x, y) = {last.r, last.g, last.b, 0.0f};
        continue;
      }
      canvas.At(x, y) = {r / a, g / a, b / a, a / (samples * samples)};
    }
  }
}

}  // namespace

Canvas MakeClockFace() {
  constexpr int kSize = 512;
  constexpr float kCentre = kSize * 0.5f;
  Canvas canvas(kSize, kSize, {0.85f, 0.78f, 0.6f, 0.0f});
  // Dial and bezel, shaded per pixel.
  Render(canvas, 3, [&](float x, float y) -> Color {
    const float dx = x - kCentre;
    const float dy = y - kCentre;
    const float r = std::hypot(dx, dy) / kCentre;  // 1 at the edge of the picture
    if (r > 0.985f) return {0.4f, 0.32f, 0.18f, 0.0f};
    if (r > 0.9f) {
      // Brass bezel: a rounded ring lit from the top left.
      const float across = (r - 0.9f) / 0.085f * 2.0f - 1.0f;  // -1 inner .. 1 outer
      const float nz = std::sqrt(std::max(0.0f, 1.0f - across * across));
      const float ux = dx / (r * kCentre);
      const float uy = dy / (r * kCentre);
      const float light = Clamp01(0.35f + 0.6f * nz + 0.45f * across * (-ux * 0.6f - uy * 0.8f));
      Color brass = Mix(Hex(0x5A4520), Hex(0xF0D48A), light);
      const float specular = std::pow(Clamp01(light), 12.0f);
      return Mix(brass, Hex(0xFFF6DC), specular * 0.8f);
    }
    // Ivory dial, slightly darker towards the rim, with faint aged mottling.
    const float mottling = Fbm(x / 40.0f, y / 40.0f, 701u, 4) - 0.5f;
    Color dial = Mix(Hex(0xF6EEDA), Hex(0xD9CBA8), SmoothStep(0.3f, 0.9f, r));
    dial = Scaled(dial, 1.0f + 0.06f * mottling);
    // A thin inner ring just inside the bezel's shadow.
    const float shadow = SmoothStep(0.83f, 0.9f, r) * 0.35f;
    return Scaled(dial, 1.0f - shadow);
  });
  // Minute and hour ticks.
  const Color ink = Hex(0x2A2620);
  for (int i = 0; i < 60; ++i) {
    const float a = i * 2.0f * kPi / 60.0f;
    const bool hour = i % 5 == 0;
    const float outer = kCentre * 0.82f;
    const float inner = kCentre * (hour ? 0.72f : 0.78f);
    canvas.DrawSegment(kCentre + std::sin(a) * inner, kCentre - std::cos(a) * inner,
                       kCentre + std::sin(a) * outer, kCentre - std::cos(a) * outer,
                       hour ? 4.0f : 1.4f, ink);
  }
  // Roman numerals, upright, set on a circle inside the ticks.
  static const char* const kNumerals[12] = {"XII", "I",   "II",   "III", "IIII", "V",
                                            "VI",  "VII", "VIII", "IX",  "X",    "XI"};
  const float scale = 40.0f;
  const float spacing = 0.2f;
  for (int h = 0; h < 12; ++h) {
    const float a = h * 2.0f * kPi / 12.0f;
    const std::string numeral = kNumerals[h];
    const float width = TextWidth(numeral, spacing) * scale;
    const float cx = kCentre + std::sin(a) * kCentre * 0.56f;
    const float cy = kCentre - std::cos(a) * kCentre * 0.56f;
    float x = cx - width * 0.5f;
    for (char letter : numeral) {
      const Glyph glyph = LetterGlyph(letter);
      DrawGlyph(canvas, glyph, x, cy - scale * 0.5f, scale, 2.6f, ink);
      x += (glyph.advance + spacing) * scale;
    }
  }
  return canvas;
}

Canvas MakeClockHands() {
  // One hand pointing at twelve from the pivot at the centre, on a transparent square: a broad
  // root tapering into a slender pointer, a short tail and a round boss over the pivot. The
  // clock layer squeezes this picture into its hour and minute hands.
  constexpr int kSize = 256;
  constexpr float kCentre = kSize * 0.5f;
  Canvas canvas(kSize, kSize, {0.1f, 0.09f, 0.08f, 0.0f});
  const Color steel = Hex(0x1E1B18);
  const auto hand = [&](float length, float width, float tail) {
    // A tapered blade drawn as a fan of segments from the tail to the tip.
    for (int k = -4; k <= 4; ++k) {
      const float off = width * k / 4.0f;
      canvas.DrawSegment(kCentre + off, kCentre + tail, kCentre + off * 0.15f, kCentre - length,
                         1.2f, steel);
    }
  };
  hand(kCentre * 0.5f, 7.0f, 14.0f);
  hand(kCentre * 0.88f, 4.0f, 22.0f);
  for (int k = 0; k < 36; ++k) {
    const float a = k * 2.0f * kPi / 36.0f;
    canvas.DrawSegment(kCentre, kCentre, kCentre + std::cos(a) * 7.0f, kCentre + std::sin(a) * 7.0f,
                       2.0f, steel);
  }
  canvas.DrawSegment(kCentre - 1.5f, kCentre - 1.5f, kCentre - 1.5f, kCentre - 1.5f, 2.0f,
                     Hex(0x8C8272));
  return canvas;
}

Canvas MakeGlassHighlight() {
  // Reflections of a bright window on the ball: a broad soft sheen at the upper left, a crisp
  // curved streak inside it, and a faint bounce light at the lower right.
  constexpr int kSize = 512;
  constexpr float kCentre = kSize * 0.5f;
  Canvas canvas(kSize, kSize, {1.0f, 1.0f, 1.0f, 0.0f});
  Render(canvas, 2, [&](float x, float y) -> Color {
    const float dx = (x - kCentre) / kCentre;
    const float dy = (y - kCentre) / kCentre;
    const float r = std::hypot(dx, dy);
    if (r >= 0.995f) return {1.0f, 1.0f, 1.0f, 0.0f};
    const float edge = Clamp01((0.995f - r) * kCentre * 0.5f);
    const float sx = (dx + 0.34f) / 0.42f;
    const float sy = (dy + 0.4f) / 0.3f;
    const float sheen = std::exp(-(sx * sx + sy * sy) * 1.8f) * 0.55f;
    // Streak: a thin arc concentric with the ball, in the upper-left quarter.
    const float angle = std::atan2(dy, dx);
    const float arc = std::exp(-std::pow((r - 0.84f) / 0.035f, 2.0f)) *
                      std::exp(-std::pow((angle + 2.2f) / 0.45f, 2.0f));
    const float bx = (dx - 0.5f) / 0.25f;
    const float by = (dy - 0.55f) / 0.18f;
    const float bounce = std::exp(-(bx * bx + by * by)) * 0.18f;
    const float alpha = Clamp01(sheen + arc * 0.8f + bounce) * edge;
    return {1.0f, 1.0f, 1.0f, alpha};
  });
  return canvas;
}

Canvas MakeGlassRimShade() {
  // Darkening towards the ball's edge, where glass is seen at a grazing angle, with a thin
  // bright line right at the rim.
  constexpr int kSize = 512;
  constexpr float kCentre = kSize * 0.5f;
  Canvas canvas(kSize, kSize, {0.02f, 0.04f, 0.07f, 0.0f});
  Render(canvas, 2, [&](float x, float y) -> Color {
    const float r = std::hypot(x - kCentre, y - kCentre) / kCentre;
    if (r >= 0.995f) return {0.02f, 0.04f, 0.07f, 0.0f};
    const float edge = Clamp01((0.995f - r) * kCentre * 0.5f);
    const float shade = std::pow(SmoothStep(0.55f, 0.99f, r), 1.6f) * 0.75f;
    const float line = std::exp(-std::pow((r - 0.975f) / 0.01f, 2.0f));
    Color c = {0.02f, 0.04f, 0.07f, shade};
    c = Mix(c, {0.85f, 0.95f, 1.0f, 0.6f}, line * 0.7f);
    c.a *= edge;
    return c;
  });
  return canvas;
}

Canvas MakeGlassBase() {
  // A turned wooden stand seen from the front: a dark lip where the ball rests, a flared body
  // and a wide foot, with brass rings. Transparent around it.
  constexpr int kSize = 512;
  constexpr float kCentre = kSize * 0.5f;
  Canvas canvas(kSize, kSize, {0.25f, 0.14f, 0.07f, 0.0f});
  // Half width of the profile at height y (0 top .. 1 bottom) of the stand.
  const auto profile = [](float t) {
    if (t < 0.12f) return 0.5f;  // lip
    if (t < 0.7f) return 0.5f + 0.26f * SmoothStep(0.12f, 0.7f, t) * SmoothStep(0.12f, 0.7f, t);
    return 0.88f;  // foot
  };
  const float top = kSize * 0.3f;
  const float bottom = kSize * 0.8f;
  Render(canvas, 3, [&](float x, float y) -> Color {
    const float t = (y - top) / (bottom - top);
    const Color none = {0.25f, 0.14f, 0.07f, 0.0f};
    if (t < 0.0f || t > 1.0f) return none;
    const float half = profile(t) * kCentre * 0.62f;
    const float u = (x - kCentre) / half;  // -1..1 across the body
    if (std::fabs(u) >= 1.0f) return none;
    const float coverage = Clamp01((1.0f - std::fabs(u)) * half + 0.5f) *
                           Clamp01(std::min(t, 1.0f - t) * (bottom - top) + 0.5f);
    // Cylinder shading with grain along the turning direction.
    const float nz = std::sqrt(1.0f - u * u);
    const float light = 0.25f + 0.75f * Clamp01(nz * 0.8f - u * 0.35f);
    const float grain = Fbm(u * 3.0f, y / 3.0f, 721u, 4) - 0.5f;
    Color wood = Scaled(Mix(Hex(0x3A1F0E), Hex(0x8A5228), light), 1.0f + 0.35f * grain);
    // Brass rings where the lip meets the body and above the foot.
    const float ring = std::exp(-std::pow((t - 0.13f) / 0.018f, 2.0f)) +
                       std::exp(-std::pow((t - 0.69f) / 0.02f, 2.0f));
    const Color brass = Mix(Hex(0x6B5222), Hex(0xF2D78E), light);
    wood = Mix(wood, brass, Clamp01(ring));
    // Shadow of the ball on the lip.
    wood = Scaled(wood, 1.0f - 0.5f * SmoothStep(0.12f, 0.0f, t));
    wood.a = coverage;
    return wood;
  });
  return canvas;
}

}  // namespace vistrello::assets
