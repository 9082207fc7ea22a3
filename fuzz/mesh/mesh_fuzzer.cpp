// .x bytes of any kind through the mesh loader. Seeds: fuzz/corpus/mesh/.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/mesh/mesh.h"

// Assimp leaks parts of a scene it gives up on; that is not what this target looks for.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vistrello::MeshLimits limits;
  limits.maxBytes = 1u << 20;
  vistrello::MeshResult r = vistrello::LoadMeshFromX(std::span(data, size), limits);
  if (!r.ok()) return 0;
  const vistrello::MeshData& m = *r.mesh;
  if (m.vertices.size() > vistrello::kMaxMeshVertices || m.indices.size() % 3 != 0)
    __builtin_trap();
  for (std::uint16_t i : m.indices)
    if (i >= m.vertices.size()) __builtin_trap();
  return 0;
}
