// Meshes from DirectX .x file bytes, prepared the way the scene draws them: one
// merged triangle list of position / normal / texture-coordinate vertices (32 bytes
// each, FVF XYZ | NORMAL | TEX1) with 16-bit indices, smooth normals recomputed from
// the faces, and the bounding sphere of the vertices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/d3dtypes.h"

namespace vistrello::gfx {
class Device;
class VertexBuffer;
class IndexBuffer;
}  // namespace vistrello::gfx

namespace vistrello {

// One vertex as the device reads it with FVF XYZ | NORMAL | TEX1.
struct MeshVertex {
  D3DXVECTOR3 position;
  D3DXVECTOR3 normal;
  float u = 0, v = 0;
};
static_assert(sizeof(MeshVertex) == 32);

constexpr std::uint32_t kMeshFvf = 0x002 | 0x010 | 0x100;  // XYZ | NORMAL | TEX1
constexpr std::uint32_t kMeshVertexStride = sizeof(MeshVertex);
// 16-bit indices address at most this many vertices.
constexpr std::size_t kMaxMeshVertices = 65535;

struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint16_t> indices;  // three per face
  D3DXVECTOR3 centre;                  // average of the vertex positions
  float radius = 0;                    // largest distance of a vertex from the centre

  std::uint32_t VertexCount() const { return static_cast<std::uint32_t>(vertices.size()); }
  std::uint32_t FaceCount() const { return static_cast<std::uint32_t>(indices.size() / 3); }
};

struct MeshLimits {
  std::size_t maxBytes = 8u << 20;  // larger inputs (also once inflated) are refused
};

struct MeshResult {
  std::optional<MeshData> mesh;  // empty on failure
  std::string error;             // why, when empty

  bool ok() const { return mesh.has_value(); }
  explicit operator bool() const { return ok(); }
};

// Reads a text, binary or compressed .x file from memory. Only frames, their
// matrices, meshes, their normals and texture coordinates are read; materials,
// animations, skinning and effect instances are ignored. Every mesh of the file is placed with its
// frame transforms and merged into one; faces are triangulated, identical vertices
// joined and the face order optimised for the vertex cache.
MeshResult LoadMeshFromX(std::span<const std::uint8_t> bytes, const MeshLimits& limits = {});

// Sphere around the positions: centre = their average, radius = the largest distance
// from it. Zero for no vertices.
void ComputeBoundingSphere(std::span<const MeshVertex> vertices, D3DXVECTOR3* centre,
                           float* radius);

// Per-vertex normals as the sum of the faces' (area-weighted) normals of every face
// that uses the vertex, normalised; a vertex without area around it gets (0, 0, 0).
// Faces are clockwise seen from their front (left-handed), as the device culls them.
void ComputeNormals(std::span<MeshVertex> vertices, std::span<const std::uint16_t> indices);

// Device buffers of a mesh: write-only, managed pool; the vertex buffer holds the
// vertices at kMeshVertexStride, the index buffer 16-bit indices (6 bytes per face).
struct MeshBuffers {
  std::shared_ptr<gfx::VertexBuffer> vertexBuffer;
  std::shared_ptr<gfx::IndexBuffer> indexBuffer;
  std::uint32_t vertexCount = 0;
  std::uint32_t faceCount = 0;
  std::string error;  // set when a buffer could not be made (both buffers are then null)

  bool ok() const { return vertexBuffer && indexBuffer; }
};

MeshBuffers CreateMeshBuffers(gfx::Device& device, const MeshData& mesh);

}  // namespace vistrello
