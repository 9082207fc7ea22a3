// Pictures the generator example scenes carry in their documents (scenes/pictures/): a spark, a
// four-pointed sparkle, a smoke puff, a fern, a ray, a firefly in four wing phases and a night
// sky. All drawn here from fixed seeds.
#include <cmath>

#include "assets/generate/noise.h"
#include "assets/generate/pictures.h"

namespace vistrello::assets {

namespace {
constexpr float kPi = 3.14159265f;
}  // namespace

Canvas MakeSpark() {
  constexpr int kSize = 64;
  Canvas canvas(kSize, kSize, {1.0f, 1.0f, 1.0f, 0.0f});
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float d = std::hypot(x + 0.5f - kSize * 0.5f, y + 0.5f - kSize * 0.5f) / (kSize * 0.5f);
      if (d >= 1.0f) continue;
      const float core = std::exp(-d * d * 18.0f);
      const float halo = std::pow(1.0f - d, 2.2f);
      canvas.At(x, y) = {1.0f, 1.0f, 1.0f, Clamp01(0.85f * core + 0.6f * halo)};
    }
  }
  return canvas;
}

Canvas MakeSparkle() {
  constexpr int kSize = 64;
  Canvas canvas(kSize, kSize, {1.0f, 1.0f, 1.0f, 0.0f});
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float px = (x + 0.5f - kSize * 0.5f) / (kSize * 0.5f);
      const float py = (y + 0.5f - kSize * 0.5f) / (kSize * 0.5f);
      const float d = std::hypot(px, py);
      if (d >= 1.0f) continue;
      // Four thin rays along the axes, a weaker pair on the diagonals, a round core.
      const float rays = std::exp(-std::fabs(px) * 28.0f) + std::exp(-std::fabs(py) * 28.0f);
      const float diagonal =
          0.45f * (std::exp(-std::fabs(px - py) * 30.0f) + std::exp(-std::fabs(px + py) * 30.0f));
      const float core = std::exp(-d * d * 30.0f);
      const float fade = std::pow(1.0f - d, 1.5f);
      canvas.At(x, y) = {1.0f, 1.0f, 1.0f, Clamp01((rays + diagonal) * fade + core)};
    }
  }
  return canvas;
}

Canvas MakeSmokePuff() {
  constexpr int kSize = 128;
  Canvas canvas(kSize, kSize, {0.85f, 0.86f, 0.88f, 0.0f});
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float px = (x + 0.5f) / kSize * 2.0f - 1.0f, py = (y + 0.5f) / kSize * 2.0f - 1.0f;
      const float d = std::hypot(px, py);
      if (d >= 1.0f) continue;
      const float billow = Fbm(px * 2.5f + 3.0f, py * 2.5f + 7.0f, 401u, 5);
      const float body = SmoothStep(1.0f, 0.2f, d + (billow - 0.5f) * 0.7f);
      const float shade = 0.75f + 0.25f * Fbm(px * 4.0f, py * 4.0f, 402u, 3) - 0.12f * py;
      canvas.At(x, y) = {0.86f * shade, 0.87f * shade, 0.9f * shade, Clamp01(body * 0.8f)};
    }
  }
  return canvas;
}

Canvas MakeFern() {
  constexpr int kWidth = 128, kHeight = 256;
  Canvas canvas(kWidth, kHeight, {0.2f, 0.45f, 0.15f, 0.0f});
  // A gently curved stem from the base up, with leaflets on both sides.
  auto stemX = [](float t) { return 64.0f + 14.0f * std::sin(t * 2.2f) * t; };
  const float base = kHeight - 4.0f, top = 12.0f;
  constexpr int kSteps = 48;
  for (int i = 0; i < kSteps; ++i) {
    const float t0 = static_cast<float>(i) / kSteps, t1 = static_cast<float>(i + 1) / kSteps;
    canvas.DrawSegment(stemX(t0), Lerp(base, top, t0), stemX(t1), Lerp(base, top, t1),
                       2.6f * (1.0f - 0.7f * t0), Hex(0x3C6B22));
  }
  Sequence sequence(77u);
  for (int i = 2; i < 30; ++i) {
    const float t = static_cast<float>(i) / 30.0f;
    const float x = stemX(t), y = Lerp(base, top, t);
    const float length = 52.0f * std::sin(kPi * (0.15f + 0.85f * t)) * (1.05f - 0.5f * t);
    for (int side = -1; side <= 1; side += 2) {
      const float angle = (0.35f + 0.25f * t + sequence.Range(-0.06f, 0.06f)) * kPi;
      const float ex = x + side * length * std::sin(angle);
      const float ey = y - length * std::cos(angle) * 0.8f;
      const Color leaf = Mix(Hex(0x2F7A2A), Hex(0x8FCB5A), 0.3f + 0.5f * t);
      canvas.DrawSegment(x, y, ex, ey, 3.2f * (1.0f - 0.5f * t) + 1.0f, leaf);
      canvas.DrawSegment(x, y, ex, ey, 1.0f, Mix(leaf, Hex(0xD8F0A0), 0.5f));
    }
  }
  return canvas;
}

Canvas MakeRay() {
  constexpr int kWidth = 128, kHeight = 32;
  Canvas canvas(kWidth, kHeight, {1.0f, 0.97f, 0.85f, 0.0f});
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float u = (x + 0.5f) / kWidth;                       // centre 0 .. tip 1
      const float v = ((y + 0.5f) / kHeight) * 2.0f - 1.0f;     // across
      const float across = std::exp(-v * v * 4.0f);
      const float along = std::pow(1.0f - u, 1.3f) * SmoothStep(0.0f, 0.06f, u);
      canvas.At(x, y).a = Clamp01(across * along);
    }
  }
  return canvas;
}

Canvas MakeBoltStroke() {
  constexpr int kWidth = 64, kHeight = 32;
  Canvas canvas(kWidth, kHeight, {1.0f, 1.0f, 1.0f, 0.0f});
  for (int y = 0; y < kHeight; ++y) {
    const float v = ((y + 0.5f) / kHeight) * 2.0f - 1.0f;  // across the stroke
    const float alpha = Clamp01(std::exp(-v * v * 9.0f) + 0.35f * std::exp(-v * v * 2.5f));
    for (int x = 0; x < kWidth; ++x) canvas.At(x, y).a = alpha;  // the same all along
  }
  return canvas;
}

Canvas MakeFirefly(int phase) {
  constexpr int kSize = 64;
  Canvas canvas(kSize, kSize, {1.0f, 0.95f, 0.5f, 0.0f});
  // Glowing abdomen, dark body, two wings whose spread follows the phase.
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float d = std::hypot(x + 0.5f - 32.0f, y + 0.5f - 40.0f) / 22.0f;
      if (d < 1.0f) canvas.AddLight(x, y, {1.0f, 0.9f, 0.35f, 1.0f}, std::pow(1.0f - d, 2.0f));
    }
  }
  const float spread = 0.35f + 0.25f * std::sin(phase * kPi / 2.0f);
  for (int side = -1; side <= 1; side += 2) {
    const float ex = 32.0f + side * 22.0f * std::cos(spread * kPi * 0.5f);
    const float ey = 24.0f - 18.0f * std::sin(spread * kPi * 0.5f);
    Color wing = {0.85f, 0.9f, 1.0f, 0.55f};
    canvas.DrawSegment(32.0f, 28.0f, ex, ey, 5.0f, wing, 1.5f);
  }
  canvas.DrawSegment(32.0f, 20.0f, 32.0f, 38.0f, 3.0f, Hex(0x2A2418));
  canvas.DrawSegment(32.0f, 38.0f, 32.0f, 46.0f, 4.0f, Hex(0xFFF0A0));
  return canvas;
}

Canvas MakeNightSky() {
  constexpr int kWidth = 640, kHeight = 400;
  Canvas canvas(kWidth, kHeight, Rgb(0, 0, 0));
  for (int y = 0; y < kHeight; ++y) {
    const float t = static_cast<float>(y) / kHeight;
    for (int x = 0; x < kWidth; ++x) {
      Color sky = Mix(Hex(0x030716), Hex(0x1A2650), std::pow(t, 1.6f));
      const float haze = Fbm(x / 180.0f, y / 90.0f, 501u, 4);
      sky = Mix(sky, Hex(0x27345E), 0.25f * haze * t);
      canvas.At(x, y) = sky;
    }
  }
  Sequence sequence(502u);
  for (int i = 0; i < 260; ++i) {
    const float x = sequence.Range(0.0f, kWidth), y = sequence.Range(0.0f, kHeight * 0.8f);
    const float bright = std::pow(sequence.Range(0.0f, 1.0f), 3.0f);
    canvas.GlowSegment(x, y, x, y, 1.0f + 2.0f * bright, Rgb(0.9f, 0.92f, 1.0f),
                       0.35f + 0.65f * bright);
  }
  // Dark hills along the bottom.
  for (int x = 0; x < kWidth; ++x) {
    const float ridge = kHeight - 40.0f - 34.0f * Fbm1D(x / 140.0f, 503u, 4);
    for (int y = static_cast<int>(ridge); y < kHeight; ++y) {
      if (y >= 0) canvas.At(x, y) = Mix(Hex(0x05070C), Hex(0x0B0F1A), (y - ridge) / 60.0f);
    }
  }
  return canvas;
}

}  // namespace vistrello::assets
