// Pictures the generator and particle example scenes carry in their documents (scenes/pictures/):
// a spark, a four-pointed sparkle, a smoke puff, a crackling discharge in four frames, a tuft of
// grass, a fern, a shaft of light, a flower, a fish, a ray, a firefly in four wing phases and a
// night sky. All drawn here from fixed seeds.
#include <cmath>

#include "assets/generate/noise.h"
#include "assets/generate/pictures.h"

namespace vistrello::assets {

namespace {
constexpr float kPi = 3.14159265f;

// A stem of capsules from (stemX(0), base) up to (stemX(1), top), its radius and colour
// following t = 0 (base) .. 1 (top).
template <typename X, typename Radius, typename Colour>
void DrawStem(Canvas& canvas, X stemX, float base, float top, Radius radius, Colour colour) {
  constexpr int kSteps = 48;
  for (int i = 0; i < kSteps; ++i) {
    const float t0 = static_cast<float>(i) / kSteps, t1 = static_cast<float>(i + 1) / kSteps;
    canvas.DrawSegment(stemX(t0), Lerp(base, top, t0), stemX(t1), Lerp(base, top, t1), radius(t0),
                       colour(t0));
  }
}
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
  DrawStem(
      canvas, stemX, base, top, [](float t) { return 2.6f * (1.0f - 0.7f * t); },
      [](float) { return Hex(0x3C6B22); });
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

Canvas MakeGrassTuft() {
  // A tuft of blades rising from the middle of the bottom edge, each tapering to a point and
  // bending to one side, dark at the root and lighter towards the tip.
  // Back blades first, in a darker green, so the front ones stand out.
  constexpr int kSize = 256;
  Canvas canvas(kSize, kSize, {0.2f, 0.45f, 0.15f, 0.0f});
  Sequence random(91u);
  constexpr int kBlades = 11;
  for (int i = 0; i < kBlades; ++i) {
    const float back = i < 4 ? 0.7f : 1.0f;
    const float rootX = kSize * 0.5f + random.Range(-34.0f, 34.0f);
    const float height = random.Range(0.55f, 0.95f) * (kSize - 8.0f);
    // Lean and bend: the tip leans away from the tuft's middle, more for outer blades.
    const float lean = (rootX - kSize * 0.5f) * 1.6f + random.Range(-30.0f, 30.0f);
    const float width = random.Range(4.0f, 6.5f);
    const Color root = Scaled(Hex(0x2E6B1F), back);
    const Color tip = Scaled(Hex(0xA6D65A), back);
    constexpr int kSteps = 40;
    for (int k = 0; k < kSteps; ++k) {
      const float t0 = static_cast<float>(k) / kSteps, t1 = static_cast<float>(k + 1) / kSteps;
      const auto point = [&](float t, float& x, float& y) {
        x = rootX + lean * t * t;
        y = (kSize - 1.0f) - height * t * (1.0f - 0.12f * t * t);
      };
      float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      point(t0, x0, y0);
      point(t1, x1, y1);
      const float radius = width * (1.0f - t0) + 0.3f;
      const Color blade = Mix(root, tip, std::pow(t0, 0.8f));
      canvas.DrawSegment(x0, y0, x1, y1, radius, blade);
    }
  }
  return canvas;
}

Canvas MakeLightShaft() {
  // A shaft of light from above: soft across, brightest near the top and fading out towards the
  // bottom, with faint streaks along it. Drawn stretched over the full height of the slide.
  constexpr int kWidth = 64, kHeight = 256;
  Canvas canvas(kWidth, kHeight, {0.85f, 0.97f, 1.0f, 0.0f});
  for (int y = 0; y < kHeight; ++y) {
    const float v = (y + 0.5f) / kHeight;
    const float along = SmoothStep(0.0f, 0.08f, v) * std::pow(1.0f - v, 1.4f);
    for (int x = 0; x < kWidth; ++x) {
      const float u = (x + 0.5f) / kWidth * 2.0f - 1.0f;
      const float across = std::exp(-u * u * 5.0f) * SmoothStep(1.0f, 0.75f, std::fabs(u));
      const float streaks = 0.8f + 0.2f * std::sin(u * 11.0f + 1.3f) * std::sin(u * 5.0f);
      canvas.At(x, y).a = Clamp01(across * along * streaks);
    }
  }
  return canvas;
}

Canvas MakeFlower() {
  // A flower on a curved stem rising from the middle of the bottom edge, two leaves on the stem
  // and a head of eight rounded petals around a golden centre, seen from the side a little.
  constexpr int kWidth = 128, kHeight = 256;
  Canvas canvas(kWidth, kHeight, {0.25f, 0.5f, 0.2f, 0.0f});
  auto stemX = [](float t) { return 64.0f + 10.0f * std::sin(t * 2.6f) * t; };
  const float base = kHeight - 2.0f, top = 70.0f;
  DrawStem(
      canvas, stemX, base, top, [](float t) { return 3.0f - 1.2f * t; },
      [](float t) { return Mix(Hex(0x2F6B24), Hex(0x5E9E3A), t); });
  // Leaves: a row of capsules narrowing towards the tip, along a curve away from the stem.
  for (int side = -1; side <= 1; side += 2) {
    const float t = side < 0 ? 0.3f : 0.45f;
    const float x0 = stemX(t), y0 = Lerp(base, top, t);
    constexpr int kLeafSteps = 14;
    for (int k = 0; k < kLeafSteps; ++k) {
      const float a = static_cast<float>(k) / kLeafSteps,
                  b = static_cast<float>(k + 1) / kLeafSteps;
      const auto at = [&](float q, float& x, float& y) {
        x = x0 + side * 38.0f * q;
        y = y0 - 26.0f * q + 20.0f * q * q;
      };
      float ax = 0, ay = 0, bx = 0, by = 0;
      at(a, ax, ay);
      at(b, bx, by);
      const float width = 7.0f * std::sin(kPi * (0.08f + 0.92f * a)) + 0.5f;
      canvas.DrawSegment(ax, ay, bx, by, width, Mix(Hex(0x2E7A2A), Hex(0x7CC255), a * 0.7f));
    }
  }
  // The head: petals as ellipses around the centre, squeezed vertically as if tilted.
  const float cx = stemX(1.0f), cy = top - 6.0f;
  constexpr int kPetals = 8;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float petal = 0.0f, shade = 0.0f;
      for (int k = 0; k < kPetals; ++k) {
        const float angle = (k + 0.5f) * 2.0f * kPi / kPetals;
        const float px = (x + 0.5f - cx), py = (y + 0.5f - cy) / 0.75f;
        const float along = px * std::cos(angle) + py * std::sin(angle) - 22.0f;
        const float across = -px * std::sin(angle) + py * std::cos(angle);
        const float e = (along * along) / (20.0f * 20.0f) + (across * across) / (10.0f * 10.0f);
        const float cover = SmoothStep(1.05f, 0.9f, e);
        if (cover > petal) {
          petal = cover;
          shade = 0.7f + 0.3f * Clamp01(1.0f - std::fabs(across) / 10.0f);
        }
      }
      if (petal > 0.0f) {
        const Color pink = Scaled(Mix(Hex(0xE0508A), Hex(0xFFB0CC), shade - 0.7f), shade + 0.1f);
        canvas.Blend(x, y, pink, petal);
      }
      const float d = std::hypot(x + 0.5f - cx, (y + 0.5f - cy) / 0.75f);
      const float centre = SmoothStep(10.0f, 8.5f, d);
      if (centre > 0.0f) canvas.Blend(x, y, Mix(Hex(0xF2C230), Hex(0xB8780E), d / 10.0f), centre);
    }
  }
  return canvas;
}

Canvas MakeFish() {
  // A small reef fish seen from the side, facing right (the layer mirrors it when it swims the
  // other way): an oval body, orange with three white bands edged in black, a forked tail, a
  // dorsal fin and an eye.
  constexpr int kWidth = 128, kHeight = 64;
  constexpr int kSamples = 3;
  Canvas canvas(kWidth, kHeight, {1.0f, 0.5f, 0.1f, 0.0f});
  const Color orange = Hex(0xF07818), deep = Hex(0xC04808), white = Hex(0xF8F4EC);
  const Color black = Hex(0x181410);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float px = x + (sx + 0.5f) / kSamples, py = y + (sy + 0.5f) / kSamples;
          // Body: an ellipse centred right of the middle; the tail: a fork on the left.
          const float bx = (px - 70.0f) / 44.0f, by = (py - 32.0f) / 20.0f;
          const bool body = bx * bx + by * by <= 1.0f;
          const float tx = (30.0f - px) / 24.0f;  // 0 at the tail's root, 1 at its end
          const float spread = 4.0f + 18.0f * tx;
          const bool fork = std::fabs(std::fabs(py - 32.0f) - spread * 0.55f) < spread * 0.45f;
          const bool tail = tx >= 0.0f && tx <= 1.0f && std::fabs(py - 32.0f) < spread && fork;
          const float fx = (px - 64.0f) / 24.0f, fy = (py - 17.0f) / 12.0f;
          const bool fin = fy <= 0.0f && fx * fx + fy * fy <= 1.0f;
          if (!body && !tail && !fin) continue;
          Color c = body ? Mix(orange, deep, Clamp01(by * 0.5f + 0.4f)) : deep;
          if (body) {
            // Three bands across the body, edged in black.
            for (const float centre : {42.0f, 70.0f, 94.0f}) {
              const float d = std::fabs(px - centre - 6.0f * by * by);
              if (d < 5.0f)
                c = white;
              else if (d < 6.5f)
                c = black;
            }
            const float ex = px - 105.0f, ey = py - 28.0f;
            const float eye = std::hypot(ex, ey);
            if (eye < 4.2f) c = white;
            if (eye < 2.6f) c = black;
          }
          r += c.r;
          g += c.g;
          b += c.b;
          a += 1.0f;
        }
      }
      if (a <= 0.0f) continue;
      const float n = kSamples * kSamples;
      canvas.At(x, y) = {r / a, g / a, b / a, a / n};
    }
  }
  return canvas;
}

Canvas MakeRay() {
  constexpr int kWidth = 128, kHeight = 32;
  Canvas canvas(kWidth, kHeight, {1.0f, 0.97f, 0.85f, 0.0f});
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float u = (x + 0.5f) / kWidth;                   // centre 0 .. tip 1
      const float v = ((y + 0.5f) / kHeight) * 2.0f - 1.0f;  // across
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

Canvas MakeDischargeAtlas() {
  // Four frames side by side, each a small plasma ball: a hot core and a handful of jagged arcs
  // reaching out from it, different in every frame, so that flicking between frames at random
  // makes the arcs crackle. Additive light on a transparent ground, blue-white.
  constexpr int kFrame = 128, kFrames = 4;
  constexpr float kCentre = kFrame * 0.5f;
  Canvas canvas(kFrame * kFrames, kFrame, {0.55f, 0.7f, 1.0f, 0.0f});
  const Color halo = {0.45f, 0.6f, 1.0f, 1.0f};
  const Color white = {0.95f, 0.97f, 1.0f, 1.0f};
  for (int frame = 0; frame < kFrames; ++frame) {
    Sequence random(401u + static_cast<uint32_t>(frame));
    const float x0 = frame * kFrame + kCentre;
    // The core: a soft glow that the arcs leave from.
    for (int y = 0; y < kFrame; ++y) {
      for (int x = 0; x < kFrame; ++x) {
        const float d = std::hypot(x + 0.5f - kCentre, y + 0.5f - kCentre) / kCentre;
        if (d >= 1.0f) continue;
        canvas.AddLight(frame * kFrame + x, y, halo, 0.9f * std::exp(-d * d * 14.0f));
        canvas.AddLight(frame * kFrame + x, y, white, 0.8f * std::exp(-d * d * 60.0f));
      }
    }
    const int arcs = 6 + random.Below(3);
    for (int a = 0; a < arcs; ++a) {
      // Each arc runs outwards along its heading in short steps, thrown sideways at random at
      // every step (more the further out it gets), and ends well inside the frame so its glow
      // never reaches the neighbouring frame. Headings are spread round the ball unevenly.
      const float heading = (a + random.Range(-0.35f, 0.35f)) * 2.0f * kPi / arcs;
      const float reach = random.Range(0.6f, 0.85f) * (kCentre - 10.0f);
      const float ux = std::cos(heading), uy = std::sin(heading);
      constexpr int kSteps = 9;
      float x = x0, y = kCentre;
      for (int step = 1; step <= kSteps; ++step) {
        const float t = static_cast<float>(step) / kSteps;
        const float side = random.Range(-1.0f, 1.0f) * reach * 0.16f * std::sqrt(t);
        const float nx = x0 + ux * reach * t - uy * side;
        const float ny = kCentre + uy * reach * t + ux * side;
        const float fade = 1.0f - 0.65f * t;
        canvas.GlowSegment(x, y, nx, ny, 4.0f, halo, 0.35f * fade);
        canvas.GlowSegment(x, y, nx, ny, 1.1f, white, 0.9f * fade);
        // Now and then a short fork leaves the arc.
        if (step > 2 && step < kSteps && random.Below(4) == 0) {
          const float turn = random.Below(2) == 0 ? 0.7f : -0.7f;
          const float fx = nx + (ux * std::cos(turn) - uy * std::sin(turn)) * reach * 0.2f;
          const float fy = ny + (uy * std::cos(turn) + ux * std::sin(turn)) * reach * 0.2f;
          canvas.GlowSegment(nx, ny, fx, fy, 0.8f, white, 0.5f * fade);
        }
        x = nx;
        y = ny;
      }
    }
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
