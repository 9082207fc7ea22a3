// Writes small PE files with a resource section: the example saver file and
// the tests' Windows executables and libraries.
#pragma once

#include <cstdint>
#include <vector>

#include "resources/pe_resources.h"

namespace vistrello {

struct PeResourceSpec {
  PeResourceName type;
  PeResourceName name;
  std::uint16_t language = 0x409;
  std::vector<std::uint8_t> data;
};

struct BuiltPe {
  std::vector<std::uint8_t> bytes;
  std::size_t resourceOffset = 0;  // file offset of the root resource directory
};

// A minimal PE32 (or PE32+) image with one ".rsrc" section holding the given
// resources; each directory lists its string names before its ids.
BuiltPe BuildPe(const std::vector<PeResourceSpec>& resources, bool pe32Plus = false);

}  // namespace vistrello
