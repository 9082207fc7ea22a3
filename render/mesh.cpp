/*
 * Creates the vertex and index buffers behind the mesh templates on the current device; with no
 * device or nothing to hold, the counts are still set but the buffers stay null.
 */
#include "render/mesh.h"

#include "render/current_device.h"

namespace vistrello {

void MeshGeometry::CreateVertexBufferBytes(std::uint32_t count, std::uint32_t stride,
                                           std::uint32_t fvf, std::uint32_t usage, gfx::Pool pool) {
  vertexBuffer.reset();
  vertexCount = count;
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || count == 0) return;
  vertexBuffer = device->CreateVertexBuffer(count * stride, usage, fvf, pool);
}

void MeshGeometry::CreateBuffersBytes(std::uint32_t vertexCount_, std::uint32_t indexCount,
                                      std::uint32_t stride, std::uint32_t fvf) {
  CreateVertexBufferBytes(vertexCount_, stride, fvf, gfx::Usage::WriteOnly, gfx::Pool::Managed);
  primitiveType = gfx::PrimitiveType::TriangleList;
  primitiveCount = 0;
  // Integer division drops an incomplete triangle: 38 indices give 12 triangles and a 192-byte
  // buffer, of which the 16-bit indices fill 72 bytes.
  indexedPrimitiveCount = indexCount / 3;
  indexBuffer.reset();
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || indexedPrimitiveCount == 0) return;
  indexBuffer = device->CreateIndexBuffer(indexedPrimitiveCount * 16, gfx::Usage::WriteOnly,
                                          gfx::Format::Index16, gfx::Pool::Managed);
}

}  // namespace vistrello
