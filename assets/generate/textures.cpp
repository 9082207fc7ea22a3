// Tileable textures: noise, bump and height maps, the ripple pattern and the border texture.

#include <cmath>
#include <vector>

#include "assets/generate/noise.h"
#include "assets/generate/pictures.h"

namespace vistrello::assets {
namespace {

constexpr float kPi = 3.14159265f;

// Grey value v in all channels.
Color Grey(float v) { return {v, v, v, 1.0f}; }

// Fills a square canvas from a height function h(u, v) on [0, 1)^2 that tiles, then encodes
// the surface normal in rgb (0.5 + 0.5 n, z up) and keeps the height in alpha.
template <typename Height>
Canvas NormalMap(int size, float strength, Height height) {
  std::vector<float> h(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      h[y * size + x] = height((x + 0.5f) / size, (y + 0.5f) / size);
    }
  }
  Canvas canvas(size, size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const auto at = [&](int i, int j) {
        return h[((j + size) % size) * size + (i + size) % size];
      };
      const float dx = (at(x + 1, y) - at(x - 1, y)) * 0.5f * strength;
      const float dy = (at(x, y + 1) - at(x, y - 1)) * 0.5f * strength;
      const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
      canvas.At(x, y) = {0.5f - 0.5f * dx / len, 0.5f - 0.5f * dy / len, 0.5f + 0.5f / len,
                         h[y * size + x]};
    }
  }
  return canvas;
}

}  // namespace

Canvas MakeNoise() {
  constexpr int kSize = 256;
  Canvas canvas(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float v = GradientFbm(x * 4.0f / kSize, y * 4.0f / kSize, 201u, 6, 0.55f, 4);
      // Stretch the contrast: fractal sums bunch around the middle.
      canvas.At(x, y) = Grey(Clamp01(0.5f + (v - 0.5f) * 1.6f));
    }
  }
  return canvas;
}

Canvas MakeWaterBump() {
  return NormalMap(256, 40.0f, [](float u, float v) {
    // Broad swell plus choppy detail, both periodic over the tile.
    const float swell = GradientFbm(u * 4.0f, v * 4.0f, 211u, 3, 0.5f, 4);
    const float chop = GradientFbm(u * 12.0f, v * 12.0f, 212u, 2, 0.5f, 12);
    const float waves = 0.5f + 0.5f * std::sin((u * 3.0f + v * 2.0f) * 2.0f * kPi + swell * 4.0f);
    return Clamp01(0.5f * swell + 0.12f * chop + 0.38f * waves);
  });
}

Canvas MakeHeatHaze() {
  return NormalMap(256, 14.0f, [](float u, float v) {
    // Shimmer: cells stretched vertically, as rising hot air looks.
    const float shimmer = GradientFbm(u * 8.0f, v * 4.0f, 221u, 3, 0.5f, 8, 4);
    return Clamp01(0.5f + (shimmer - 0.5f) * 1.8f);
  });
}

Canvas MakeWavePattern() {
  // Grey height, 0.5 is calm water: overlapping periodic ripple trains with a little noise.
  constexpr int kSize = 256;
  Canvas canvas(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float u = (x + 0.5f) / kSize;
      const float v = (y + 0.5f) / kSize;
      const float warp = GradientFbm(u * 4.0f, v * 4.0f, 231u, 3, 0.5f, 4) * 2.0f * kPi;
      float h = 0.0f;
      h += std::sin((u * 2.0f + v * 5.0f) * 2.0f * kPi + warp) * 0.45f;
      h += std::sin((-u * 4.0f + v * 3.0f) * 2.0f * kPi + warp * 0.7f) * 0.3f;
      h += std::sin((u * 7.0f + v * 1.0f) * 2.0f * kPi - warp * 1.3f) * 0.15f;
      h += (Fbm(u * 16.0f, v * 16.0f, 232u, 3, 0.5f, 16) - 0.5f) * 0.4f;
      canvas.At(x, y) = Grey(Clamp01(0.5f + h * 0.4f));
    }
  }
  return canvas;
}

Canvas MakeBorder() {
  // Dark slate: soft clouds and fine grain with no direction, since each border quad maps the
  // texture with its own orientation. Tileable on both axes.
  constexpr int kSize = 256;
  Canvas canvas(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float u = (x + 0.5f) / kSize;
      const float v = (y + 0.5f) / kSize;
      const float cloud = GradientFbm(u * 4.0f, v * 4.0f, 242u, 5, 0.55f, 4);
      const float grain = Fbm(u * 64.0f, v * 64.0f, 241u, 2, 0.5f, 64);
      const float level = 0.06f + 0.06f * cloud + 0.025f * grain;
      canvas.At(x, y) = {level * 0.88f, level * 0.96f, level * 1.12f, 1.0f};
    }
  }
  return canvas;
}

}  // namespace vistrello::assets
