// Feeds arbitrary bytes to the effect parser: it must return a result or an
// error, never crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gfx/effect/effect_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = vistrello::gfx::ParseEffect(std::span<const std::uint8_t>(data, size));
  if (result.ok() && result.effect.techniques.empty()) __builtin_trap();
  return 0;
}
