/*
 * Redirects a caller's drawing into a smaller canvas and returns the resulting texture. Attach
 * must have found a canvas before Draw can use it, and Draw sizes it to the view, switches the
 * target, runs the callback and restores the device transforms. A null result means that the
 * callback was not run.
 */
#include "effects/reduced_canvas.h"

#include <algorithm>

#include "lights/background_view.h"
#include "lights/light_base.h"
#include "render/current_device.h"
#include "render/mesh.h"
#include "render/render_objects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

std::array<std::uint32_t, 2> ReducedCanvasSize(std::uint32_t width, std::uint32_t height,
                                               double maxShrink) {
  // std::clamp needs its lower bound not to exceed the upper one, so a limit below 1 is raised
  // first.
  maxShrink = std::max(maxShrink, 1.0);
  // A 1280 x 720 view with a limit of 3 shrinks by 1280 x 3 / 1920 = 2, to 640 x 360. A width of
  // 3840 would give 6 and is held at 3.
  const double shrink = std::clamp(static_cast<double>(width) * maxShrink / 1920.0, 1.0, maxShrink);
  auto shrunk = [shrink](std::uint32_t side) {
    // The cast drops the fraction, so a side of 2 shrunk by 3 would become 0; a canvas side stays
    // at least 1.
    return std::max(static_cast<std::uint32_t>(static_cast<double>(side) / shrink), 1u);
  };
  return {shrunk(width), shrunk(height)};
}

ReducedCanvas::ReducedCanvas(double maxShrink) : id_(NewRuntimeGuid()), maxShrink_(maxShrink) {}

// Only the limit is copied. The fresh id keeps the copy from sharing a canvas with the original,
// and canvas_ stays null until the copy's own Attach.
ReducedCanvas::ReducedCanvas(const ReducedCanvas& other)
    : id_(NewRuntimeGuid()), maxShrink_(other.maxShrink_) {}

void ReducedCanvas::Attach() {
  DS_DocResManager* manager = GetCurrentResourceManager();
  canvas_ = manager != nullptr ? &manager->GetCanvas(id_) : nullptr;
}

std::shared_ptr<gfx::Texture> ReducedCanvas::Draw(DS_ABRender& renderer, bool clear,
                                                  const std::function<void()>& draw) {
  auto* light = dynamic_cast<DS_2D_Light*>(&renderer);
  gfx::Device* device = GetCurrentDevice();
  if (canvas_ == nullptr || light == nullptr || device == nullptr || light->width == 0 ||
      light->height == 0)
    return nullptr;
  const auto [w, h] = ReducedCanvasSize(light->width, light->height, maxShrink_);
  // Recreated only when the size changes, so repeated draws of one view reuse the canvas.
  if (canvas_->width() != w || canvas_->height() != h) canvas_->Create(w, h);
  if (canvas_->current() == nullptr) return nullptr;
  // Placing the picture for the canvas and back sets the view's transforms;
  // the caller's world transform (the picture's, which the layer's own draws
  // rely on) is put back as it was.
  using gfx::TransformState;
  const std::array<TransformState, 3> states{TransformState::World, TransformState::View,
                                             TransformState::Projection};
  std::array<D3DXMATRIX, 3> saved{};
  for (std::size_t i = 0; i < states.size(); ++i) saved[i] = device->GetTransform(states[i]);
  canvas_->Begin();
  renderer.BeginOffscreen(*canvas_, PictureMode::kComposition);
  if (clear) device->Clear(gfx::ClearFlags::Target, 0x00000000u, 1.0f, 0);
  CurrentBackgroundView().SetWorld(renderer.PictureQuadRecord().localMatrix);
  draw();
  canvas_->End();
  renderer.EndOffscreen();
  // Comes after EndOffscreen, which would otherwise have the last word on the transforms.
  for (std::size_t i = 0; i < states.size(); ++i) device->SetTransform(states[i], saved[i]);
  return canvas_->current();
}

}  // namespace vistrello
