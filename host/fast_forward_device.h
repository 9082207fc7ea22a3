// A device that hands everything on to another one and, while drawing is off, leaves out only
// the drawing: clears, draws and presents. Everything else the scene does in a frame still
// happens in full: its states, its buffers and textures, its programs' values and the random
// numbers it draws on the way (some layers and lights advance inside their draw calls). A
// headless run takes a scene to a start time through it at the cost of the scene's own work,
// not of its pictures, and arrives with the same frame as drawing every frame would give.
#pragma once

#include <memory>

#include "platform/gfx/forwarding_device.h"

namespace vistrello {

class FastForwardDevice final : public gfx::ForwardingDevice {
 public:
  explicit FastForwardDevice(gfx::Device& target) : ForwardingDevice(target) {}

  void SetDrawing(bool drawing) { drawing_ = drawing; }
  bool drawing() const { return drawing_; }
  gfx::Device& target() { return inner_; }

  gfx::Result Present() override;
  gfx::Result Clear(std::uint32_t flags, D3DCOLOR color, float z, std::uint32_t stencil) override;
  gfx::Result DrawPrimitive(gfx::PrimitiveType type, std::uint32_t startVertex,
                            std::uint32_t primitiveCount) override;
  gfx::Result DrawIndexedPrimitive(gfx::PrimitiveType type, std::int32_t baseVertexIndex,
                                   std::uint32_t minVertexIndex, std::uint32_t numVertices,
                                   std::uint32_t startIndex, std::uint32_t primitiveCount) override;

 private:
  bool drawing_ = true;
};

}  // namespace vistrello
