// What a layer that draws through an effect tells about it: the link it
// names and the class whose built-in effect stands in (see class_effects.h),
// so tools can say which effect the layer will use.
#pragma once

#include <string_view>

#include "resources/links.h"

namespace vistrello {

class EffectUser {
 public:
  virtual ~EffectUser() = default;
  virtual const DS_FileLink3& UsedEffectLink() const = 0;
  // Empty for layers whose effect is a library effect.
  virtual std::string_view EffectClassName() const = 0;
};

}  // namespace vistrello
