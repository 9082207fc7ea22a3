// Record round trips of the document tests: an item's bytes, an object read
// back through a registry from bytes or from a JSON tree, and the checks that
// every record test makes the same way.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "document/registry.h"
#include "scene/layer_base.h"

namespace vistrello::testing {

// The binary record `item` writes.
std::vector<std::uint8_t> BytesOf(const DS_IOF_Item& item);

// One object read through `registry` from `bytes` (throws DocumentError as the
// reader does).
template <class Registry>
std::unique_ptr<typename Registry::Reader::Object> ReadFrom(const Registry& registry,
                                                            std::span<const std::uint8_t> bytes) {
  DocumentReader reader{bytes};
  return std::unique_ptr<typename Registry::Reader::Object>(ReadObject(registry, reader));
}

// As ReadFrom, and the record uses every byte.
template <class Registry>
std::unique_ptr<typename Registry::Reader::Object> ReadWhole(const Registry& registry,
                                                             std::span<const std::uint8_t> bytes) {
  DocumentReader reader{bytes};
  std::unique_ptr<typename Registry::Reader::Object> object(ReadObject(registry, reader));
  EXPECT_EQ(reader.Remaining(), 0u);
  return object;
}

// The JSON tree of `item` written under `key`.
nlohmann::ordered_json JsonOf(const DS_IOF_Item& item, const char* key = "layer");
// One object read through `registry` from `key` of `tree`.
template <class Registry>
std::unique_ptr<typename Registry::Reader::Object> ReadFromJson(const Registry& registry,
                                                                const nlohmann::ordered_json& tree,
                                                                const char* key = "layer") {
  JsonReader reader(tree);
  reader.Key(key);
  return std::unique_ptr<typename Registry::Reader::Object>(ReadObject(registry, reader));
}
// The layer read back through the layer registry from `key` of `tree`.
std::unique_ptr<DS_ABObj_Constructor> LayerFromJson(const nlohmann::ordered_json& tree,
                                                    const char* key = "layer");

// `layer` reads back through the layer registry from its bytes (using every
// byte) and from its JSON form, and both write the same bytes again.
void ExpectLayerRoundTrips(const DS_IOF_Item& layer);

// Each name stands in `text` as a quoted JSON string or key.
void ExpectQuotedNames(const std::string& text, std::initializer_list<std::string_view> names);

// Each of `cuts` (a prefix length of `bytes`) makes `read` throw DocumentError.
template <class Read>
void ExpectCutsRefused(const std::vector<std::uint8_t>& bytes,
                       std::initializer_list<std::size_t> cuts, Read read) {
  for (std::size_t cut : cuts) {
    const std::vector<std::uint8_t> part(bytes.begin(),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(read(part), DocumentError) << cut;
  }
}

}  // namespace vistrello::testing
