// All the copies of a mesh group in one draw call.
//
// Drawn copy by copy, a group costs one draw call per copy and pass, each with a world matrix of
// its own: on the software rasteriser the per-draw cost then bounds the frame, not the pixels
// (500 leaves drawn on both sides are 1000 draws). The batch transforms the copies' vertices on
// the CPU into one buffer (same vertex layout, world transforms applied) and draws them in one
// indexed draw per 65536 vertices (16-bit indices) with culling off.
//
// To draw exactly what the per-copy draws did, in the same order (which decides the picture where
// copies overlap with blending or equal depths), the batch culls on the CPU: for each copy in
// turn, and for each pass the renderer would make over it, it keeps the triangles that pass's
// cull mode keeps, in their index order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects3d/object_frames.h"

namespace vistrello {

class MeshBatch : public DS_MeshSet {
 public:
  // Which faces of each copy are drawn, and in which order.
  enum class Faces {
    kByWinding,  // the faces the copy's winding flag keeps (the renderer's DrawMeshes)
    kBothSides,  // the faces counterclockwise culling keeps, then the others (DrawMeshesTwoPass)
  };

  // Readies the batch to draw `group` once: the renderer calls DrawItem once per pass, and only
  // the first call draws (it draws every pass). The group must outlive the renderer's call.
  MeshBatch& For(const DS_MeshGroup& group, Faces faces);

  // --- DS_MeshSet: one item at the identity (the transforms are in the vertices) ---
  bool IsTranslucent() const override { return false; }
  std::shared_ptr<gfx::Texture> Texture() const override;
  std::size_t ItemCount() const override;
  const D3DXMATRIX& ItemMatrix(std::size_t item) const override;
  bool ItemWinding(std::size_t /*item*/) const override { return true; }
  void DrawItem(gfx::Device& device, std::size_t item) override;

 private:
  struct Vertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    float u, v;
  };
  static_assert(sizeof(Vertex) == kMeshStride);

  // Copies the group's mesh out of its buffers when it is not the one read last.
  bool ReadSource(const MeshRecord& mesh);
  // Buffers for `vertices` and `indices` on `device` (kept while large enough).
  bool EnsureBuffers(gfx::Device& device, std::size_t vertices, std::size_t indices);

  const DS_MeshGroup* group_ = nullptr;
  Faces faces_ = Faces::kByWinding;
  bool armed_ = false;

  // The source mesh (its buffers, kept to recognise it) and its data.
  std::shared_ptr<gfx::VertexBuffer> sourceVertexBuffer_;
  std::shared_ptr<gfx::IndexBuffer> sourceIndexBuffer_;
  std::vector<Vertex> sourceVertices_;
  std::vector<std::uint16_t> sourceIndices_;

  gfx::Device* device_ = nullptr;
  std::shared_ptr<gfx::VertexBuffer> vertexBuffer_;
  std::shared_ptr<gfx::IndexBuffer> indexBuffer_;
  std::size_t vertexCapacity_ = 0;
  std::size_t indexCapacity_ = 0;

  // Per frame scratch: clip-space x, y, w per vertex of one copy, facing per triangle.
  std::vector<D3DXVECTOR3> clip_;
  std::vector<std::int8_t> facing_;
};

}  // namespace vistrello
