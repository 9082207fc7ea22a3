// Sprites drawn over scenes: the bubble, the two flame pictures and the lightning bolts.

#include <cmath>

#include "assets/generate/noise.h"
#include "assets/generate/pictures.h"

namespace vistrello::assets {
namespace {

constexpr float kPi = 3.14159265f;

// Layers a straight-alpha colour over `under`: both colours straight, result straight.
Color Over(Color under, Color top) {
  const float a = top.a + under.a * (1.0f - top.a);
  if (a <= 0.0f) return {top.r, top.g, top.b, 0.0f};
  const float ua = under.a * (1.0f - top.a);
  return {(top.r * top.a + under.r * ua) / a, (top.g * top.a + under.g * ua) / a,
          (top.b * top.a + under.b * ua) / a, a};
}

}  // namespace

Canvas MakeBubble() {
  constexpr int kSize = 64;
  constexpr float kRadius = 30.5f;
  constexpr int kSamples = 4;  // per axis, for smooth edges and highlights
  Canvas canvas(kSize, kSize, {0.75f, 0.92f, 1.0f, 0.0f});
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float px = x + (sx + 0.5f) / kSamples - kSize * 0.5f;
          const float py = y + (sy + 0.5f) / kSamples - kSize * 0.5f;
          const float d = std::hypot(px, py) / kRadius;
          if (d > 1.0f) continue;
          const float angle = std::atan2(py, px);
          // Thin film: nearly clear in the middle, denser towards the rim (grazing view).
          const float fresnel = std::pow(d, 5.0f);
          Color film = {0.62f, 0.86f, 1.0f, 0.07f + 0.45f * fresnel};
          // Faint rainbow sheen near the rim, shifting with the angle.
          const float sheen = SmoothStep(0.6f, 0.97f, d) * 0.5f;
          film.r = Lerp(film.r, 0.5f + 0.5f * std::cos(angle * 1.0f + 0.5f), sheen);
          film.g = Lerp(film.g, 0.5f + 0.5f * std::cos(angle * 1.0f + 2.6f), sheen * 0.6f);
          film.b = Lerp(film.b, 0.5f + 0.5f * std::cos(angle * 1.0f + 4.7f), sheen * 0.6f);
          // Bright rim just inside the edge.
          const float rim = std::exp(-std::pow((d - 0.94f) / 0.045f, 2.0f));
          film = Over(film, {0.92f, 0.98f, 1.0f, 0.75f * rim});
          // Light caught on the lower right inside edge (light passing through the bubble).
          const float glint = std::exp(-std::pow((d - 0.8f) / 0.1f, 2.0f)) *
                              std::pow(Clamp01(std::cos(angle - kPi * 0.25f)), 6.0f);
          film = Over(film, {0.85f, 0.97f, 1.0f, 0.65f * glint});
          // Soft main highlight, upper left, and its tight hot core.
          const float hx = (px + 0.36f * kRadius) / (0.36f * kRadius);
          const float hy = (py + 0.42f * kRadius) / (0.24f * kRadius);
          const float rot = 0.7f;
          const float ex = hx * std::cos(rot) + hy * std::sin(rot) * 0.66f;
          const float ey = -hx * std::sin(rot) * 1.5f + hy * std::cos(rot);
          const float highlight = std::exp(-(ex * ex + ey * ey) * 1.4f);
          film = Over(film, {1.0f, 1.0f, 1.0f, 0.9f * highlight});
          const float cx = (px + 0.42f * kRadius) / (0.09f * kRadius);
          const float cy = (py + 0.46f * kRadius) / (0.07f * kRadius);
          film = Over(film, {1.0f, 1.0f, 1.0f, 0.9f * std::exp(-(cx * cx + cy * cy))});
          r += film.r * film.a;
          g += film.g * film.a;
          b += film.b * film.a;
          a += film.a;
        }
      }
      const float n = kSamples * kSamples;
      if (a <= 0.0f) continue;
      // Averaged premultiplied, stored straight: the colour of edge pixels stays the rim's.
      canvas.At(x, y) = {r / a, g / a, b / a, a / n};
    }
  }
  return canvas;
}

Canvas MakeFlame() {
  constexpr int kWidth = 128;
  constexpr int kHeight = 256;
  Canvas canvas(kWidth, kHeight, {1.0f, 0.4f, 0.05f, 0.0f});
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float u = (x + 0.5f) / kWidth * 2.0f - 1.0f;  // -1..1 across
      const float v = 1.0f - (y + 0.5f) / kHeight;        // 0 bottom, 1 top
      // Tongue outline: wide at the base, narrowing and flickering upwards.
      const float wobble = (Fbm(v * 3.0f, 0.5f, 101u, 3) - 0.5f) * 0.5f * v;
      // Teardrop: a rounded bulb low down, drawn out into a thin tip.
      const float halfWidth = 0.9f * std::sqrt(SmoothStep(-0.04f, 0.3f, v)) *
                              std::pow(1.0f - v, 1.15f) * (0.9f + 0.15f * std::sin(v * 9.0f));
      const float across = std::fabs(u - wobble) / std::max(halfWidth, 1e-3f);
      const float turbulence = Fbm(u * 3.0f, v * 5.0f - 0.3f, 102u, 4);
      float heat = (1.0f - across) * (1.0f - 0.55f * v) + (turbulence - 0.5f) * 0.55f;
      heat = Clamp01(heat * 1.6f);
      if (heat <= 0.0f) continue;
      Color c;
      if (heat < 0.45f) {
        c = Mix(Hex(0x9A1A05), Hex(0xF25A0C), heat / 0.45f);
      } else if (heat < 0.8f) {
        c = Mix(Hex(0xF25A0C), Hex(0xFFC13A), (heat - 0.45f) / 0.35f);
      } else {
        c = Mix(Hex(0xFFC13A), Hex(0xFFF6CF), (heat - 0.8f) / 0.2f);
      }
      c.a = SmoothStep(0.0f, 0.5f, heat);
      canvas.At(x, y) = c;
    }
  }
  return canvas;
}

Canvas MakeFireFlame() {
  // Tileable horizontally: a band of flame tongues rising from the bottom edge, on black.
  constexpr int kSize = 128;
  Canvas canvas(kSize, kSize, Rgb(0, 0, 0));
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float u = (x + 0.5f) / kSize;
      const float v = 1.0f - (y + 0.5f) / kSize;
      const float tongues = Fbm(u * 6.0f, v * 3.0f, 111u, 4, 0.5f, 6);
      const float column = 0.5f + 0.5f * std::sin(u * 2.0f * kPi * 4.0f + tongues * 4.0f);
      float heat = (1.0f - v * 1.15f) + (tongues - 0.5f) * 0.9f + (column - 0.5f) * 0.35f * v;
      heat = Clamp01(heat);
      heat *= heat;
      Color c = Mix(Hex(0x000000), Hex(0xB0240A), SmoothStep(0.0f, 0.3f, heat));
      c = Mix(c, Hex(0xFF8A1C), SmoothStep(0.25f, 0.6f, heat));
      c = Mix(c, Hex(0xFFEBA8), SmoothStep(0.6f, 0.95f, heat));
      canvas.At(x, y) = c;
    }
  }
  return canvas;
}

namespace {

// A jagged glowing line across the band y0..y0+height of the canvas, left edge to right edge,
// starting and ending on the band's centre line so consecutive segments join.
void DrawBolt(Canvas& canvas, int y0, int height, uint32_t seed, float core, float glow,
              float jaggedness, bool branches) {
  Sequence random(seed);
  const float mid = y0 + height * 0.5f;
  constexpr int kPoints = 18;
  float points[kPoints + 1][2];
  for (int i = 0; i <= kPoints; ++i) {
    const float t = static_cast<float>(i) / kPoints;
    const float envelope = std::sin(t * kPi);  // pinned at both ends
    points[i][0] = t * canvas.width();
    points[i][1] = mid + random.Range(-1.0f, 1.0f) * height * jaggedness * envelope;
  }
  const Color halo = {0.45f, 0.6f, 1.0f, 1.0f};
  const Color white = {0.95f, 0.97f, 1.0f, 1.0f};
  for (int i = 0; i < kPoints; ++i) {
    canvas.GlowSegment(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1], glow, halo,
                       0.55f);
  }
  for (int i = 0; i < kPoints; ++i) {
    canvas.GlowSegment(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1], core, white,
                       1.2f);
  }
  if (!branches) return;
  for (int k = 0; k < 3; ++k) {
    const int from = 3 + random.Below(kPoints - 6);
    float x = points[from][0];
    float y = points[from][1];
    const float dir = random.Below(2) == 0 ? -1.0f : 1.0f;
    for (int s = 0; s < 4; ++s) {
      const float nx = x + random.Range(6.0f, 14.0f);
      const float ny = y + dir * random.Range(1.0f, 4.0f);
      canvas.GlowSegment(x, y, nx, ny, core * 0.6f, white, 0.6f * (1.0f - s * 0.2f));
      canvas.GlowSegment(x, y, nx, ny, glow * 0.6f, halo, 0.25f);
      x = nx;
      y = ny;
    }
  }
}

}  // namespace

Canvas MakeHeavyBolt() {
  // Two variants, one per half. Each is drawn on its own band so that neither glow nor branch
  // reaches into the other half, and fades out towards the band's top and bottom rows.
  Canvas canvas(256, 64, Rgb(0, 0, 0));
  for (int half = 0; half < 2; ++half) {
    Canvas band(256, 32, Rgb(0, 0, 0));
    DrawBolt(band, 0, 32, 121u + half, 2.2f, 5.5f, 0.26f, true);
    for (int y = 0; y < 32; ++y) {
      const float fade = SmoothStep(0.0f, 4.0f, std::min(y + 0.5f, 31.5f - y));
      for (int x = 0; x < 256; ++x) canvas.At(x, half * 32 + y) = Scaled(band.At(x, y), fade);
    }
  }
  return canvas;
}

Canvas MakeLightBolt() {
  Canvas canvas(256, 64, Rgb(0, 0, 0));
  DrawBolt(canvas, 0, 64, 131u, 1.0f, 6.0f, 0.22f, false);
  return canvas;
}

}  // namespace vistrello::assets
