/*
 * Maps class names to effect bytes in one unlocked, process-wide table, which DS_DocResManager
 * consults when a link gives no effect it can run.
 */
#include "resources/class_effects.h"

#include <map>

namespace vistrello {
namespace {

// The transparent std::less<> lets FindClassEffect search by string_view without building a
// string.
std::map<std::string, std::vector<std::uint8_t>, std::less<>>& Table() {
  static std::map<std::string, std::vector<std::uint8_t>, std::less<>> table;
  return table;
}

}  // namespace

void RegisterClassEffect(std::string_view className, std::span<const std::uint8_t> effectText) {
  Table()[std::string(className)] = std::vector<std::uint8_t>(effectText.begin(), effectText.end());
}

void RegisterClassEffect(std::string_view className, std::string_view effectText) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(effectText.data());
  RegisterClassEffect(className, std::span<const std::uint8_t>(bytes, effectText.size()));
}

std::optional<std::span<const std::uint8_t>> FindClassEffect(std::string_view className) {
  const auto found = Table().find(className);
  if (found == Table().end()) return std::nullopt;
  // The span views the table's own vector: adding other names leaves it valid, registering the
  // same name again does not.
  return std::span<const std::uint8_t>(found->second);
}

std::vector<std::string> ClassEffectNames() {
  std::vector<std::string> names;
  for (const auto& [name, text] : Table()) names.push_back(name);
  return names;
}

}  // namespace vistrello
