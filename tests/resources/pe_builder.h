// PE files for the tests: the writer, and the two resources most tests use.
#pragma once

#include <cstdint>
#include <vector>

#include "resources/pe_writer.h"

namespace vistrello::test {

using vistrello::BuildPe;
using vistrello::BuiltPe;
using vistrello::PeResourceSpec;

// "DDS" 107 and RT_RCDATA 88.
inline std::vector<PeResourceSpec> SampleResources() {
  return {
      {u"DDS", 107, 0x409, {'F', 'F', 0xFE, 'd', 'o', 'c'}},
      {kRtRcData, 88, 0x409, {0x01, 0x09, 0xFF, 0xFE, 0x10, 0x20, 0x30}},
  };
}

}  // namespace vistrello::test
