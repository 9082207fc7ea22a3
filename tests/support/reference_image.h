// Comparing rendered frames with reference pictures kept in the repository.
//
// A reference is a PNG under tests/<folder>/reference/. When the environment
// variable VISTRELLO_UPDATE_REFERENCES is set, the comparison writes the
// rendered frame as the new reference instead (review the picture before
// committing it). On a mismatch the rendered frame is written next to the test
// binary as <name>.actual.png so it can be looked at.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/gfx/device.h"

namespace vistrello::testing {

struct ReferenceTolerance {
  int channel = 12;                // largest per-channel difference that still matches
  double mismatchFraction = 0.01;  // share of pixels allowed to differ by more
};

// `referencePath` is relative to the source tree, e.g.
// "tests/particles/reference/flow.png".
::testing::AssertionResult MatchesReference(const gfx::Image& image,
                                            const std::string& referencePath,
                                            ReferenceTolerance tolerance = {});

// Share of pixels whose RGB differs by more than `channel` in any channel
// (1.0 when the sizes differ).
double DifferingFraction(const gfx::Image& a, const gfx::Image& b, int channel);

}  // namespace vistrello::testing
