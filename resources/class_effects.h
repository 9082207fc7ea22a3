// Built-in effects of layer classes whose effect only documents carry.
//
// Some layer classes have no library effect: the authoring tool stored their
// effect inside each document, compiled for Direct3D 9, which the graphics
// layer cannot run. Each such class registers an effect of ours (in our effect
// format) with the same techniques and parameters under its class name; the
// resource manager uses it whenever a layer of that class links an effect that
// is compiled D3D9 bytes or missing. An effect in our own format that the
// document carries is always used as given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrello {

// Registers (or replaces) the built-in effect text of `className`. The bytes
// are copied. Call at start-up, from the code that registers the class.
void RegisterClassEffect(std::string_view className, std::span<const std::uint8_t> effectText);
void RegisterClassEffect(std::string_view className, std::string_view effectText);

// The built-in effect text of `className`, or nothing.
std::optional<std::span<const std::uint8_t>> FindClassEffect(std::string_view className);

// Every class with a built-in effect, sorted.
std::vector<std::string> ClassEffectNames();

}  // namespace vistrello
