/*
 * Draws into a float RGBA pixel array and turns the result into image files. The segment calls
 * visit a clipped box of pixels, take the distance from each centre to the segment, and pass a
 * coverage or glow amount to the per-pixel blend or light step. Colour may rise above 1 while
 * drawing, since packing clamps it to bytes for the writers. The stb macro puts that library's
 * function bodies here, so no other source file in the program may define it.
 */
#include "assets/generate/canvas.h"

#include <cmath>

#include "assets/generate/noise.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace vistrello::assets {

Canvas::Canvas(int width, int height, Color fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill) {}

void Canvas::Blend(int x, int y, Color c, float coverage) {
  if (!Contains(x, y)) return;
  const float sa = Clamp01(c.a * coverage);
  if (sa <= 0.0f) return;
  Color& d = At(x, y);
  // Share of the old pixel still visible. With source alpha 0.5 over destination alpha 0.5 this is
  // 0.25, the result alpha is 0.75, and the colours mix 2:1.
  const float da = d.a * (1.0f - sa);
  const float oa = sa + da;
  if (oa <= 0.0f) return;
  d.r = (c.r * sa + d.r * da) / oa;
  d.g = (c.g * sa + d.g * da) / oa;
  d.b = (c.b * sa + d.b * da) / oa;
  d.a = oa;
}

// Colour stays unclamped so overlapping glows keep adding up; alpha is clamped because Blend uses
// it as a weight.
void Canvas::AddLight(int x, int y, Color c, float amount) {
  if (!Contains(x, y)) return;
  Color& d = At(x, y);
  d.r += c.r * amount;
  d.g += c.g * amount;
  d.b += c.b * amount;
  d.a = Clamp01(d.a + c.a * amount);
}

float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax;
  const float dy = by - ay;
  const float len2 = dx * dx + dy * dy;
  float t = 0.0f;
  // A zero-length segment keeps t at 0, which avoids dividing by zero and gives the distance to
  // point a.
  if (len2 > 0.0f) t = Clamp01(((px - ax) * dx + (py - ay) * dy) / len2);
  const float ex = px - (ax + t * dx);
  const float ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

void Canvas::DrawSegment(float x0, float y0, float x1, float y1, float radius, Color c,
                         float softness) {
  const float reach = radius + softness + 1.0f;
  const int minX = static_cast<int>(std::floor(std::min(x0, x1) - reach));
  const int maxX = static_cast<int>(std::ceil(std::max(x0, x1) + reach));
  const int minY = static_cast<int>(std::floor(std::min(y0, y1) - reach));
  const int maxY = static_cast<int>(std::ceil(std::max(y0, y1) + reach));
  for (int y = std::max(minY, 0); y <= std::min(maxY, height_ - 1); ++y) {
    for (int x = std::max(minX, 0); x <= std::min(maxX, width_ - 1); ++x) {
      const float d = SegmentDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1);
      // Coverage is one half exactly at the radius. Radius 5 with softness 1.5 ramps from full at
      // 4.25 to none at 5.75. Softness must be above zero.
      const float coverage = Clamp01((radius - d) / softness + 0.5f);
      if (coverage > 0.0f) Blend(x, y, c, coverage);
    }
  }
}

void Canvas::GlowSegment(float x0, float y0, float x1, float y1, float radius, Color c,
                         float intensity) {
  // At three radii the gaussian is down to about 0.00012, close to the cut-off below, so the box
  // edge doesn't show.
  const float reach = radius * 3.0f + 1.0f;
  const int minX = static_cast<int>(std::floor(std::min(x0, x1) - reach));
  const int maxX = static_cast<int>(std::ceil(std::max(x0, x1) + reach));
  const int minY = static_cast<int>(std::floor(std::min(y0, y1) - reach));
  const int maxY = static_cast<int>(std::ceil(std::max(y0, y1) + reach));
  for (int y = std::max(minY, 0); y <= std::min(maxY, height_ - 1); ++y) {
    for (int x = std::max(minX, 0); x <= std::min(maxX, width_ - 1); ++x) {
      const float d = SegmentDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1) / radius;
      const float g = std::exp(-d * d);
      if (g > 1e-4f) AddLight(x, y, c, g * intensity);
    }
  }
}

void Canvas::Clamp() {
  for (Color& p : pixels_) {
    p.r = Clamp01(p.r);
    p.g = Clamp01(p.g);
    p.b = Clamp01(p.b);
    p.a = Clamp01(p.a);
  }
}

namespace {

uint8_t ToByte(float v, float offset) {
  const float s = std::floor(Clamp01(v) * 255.0f + offset);
  // Full brightness with an offset of 1 would reach 256, which must be clamped before the
  // narrowing cast.
  return static_cast<uint8_t>(std::clamp(s, 0.0f, 255.0f));
}

// Rows run top to bottom without padding, which the PNG stride relies on. Channels must be 1, 3 or
// 4 to match the bytes written per pixel.
std::vector<uint8_t> Pack(const Canvas& canvas, int channels, bool dither) {
  std::vector<uint8_t> out(static_cast<size_t>(canvas.width()) * canvas.height() * channels);
  size_t i = 0;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const Color& c = canvas.At(x, y);
      // Offset 0.5 rounds; with dithering the offset spreads over 0..1 per pixel.
      const float o = dither ? HashUnit(x, y, 0x5EEDu) : 0.5f;
      if (channels == 1) {
        out[i++] = ToByte(c.r, o);
        continue;
      }
      // One offset shared by all three channels keeps the dither from adding coloured speckle to
      // greys.
      out[i++] = ToByte(c.r, o);
      out[i++] = ToByte(c.g, o);
      out[i++] = ToByte(c.b, o);
      if (channels == 4) out[i++] = ToByte(c.a, 0.5f);
    }
  }
  return out;
}

}  // namespace

bool WritePng(const std::string& path, const Canvas& canvas, int channels, bool dither) {
  // This is a stb global, so it also applies to later PNG writes.
  stbi_write_png_compression_level = 9;
  const std::vector<uint8_t> data = Pack(canvas, channels, dither);
  return stbi_write_png(path.c_str(), canvas.width(), canvas.height(), channels, data.data(),
                        canvas.width() * channels) != 0;
}

bool WriteJpeg(const std::string& path, const Canvas& canvas, int quality, bool dither) {
  // Alpha is dropped, not composited, so transparent pixels show their stored colour.
  const std::vector<uint8_t> data = Pack(canvas, 3, dither);
  return stbi_write_jpg(path.c_str(), canvas.width(), canvas.height(), 3, data.data(), quality) !=
         0;
}

bool WriteBmp(const std::string& path, const Canvas& canvas) {
  const std::vector<uint8_t> data = Pack(canvas, 3, false);
  return stbi_write_bmp(path.c_str(), canvas.width(), canvas.height(), 3, data.data()) != 0;
}

}  // namespace vistrello::assets
