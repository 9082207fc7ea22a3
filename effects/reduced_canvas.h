// A canvas a layer draws a smooth in-between result into, smaller than the
// view, and reads back enlarged: the costly per-pixel work is done for a
// fraction of the pixels. The canvas is the resource manager's, so it is
// released and made again with the device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "document/guid.h"
#include "platform/gfx/device.h"
#include "render/render_target_pair.h"

namespace vistrello {

class DS_ABRender;

// The canvas size for a view of width x height: shrunk by up to `maxShrink`
// times, as much as takes a 1920-pixel-wide view to 1920 / maxShrink and no
// view below that width (so by default the view's own up to 640 pixels wide,
// a third of a 1920-pixel view).
std::array<std::uint32_t, 2> ReducedCanvasSize(std::uint32_t width, std::uint32_t height,
                                               double maxShrink = 3.0);

class ReducedCanvas {
 public:
  // maxShrink: see ReducedCanvasSize.
  explicit ReducedCanvas(double maxShrink = 3.0);
  // A copy (a layer's render object) draws into a canvas of its own.
  ReducedCanvas(const ReducedCanvas& other);
  ReducedCanvas& operator=(const ReducedCanvas&) = delete;

  // Takes the canvas from the current resource manager (none without one).
  void Attach();
  // Makes the canvas the target, sized for the renderer's view, with the
  // picture placed over all of it (texture coordinates 0 to 1 span the
  // canvas) and the world transform of an object in picture pixels; clears
  // it to transparent black when asked, runs `draw` and puts the view and
  // the device's transforms back. Returns the canvas, or null when there is none (no
  // resource manager, no view, a failed creation): the caller then does the
  // work per pixel.
  std::shared_ptr<gfx::Texture> Draw(DS_ABRender& renderer, bool clear,
                                     const std::function<void()>& draw);

 private:
  Guid id_;
  double maxShrink_;
  RenderTargetPair* canvas_ = nullptr;
};

}  // namespace vistrello
