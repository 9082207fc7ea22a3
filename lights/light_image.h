// What the lights take of an image link: the texture of the picture's current
// frame and the source picture's size, resolved through the current resource
// manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gfx/device.h"
#include "resources/links.h"

namespace vistrello {

struct LightImage {
  std::shared_ptr<gfx::Texture> texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float aspect = 1.0f;  // height / width
};

// The image for a link: ResolveImage of the current resource manager, or of
// the override installed below. Without either it is empty (no texture), and
// the light draws nothing with it.
LightImage ResolveLightImage(const DS_FileLink3& link);

// Replaces the resource manager as the source of light images (tools and
// tests that draw generated pictures); an empty function removes it.
using LightImageResolver = std::function<LightImage(const DS_FileLink3& link)>;
void SetLightImageResolver(LightImageResolver resolver);

}  // namespace vistrello
