// What links resolve to: the textures and frame delays of a picture, and the
// buffers of a mesh.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3dtypes.h"
#include "platform/gfx/device.h"

namespace vistrello {

// The textures of a picture (one per animation frame) and their delays.
struct ImageResource {
  std::vector<std::shared_ptr<gfx::Texture>> frames;  // an entry may be null (undecodable)
  std::vector<float> delays;  // seconds per frame; empty for a still picture
  std::uint32_t width = 0;    // source picture size in pixels (of the last frame made)
  std::uint32_t height = 0;
  float aspect = 1.0f;  // height / width
  float lastSwitch = 0.0f;
  std::uint32_t currentFrame = 0;

  // Steps currentFrame at time t (seconds): a time before the last switch
  // restarts the count; once the current frame's delay has passed since the
  // last switch, moves to the next (or previous) frame, wrapping.
  void StepForward(float t);
  void StepBackward(float t);

  // frames[currentFrame], or null when there is no such frame.
  std::shared_ptr<gfx::Texture> CurrentTexture() const;
};

// A mesh with buffers of its own (managed pool, write-only): vertices at the
// stride the caller asked for, 16-bit indices, and the bounding sphere.
struct MeshRecord {
  std::shared_ptr<gfx::VertexBuffer> vertexBuffer;
  std::shared_ptr<gfx::IndexBuffer> indexBuffer;
  std::uint32_t vertexCount = 0;
  std::uint32_t faceCount = 0;
  std::uint32_t vertexStride = 0;
  float radius = 0.0f;
  D3DXVECTOR3 centre{0.0f, 0.0f, 0.0f};
};

}  // namespace vistrello
