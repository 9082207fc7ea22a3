// A small floating-point RGBA raster with the few drawing operations the picture generators
// need, and writers to PNG, JPEG and BMP through stb_image_write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vistrello::assets {

// Straight (not premultiplied) colour, channels nominally 0..1.
struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
};

inline float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float SmoothStep(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}
inline Color Mix(Color a, Color b, float t) {
  return {Lerp(a.r, b.r, t), Lerp(a.g, b.g, t), Lerp(a.b, b.b, t), Lerp(a.a, b.a, t)};
}
inline Color Scaled(Color c, float s) { return {c.r * s, c.g * s, c.b * s, c.a}; }
inline Color Rgb(float r, float g, float b) { return {r, g, b, 1.0f}; }
// 0xRRGGBB to a colour.
inline Color Hex(uint32_t rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, 1.0f};
}

class Canvas {
 public:
  Canvas(int width, int height, Color fill = {0.0f, 0.0f, 0.0f, 0.0f});

  int width() const { return width_; }
  int height() const { return height_; }
  Color& At(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const Color& At(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // Straight-alpha "over" of colour c at the given coverage (0..1). A fully transparent
  // destination takes the source colour, so transparent edges never fade to black under
  // bilinear filtering.
  void Blend(int x, int y, Color c, float coverage);
  // Adds light: rgb += c.rgb * amount, alpha += c.a * amount (clamped).
  void AddLight(int x, int y, Color c, float amount);

  // Anti-aliased capsule from (x0, y0) to (x1, y1) of the given radius; `softness` widens the
  // edge ramp (1 = one pixel). Coordinates are in pixels, pixel centres at +0.5.
  void DrawSegment(float x0, float y0, float x1, float y1, float radius, Color c,
                   float softness = 1.0f);
  // Glowing capsule: a gaussian-like halo of the given radius, added as light.
  void GlowSegment(float x0, float y0, float x1, float y1, float radius, Color c, float intensity);

  // Every pixel's channels clamped to 0..1.
  void Clamp();

 private:
  int width_;
  int height_;
  std::vector<Color> pixels_;
};

// Distance from point p to segment ab.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by);

// Writers. `dither` adds a fixed, position-hashed sub-LSB noise against banding in gradients.
// channels: 1 grey (from red), 3 RGB, 4 RGBA. Each returns false when the file was not written.
bool WritePng(const std::string& path, const Canvas& canvas, int channels, bool dither = false);
bool WriteJpeg(const std::string& path, const Canvas& canvas, int quality, bool dither = true);
bool WriteBmp(const std::string& path, const Canvas& canvas);

}  // namespace vistrello::assets
