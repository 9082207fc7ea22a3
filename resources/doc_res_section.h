// The resource section of a scene document: the stored bytes of every picture,
// compiled effect, mesh and sound that the document's objects link to, as the
// keyed tables the section holds. Data only: the resource manager builds its
// textures and other device objects from these tables.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <vector>

#include "document/archive.h"
#include "document/guid.h"

namespace vistrello {

// Identity of a linked resource: a file path with its modification time
// (seconds since 1970), or a library name with a resource number. Ordered by
// name (UTF-16 code units, case-sensitive, shorter prefix first), then stamp.
struct ResourceKey {
  ds_string name;
  std::int64_t stamp = 0;

  friend auto operator<=>(const ResourceKey&, const ResourceKey&) = default;
  friend bool operator==(const ResourceKey&, const ResourceKey&) = default;
};

// A canvas stored with the document: the picture a render-target canvas
// starts from. Only the identifier and the blob bytes are used; the name, the
// flag and the blob's path are kept so the section is written back unchanged.
struct CanvasSource {
  ds_string name;
  bool flag = false;
  BlobRecord content;
  friend bool operator==(const CanvasSource&, const CanvasSource&) = default;
};

class DocResSection {
 public:
  static constexpr std::int32_t kVersion = 3;
  static constexpr const char* kClassName = "DS_DocResManager";

  std::map<ResourceKey, std::vector<ResourceRecord>> imageTable;
  std::map<ResourceKey, std::vector<float>> delayTable;
  std::map<ResourceKey, std::vector<ResourceRecord>> genericTable;  // version 2 and later
  std::map<Guid, CanvasSource> canvasTable;                         // version 3 and later

  // Reads the tables that follow the section's class tag. Version 1 has no
  // generic table, versions 1 and 2 no canvas table. A key stored twice keeps
  // its last entry.
  void ReadSection(DS_IOF_Virtual& ar, std::int32_t version);
  // Writes the whole record: tag "DS_DocResManager" version 3, then the image,
  // delay, generic and canvas tables in key order.
  void WriteSection(DS_IOF_Virtual& ar) const;

  friend bool operator==(const DocResSection&, const DocResSection&) = default;
};

}  // namespace vistrello
