/*
 * Marks grid cells under rectangles and turns the marked cells into triangles that cover just
 * those parts of a picture quad. Mark only adds cells, so a frame's marks build up until the
 * coverage is cleared. Build then reads the grid and needs the buffer that Create makes.
 */
#include "generators/canvas_coverage.h"

#include <algorithm>
#include <cmath>

namespace vistrello {

namespace {

// Six vertices for every cell, 6 * 32 * 18 = 3456. A run of cells needs six however long it is, so
// Build cannot write past the buffer.
constexpr std::uint32_t kMaxVertices = 6 * CanvasCoverage::kColumns * CanvasCoverage::kRows;

// Cell range [first, last] under [a, b] on an axis of `cells` cells.
bool CellRange(float a, float b, int cells, int& first, int& last) {
  // The margin is a quarter of a cell on each side. On 32 columns a point at 0.5 becomes 15.75 to
  // 16.25 and so marks columns 15 and 16.
  const float margin = 0.25f / static_cast<float>(cells);
  a = (a - margin) * static_cast<float>(cells);
  b = (b + margin) * static_cast<float>(cells);
  if (b < 0.0f || a >= static_cast<float>(cells)) return false;
  // Clamped as floats: a far-off quad's coordinate does not fit an int.
  const float top = static_cast<float>(cells - 1);
  first = static_cast<int>(std::floor(std::clamp(a, 0.0f, top)));
  last = static_cast<int>(std::floor(std::clamp(b, 0.0f, top)));
  return first <= last;
}

}  // namespace

void CanvasCoverage::Mark(float u0, float v0, float u1, float v1) {
  if (all_) return;
  // NaN or infinity gives no usable cell range, so the whole canvas counts as covered: more is
  // drawn, but nothing is lost.
  if (!std::isfinite(u0) || !std::isfinite(v0) || !std::isfinite(u1) || !std::isfinite(v1)) {
    all_ = true;
    return;
  }
  int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  if (!CellRange(std::min(u0, u1), std::max(u0, u1), kColumns, c0, c1) ||
      !CellRange(std::min(v0, v1), std::max(v0, v1), kRows, r0, r1))
    return;
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) cells_.set(Index(c, r));
  }
}

void CanvasCoverageMesh::Create() {
  CreateVertexBuffer(kMaxVertices, gfx::Usage::WriteOnly, gfx::Pool::Managed);
  primitiveType = gfx::PrimitiveType::TriangleList;
  primitiveCount = 0;
}

bool CanvasCoverageMesh::Build(const PictureQuad& quad, const CanvasCoverage& coverage) {
  if (vertexBuffer == nullptr) return false;
  // The quad's corners by their texture coordinates, so that any corner
  // order (and any placement) is followed.
  D3DXVECTOR3 corner[2][2]{};
  for (const DX_V::PT& v : quad.vertices) {
    corner[v.u > 0.5f ? 1 : 0][v.v > 0.5f ? 1 : 0] = D3DXVECTOR3{v.x, v.y, v.z};
  }
  // Blends the corners along the top and bottom edges by u, then between these by v, so cut pieces
  // meet without gaps on a slanted quad too.
  const auto at = [&](float u, float v) {
    const D3DXVECTOR3 top = corner[0][0] + (corner[1][0] - corner[0][0]) * u;
    const D3DXVECTOR3 bottom = corner[0][1] + (corner[1][1] - corner[0][1]) * u;
    const D3DXVECTOR3 p = top + (bottom - top) * v;
    return DX_V::PT{p.x, p.y, p.z, u, v};
  };
  void* data = nullptr;
  if (vertexBuffer->Lock(0, 0, &data, gfx::Lock::None) != gfx::Result::Ok || data == nullptr)
    return false;
  auto* out = static_cast<DX_V::PT*>(data);
  std::uint32_t written = 0;
  constexpr float du = 1.0f / CanvasCoverage::kColumns;
  constexpr float dv = 1.0f / CanvasCoverage::kRows;
  for (int row = 0; row < CanvasCoverage::kRows; ++row) {
    for (int column = 0; column < CanvasCoverage::kColumns;) {
      if (!coverage.cell(column, row)) {
        ++column;
        continue;
      }
      // Neighbouring marked cells join into one rectangle. Marked columns 3 to 5 give end = 6 and
      // u from 0.09375 to 0.1875.
      int end = column;
      while (end < CanvasCoverage::kColumns && coverage.cell(end, row)) ++end;
      const float u0 = static_cast<float>(column) * du, u1 = static_cast<float>(end) * du;
      const float v0 = static_cast<float>(row) * dv, v1 = static_cast<float>(row + 1) * dv;
      const DX_V::PT a = at(u0, v0), b = at(u1, v0), c = at(u0, v1), d = at(u1, v1);
      for (const DX_V::PT& p : {a, b, c, c, b, d}) out[written++] = p;
      column = end;
    }
  }
  vertexBuffer->Unlock();
  // Each run gives two triangles. With no cell marked the count is 0 and the result is still true,
  // so nothing is drawn.
  primitiveCount = written / 3;
  localMatrix = quad.localMatrix;
  return true;
}

}  // namespace vistrello
