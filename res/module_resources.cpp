/*
 * Resolves the program's own resources by number and upper-cased type name. Two run-time maps sit
 * in front of the generated table: lookups try overrides, then registrations, then the table, and
 * the first match ends the search. The maps take no lock, so changes must not overlap with other
 * use of them.
 */
#include "res/module_resources.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace vistrello {

// Defined by the generated resource table.
extern const ModuleResourceEntry kModuleResourceTable[];
extern const std::size_t kModuleResourceCount;

namespace {

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = Upper(c);
  return out;
}

// An entry holding nullopt is kept on purpose: it hides a resource that a later step would find.
std::map<std::pair<int, std::u16string>, std::optional<std::vector<std::uint8_t>>>& Overrides() {
  static std::map<std::pair<int, std::u16string>, std::optional<std::vector<std::uint8_t>>> map;
  return map;
}

// Registered resources: a span over static data, or over bytes owned here.
struct Registered {
  std::span<const std::uint8_t> bytes;
  // Null for static data. Otherwise `bytes` views this vector, whose address stays put when the
  // Registered value is moved into the map.
  std::shared_ptr<const std::vector<std::uint8_t>> owned;
};

// Created at first call, because embedded_document.cpp registers from a static initialiser that
// may run before this file's own.
std::map<std::pair<int, std::u16string>, Registered>& RegisteredResources() {
  static std::map<std::pair<int, std::u16string>, Registered> map;
  return map;
}

}  // namespace

void RegisterModuleResource(int number, std::u16string_view type,
                            std::span<const std::uint8_t> bytes) {
  RegisteredResources()[{number, UpperCase(type)}] = Registered{bytes, nullptr};
}

void RegisterModuleResource(int number, std::u16string_view type, std::vector<std::uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // Replacing an entry drops its old vector, so spans found earlier for that key must no longer be
  // used.
  RegisteredResources()[{number, UpperCase(type)}] = Registered{*owned, owned};
}

std::optional<std::span<const std::uint8_t>> FindModuleResource(int number,
                                                                std::u16string_view type) {
  const std::u16string key = UpperCase(type);
  if (const auto it = Overrides().find({number, key}); it != Overrides().end()) {
    if (!it->second) return std::nullopt;
    return std::span<const std::uint8_t>(*it->second);
  }
  if (const auto it = RegisteredResources().find({number, key}); it != RegisteredResources().end())
    return it->second.bytes;
  // Sizes are read through a pointer, since the table refers to separate size objects.
  for (std::size_t i = 0; i < kModuleResourceCount; ++i) {
    const ModuleResourceEntry& entry = kModuleResourceTable[i];
    if (entry.number == number && UpperCase(entry.type) == key)
      return std::span<const std::uint8_t>(entry.data, *entry.size);
  }
  return std::nullopt;
}

void OverrideModuleResource(int number, std::u16string_view type,
                            std::optional<std::vector<std::uint8_t>> bytes) {
  Overrides()[{number, UpperCase(type)}] = std::move(bytes);
}

void ClearModuleResourceOverrides() { Overrides().clear(); }

}  // namespace vistrello
