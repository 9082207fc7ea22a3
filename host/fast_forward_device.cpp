/*
 * Checks one flag on each call that puts out a picture: while it is off the call returns Ok
 * without reaching the inner device, so scene code that looks at results carries on as if it had
 * drawn.
 */
#include "host/fast_forward_device.h"

namespace vistrello {

gfx::Result FastForwardDevice::Present() { return drawing_ ? inner_.Present() : gfx::Result::Ok; }

gfx::Result FastForwardDevice::Clear(std::uint32_t flags, D3DCOLOR color, float z,
                                     std::uint32_t stencil) {
  return drawing_ ? inner_.Clear(flags, color, z, stencil) : gfx::Result::Ok;
}

gfx::Result FastForwardDevice::DrawPrimitive(gfx::PrimitiveType type, std::uint32_t startVertex,
                                             std::uint32_t primitiveCount) {
  return drawing_ ? inner_.DrawPrimitive(type, startVertex, primitiveCount) : gfx::Result::Ok;
}

gfx::Result FastForwardDevice::DrawIndexedPrimitive(
    gfx::PrimitiveType type, std::int32_t baseVertexIndex, std::uint32_t minVertexIndex,
    std::uint32_t numVertices, std::uint32_t startIndex, std::uint32_t primitiveCount) {
  // The inner device never sees the arguments while drawing is off, so an error it would give for
  // them does not show.
  if (!drawing_) return gfx::Result::Ok;
  return inner_.DrawIndexedPrimitive(type, baseVertexIndex, minVertexIndex, numVertices, startIndex,
                                     primitiveCount);
}

}  // namespace vistrello
