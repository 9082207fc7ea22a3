/*
 * Registers the still and scrolling text layers by class name and gives both names the same
 * built-in effect bytes.
 */
#include "text/text_registration.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "document/registry.h"
#include "resources/class_effects.h"
#include "text/scrolling_text.h"
#include "text/static_text.h"

namespace vistrello {

namespace res_data {
// The array's bound is not known here, so its length comes as a separate symbol.
extern const std::uint8_t kClassEffect_DS_StaticTextConstructor[];
extern const std::size_t kClassEffect_DS_StaticTextConstructor_size;
}  // namespace res_data

void RegisterTextReaders() {
  const RegisterLayer<DS_StaticTextConstructor> staticText(DS_StaticTextConstructor::kClassName);
  const RegisterLayer<DS_ScrollingTextConstructor> scrollingText(
      DS_ScrollingTextConstructor::kClassName);
  // One effect serves both: "Common" for still text, "ScrollText" for
  // scrolling text.
  const std::span<const std::uint8_t> effect(res_data::kClassEffect_DS_StaticTextConstructor,
                                             res_data::kClassEffect_DS_StaticTextConstructor_size);
  // The span only refers to the bytes; they have static storage, so they outlive any registration
  // that keeps the view.
  RegisterClassEffect(DS_StaticTextConstructor::kClassName, effect);
  RegisterClassEffect(DS_ScrollingTextConstructor::kClassName, effect);
}

}  // namespace vistrello
