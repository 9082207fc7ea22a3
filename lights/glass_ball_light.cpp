#include "lights/glass_ball_light.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "params/param_io.h"
#include "render/current_device.h"

namespace vistrello {

namespace {

std::uint32_t U(auto e) { return static_cast<std::uint32_t>(e); }

// Four position floats, a colour and one texture coordinate pair make 28 bytes, the stride
// TargetQuad::Draw uses for textured quads.
constexpr std::uint32_t kScreenFvf = gfx::FVF::XYZRHW | gfx::FVF::Diffuse | gfx::FVF::Tex1;
// Three position floats and two coordinate pairs. The second pair is left at zero in this file,
// because stage 1 takes its coordinates from the camera-space position.
constexpr std::uint32_t kBallFvf = gfx::FVF::XYZ | gfx::FVF::Tex2;

// Returns null without a device or when the buffer cannot be created; the drawing code tests for
// that. The managed pool lets the buffer survive a device reset.
template <std::size_t N>
std::shared_ptr<gfx::VertexBuffer> MakeBallBuffer(
    const std::array<DS_GlassBallLight::BallVertex, N>& vertices) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return nullptr;
  auto buffer = device->CreateVertexBuffer(sizeof(vertices), gfx::Usage::WriteOnly, kBallFvf,
                                           gfx::Pool::Managed);
  void* data = nullptr;
  if (buffer != nullptr && Succeeded(buffer->Lock(0, 0, &data)) && data != nullptr) {
    std::copy(vertices.begin(), vertices.end(), static_cast<DS_GlassBallLight::BallVertex*>(data));
    buffer->Unlock();
  }
  return buffer;
}

// The rim mask is clear inside a circle of 254 of the square's 256 units
// (253.5 with its filtering): the rim pass changes nothing inside the
// sixteen-sided polygon with corners 252 units out, so it draws the ring
// between that polygon and the square.
constexpr float kRimClearRadius = 252.0f;
// A multiple of eight, so that rays at 45 degrees exist and the square's corners are corners of
// the ring. Another count would cut them off.
constexpr int kRimSides = 16;

// A point (x, y) of the ball's square (+-256 units) with the texture
// coordinates that lay a picture over the whole square.
DS_GlassBallLight::BallVertex SquareVertex(float x, float y) {
  // Maps x from -256..256 to u 0..1 and turns y round, since v grows downwards: (-256, 256)
  // becomes (0, 0) and the middle (0.5, 0.5).
  return DS_GlassBallLight::BallVertex{x, y, 0, (x + 256) / 512, (256 - y) / 512, 0, 0};
}

// The ball's square without the polygon in its middle: for each side of the
// polygon, the quad out to where the rays through its corners meet the
// square (the square's corners lie on such rays), as two triangles wound as
// the square's own.
std::array<DS_GlassBallLight::BallVertex, 6 * kRimSides> RimRing() {
  // A positive radius gives a point on the circle, zero the point where the ray leaves the square.
  // For k = 2 the angle is 45 degrees, cosine and sine are 0.7071, r is 362.04, and the point is
  // the corner (256, 256).
  const auto corner = [](int k, float radius) {
    const double a = 2.0 * std::numbers::pi * k / kRimSides;
    const double c = std::cos(a), s = std::sin(a);
    // On the square, the ray leaves through the side its larger component points at.
    const double r =
        radius > 0.0f ? static_cast<double>(radius) : 256.0 / std::max(std::abs(c), std::abs(s));
    return std::array<float, 2>{static_cast<float>(r * c), static_cast<float>(r * s)};
  };
  std::array<DS_GlassBallLight::BallVertex, 6 * kRimSides> out{};
  std::size_t i = 0;
  for (int k = 0; k < kRimSides; ++k) {
    // Counter-clockwise corners k and k + 1, inside (p) and on the square (q).
    const auto p0 = corner(k, kRimClearRadius), p1 = corner(k + 1, kRimClearRadius);
    const auto q0 = corner(k, 0.0f), q1 = corner(k + 1, 0.0f);
    // Two triangles per side, p0 p1 q0 and q0 p1 q1, sharing the edge from q0 to p1. Both run
    // clockwise seen with y up; the other direction would be culled.
    for (const auto& [x, y] : std::array<std::array<float, 2>, 6>{p0, p1, q0, q0, p1, q1})
      out[i++] = SquareVertex(x, y);
  }
  return out;
}

// The lens drawn as the ball's square with its corners cut along the
// diagonals at 257 units from the middle, as eight triangles round the middle
// (wound as the square's own). What is cut lies wholly where the rim mask
// is opaque (more than 254 units out, allowing for its filtering), which the
// rim pass covers with the backdrop whatever lies beneath.
std::array<DS_GlassBallLight::BallVertex, 24> LensOctagon() {
  // The cut is the line x + y = 256 + d, whose distance from the middle is (256 + d) / sqrt(2).
  // For 257 that makes d about 107.45.
  const float d = 257.0f * std::sqrt(2.0f) - 256.0f;
  const std::array<std::array<float, 2>, 8> rim{
      {{-256, -d}, {-256, d}, {-d, 256}, {d, 256}, {256, d}, {256, -d}, {d, -256}, {-d, -256}}};
  std::array<DS_GlassBallLight::BallVertex, 24> out{};
  for (std::size_t k = 0; k < rim.size(); ++k) {
    const auto& a = rim[k];
    // The remainder joins the last rim point to the first and closes the octagon.
    const auto& b = rim[(k + 1) % rim.size()];
    out[3 * k] = SquareVertex(0, 0);
    out[3 * k + 1] = SquareVertex(a[0], a[1]);
    out[3 * k + 2] = SquareVertex(b[0], b[1]);
  }
  return out;
}

// The overlays are pictures drawn over the ball blended by their alpha,
// mostly clear: they are drawn over the cells of this grid that hold any
// alpha (and their neighbours, for filtering and smaller mip levels).
constexpr int kOverlayCells = 16;

// The ball's square cut into the runs of `cells` (kOverlayCells squared,
// row 0 at the top of the picture) along each row, as triangles wound as
// the square's own (the ball is drawn with culling on).
std::vector<DS_GlassBallLight::BallVertex> CellTriangles(const std::vector<bool>& cells) {
  // Neighbouring cells of a row are merged: cells 3, 4 and 5 become one rectangle from column 3 to
  // column 6, with two triangles instead of six. With no cell set the result is empty, which
  // RestoreDeviceObjects turns into a count of 0.
  std::vector<DS_GlassBallLight::BallVertex> out;
  // Takes grid corners, not cells, so 16 is a valid column or row. Column 4 of row 0 gives u 0.25
  // and x -128, at the top edge y 256.
  const auto vertex = [](int column, int row) {
    const float u = static_cast<float>(column) / kOverlayCells;
    const float v = static_cast<float>(row) / kOverlayCells;
    return DS_GlassBallLight::BallVertex{u * 512 - 256, 256 - v * 512, 0, u, v, 0, 0};
  };
  for (int row = 0; row < kOverlayCells; ++row) {
    for (int column = 0; column < kOverlayCells;) {
      if (!cells[static_cast<std::size_t>(row * kOverlayCells + column)]) {
        ++column;
        continue;
      }
      int end = column;
      while (end < kOverlayCells && cells[static_cast<std::size_t>(row * kOverlayCells + end)])
        ++end;
      // Bottom left, top left, bottom right; bottom right, top left, top right.
      const std::array<std::array<int, 2>, 6> corners{{{column, row + 1},
                                                       {column, row},
                                                       {end, row + 1},
                                                       {end, row + 1},
                                                       {column, row},
                                                       {end, row}}};
      for (const auto& [c, r] : corners) out.push_back(vertex(c, r));
      // `end` is the first cell after the run, so the search goes on there and no cell is drawn
      // twice.
      column = end;
    }
  }
  return out;
}

// The cells of an overlay picture that hold any alpha, widened by one; all of
// them when its texels cannot be read as 32-bit colour.
std::vector<bool> OverlayCells(gfx::Texture& texture) {
  // All cells start as set, so each early return below makes the caller draw the whole square
  // instead of losing part of the overlay.
  std::vector<bool> cells(kOverlayCells * kOverlayCells, true);
  const gfx::SurfaceDesc desc = texture.GetLevelDesc(0);
  if (texture.Format() != gfx::Format::A8R8G8B8 || desc.width < kOverlayCells ||
      desc.height < kOverlayCells)
    return cells;
  const gfx::LockedRect rect = texture.LockRect(0, gfx::Lock::ReadOnly);
  if (rect.bits == nullptr) return cells;
  std::vector<bool> alpha(cells.size(), false);
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    const auto* row =
        static_cast<const std::uint8_t*>(rect.bits) + static_cast<std::ptrdiff_t>(y) * rect.pitch;
    // Integer scaling from texel row to cell row: in a picture 512 high, row 100 falls into cell
    // row 3. As y stays below the height, the result stays below 16.
    const std::size_t cellRow = y * kOverlayCells / desc.height;
    for (std::uint32_t x = 0; x < desc.width; ++x) {
      // In A8R8G8B8 the bytes lie as blue, green, red, alpha, so offset 3 is the alpha. One texel
      // that is not fully clear marks its cell.
      if (row[x * 4 + 3] != 0)
        alpha[cellRow * kOverlayCells + x * kOverlayCells / desc.width] = true;
    }
  }
  texture.UnlockRect(0);
  // Widening reads `alpha` and writes `cells`. Done in place, a newly set cell would set its next
  // neighbour in turn and the area would spread across the grid. Neighbours beyond the border are
  // skipped.
  for (int r = 0; r < kOverlayCells; ++r) {
    for (int c = 0; c < kOverlayCells; ++c) {
      bool any = false;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const int rr = r + dr, cc = c + dc;
          if (rr >= 0 && rr < kOverlayCells && cc >= 0 && cc < kOverlayCells &&
              alpha[static_cast<std::size_t>(rr * kOverlayCells + cc)])
            any = true;
        }
      }
      cells[static_cast<std::size_t>(r * kOverlayCells + c)] = any;
    }
  }
  return cells;
}

// The first overlay (colour c1, alpha a1) and then the second (c2, a2) laid
// over a target d leave d (1 - a1)(1 - a2) + c1 a1 (1 - a2) + c2 a2: one
// picture of colour c1 a1 (1 - a2) + c2 a2 and alpha 1 - (1 - a1)(1 - a2),
// blended by (ONE, INVSRCALPHA), leaves the same. Made level by level from
// the same levels of both; null unless both are 32-bit colour of the same
// sizes.
std::shared_ptr<gfx::Texture> CombineOverlays(gfx::Device& device, gfx::Texture& first,
                                              gfx::Texture& second) {
  // All levels are compared before a texture is made, so the loops below can use one size and one
  // level count for both sources.
  const std::uint32_t levels = first.Levels();
  if (first.Format() != gfx::Format::A8R8G8B8 || second.Format() != gfx::Format::A8R8G8B8 ||
      levels == 0 || second.Levels() != levels)
    return nullptr;
  for (std::uint32_t level = 0; level < levels; ++level) {
    const gfx::SurfaceDesc a = first.GetLevelDesc(level), b = second.GetLevelDesc(level);
    if (a.width != b.width || a.height != b.height) return nullptr;
  }
  const gfx::SurfaceDesc top = first.GetLevelDesc(0);
  auto out = device.CreateTexture(top.width, top.height, levels, 0, gfx::Format::A8R8G8B8,
                                  gfx::Pool::Managed);
  if (out == nullptr || out->Levels() != levels) return nullptr;
  for (std::uint32_t level = 0; level < levels; ++level) {
    const gfx::SurfaceDesc desc = first.GetLevelDesc(level);
    const gfx::LockedRect a = first.LockRect(level, gfx::Lock::ReadOnly);
    const gfx::LockedRect b = second.LockRect(level, gfx::Lock::ReadOnly);
    const gfx::LockedRect o = out->LockRect(level);
    // The three locks are judged together but released one by one below, so that a level which did
    // lock is unlocked even when another failed and the function gives up.
    const bool locked = a.bits != nullptr && b.bits != nullptr && o.bits != nullptr;
    for (std::uint32_t y = 0; locked && y < desc.height; ++y) {
      const auto row = [y](const gfx::LockedRect& rect) {
        return static_cast<std::uint8_t*>(rect.bits) + static_cast<std::ptrdiff_t>(y) * rect.pitch;
      };
      const std::uint8_t* p1 = row(a);
      const std::uint8_t* p2 = row(b);
      std::uint8_t* po = row(o);
      // Bytes in memory: blue, green, red, alpha.
      for (std::uint32_t x = 0; x < desc.width; ++x, p1 += 4, p2 += 4, po += 4) {
        const float a1 = static_cast<float>(p1[3]) / 255.0f,
                    a2 = static_cast<float>(p2[3]) / 255.0f;
        for (int c = 0; c < 3; ++c) {
          // With c1 = 200, c2 = 100 and both alphas one half, this gives 200 * 0.25 + 100 * 0.5 =
          // 100, already multiplied by alpha. The alpha written below is 0.75 of 255, or 191.
          // Blending this picture by SRCALPHA would apply the alpha twice.
          const float v =
              static_cast<float>(p1[c]) * a1 * (1.0f - a2) + static_cast<float>(p2[c]) * a2;
          po[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
        }
        po[3] = static_cast<std::uint8_t>(std::lround((a1 + a2 - a1 * a2) * 255.0f));
      }
    }
    if (o.bits != nullptr) out->UnlockRect(level);
    if (b.bits != nullptr) second.UnlockRect(level);
    if (a.bits != nullptr) first.UnlockRect(level);
    if (!locked) return nullptr;
  }
  return out;
}

// The size in pixels of what the screen pass draws on. The caller's own size is used when there is
// no device or back buffer, or when a side is 0, so the result is 0 only if the fallback is.
std::array<std::uint32_t, 2> BackBufferSize(std::uint32_t fallbackW, std::uint32_t fallbackH) {
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr) {
    if (auto backBuffer = device->GetBackBuffer(); backBuffer != nullptr) {
      const gfx::SurfaceDesc desc = backBuffer->GetDesc();
      if (desc.width != 0 && desc.height != 0) return {desc.width, desc.height};
    }
  }
  return {fallbackW, fallbackH};
}

}  // namespace

// One object for the whole program, made at the first call. All glass ball lights advance the same
// phase, so the motion carries on from one light to the next instead of starting again.
GlassBallTurn& SharedGlassBallTurn() {
  static GlassBallTurn turn;
  return turn;
}

void TargetQuad::Set(float left, float top, float right, float bottom, D3DCOLOR colour) {
  // Pixel centres lie on whole coordinates: the edges sit half a pixel
  // before them, so that the quad covers its pixels texel for texel.
  left -= 0.5f, top -= 0.5f, right -= 0.5f, bottom -= 0.5f;
  // Strip order is bottom left, top left, bottom right, top right. Part relies on index 1 being
  // the top left corner and index 2 the bottom right, and RenderBackground tests the same two. The
  // fourth value is 1, as the positions are already in target pixels.
  vertices = {{{left, bottom, 0, 1, colour, 0, 1},
               {left, top, 0, 1, colour, 0, 0},
               {right, bottom, 0, 1, colour, 1, 1},
               {right, top, 0, 1, colour, 1, 0}}};
}

// Cuts the quad to a rectangle and keeps the texture where it was on the target. The arguments are
// vertex coordinates, so the half pixel Set takes off must already be off. Without an overlap all
// vertices are zero, which callers recognise by left not being less than right.
TargetQuad TargetQuad::Part(float left, float top, float right, float bottom) const {
  const Vertex& first = vertices[1];  // left, top
  const Vertex& last = vertices[2];   // right, bottom
  TargetQuad part = *this;
  left = std::max(left, first.x), top = std::max(top, first.y);
  right = std::min(right, last.x), bottom = std::min(bottom, last.y);
  // Written as a negated comparison so that a NaN also counts as empty. The second half keeps a
  // quad without width or height away from the divisions below.
  if (!(left < right && top < bottom) || !(first.x < last.x && first.y < last.y)) {
    part.vertices = {};
    return part;
  }
  // Linear between the quad's edges: in a quad from -0.5 to 799.5 with u from 0 to 1, a cut at
  // 199.5 gets u 0.25.
  const auto u = [&](float x) {
    return first.u + (last.u - first.u) * (x - first.x) / (last.x - first.x);
  };
  const auto v = [&](float y) {
    return first.v + (last.v - first.v) * (y - first.y) / (last.y - first.y);
  };
  const D3DCOLOR colour = first.colour;
  part.vertices = {{{left, bottom, 0, 1, colour, u(left), v(bottom)},
                    {left, top, 0, 1, colour, u(left), v(top)},
                    {right, bottom, 0, 1, colour, u(right), v(bottom)},
                    {right, top, 0, 1, colour, u(right), v(top)}}};
  return part;
}

// Gives each corner the gradient colour that belongs to its v, so a part cut out by Part carries
// the same ramp as the whole quad. The inputs are COLORREF values; the vertex colours come out
// opaque.
TargetQuad TargetQuad::WithGradient(D3DCOLOR top, D3DCOLOR bottom) const {
  TargetQuad out = *this;
  for (Vertex& vertex : out.vertices) {
    // The picture's 256 rows run from top to bottom between the centres of
    // its first and last texel, and are clamped beyond them.
    const float t = std::clamp((vertex.v * 256.0f - 0.5f) / 255.0f, 0.0f, 1.0f);
    D3DCOLOR colour = 0xFF000000u;
    // Shifts 0, 8 and 16 land at 16, 8 and 0, which exchanges red and blue: a pure red 0x000000FF
    // becomes 0xFFFF0000.
    for (int shift : {0, 8, 16}) {
      const auto a = static_cast<float>((top >> shift) & 0xFF);
      const auto b = static_cast<float>((bottom >> shift) & 0xFF);
      // COLORREF red (low byte) becomes the vertex colour's red (third byte).
      colour |= static_cast<D3DCOLOR>(std::lround(a + t * (b - a))) << (16 - shift);
    }
    vertex.colour = colour;
  }
  return out;
}

void TargetQuad::Draw(gfx::Device& device, bool textured) const {
  // Drawn from a small buffer of its own each time: four vertices.
  auto buffer = device.CreateVertexBuffer(sizeof(vertices), gfx::Usage::WriteOnly, kScreenFvf,
                                          gfx::Pool::Managed);
  void* data = nullptr;
  // Without a filled buffer nothing is drawn and the device's stream, shader and texture stay as
  // they were.
  if (buffer == nullptr || Failed(buffer->Lock(0, 0, &data)) || data == nullptr) return;
  if (textured) {
    std::copy(vertices.begin(), vertices.end(), static_cast<Vertex*>(data));
  } else {
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (const Vertex& v : vertices) {
      // The first 20 bytes are the position and the colour; the texture coordinates after them are
      // left out to match the shorter vertex format and the stride of 20 set below. This depends
      // on the colour standing before u and v in Vertex.
      std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 20, bytes);
      bytes += 20;
    }
  }
  buffer->Unlock();
  if (textured) device.SetTexture(0, texture);
  device.SetVertexShader(nullptr);
  device.SetFVF(textured ? kScreenFvf : gfx::FVF::XYZRHW | gfx::FVF::Diffuse);
  device.SetStreamSource(0, buffer, 0, textured ? 28 : 20);
  device.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
}

DS_GlassBallLight::DS_GlassBallLight()
    : overlay1Image(58, kCommonLibraryName),
      overlay2Image(59, kCommonLibraryName),
      baseImage(60, kCommonLibraryName),
      backdropImage(5, kCommonLibraryName) {}

// The layout does not depend on the version. Fields come in the order Write stores them and the
// base record comes last, so a field added to one method needs its place in the other.
void DS_GlassBallLight::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadLink(ar, overlay1Image, "overlay1Image");
  ReadLink(ar, overlay2Image, "overlay2Image");
  ReadLink(ar, baseImage, "baseImage");
  ReadLink(ar, backdropImage, "backdropImage");
  ReadParam32(ar, turnSpeed, "turnSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadPointParam(ar, ballOffset, "ballOffset", ParamStore::kAssign);
  ReadParam32(ar, ballSize, "ballSize", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, refraction, "refraction", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, showOverlay1, "showOverlay1", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, showOverlay2, "showOverlay2", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, showBase, "showBase", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, useBackdropImage, "useBackdropImage", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, motion, "motion", Primitive32::kULong, ParamStore::kAssign);
  ReadColorValue(ar, gradientTop, "gradientTop", Primitive32::kInt, ParamStore::kAssign);
  ReadColorValue(ar, gradientBottom, "gradientBottom", Primitive32::kInt, ParamStore::kAssign);
  ReadBaseRecord(ar);
}

void DS_GlassBallLight::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteLink(ar, overlay1Image, "overlay1Image");
  WriteLink(ar, overlay2Image, "overlay2Image");
  WriteLink(ar, baseImage, "baseImage");
  WriteLink(ar, backdropImage, "backdropImage");
  WriteParam32(ar, turnSpeed, "turnSpeed", Primitive32::kUInt);
  WritePointParam(ar, ballOffset, "ballOffset");
  WriteParam32(ar, ballSize, "ballSize", Primitive32::kUInt);
  WriteParam32(ar, refraction, "refraction", Primitive32::kUInt);
  WriteParam32(ar, showOverlay1, "showOverlay1", Primitive32::kULong);
  WriteParam32(ar, showOverlay2, "showOverlay2", Primitive32::kULong);
  WriteParam32(ar, showBase, "showBase", Primitive32::kULong);
  WriteParam32(ar, useBackdropImage, "useBackdropImage", Primitive32::kULong);
  WriteParam32(ar, motion, "motion", Primitive32::kULong);
  WriteColorValue(ar, gradientTop, "gradientTop", Primitive32::kInt);
  WriteColorValue(ar, gradientBottom, "gradientBottom", Primitive32::kInt);
  DS_2D_Light::Write(ar);
  ar.EndRecord();
}

// Turns a half sphere of radius 128 texels into slopes that bend the slide. Each texel holds how
// far the surface drops to its right and lower neighbours, as signed values: positive right of the
// middle, negative left of it. Outside the circle the height is 0, so the slopes are 0 there and
// nothing is moved.
std::shared_ptr<gfx::Texture> DS_GlassBallLight::MakeBumpMap(gfx::Device& device) {
  auto texture = device.CreateTexture(256, 256, 1, 0, gfx::Format::V16U16, gfx::Pool::Managed);
  if (texture == nullptr) return nullptr;
  const gfx::LockedRect rect = texture->LockRect(0);
  if (rect.bits == nullptr) return nullptr;
  const auto h = [](int x, int y) {
    const double r2 = static_cast<double>((x - 128) * (x - 128) + (y - 128) * (y - 128));
    return r2 <= 16384.0 ? std::sqrt(16384.0 - r2) : 0.0;
  };
  for (int y = 0; y < 256; ++y) {
    auto* row = reinterpret_cast<std::int16_t*>(static_cast<std::uint8_t*>(rect.bits) +
                                                static_cast<std::ptrdiff_t>(y) * rect.pitch);
    for (int x = 0; x < 256; ++x) {
      const int x1 = std::min(x + 1, 255), y1 = std::min(y + 1, 255);
      // The arc tangent stays within half pi, and half pi times the factor is about 25600, which
      // fits into 16 signed bits however steep the edge. Beside the middle, at (128, 128), the
      // drop is 128 - sqrt(16383), about 0.0039, and is stored as 63.
      row[x * 2] = static_cast<std::int16_t>(std::atan(h(x, y) - h(x1, y)) * 16297.466);
      row[x * 2 + 1] = static_cast<std::int16_t>(std::atan(h(x, y) - h(x, y1)) * 16297.466);
    }
  }
  texture->UnlockRect(0);
  return texture;
}

// An alpha picture that is 0 inside a circle and 255 outside it. The limit 258064 is 508 squared,
// and 508 of these texels are 254 of the ball's units, as a unit is two texels wide. On the middle
// row x = 1020 is still clear and x = 1021 opaque. RimRing and LensOctagon rest on this radius, so
// the three must change together.
std::shared_ptr<gfx::Texture> DS_GlassBallLight::MakeRimMask(gfx::Device& device) {
  auto texture = device.CreateTexture(1024, 1024, 1, 0, gfx::Format::A8, gfx::Pool::Managed);
  if (texture == nullptr) return nullptr;
  const gfx::LockedRect rect = texture->LockRect(0);
  if (rect.bits == nullptr) return nullptr;
  for (int y = 0; y < 1024; ++y) {
    auto* row = static_cast<std::uint8_t*>(rect.bits) + static_cast<std::ptrdiff_t>(y) * rect.pitch;
    for (int x = 0; x < 1024; ++x)
      row[x] = (x - 512) * (x - 512) + (y - 512) * (y - 512) > 258064 ? 255 : 0;
  }
  texture->UnlockRect(0);
  return texture;
}

std::shared_ptr<gfx::Texture> DS_GlassBallLight::MakeGradient(gfx::Device& device) const {
  // One level: the ramp is linear down the picture and the same along each row, so the filtered
  // first level already gives what any smaller level would, and a texture without a mip chain
  // is cheaper to sample with the light's mip filter on.
  auto texture = device.CreateTexture(256, 256, 1, 0, gfx::Format::A8R8G8B8, gfx::Pool::Managed);
  if (texture == nullptr) return nullptr;
  const gfx::LockedRect rect = texture->LockRect(0);
  if (rect.bits == nullptr) return nullptr;
  const auto channel = [](D3DCOLOR c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  for (int y = 0; y < 256; ++y) {
    // Row 0 has exactly the top colour and row 255 the bottom one. Between them the channel is cut
    // to a whole number: from 100 to 200, row 128 gives 150.
    const double t = y / 255.0;
    std::uint32_t texel = 0;
    for (int shift : {0, 8, 16}) {
      const int top = channel(gradientTop.value, shift),
                bottom = channel(gradientBottom.value, shift);
      // The texel's alpha is left at 0. The backdrop is drawn with blending off, and the rim pass
      // takes its alpha from the mask in stage 0.
      const auto c = static_cast<std::uint32_t>(top + t * (bottom - top));
      // COLORREF red (low byte) becomes the texel's red (third byte).
      texel |= c << (16 - shift);
    }
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(rect.bits) +
                                                 static_cast<std::ptrdiff_t>(y) * rect.pitch);
    std::fill_n(row, 256, texel);
  }
  texture->UnlockRect(0);
  return texture;
}

void DS_GlassBallLight::RestoreDeviceObjects() {
  DS_2D_Light::RestoreDeviceObjects();
  overlay1 = ResolveLightImage(overlay1Image).texture;
  overlay2 = ResolveLightImage(overlay2Image).texture;
  std::vector<bool> either(kOverlayCells * kOverlayCells, false);
  const auto makeCells = [&](const std::vector<bool>& cellSet, OverlayCellsBuffer* cells) {
    const std::vector<BallVertex> vertices = CellTriangles(cellSet);
    // The count is set before the buffer is tried. drawOverlay reads the pair: no buffer and 0
    // triangles means a clear overlay, no buffer and a count above 0 means the overlay is drawn
    // over the whole square.
    cells->triangles = static_cast<std::uint32_t>(vertices.size() / 3);
    if (gfx::Device* device = GetCurrentDevice(); device != nullptr && !vertices.empty()) {
      cells->buffer = device->CreateVertexBuffer(
          static_cast<std::uint32_t>(vertices.size() * sizeof(BallVertex)), gfx::Usage::WriteOnly,
          kBallFvf, gfx::Pool::Managed);
      void* data = nullptr;
      if (cells->buffer != nullptr && Succeeded(cells->buffer->Lock(0, 0, &data)) &&
          data != nullptr) {
        std::copy(vertices.begin(), vertices.end(), static_cast<BallVertex*>(data));
        cells->buffer->Unlock();
      } else {
        cells->buffer.reset();
      }
    }
  };
  for (auto [texture, cells] :
       {std::pair{&overlay1, &overlay1Cells}, std::pair{&overlay2, &overlay2Cells}}) {
    // Emptied before the texture is tested, so an overlay that no longer resolves does not keep
    // the cells of an earlier one.
    cells->buffer.reset();
    cells->triangles = 0;
    if (*texture == nullptr) continue;
    const std::vector<bool> cellSet = OverlayCells(**texture);
    // Collects the cells in which at least one overlay has alpha; the combined pass has to cover
    // both.
    for (std::size_t i = 0; i < either.size(); ++i) either[i] = either[i] || cellSet[i];
    makeCells(cellSet, cells);
  }
  bothOverlaysCells.buffer.reset();
  bothOverlaysCells.triangles = 0;
  bothOverlays.reset();
  if (overlay1 != nullptr && overlay2 != nullptr) {
    makeCells(either, &bothOverlaysCells);
    if (gfx::Device* device = GetCurrentDevice(); device != nullptr)
      bothOverlays = CombineOverlays(*device, *overlay1, *overlay2);
  }
  base = ResolveLightImage(baseImage).texture;
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr) {
    bumpMap = MakeBumpMap(*device);
    gradientTexture = MakeGradient(*device);
    rimMask = MakeRimMask(*device);
  }
  // The whole ball square as a strip. It also serves as the stand-by shape for the lens and for
  // overlays without a cell buffer.
  ballVertices = MakeBallBuffer<4>({{{-256, -256, 0, 0, 1, 0, 0},
                                     {-256, 256, 0, 0, 0, 0, 0},
                                     {256, -256, 0, 1, 1, 0, 0},
                                     {256, 256, 0, 1, 0, 0, 0}}});
  rimVertices = MakeBallBuffer(RimRing());
  // Two triangles for each side of the polygon, matching the 6 vertices per side that RimRing
  // writes.
  rimTriangles = 2 * kRimSides;
  lensVertices = MakeBallBuffer(LensOctagon());
  // The base reaches from y -372 up to about -186, so it overlaps the lowest 70 units of the
  // ball's square and has to be drawn after the ball and its rim.
  baseVertices = MakeBallBuffer<4>({{{-230.4f, -372.19293f, 0, 0, 1, 0, 0},
                                     {-230.4f, -185.61412f, 0, 0, 0, 0, 0},
                                     {232.9f, -372.19293f, 0, 1, 1, 0, 0},
                                     {232.9f, -185.61412f, 0, 1, 0, 0, 0}}});
  const LightImage backdrop = ResolveLightImage(backdropImage);
  backdropPicture = backdrop.texture;
  backdropWidth = backdrop.width;
  backdropHeight = backdrop.height;
  backdropAspect = backdrop.aspect;
  // The picture is used when it is both wanted and resolved; otherwise the gradient takes its
  // place. RenderBackground compares backdropTexture with gradientTexture to tell the two apart.
  const bool picture = useBackdropImage.value == 1 && backdropPicture != nullptr;
  backdropTexture = picture ? backdropPicture : gradientTexture;
  backdropMode = picture ? backdropMode : PictureMode::kFill;
  if (useBackdropImage.value == 1) backdropMode = CurrentBackgroundView().pictureMode;
  // Has to come after the choice of backdrop: Resize places the quad by the backdrop's size and
  // mode and hands it the texture chosen here.
  Resize(width, height);
}

void DS_GlassBallLight::InitDeviceObjects() {
  DS_2D_Light::InitDeviceObjects();
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  using SS = gfx::SamplerState;
  using TS = gfx::TextureStageState;
  // Slopes and swing can push the slide's coordinates beyond 0..1; with wrapping the slide then
  // continues from its other side.
  device->SetSamplerState(1, SS::AddressU, U(gfx::TextureAddress::Wrap));
  device->SetSamplerState(1, SS::AddressV, U(gfx::TextureAddress::Wrap));
  device->SetSamplerState(1, SS::MinFilter, U(gfx::TextureFilter::Linear));
  device->SetSamplerState(1, SS::MagFilter, U(gfx::TextureFilter::Linear));
  device->SetSamplerState(0, SS::MinFilter, U(gfx::TextureFilter::Linear));
  device->SetSamplerState(0, SS::MagFilter, U(gfx::TextureFilter::Linear));
  device->SetSamplerState(0, SS::MipFilter, U(gfx::TextureFilter::Linear));
  // The matrix scales the slopes without mixing them: u moves by 0.2 of the first, v by 0.25 of
  // the second. The largest slope, 25600 of 32767, thus moves u by about 0.16 of the slide.
  device->SetTextureStageState(0, TS::BumpEnvMat00, gfx::FloatBits(0.2f));
  device->SetTextureStageState(0, TS::BumpEnvMat01, gfx::FloatBits(0.0f));
  device->SetTextureStageState(0, TS::BumpEnvMat10, gfx::FloatBits(0.0f));
  device->SetTextureStageState(0, TS::BumpEnvMat11, gfx::FloatBits(0.25f));
  device->SetTextureStageState(0, TS::BumpEnvLScale, gfx::FloatBits(1.0f));
  device->SetTextureStageState(0, TS::BumpEnvLOffset, gfx::FloatBits(0.0f));
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(1, TS::ColorOp, U(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(1, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(1, TS::ColorArg2, gfx::TextureArg::Current);
  // Stage 1 leaves the alpha alone, so the value from stage 0 reaches the blending. The rim pass
  // depends on it.
  device->SetTextureStageState(1, TS::AlphaOp, U(gfx::TextureOp::Disable));
}

void DS_GlassBallLight::InvalidateDeviceObjects() {
  DS_2D_Light::InvalidateDeviceObjects();
  // These quads hold on to the slide taken from the render targets in RenderBackground. Such
  // textures must be let go before the device can be reset.
  for (TargetQuad& quad : scrollQuads) quad.texture.reset();
}

// Computes everything that depends on size, mode, zoom or ball settings. Fields read by PlaceBall,
// SetBallTransforms and RenderBackground are set here, so it must run after any of those inputs
// change. A zero size leaves the last placement in force.
void DS_GlassBallLight::Resize(std::uint32_t w, std::uint32_t h) {
  DS_2D_Light::Resize(w, h);
  if (w == 0 || h == 0) return;
  BackgroundView& view = CurrentBackgroundView();
  const std::uint32_t bw = std::max(backdropWidth, 1u), bh = std::max(backdropHeight, 1u);
  view.PlacePicture(bw, bh, w, h, backdropMode, false);
  const auto s = static_cast<float>(std::min(ballSize.value, 10000u));
  const auto k = static_cast<float>(std::min(refraction.value, 10000u));
  // The camera moves back as the ball gets smaller: with zoomX and ratioY at 1, size 100 gives
  // -600 and size 50 gives -960. Both factors are read here as the previous call left them and are
  // renewed further down, so a change in them shows in cameraZ at the next call.
  cameraZ = (-600.0f / (0.0075f * s + 0.25f)) / (zoomX * ratioY);
  lensScale = (s * ratioY * zoomX / 100.0f * 1.105f + 0.385f) * 1.05f * (k * 0.005f + 1.0f);
  // The farthest the swing moves the slide, as a share of its width: a refraction of 100 gives
  // 0.1875.
  swingAmplitude = k * 0.000625f + 0.125f;

  FittedQuad q = FitRect(static_cast<float>(bw), static_cast<float>(bh), static_cast<float>(w),
                         static_cast<float>(h));
  const auto [bbw, bbh] = BackBufferSize(w, h);
  // On the screen the fitted rectangle is converted from the light's size to back buffer pixels: a
  // light 800 wide on a buffer 1600 wide doubles left and width. An offscreen target is already
  // measured in its own pixels.
  if (!ballOffscreen) {
    const float fx = static_cast<float>(bbw) / static_cast<float>(w);
    const float fy = static_cast<float>(bbh) / static_cast<float>(h);
    q.left *= fx, q.width *= fx, q.top *= fy, q.height *= fy;
  }
  const D3DXMATRIX n = view.cameraTransform * view.zoomTransform;
  // zoomX divides in the camera distance above, so a zero is replaced by 1.
  zoomX = n.m[0][0] != 0 ? n.m[0][0] : 1.0f;
  zoomY = n.m[1][1] != 0 ? n.m[1][1] : 1.0f;
  // The matrix shifts in picture pixels; the factor turns that into pixels of the fitted
  // rectangle.
  shiftX = n.m[3][0] * q.width / static_cast<float>(bw);
  shiftY = n.m[3][1] * q.height / static_cast<float>(bh);
  backdropLeft = q.left + shiftX;
  backdropTop = q.top + shiftY;
  backdropRight = backdropLeft + q.width * zoomX;
  backdropBottom = backdropTop + q.height * zoomY;
  backdropQuad.Set(backdropLeft, backdropTop, backdropRight, backdropBottom, 0xFFFFFFFFu);
  backdropQuad.texture = backdropTexture;
  // Black bars where a fitted backdrop picture leaves the target uncovered.
  const float tw = static_cast<float>(bbw), th = static_cast<float>(bbh);
  // Rounded outwards, so that the bars stop where the picture's partly covered edge pixels begin.
  // When the picture reaches an edge, its bar has no width or height and draws nothing.
  const float left = std::floor(q.left), right = std::ceil(q.left + q.width);
  const float top = std::floor(q.top), bottom = std::ceil(q.top + q.height);
  letterboxQuads[0].Set(0, 0, left, th, 0xFF000000u);
  letterboxQuads[1].Set(right, 0, tw, th, 0xFF000000u);
  letterboxQuads[2].Set(0, 0, tw, top, 0xFF000000u);
  letterboxQuads[3].Set(0, bottom, tw, th, 0xFF000000u);
  const float l = backdropRight - backdropLeft, side = std::max(left, 0.0f);
  const float lh = backdropBottom - backdropTop, band = std::max(top, 0.0f);
  // The share of the target the backdrop takes between its bars. At zoom 1, a backdrop 1440 wide
  // with 240 free on each side gives 1440 / 1920 = 0.75; without bars the ratio is 1.
  ratioX = l > 0 ? l / (l + 2 * side) : 1.0f;
  ratioY = lh > 0 ? lh / (lh + 2 * band) : 1.0f;
}

// The gradient fills the target whatever the mode, so the mode reaches the backdrop only when a
// backdrop picture is wanted. The slide's own mode is set in both cases.
void DS_GlassBallLight::SetPictureMode(std::uint32_t mode) {
  backdropMode = useBackdropImage.value == 1 ? mode : PictureMode::kFill;
  pictureMode = mode;
  Resize(width, height);
}

// Saves mode and size, then places everything for the other target. There is one set of saved
// values, so these brackets cannot be nested. The flag has to be set before Resize, which reads it
// to choose between target and back buffer pixels.
void DS_GlassBallLight::BeginOffscreen(RenderTargetPair& target, std::uint32_t mode) {
  savedBackdropMode = backdropMode;
  ballOffscreen = true;
  savedWidth = width, savedHeight = height;
  if (mode != PictureMode::kComposition) {
    backdropMode = useBackdropImage.value == 1 ? mode : PictureMode::kFill;
    // Called twice because cameraZ is taken from the zoom and ratio of the call before: the first
    // call brings them to the new mode, the second uses them at the target's size.
    Resize(width, height);
    Resize(target.width(), target.height());
  }
  DS_2D_Light::BeginOffscreen(target, mode);
}

void DS_GlassBallLight::EndOffscreen() {
  ballOffscreen = false;
  backdropMode = useBackdropImage.value == 1 ? savedBackdropMode : PictureMode::kFill;
  DS_2D_Light::EndOffscreen();
  // Until the base has returned from the canvas, `width` and `height` hold
  // the canvas's size (and a canvas begun in another mode than composition
  // stored its size in them): the ball, the backdrop and the published
  // placement are made again for the size the light had before the canvas.
  Resize(savedWidth, savedHeight);
}

void DS_GlassBallLight::Update(float time) {
  DS_2D_Light::Update(time);
  // The view's zoom and camera can change from frame to frame, so the placement is renewed before
  // the motion is computed from it.
  Resize(width, height);
  if (motion.value == 0) {
    swing = 0;
    return;
  }
  GlassBallTurn& turn = SharedGlassBallTurn();
  if (!turn.started) {
    // The first call sets the clock, so the first step is 0 however large the time already is.
    turn.lastTurnTime = time;
    turn.started = true;
  }
  turn.turnPhase += (time - turn.lastTurnTime) * turnSpeed.scaled * 0.0625f;
  if (motion.value == 1 || motion.value == 2) {
    swing = 0;
    const auto [w, h] = BackBufferSize(width, height);
    // The slide is drawn twice, side by side, and moves left for motion 1 and right for motion 2.
    // At phase 0.5 and motion 1, v is -0.25 and f 0.75; on a target 800 wide the copies lie at 600
    // to 1400 and -200 to 600, which together cover it.
    const float v = turn.turnPhase * (motion.value == 1 ? -0.5f : 0.5f);
    const float f = v - std::floor(v);
    const float fw = f * static_cast<float>(w);
    scrollQuads[0].Set(fw, 0, fw + static_cast<float>(w), static_cast<float>(h), 0xFFFFFFFFu);
    scrollQuads[1].Set(fw - static_cast<float>(w), 0, fw, static_cast<float>(h), 0xFFFFFFFFu);
  } else if (motion.value == 3) {
    const float v = turn.turnPhase * 0.5f;
    const float f = v - std::floor(v);
    // A triangle wave between 1 and -1: f of 0, 0.25, 0.5 and 0.75 gives 1, 0, -1 and 0.
    // SetBallTransforms multiplies it by swingAmplitude.
    swing = std::fabs(2 * f - 1) * 2 - 1;
  }
  turn.lastTurnTime = time;
}

void DS_GlassBallLight::RenderPicture(bool /*overlay*/) { DS_2D_Light::RenderPicture(false); }

// Turns the ball's offset into world units and builds its matrices. BallSquareInside and
// SetBallTransforms both use this result, so the gap left in the backdrop matches where the ball
// is drawn.
DS_GlassBallLight::BallPlacement DS_GlassBallLight::PlaceBall() const {
  const auto [bbw, bbh] = BackBufferSize(width, height);
  const float a = static_cast<float>(ballOffscreen ? width : bbw);
  const float b = static_cast<float>(ballOffscreen ? height : bbh);
  const float w = static_cast<float>(std::max(width, 1u)),
              h = static_cast<float>(std::max(height, 1u));
  BallPlacement p;
  // The zoom leaves offset -250 where it is: at zoom 2, offset 0 goes to 250. The last factor
  // grows with the camera's distance, so a smaller ball keeps its place on the target; at -960 it
  // is 1.6.
  p.x =
      (((static_cast<float>(ballOffset.value.x) + 250) * zoomX - 250) + shiftX * 500 / a / ratioX) *
      (cameraZ / -600);
  // The divisor is positive here while cameraZ is negative, so a positive offset moves the ball
  // down.
  p.y =
      (((static_cast<float>(ballOffset.value.y) + 250) * zoomY - 250) + 500 * shiftY / b / ratioY) *
      (cameraZ / 600);
  if (useBackdropImage.value == 1) {
    p.y *= ratioY;
    p.x *= (w / h) * ratioX;
  }
  D3DXMatrixTranslation(&p.world, p.x, p.y, 0);
  const D3DXVECTOR3 eye{0, 0, cameraZ}, at{0, 0, 0}, up{0, 1, 0};
  D3DXMatrixLookAtLH(&p.view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&p.projection, D3DX_PI / 4, w / h, 1.0f, 3000.0f);
  return p;
}

// Projects the ball's four corners to pixels and gives the rectangle they surely cover. False
// means that no such rectangle is known, and the caller then draws the whole backdrop.
bool DS_GlassBallLight::BallSquareInside(const gfx::Viewport& viewport, float& left, float& top,
                                         float& right, float& bottom) const {
  const BallPlacement p = PlaceBall();
  const D3DXMATRIX m = p.world * p.view * p.projection;
  left = top = std::numeric_limits<float>::max();
  right = bottom = std::numeric_limits<float>::lowest();
  for (const float cx : {-256.0f, 256.0f}) {
    for (const float cy : {-256.0f, 256.0f}) {
      // Row vectors times the matrix; the third row is missing because the square lies at z 0.
      const float clipX = cx * m.m[0][0] + cy * m.m[1][0] + m.m[3][0];
      const float clipY = cx * m.m[0][1] + cy * m.m[1][1] + m.m[3][1];
      const float clipW = cx * m.m[0][3] + cy * m.m[1][3] + m.m[3][3];
      // A corner at or behind the camera has no usable projection. The negated form also refuses a
      // NaN.
      if (!(clipW > 0.0f)) return false;
      // Clip space -1..1 is spread over the viewport; the vertical line below is turned round, as
      // pixels count downwards.
      const float px = static_cast<float>(viewport.x) +
                       (clipX / clipW + 1.0f) * 0.5f * static_cast<float>(viewport.width);
      const float py = static_cast<float>(viewport.y) +
                       (1.0f - clipY / clipW) * 0.5f * static_cast<float>(viewport.height);
      left = std::min(left, px), right = std::max(right, px);
      top = std::min(top, py), bottom = std::max(bottom, py);
    }
  }
  // Two pixels in from every edge: whatever the rasteriser's rule at the
  // square's edges, these pixels are the lens's.
  left = std::ceil(left) + 2.0f, top = std::ceil(top) + 2.0f;
  right = std::floor(right) - 2.0f, bottom = std::floor(bottom) - 2.0f;
  return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) &&
         std::isfinite(bottom) && left < right && top < bottom;
}

void DS_GlassBallLight::SetBallTransforms(gfx::Device& device, bool lens) {
  const auto [bbw, bbh] = BackBufferSize(width, height);
  const float a = static_cast<float>(ballOffscreen ? width : bbw);
  const float b = static_cast<float>(ballOffscreen ? height : bbh);
  const BallPlacement placement = PlaceBall();
  const float x = placement.x, y = placement.y;
  const D3DXMATRIX &world = placement.world, &view = placement.view,
                   &projection = placement.projection;
  device.SetTransform(gfx::TransformState::World, world);
  device.SetTransform(gfx::TransformState::View, view);
  device.SetTransform(gfx::TransformState::Projection, projection);

  // Stage 1 reads the camera-space position (x, y, z, 1) of the ball's
  // square, whose z is the camera's distance; the matrix maps it to the
  // composed slide around the ball's place on the target, enlarged by the
  // lens, or to the backdrop where it lies on the target.
  const float zc = -cameraZ, p11 = projection.m[0][0], p22 = projection.m[1][1];
  D3DXMATRIX t = IdentityMatrix();
  t.m[2][2] = 0;
  if (lens) {
    // The lens enlarges the slide behind the ball by lensScale, which grows
    // with the ball's size on the target (so that the ball holds the same
    // share of the slide at every size) and with the refraction, and further
    // by F.
    const float k = static_cast<float>(std::min(refraction.value, 100u));
    const float f = std::max(lensScale, 1e-3f) * std::max(1.5f - std::floor(k / 2) * 0.01f, 1.0f);
    const float uc = 0.5f + 0.5f * p11 * x / zc, vc = 0.5f - 0.5f * p22 * y / zc;
    t.m[0][0] = 0.5f * p11 / (zc * f);
    t.m[1][1] = -0.5f * p22 / (zc * f);
    t.m[3][0] = uc - 0.5f * p11 * x / (zc * f) + swingAmplitude * swing;
    t.m[3][1] = vc + 0.5f * p22 * y / (zc * f);
  } else {
    const float bw = std::max(backdropRight - backdropLeft, 1.0f);
    const float bh = std::max(backdropBottom - backdropTop, 1.0f);
    t.m[0][0] = a * 0.5f * p11 / (zc * bw);
    t.m[1][1] = -b * 0.5f * p22 / (zc * bh);
    t.m[3][0] = (0.5f * a - backdropLeft) / bw;
    t.m[3][1] = (0.5f * b - backdropTop) / bh;
  }
  t.m[3][2] = 0;
  device.SetTransform(gfx::TransformState::Texture1, t);
  device.SetTextureStageState(1, gfx::TextureStageState::TexCoordIndex,
                              gfx::TexCoordIndex::CameraSpacePosition | 1);
  device.SetTextureStageState(1, gfx::TextureStageState::TextureTransformFlags,
                              gfx::TextureTransformFlags::Count2);
}

// Blending the first overlay (colour c1, alpha a1) and then the second (c2,
// a2) over the target d gives d (1 - a1)(1 - a2) + c1 a1 (1 - a2) + c2 a2.
// Stage 0 takes c1 a1; stage 1 lays c2 over it by a2 and puts the alpha
// a1 + a2 - a1 a2 = 1 - (1 - a1)(1 - a2); the target then takes the result by
// ONE and INVSRCALPHA. Both overlays are read with stage 0's sampler states
// and texture coordinates, as the two passes read them. Only the target's
// alpha channel, which nothing shows, takes another value than two blends
// would leave there.
void DS_GlassBallLight::DrawOverlaysInOnePass(gfx::Device& device) {
  using TS = gfx::TextureStageState;
  using SS = gfx::SamplerState;
  using RS = gfx::RenderState;
  // The order matters: entries 6 and 7 of the saved values are used below as stage 0's coordinate
  // index and transform flags.
  constexpr std::array<TS, 8> kStageStates{
      TS::ColorOp,   TS::ColorArg1, TS::ColorArg2,     TS::AlphaOp,
      TS::AlphaArg1, TS::AlphaArg2, TS::TexCoordIndex, TS::TextureTransformFlags};
  constexpr std::array<SS, 6> kSamplerStates{SS::AddressU,  SS::AddressV,  SS::MinFilter,
                                             SS::MagFilter, SS::MipFilter, SS::MaxAnisotropy};
  std::array<std::uint32_t, kStageStates.size()> stage0{}, stage1{};
  std::array<std::uint32_t, kSamplerStates.size()> sampler1{};
  for (std::size_t i = 0; i < kStageStates.size(); ++i) {
    stage0[i] = device.GetTextureStageState(0, kStageStates[i]);
    stage1[i] = device.GetTextureStageState(1, kStageStates[i]);
  }
  for (std::size_t i = 0; i < kSamplerStates.size(); ++i) {
    sampler1[i] = device.GetSamplerState(1, kSamplerStates[i]);
    // Stage 1 normally samples the slide or the backdrop; for this pass it needs the settings the
    // overlays have in stage 0.
    device.SetSamplerState(1, kSamplerStates[i], device.GetSamplerState(0, kSamplerStates[i]));
  }
  const std::uint32_t srcBlend = device.GetRenderState(RS::SrcBlend);

  device.SetTexture(0, overlay1);
  device.SetTexture(1, overlay2);
  device.SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::Modulate));
  device.SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  device.SetTextureStageState(0, TS::ColorArg2,
                              gfx::TextureArg::Texture | gfx::TextureArg::AlphaReplicate);
  device.SetTextureStageState(0, TS::AlphaOp, U(gfx::TextureOp::SelectArg1));
  device.SetTextureStageState(0, TS::AlphaArg1, gfx::TextureArg::Texture);
  device.SetTextureStageState(1, TS::ColorOp, U(gfx::TextureOp::BlendTextureAlpha));
  device.SetTextureStageState(1, TS::ColorArg1, gfx::TextureArg::Texture);
  device.SetTextureStageState(1, TS::ColorArg2, gfx::TextureArg::Current);
  // AddSmooth is a1 + a2 - a1 a2: two alphas of 0.5 give 0.75.
  device.SetTextureStageState(1, TS::AlphaOp, U(gfx::TextureOp::AddSmooth));
  device.SetTextureStageState(1, TS::AlphaArg1, gfx::TextureArg::Texture);
  device.SetTextureStageState(1, TS::AlphaArg2, gfx::TextureArg::Current);
  // Stage 1 still makes its coordinates from the camera-space position at this point, which would
  // misplace the second overlay.
  device.SetTextureStageState(1, TS::TexCoordIndex, stage0[6]);
  device.SetTextureStageState(1, TS::TextureTransformFlags, stage0[7]);
  // The colour is already multiplied by alpha. The destination factor is left as the caller set
  // it, INVSRCALPHA.
  device.SetRenderState(RS::SrcBlend, U(gfx::Blend::One));
  device.SetStreamSource(0, bothOverlaysCells.buffer, 0, sizeof(BallVertex));
  device.DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, bothOverlaysCells.triangles);

  device.SetRenderState(RS::SrcBlend, srcBlend);
  device.SetTexture(1, nullptr);
  for (std::size_t i = 0; i < kStageStates.size(); ++i) {
    device.SetTextureStageState(0, kStageStates[i], stage0[i]);
    device.SetTextureStageState(1, kStageStates[i], stage1[i]);
  }
  for (std::size_t i = 0; i < kSamplerStates.size(); ++i)
    device.SetSamplerState(1, kSamplerStates[i], sampler1[i]);
}

// Ends the composition and draws the scene from back to front. Blending is off for the backdrop
// and the lens, which are opaque, and on from the overlays to the bars.
void DS_GlassBallLight::RenderBackground(bool /*overlay*/) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  using TS = gfx::TextureStageState;
  using RS = gfx::RenderState;
  device->SetRenderState(RS::AlphaBlendEnable, 0);
  const bool composed = composing_;
  if (composed && (motion.value == 1 || motion.value == 2)) {
    // The composed slide is taken as a texture and drawn back into the composition as two shifted
    // copies, so the lens later samples the scrolled slide. This must happen before
    // EndComposition.
    std::shared_ptr<gfx::Texture> slide = SwapTargets();
    for (TargetQuad& quad : scrollQuads) {
      quad.texture = slide;
      quad.Draw(*device, true);
    }
  }
  RenderTargetPair& pair = EndComposition(false);
  // If nothing was composed, the ball shows the slide's source picture.
  const std::shared_ptr<gfx::Texture> scene =
      composed && pair.current() != nullptr ? pair.current() : pictureQuad.sourceTexture;
  device->SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  // The gradient is drawn with vertex colours: the same ramp without a read
  // of its picture per pixel.
  const bool gradient = backdropTexture != nullptr && backdropTexture == gradientTexture;
  const auto drawBackdrop = [&](const TargetQuad& quad) {
    if (!gradient) {
      quad.Draw(*device, true);
      return;
    }
    device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Diffuse);
    quad.WithGradient(gradientTop.value, gradientBottom.value).Draw(*device, false);
    device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  };
  // The ball's square is drawn opaque over the backdrop: the backdrop is
  // drawn around the part the square surely covers.
  float left = 0, top = 0, right = 0, bottom = 0;
  if (ballVertices != nullptr &&
      BallSquareInside(device->GetViewport(), left, top, right, bottom)) {
    // Pre-transformed vertices put pixel centres on whole coordinates.
    left -= 0.5f, top -= 0.5f, right -= 0.5f, bottom -= 0.5f;
    const float big = std::numeric_limits<float>::max();
    // Strips above, below, left and right of the ball; the side strips span only the ball's
    // height, so no pixel is drawn twice. Strips cut to nothing are skipped.
    for (const TargetQuad& part :
         {backdropQuad.Part(-big, -big, big, top), backdropQuad.Part(-big, bottom, big, big),
          backdropQuad.Part(-big, top, left, bottom), backdropQuad.Part(right, top, big, bottom)}) {
      if (part.vertices[1].x < part.vertices[2].x) drawBackdrop(part);
    }
  } else {
    drawBackdrop(backdropQuad);
  }

  // The slide through the ball: its slopes move the coordinates of stage 1.
  SetBallTransforms(*device, true);
  device->SetTexture(0, bumpMap);
  device->SetTexture(1, scene);
  // Stage 0 draws no colour of its own here: its slopes shift the coordinates with which stage 1
  // reads the slide.
  device->SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::BumpEnvMap));
  device->SetTextureStageState(0, TS::ColorArg2, gfx::TextureArg::Current);
  device->SetTextureStageState(0, TS::AlphaOp, U(gfx::TextureOp::Disable));
  device->SetTextureStageState(1, TS::ColorOp, U(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(1, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetVertexShader(nullptr);
  device->SetFVF(kBallFvf);
  const auto drawBall = [&](const std::shared_ptr<gfx::VertexBuffer>& buffer) {
    if (buffer == nullptr) return;
    device->SetStreamSource(0, buffer, 0, sizeof(BallVertex));
    device->DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
  };
  // The octagon leaves out the square's corners, which is right only if the rim pass can cover
  // them. Without the rim's buffer or mask the full square is drawn.
  if (lensVertices != nullptr && rimVertices != nullptr && rimMask != nullptr) {
    device->SetStreamSource(0, lensVertices, 0, sizeof(BallVertex));
    device->DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, 8);
  } else {
    drawBall(ballVertices);
  }

  // From here stage 1 maps to the backdrop, as the rim pass needs. The lens must be drawn before
  // this call.
  SetBallTransforms(*device, false);
  device->SetRenderState(RS::AlphaBlendEnable, 1);
  device->SetRenderState(RS::SrcBlend, U(gfx::Blend::SrcAlpha));
  device->SetRenderState(RS::DestBlend, U(gfx::Blend::InvSrcAlpha));
  // The ball's vertices have no colour, so the second factor is white and the texture passes
  // unchanged.
  device->SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::Modulate));
  device->SetTextureStageState(0, TS::AlphaArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::AlphaOp, U(gfx::TextureOp::SelectArg1));
  device->SetTexture(1, nullptr);
  const auto drawOverlay = [&](const std::shared_ptr<gfx::Texture>& texture,
                               const OverlayCellsBuffer& cells) {
    device->SetTexture(0, texture);
    if (cells.buffer == nullptr) {
      // A clear overlay has no cells to draw; one without a buffer is drawn whole.
      if (cells.triangles == 0) return;
      drawBall(ballVertices);
      return;
    }
    device->SetStreamSource(0, cells.buffer, 0, sizeof(BallVertex));
    device->DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, cells.triangles);
  };
  const bool show1 = showOverlay1.value != 0 && overlay1 != nullptr;
  const bool show2 = showOverlay2.value != 0 && overlay2 != nullptr;
  // One pass needs both overlays visible and cell buffers for each and for their union; otherwise
  // they are drawn one after the other.
  if (show1 && show2 && overlaysInOnePass && overlay1Cells.buffer != nullptr &&
      overlay2Cells.buffer != nullptr && bothOverlaysCells.buffer != nullptr) {
    if (bothOverlays != nullptr) {
      // One picture read once per pixel.
      device->SetRenderState(RS::SrcBlend, U(gfx::Blend::One));
      drawOverlay(bothOverlays, bothOverlaysCells);
      device->SetRenderState(RS::SrcBlend, U(gfx::Blend::SrcAlpha));
    } else {
      DrawOverlaysInOnePass(*device);
    }
  } else {
    // The second overlay lies over the first, the order both one-pass ways reproduce.
    if (show1) drawOverlay(overlay1, overlay1Cells);
    if (show2) drawOverlay(overlay2, overlay2Cells);
  }
  // The backdrop again over the square's corners outside the circle.
  device->SetTexture(0, rimMask);
  device->SetTexture(1, backdropTexture);
  if (rimVertices != nullptr) {
    device->SetStreamSource(0, rimVertices, 0, sizeof(BallVertex));
    device->DrawPrimitive(gfx::PrimitiveType::TriangleList, 0, rimTriangles);
  }
  device->SetTexture(1, nullptr);
  if (showBase.value != 0 && base != nullptr) {
    device->SetTexture(0, base);
    drawBall(baseVertices);
  }
  device->SetTexture(0, nullptr);
  // Later drawing expects stage 1 to use its vertex coordinates untransformed.
  device->SetTextureStageState(1, TS::TexCoordIndex, 1);
  device->SetTextureStageState(1, TS::TextureTransformFlags, gfx::TextureTransformFlags::Disable);
  device->SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::SelectArg1));
  if (useBackdropImage.value == 1 && backdropMode == PictureMode::kFit) {
    // Blending is still on, so the alpha must come from the vertex colour too; its 0xFF makes the
    // bars opaque. Drawn last, they also hide what the ball puts over them.
    device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Diffuse);
    device->SetTextureStageState(0, TS::AlphaArg1, gfx::TextureArg::Diffuse);
    for (const TargetQuad& quad : letterboxQuads) quad.Draw(*device, false);
    device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
    device->SetTextureStageState(0, TS::AlphaArg1, gfx::TextureArg::Texture);
  }
  // The ball replaced the world, view and projection matrices; this puts the view's own back for
  // what is drawn next.
  CurrentBackgroundView().ApplyViewTransforms();
}

}  // namespace vistrello
