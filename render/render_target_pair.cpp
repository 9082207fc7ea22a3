/*
 * Manages two equally sized render-target textures, so one can be drawn into while the other is
 * sampled. Create allocates both or neither, Begin redirects the device to the current one, Swap
 * exchanges the roles between passes, and End restores the surfaces Begin saved; a drawing
 * sequence therefore runs Begin, Swaps as needed, End. CopyFrom goes another way: it recreates the
 * pair and fills the current texture on the CPU, from pixels that ReadBgra unpacks to four bytes
 * each and stb resizes when the sizes differ.
 */
#include "render/render_target_pair.h"

#include <cstring>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace vistrello {

namespace {

// Level 0 of a texture as B, G, R, A bytes (the A8R8G8B8 memory order), rows
// top first, tightly packed. Empty when the texture cannot be read.
std::vector<std::uint8_t> ReadBgra(gfx::Texture& texture, std::uint32_t& width,
                                   std::uint32_t& height) {
  const gfx::SurfaceDesc desc = texture.GetLevelDesc(0);
  width = desc.width;
  height = desc.height;
  const int bpp = gfx::BytesPerPixel(desc.format);
  const bool supported = desc.format == gfx::Format::A8R8G8B8 ||
                         desc.format == gfx::Format::X8R8G8B8 || desc.format == gfx::Format::A8 ||
                         desc.format == gfx::Format::L8;
  if (!supported || width == 0 || height == 0) return {};
  const gfx::LockedRect locked = texture.LockRect(0, gfx::Lock::ReadOnly);
  if (locked.bits == nullptr) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows start pitch bytes apart, which can be more than the pixels need: a row of three
    // four-byte pixels fills 12 bytes, yet the next may begin at 16.
    const auto* row = static_cast<const std::uint8_t*>(locked.bits) +
                      static_cast<std::ptrdiff_t>(y) * locked.pitch;
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
      const std::uint8_t* src = row + static_cast<std::size_t>(x) * bpp;
      switch (desc.format) {
        case gfx::Format::A8R8G8B8:
          std::memcpy(dst, src, 4);
          break;
        case gfx::Format::X8R8G8B8:
          std::memcpy(dst, src, 3);
          // The fourth byte of this format carries no meaning, so it is set to opaque rather than
          // copied.
          dst[3] = 0xFF;
          break;
        case gfx::Format::A8:
          dst[0] = dst[1] = dst[2] = 0;
          dst[3] = src[0];
          break;
        default:  // L8
          dst[0] = dst[1] = dst[2] = src[0];
          dst[3] = 0xFF;
          break;
      }
    }
  }
  texture.UnlockRect(0);
  return out;
}

}  // namespace

void RenderTargetPair::Create(std::uint32_t width, std::uint32_t height) {
  // Stored before any test, so the requested size stays readable without a device or after a
  // failed creation; current() tells whether textures exist.
  width_ = width;
  height_ = height;
  if (width == 0 || height == 0) {
    // The pair then holds no texture at all, so its size and its textures
    // never disagree.
    Release();
    return;
  }
  Release();
  if (device_ == nullptr) return;
  for (auto& texture : textures_) {
    texture = device_->CreateTexture(width, height, 1, gfx::Usage::RenderTarget,
                                     gfx::Format::A8R8G8B8, gfx::Pool::Default);
  }
  if (!textures_[0] || !textures_[1]) {
    Release();
    return;
  }
  // index_ is not reset: a pair recreated after one Swap carries on with slot 1.
  current_ = textures_[index_];
  const gfx::SurfaceDesc desc = current_->GetLevelDesc(0);
  width_ = desc.width;
  height_ = desc.height;
}

void RenderTargetPair::Begin() {
  if (device_ == nullptr || !current_) return;
  saved_target_ = device_->GetRenderTarget(0);
  saved_depth_ = device_->GetDepthStencilSurface();
  device_->SetRenderTarget(0, current_->GetSurfaceLevel(0));
  // A depth surface made for the scene need not fit the pair's size, so drawing runs without one
  // until End.
  device_->SetDepthStencilSurface(nullptr);
}

std::shared_ptr<gfx::Texture> RenderTargetPair::Swap() {
  if (device_ == nullptr || !current_) return nullptr;
  // From index_ 0 the step gives 1: texture 1 becomes the target, and the last line returns
  // texture 0, no longer bound as the target and ready to be sampled.
  index_ = (index_ + 1) % 2;
  current_ = textures_[index_];
  device_->SetRenderTarget(0, current_->GetSurfaceLevel(0));
  device_->Clear(gfx::ClearFlags::Target, 0xFF000000u, 1.0f, 0);
  return textures_[(index_ + 1) % 2];
}

void RenderTargetPair::End() {
  // A saved target doubles as the mark that Begin ran, so End without Begin, or a second End,
  // changes nothing.
  if (device_ == nullptr || !saved_target_) return;
  device_->SetRenderTarget(0, saved_target_);
  device_->SetDepthStencilSurface(saved_depth_);
  saved_target_.reset();
  saved_depth_.reset();
}

void RenderTargetPair::Release() {
  current_.reset();
  textures_[0].reset();
  textures_[1].reset();
}

void RenderTargetPair::CopyFrom(const std::shared_ptr<gfx::Texture>& texture, std::uint32_t width,
                                std::uint32_t height) {
  // Create comes first because the device may grant another size than asked; the resize and the
  // row copy below work with the granted width_ and height_.
  Create(width, height);
  if (!texture || !current_) return;
  std::uint32_t src_w = 0;
  std::uint32_t src_h = 0;
  const std::vector<std::uint8_t> src = ReadBgra(*texture, src_w, src_h);
  if (src.empty()) return;
  std::vector<std::uint8_t> resized;
  const std::uint8_t* pixels = src.data();
  // Equal sizes skip the filter, so the pixels arrive unchanged.
  if (src_w != width_ || src_h != height_) {
    resized.resize(static_cast<std::size_t>(width_) * height_ * 4);
    // Every channel filtered alike; colour is not weighted by alpha.
    stbir_resize_uint8_generic(src.data(), static_cast<int>(src_w), static_cast<int>(src_h), 0,
                               resized.data(), static_cast<int>(width_), static_cast<int>(height_),
                               0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    pixels = resized.data();
  }
  const gfx::LockedRect locked = current_->LockRect(0);
  if (locked.bits == nullptr) return;
  for (std::uint32_t y = 0; y < height_; ++y) {
    std::memcpy(
        static_cast<std::uint8_t*>(locked.bits) + static_cast<std::ptrdiff_t>(y) * locked.pitch,
        pixels + static_cast<std::size_t>(y) * width_ * 4, static_cast<std::size_t>(width_) * 4);
  }
  current_->UnlockRect(0);
}

}  // namespace vistrello
