// The default background: a sunlit underwater scene over a sandy floor. Everything is
// evaluated per pixel from a few hand-tuned layers: the water's depth gradient, the bright
// surface, light shafts, two bands of dunes in perspective with ripples and caustics, a few
// rocks, kelp silhouettes and drifting specks. Far things are fogged into the water colour.

#include <array>
#include <cmath>
#include <vector>

#include "assets/generate/noise.h"
#include "assets/generate/pictures.h"

namespace vistrello::assets {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr float kPi = 3.14159265f;

// Water colour by height fraction v (0 top, 1 bottom).
Color WaterAt(float v) {
  struct Stop {
    float at;
    Color color;
  };
  static const std::array<Stop, 5> stops = {{{0.00f, Hex(0x7FE0E0)},
                                             {0.18f, Hex(0x3AAEC6)},
                                             {0.45f, Hex(0x17729F)},
                                             {0.75f, Hex(0x0B4578)},
                                             {1.00f, Hex(0x062A55)}}};
  if (v <= stops.front().at) return stops.front().color;
  for (size_t i = 1; i < stops.size(); ++i) {
    if (v <= stops[i].at) {
      const float t = (v - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
      return Mix(stops[i - 1].color, stops[i].color, SmoothStep(0.0f, 1.0f, t));
    }
  }
  return stops.back().color;
}

// Cellular (Worley) distances F1, F2 to jittered points on a unit grid.
void Cellular(float x, float y, uint32_t seed, float& f1, float& f2) {
  const int cx = static_cast<int>(std::floor(x));
  const int cy = static_cast<int>(std::floor(y));
  f1 = 9.0f;
  f2 = 9.0f;
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      const float px = cx + i + 0.1f + 0.8f * HashUnit(cx + i, cy + j, seed);
      const float py = cy + j + 0.1f + 0.8f * HashUnit(cx + i, cy + j, seed + 7u);
      const float d = std::hypot(px - x, py - y);
      if (d < f1) {
        f2 = f1;
        f1 = d;
      } else if (d < f2) {
        f2 = d;
      }
    }
  }
}

// Bright web of refracted sunlight at floor coordinates (x, z), 0..1.
float Caustics(float x, float z) {
  const float wx = x + 0.9f * (Fbm(x * 0.9f, z * 0.9f, 31u, 3) - 0.5f) +
                   1.5f * (Fbm(x * 0.25f, z * 0.25f, 35u, 2) - 0.5f);
  const float wz = z + 0.9f * (Fbm(x * 0.9f + 17.0f, z * 0.9f, 32u, 3) - 0.5f) +
                   1.5f * (Fbm(x * 0.25f + 5.0f, z * 0.25f, 36u, 2) - 0.5f);
  float f1 = 0.0f;
  float f2 = 0.0f;
  Cellular(wx, wz, 33u, f1, f2);
  const float web = 1.0f - SmoothStep(0.0f, 0.22f, f2 - f1);
  Cellular(wx * 1.7f + 3.1f, wz * 1.7f + 1.3f, 34u, f1, f2);
  const float fine = 1.0f - SmoothStep(0.0f, 0.16f, f2 - f1);
  return Clamp01(web * web * 0.9f + fine * fine * 0.45f);
}

// Screen rows of the two dune crests and of a distant ridge, per column.
float FarDune(float x) {
  return kHeight * (0.705f + 0.045f * (Fbm1D(x / 260.0f, 11u, 4) - 0.5f) * 2.0f -
                    0.018f * std::sin(x / kWidth * kPi * 1.3f + 0.4f));
}
float NearDune(float x) {
  return kHeight * (0.86f + 0.06f * (Fbm1D(x / 230.0f + 40.0f, 12u, 4) - 0.5f) * 2.0f +
                    0.03f * std::sin(x / kWidth * kPi * 2.0f + 2.2f));
}
float DistantRidge(float x) {
  return kHeight * (0.64f - 0.07f * Fbm1D(x / 140.0f + 7.0f, 13u, 5) +
                    0.02f * std::cos(x / kWidth * kPi * 2.4f));
}

// Perspective: floor distance for a screen row (large near the horizon) and the fog there.
constexpr float kHorizon = 0.56f * kHeight;
float FloorDepth(float y) { return kHeight * 0.12f / std::max(y - kHorizon, 1.0f); }
float FogAt(float depth) { return Clamp01(1.0f - std::exp(-depth * 0.85f)); }

Color SandAt(float x, float y, float farCrest, float nearCrest) {
  const float depth = FloorDepth(y);
  const float fx = (x - kWidth * 0.5f) / kHeight * depth * 6.0f;
  const float fz = depth * 6.0f;
  // Ripple marks across the floor; faded out where they would be finer than a few pixels.
  const float rows = std::max(y - kHorizon, 1.0f);
  const float floorPerPixel = 6.0f * kHeight * 0.12f / (rows * rows);
  const float pixelsPerRipple = (1.0f / 3.2f) / floorPerPixel;
  const float rippleFade = SmoothStep(2.5f, 7.0f, pixelsPerRipple);
  const float warp = Fbm(fx * 0.6f, fz * 0.6f, 21u, 3) * 2.5f;
  const float ripple = std::sin((fz * 3.2f + fx * 0.7f + warp) * 2.0f * kPi);
  const float grain = HashUnit(static_cast<int32_t>(x), static_cast<int32_t>(y), 22u) - 0.5f;
  const float mottling = Fbm(fx * 1.5f, fz * 1.5f, 23u, 4) - 0.5f;

  float light = 0.92f + 0.08f * ripple * rippleFade + 0.18f * mottling + 0.05f * grain;
  // Dune shading: lit just under each crest, a soft trough where the near dune rises.
  if (y < nearCrest) {
    light *= 1.0f + 0.16f * std::exp(-(y - farCrest) / 18.0f);
    light *= 1.0f - 0.32f * std::exp(-(nearCrest - y) / 16.0f);
  } else {
    light *= 1.0f + 0.22f * std::exp(-(y - nearCrest) / 26.0f);
    light *= 1.0f - 0.18f * SmoothStep(nearCrest + 20.0f, kHeight + 40.0f, y);
  }
  const float caustic = Caustics(fx * 1.8f, fz * 1.8f) * (1.0f - 0.6f * FogAt(depth));
  Color sand = Hex(0xCDBB8E);
  // Water filters the sunlight: the sand reads blue-green even up close.
  sand = {sand.r * 0.62f, sand.g * 0.86f, sand.b * 0.92f, 1.0f};
  sand = Scaled(sand, light);
  const Color glow = Hex(0xE8FFF6);
  sand.r += glow.r * caustic * 0.34f;
  sand.g += glow.g * caustic * 0.34f;
  sand.b += glow.b * caustic * 0.34f;
  return Mix(sand, WaterAt(y / kHeight), FogAt(depth) * 0.92f);
}

struct Rock {
  float cx;
  float baseY;  // row where the rock sits in the sand
  float radius;
  float squash;  // height / width
  uint32_t seed;
};

// Coverage and colour of a rock at (x, y); coverage 0 outside. The rock is a noisy dome whose
// lower part is buried: it fades into the sand over a few pixels above `baseY`.
float RockAt(const Rock& rock, float x, float y, Color& color) {
  const float height = rock.radius * rock.squash;
  const float cy = rock.baseY - height * 0.3f;
  const float dx = (x - rock.cx) / rock.radius;
  const float dy = (y - cy) / height;
  const float d = std::hypot(dx, dy);
  const float angle = std::atan2(dy, dx);
  const float edge = 1.0f + 0.2f * (Fbm1D((angle + kPi) * 1.6f, rock.seed, 4) - 0.5f) * 2.0f;
  // Sand drifted against the foot of the rock makes its buried edge irregular.
  const float foot = rock.baseY - 6.0f * Fbm1D(x / 9.0f, rock.seed + 3u, 3);
  const float coverage =
      Clamp01((edge - d) * rock.radius * 0.8f + 0.5f) * SmoothStep(foot + 1.0f, foot - 6.0f, y);
  if (coverage <= 0.0f) return 0.0f;
  // A dome normal, bumped by noise, lit from above and a little to the right.
  const float r = std::min(d / edge, 0.999f);
  const float nz = std::sqrt(1.0f - r * r);
  const float bx = Fbm(x / 14.0f, y / 14.0f, rock.seed + 5u, 4) - 0.5f;
  const float by = Fbm(x / 14.0f + 9.0f, y / 14.0f, rock.seed + 6u, 4) - 0.5f;
  const float nx = dx / edge + bx * 0.9f;
  const float ny = dy / edge + by * 0.9f;
  const float lambert = Clamp01((0.2f * nx - 0.9f * ny + 0.45f * nz) / 1.02f);
  const float moss = SmoothStep(0.5f, 0.72f, Fbm(x / 20.0f, y / 20.0f, rock.seed + 9u, 4));
  Color base = Mix(Hex(0x5E6468), Hex(0x4B6650), moss * 0.85f);
  const float grain = Fbm(x / 3.0f, y / 3.0f, rock.seed + 11u, 2) - 0.5f;
  const float light = (0.28f + 0.9f * lambert) * (1.0f + 0.25f * grain);
  const float dapple = SmoothStep(0.55f, 0.8f, Fbm(x / 11.0f, y / 7.0f, rock.seed + 13u, 3)) *
                       SmoothStep(0.0f, -0.8f, ny);
  base = Scaled(base, light);
  base = {base.r * 0.75f + 0.2f * dapple, base.g * 0.9f + 0.26f * dapple,
          base.b * 0.95f + 0.26f * dapple, 1.0f};
  color = Mix(base, WaterAt(y / kHeight), FogAt(FloorDepth(rock.baseY)) * 0.85f);
  return coverage;
}

// Light shafts from a sun above the frame: angular bands, brightest near the surface.
float Rays(float x, float y) {
  const float sx = kWidth * 0.6f;
  const float sy = -kHeight * 0.55f;
  const float angle = std::atan2(x - sx, y - sy);
  const float broad = SmoothStep(0.42f, 0.78f, Fbm1D(angle * 14.0f + 5.0f, 41u, 3));
  const float thin = std::pow(Fbm1D(angle * 46.0f + 2.0f, 42u, 2), 3.0f);
  const float v = y / kHeight;
  const float fade = std::exp(-v * 2.1f) * SmoothStep(1.05f, 0.35f, v);
  const float spread = 1.0f - 0.5f * SmoothStep(0.3f, 0.9f, std::fabs(angle) * 1.4f);
  return (broad * 0.75f + thin * 0.6f) * fade * spread;
}

// Brightness of the surface seen from below, near the top edge.
float Surface(float x, float y) {
  const float v = y / kHeight;
  const float band = std::exp(-v / 0.055f);
  const float ripples = Fbm(x / 70.0f, y / 9.0f, 51u, 5);
  const float sparkle = SmoothStep(0.58f, 0.8f, ripples);
  return band * (0.25f + 0.55f * sparkle) + std::exp(-v / 0.02f) * 0.25f;
}

// A cluster of sea-grass blades rooted at one point, bending with the current.
struct Clump {
  float rootX;
  float height;
  float width;
  float lean;  // sideways drift of the tips, pixels
  int blades;
  uint32_t seed;
};

// Coverage mask written with max(), so overlapping strokes never build up darker beads.
class Mask {
 public:
  Mask(int width, int height) : width_(width), height_(height), v_(width * height, 0.0f) {}
  float At(int x, int y) const { return v_[y * width_ + x]; }
  void Stroke(float x0, float y0, float x1, float y1, float radius) {
    const int minX = std::max(static_cast<int>(std::min(x0, x1) - radius - 2.0f), 0);
    const int maxX = std::min(static_cast<int>(std::max(x0, x1) + radius + 2.0f), width_ - 1);
    const int minY = std::max(static_cast<int>(std::min(y0, y1) - radius - 2.0f), 0);
    const int maxY = std::min(static_cast<int>(std::max(y0, y1) + radius + 2.0f), height_ - 1);
    for (int y = minY; y <= maxY; ++y) {
      for (int x = minX; x <= maxX; ++x) {
        const float d = SegmentDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1);
        float& m = v_[y * width_ + x];
        m = std::max(m, Clamp01(radius - d + 0.5f));
      }
    }
  }

 private:
  int width_;
  int height_;
  std::vector<float> v_;
};

void DrawClump(Canvas& canvas, const Clump& clump, float rootY) {
  Mask mask(kWidth, kHeight);
  Sequence random(clump.seed);
  for (int b = 0; b < clump.blades; ++b) {
    const float height = clump.height * random.Range(0.35f, 1.0f);
    const float lean = clump.lean * random.Range(-0.3f, 1.5f) + random.Range(-30.0f, 30.0f);
    const float phase = random.Range(0.0f, 6.28f);
    const float width = clump.width * random.Range(0.6f, 1.1f);
    const float startX = clump.rootX + random.Range(-clump.width * 5.0f, clump.width * 5.0f);
    // Blades start below the sand line; the part below it is faded out when composited.
    const float baseY = rootY + random.Range(4.0f, 14.0f);
    float px = startX;
    float py = baseY;
    const int steps = 48;
    for (int i = 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / steps;
      const float x = startX + lean * t * t + 12.0f * std::sin(t * 4.0f + phase) * t;
      const float y = baseY - height * t + std::fabs(lean) * 0.25f * t * t;
      // Ribbon blade: full width most of the way, tapering to a point at the tip.
      const float radius = width * 0.5f * (1.0f - SmoothStep(0.55f, 1.0f, t) * 0.9f);
      mask.Stroke(px, py, x, y, radius);
      px = x;
      py = y;
    }
  }
  const float fog = FogAt(FloorDepth(rootY)) * 0.8f;
  const float spread = clump.width * 6.0f;
  const int top = std::max(static_cast<int>(rootY - clump.height * 1.1f), 0);
  for (int y = top; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Shade on the sand around the roots.
      const float sx = (x + 0.5f - clump.rootX) / spread;
      const float sy = (y + 0.5f - rootY - 2.0f) / (spread * 0.18f);
      const float shadow = std::exp(-(sx * sx + sy * sy)) * 0.4f;
      if (shadow > 0.003f) canvas.At(x, y) = Scaled(canvas.At(x, y), 1.0f - shadow);
      // Where the blades leave the sand: an uneven line a few pixels around rootY.
      const float sand = rootY + 6.0f * (Fbm1D(x / 7.0f, clump.seed + 4u, 2) - 0.3f);
      const float m = mask.At(x, y) * SmoothStep(sand + 3.0f, sand - 3.0f, y + 0.5f);
      if (m <= 0.0f) continue;
      // Darker at the root, a little light caught towards the tips.
      const float up = Clamp01((rootY - y) / clump.height);
      const float shade = 0.85f + 0.3f * Fbm(x / 6.0f, y / 40.0f, clump.seed + 2u, 2);
      const Color blade = Scaled(Mix(Hex(0x0C2620), Hex(0x2A6148), up * 0.8f), shade);
      canvas.Blend(x, y, Mix(blade, WaterAt(static_cast<float>(y) / kHeight), fog), m * 0.97f);
    }
  }
}

}  // namespace

Canvas MakeUnderwaterBackground() {
  Canvas canvas(kWidth, kHeight);
  std::vector<float> farRow(kWidth);
  std::vector<float> nearRow(kWidth);
  std::vector<float> ridgeRow(kWidth);
  for (int x = 0; x < kWidth; ++x) {
    farRow[x] = FarDune(x + 0.5f);
    nearRow[x] = NearDune(x + 0.5f);
    ridgeRow[x] = DistantRidge(x + 0.5f);
  }

  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float fx = x + 0.5f;
      const float fy = y + 0.5f;
      const float v = fy / kHeight;
      Color c = WaterAt(v);
      // Slight horizontal variation keeps the water from looking like a flat gradient.
      const float haze = Fbm(fx / 300.0f, fy / 200.0f, 61u, 4) - 0.5f;
      c = Scaled(c, 1.0f + 0.12f * haze);
      const float surface = Surface(fx, fy);
      c = Mix(c, Hex(0xE6FFFA), Clamp01(surface));

      // Distant rocky ridge, mostly lost in the haze.
      const float ridgeCover = Clamp01(fy - ridgeRow[x]);
      if (ridgeCover > 0.0f) {
        const float texture = Fbm(fx / 30.0f, fy / 30.0f, 62u, 4);
        const Color ridge = Scaled(WaterAt(v), 0.78f + 0.1f * texture);
        c = Mix(c, ridge, ridgeCover * SmoothStep(ridgeRow[x] - 4.0f, ridgeRow[x] + 30.0f, fy));
      }
      // Sand: the far dune band and the near one in front of it.
      const float sandCover = Clamp01(fy - farRow[x] + 0.5f);
      if (sandCover > 0.0f) c = Mix(c, SandAt(fx, fy, farRow[x], nearRow[x]), sandCover);
      canvas.At(x, y) = c;
    }
  }

  // Rocks resting on the dunes, with a soft contact shadow.
  const std::array<Rock, 5> rocks = {{{215.0f, 0.0f, 78.0f, 0.7f, 71u},
                                      {300.0f, 0.0f, 36.0f, 0.75f, 72u},
                                      {760.0f, 0.0f, 40.0f, 0.6f, 73u},
                                      {880.0f, 0.0f, 105.0f, 0.62f, 74u},
                                      {575.0f, 0.0f, 16.0f, 0.65f, 75u}}};
  for (Rock rock : rocks) {
    const bool onNear = rock.radius > 60.0f;
    rock.baseY = onNear ? NearDune(rock.cx) + rock.radius * 0.3f : FarDune(rock.cx) + 18.0f;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const float fx = x + 0.5f;
        const float fy = y + 0.5f;
        // Contact shadow on the sand.
        const float sx = (fx - rock.cx - rock.radius * 0.15f) / (rock.radius * 1.25f);
        const float sy = (fy - rock.baseY + 2.0f) / (rock.radius * 0.22f);
        const float shadow = std::exp(-(sx * sx + sy * sy) * 1.4f) * 0.55f;
        if (shadow > 0.003f) {
          Color& d = canvas.At(x, y);
          d = Scaled(d, 1.0f - shadow);
        }
        Color rockColor;
        const float coverage = RockAt(rock, fx, fy, rockColor);
        if (coverage > 0.0f) canvas.Blend(x, y, rockColor, coverage);
      }
    }
  }

  // Sea grass at both sides, and a small clump far away on the far dune.
  const std::array<Clump, 6> clumps = {{{55.0f, 430.0f, 13.0f, 60.0f, 16, 81u},
                                        {165.0f, 220.0f, 10.0f, 45.0f, 10, 82u},
                                        {975.0f, 410.0f, 13.0f, -65.0f, 16, 84u},
                                        {860.0f, 180.0f, 9.0f, -40.0f, 9, 85u},
                                        {690.0f, 80.0f, 4.0f, 12.0f, 5, 87u},
                                        {360.0f, 60.0f, 3.5f, 10.0f, 4, 88u}}};
  for (const Clump& clump : clumps) {
    const bool far = clump.height < 100.0f;
    DrawClump(canvas, clump, far ? FarDune(clump.rootX) + 14.0f : NearDune(clump.rootX) + 70.0f);
  }

  // Light shafts and surface glow over everything, then drifting specks and a soft vignette.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float rays = Rays(x + 0.5f, y + 0.5f);
      canvas.AddLight(x, y, Hex(0xBDF6F0), rays * 0.32f);
    }
  }
  Sequence specks(91u);
  for (int i = 0; i < 260; ++i) {
    const float x = specks.Range(0.0f, kWidth);
    const float y = specks.Range(0.0f, kHeight * 0.9f);
    const float size = specks.Range(0.6f, 1.8f);
    const float strength = specks.Range(0.04f, 0.16f) * (1.1f - y / kHeight);
    canvas.GlowSegment(x, y, x + specks.Range(-0.8f, 0.8f), y + specks.Range(0.0f, 1.2f), size,
                       Hex(0xDDF7F2), strength);
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float dx = (x + 0.5f) / kWidth - 0.5f;
      const float dy = (y + 0.5f) / kHeight - 0.45f;
      const float vignette =
          1.0f - 0.45f * SmoothStep(0.25f, 0.85f, dx * dx * 1.3f + dy * dy * 1.6f);
      Color& c = canvas.At(x, y);
      c = Scaled(c, vignette);
      c.a = 1.0f;
    }
  }
  return canvas;
}

}  // namespace vistrello::assets
