// Where a brush's canvas holds anything. Compositing the canvas over the
// whole picture reads every pixel of it, although sparkles or dabs cover a
// small part: a coarse grid of cells marks where the quads drawn into the
// canvas fall, and the composite is drawn over the marked cells only. Where
// the canvas is empty the plain and additive composites change nothing, so
// the picture is the same.
#pragma once

#include <bitset>
#include <cstdint>

#include "lights/background_view.h"
#include "render/mesh.h"

namespace vistrello {

class CanvasCoverage {
 public:
  static constexpr int kColumns = 32;
  static constexpr int kRows = 18;

  // Nothing known: the whole canvas may hold something (the start).
  void MarkAll() { all_ = true; }
  // An empty canvas, before the quads of a frame are marked.
  void Clear() {
    all_ = false;
    cells_.reset();
  }
  // Marks the cells under a rectangle in the canvas's texture coordinates
  // (0 to 1 across), widened by a cell's part so that filtering at its edge
  // is inside. A rectangle that is not finite marks everything.
  void Mark(float u0, float v0, float u1, float v1);

  bool all() const { return all_; }
  bool empty() const { return !all_ && cells_.none(); }
  bool cell(int column, int row) const { return all_ || cells_.test(Index(column, row)); }

 private:
  static std::size_t Index(int column, int row) {
    return static_cast<std::size_t>(row * kColumns + column);
  }
  std::bitset<kColumns * kRows> cells_;
  bool all_ = true;
};

// The composite's geometry over the marked cells: the picture quad cut into
// the runs of marked cells along each row, with the picture quad's texture
// coordinates and transform.
class CanvasCoverageMesh : public DS_SimpleMesh<DX_V::PT> {
 public:
  // The buffer for every cell (on the current device).
  void Create();
  // Fills the buffer with the marked runs of `coverage` over `quad`; false
  // (draw the whole quad instead) without a buffer.
  bool Build(const PictureQuad& quad, const CanvasCoverage& coverage);
};

}  // namespace vistrello
