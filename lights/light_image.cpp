/*
 * Turns an image link into a texture and size for drawing, preferring an installed override to the
 * current resource manager.
 */
#include "lights/light_image.h"

#include <utility>

#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

namespace {
// A function-local static is constructed on first use, so an override can be installed even during
// static initialisation.
LightImageResolver& Resolver() {
  static LightImageResolver resolver;
  return resolver;
}
}  // namespace

void SetLightImageResolver(LightImageResolver resolver) { Resolver() = std::move(resolver); }

LightImage ResolveLightImage(const DS_FileLink3& link) {
  if (const LightImageResolver& resolver = Resolver(); resolver) return resolver(link);
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (manager == nullptr) return {};
  const ImageResource& image = manager->ResolveImage(link);
  return LightImage{image.CurrentTexture(), image.width, image.height, image.aspect};
}

}  // namespace vistrello
