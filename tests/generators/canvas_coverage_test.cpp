// The cells a brush's composite is drawn over: every cell a quad touches
// (with a margin for filtering at its edge), none it does not, and
// everything when a bound is not a number.
#include "generators/canvas_coverage.h"

#include <gtest/gtest.h>

#include <limits>

namespace vistrello {
namespace {

int MarkedCells(const CanvasCoverage& coverage) {
  int count = 0;
  for (int r = 0; r < CanvasCoverage::kRows; ++r) {
    for (int c = 0; c < CanvasCoverage::kColumns; ++c) count += coverage.cell(c, r) ? 1 : 0;
  }
  return count;
}

TEST(CanvasCoverageTest, MarksTheCellsUnderARectangle) {
  constexpr float cw = 1.0f / CanvasCoverage::kColumns, ch = 1.0f / CanvasCoverage::kRows;
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float u0, v0, u1, v1;
    int cells;
  } cases[] = {
      {cw * 2.4f, ch * 3.4f, cw * 2.6f, ch * 3.6f, 1},   // inside one cell
      {cw * 2.6f, ch * 3.6f, cw * 2.4f, ch * 3.4f, 1},   // corners either way round
      {cw * 2.9f, ch * 3.5f, cw * 3.1f, ch * 3.5f, 2},   // across a cell edge
      {cw * 3.05f, ch * 3.5f, cw * 3.5f, ch * 3.5f, 2},  // near an edge: its neighbour too
      {-0.5f, -0.5f, -0.1f, -0.1f, 0},                   // off the canvas
      {-1.0f, -1.0f, 2.0f, 2.0f, CanvasCoverage::kColumns * CanvasCoverage::kRows},
      {nan, 0.2f, 0.3f, 0.4f, CanvasCoverage::kColumns * CanvasCoverage::kRows},
      {-3e38f, -3e38f, 3e38f, 3e38f, CanvasCoverage::kColumns * CanvasCoverage::kRows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u0 << " " << c.v0 << " " << c.u1 << " " << c.v1);
    CanvasCoverage coverage;
    EXPECT_TRUE(coverage.all());  // unknown until cleared
    coverage.Clear();
    EXPECT_TRUE(coverage.empty());
    coverage.Mark(c.u0, c.v0, c.u1, c.v1);
    EXPECT_EQ(MarkedCells(coverage), c.cells);
  }
}

}  // namespace
}  // namespace vistrello
