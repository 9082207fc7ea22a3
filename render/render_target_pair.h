// A pair of render-target textures used alternately, so that one can be read
// (sampled by a later draw) while the other is drawn into: the light composes
// the scene in it, and canvases that layers draw into and read back are pairs.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/device.h"

namespace vistrello {

class RenderTargetPair {
 public:
  RenderTargetPair() = default;
  // The device the textures are created on (the current device of the owner).
  explicit RenderTargetPair(gfx::Device* device) : device_(device) {}
  RenderTargetPair(const RenderTargetPair&) = delete;
  RenderTargetPair& operator=(const RenderTargetPair&) = delete;

  void SetDevice(gfx::Device* device) { device_ = device; }
  gfx::Device* device() const { return device_; }

  // Stores the requested size. When both are non-zero: releases the textures it
  // holds, creates two A8R8G8B8 render-target textures (one level, default pool),
  // makes textures[index] current and reads width and height back from level 0
  // of current (the size the device actually gave). A zero size leaves the pair
  // without textures. A failed creation leaves no texture: the owner finds
  // current() null and draws nothing with it.
  void Create(std::uint32_t width, std::uint32_t height);

  // Remembers render target 0 and the depth-stencil surface, makes level 0 of
  // current render target 0 and unbinds the depth-stencil surface. Does nothing
  // when the pair has no texture.
  void Begin();

  // Switches to the other texture, makes it render target 0, clears it to opaque
  // black (target only) and returns the texture just finished.
  std::shared_ptr<gfx::Texture> Swap();

  // Puts back the surfaces remembered by Begin and releases them.
  void End();

  // Releases current and both textures (before a device reset).
  void Release();

  // Create at width x height, then copy level 0 of `texture` into level 0 of
  // current with a triangle filter (resampling to the pair's size).
  void CopyFrom(const std::shared_ptr<gfx::Texture>& texture, std::uint32_t width,
                std::uint32_t height);

  const std::shared_ptr<gfx::Texture>& current() const { return current_; }
  const std::shared_ptr<gfx::Texture>& texture(int i) const { return textures_[i & 1]; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  int index() const { return index_; }

 private:
  gfx::Device* device_ = nullptr;
  std::shared_ptr<gfx::Texture> current_;
  std::shared_ptr<gfx::Texture> textures_[2];
  std::shared_ptr<gfx::Surface> saved_target_;
  std::shared_ptr<gfx::Surface> saved_depth_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  int index_ = 0;
};

}  // namespace vistrello
