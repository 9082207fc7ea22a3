// Transform nodes and the vertex/index buffer meshes every sprite-based layer
// draws with. Device objects are created on the current device.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "platform/d3dtypes.h"
#include "platform/gfx/device.h"
#include "platform/gfx/math/d3dx_math.h"

namespace vistrello {

namespace DX_V {
// Position, colour, one texture coordinate pair: the vertex of all sprite
// geometry.
struct PCT {
  static constexpr std::uint32_t kFVF = gfx::FVF::XYZ | gfx::FVF::Diffuse | gfx::FVF::Tex1;
  float x = 0, y = 0, z = 0;
  D3DCOLOR diffuse = 0;
  float u = 0, v = 0;
};
static_assert(sizeof(PCT) == 24);
static_assert(PCT::kFVF == 0x142);

// Position and one texture coordinate pair: the picture and border quads.
struct PT {
  static constexpr std::uint32_t kFVF = gfx::FVF::XYZ | gfx::FVF::Tex1;
  float x = 0, y = 0, z = 0;
  float u = 0, v = 0;
};
static_assert(sizeof(PT) == 20);
}  // namespace DX_V

// Animation attached to a frame by the 3D object layers.
class DS_FrameAnimation;

inline D3DXMATRIX IdentityMatrix() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// A node of a transform hierarchy. A primitive draws with its frame's
// localMatrix as the object transform; the renderer adds the camera.
class DS_Frame {
 public:
  DS_Frame() = default;
  DS_Frame(const DS_Frame&) = delete;
  DS_Frame& operator=(const DS_Frame&) = delete;
  virtual ~DS_Frame() = default;

  DS_Frame* parent = nullptr;
  D3DXMATRIX localMatrix = IdentityMatrix();
  D3DXMATRIX worldMatrix = IdentityMatrix();
  DS_FrameAnimation* animation = nullptr;
  // Selects the cull mode when a mesh of this frame is drawn.
  bool winding = true;
  std::list<DS_Frame*> children;
};

// What the renderer needs of any mesh, whatever its vertex type: the buffers,
// the counts and the primitive type. A simple mesh leaves the index part empty.
class MeshGeometry : public DS_Frame {
 public:
  std::shared_ptr<gfx::VertexBuffer> vertexBuffer;
  void* lockedVertices = nullptr;  // only between Lock and Unlock
  std::uint32_t vertexCount = 0;
  gfx::PrimitiveType primitiveType = gfx::PrimitiveType::TriangleStrip;
  std::uint32_t primitiveCount = 0;  // for drawing without indices

  std::shared_ptr<gfx::IndexBuffer> indexBuffer;
  std::uint32_t indexedPrimitiveCount = 0;
  void* lockedIndices = nullptr;

  // Every vertex has alpha 0 (a fade quad while the slide is fully shown):
  // drawn blended by its own alpha it changes no pixel.
  bool fullyTransparent = false;

 protected:
  // Releases the previous buffer and creates count vertices of `stride`
  // bytes on the current device. A failed creation leaves a null buffer.
  void CreateVertexBufferBytes(std::uint32_t count, std::uint32_t stride, std::uint32_t fvf,
                               std::uint32_t usage, gfx::Pool pool);
  // Vertex buffer for vertexCount, triangle list, index buffer for indexCount / 3
  // triangles at 16 bytes per triangle (the tail past the written indices is
  // never touched).
  void CreateBuffersBytes(std::uint32_t vertexCount_, std::uint32_t indexCount,
                          std::uint32_t stride, std::uint32_t fvf);
};

template <class V>
class DS_SimpleMesh : public MeshGeometry {
 public:
  using Vertex = V;
  void CreateVertexBuffer(std::uint32_t count, std::uint32_t usage, gfx::Pool pool) {
    CreateVertexBufferBytes(count, sizeof(V), V::kFVF, usage, pool);
  }
};

template <class V>
class DS_IndexedMesh : public DS_SimpleMesh<V> {
 public:
  void CreateBuffers(std::uint32_t vertexCount_, std::uint32_t indexCount) {
    this->CreateBuffersBytes(vertexCount_, indexCount, sizeof(V), V::kFVF);
  }
};

}  // namespace vistrello
