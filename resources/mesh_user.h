// What a layer that draws meshes tells about them: the field and the link or
// stored record behind each, so tools can say where each mesh is built from.
#pragma once

#include <string>
#include <vector>

#include "document/archive.h"
#include "resources/links.h"

namespace vistrello {

struct UsedMesh {
  std::string field;
  // A link resolved through the resource manager (ResolveMesh), or
  const DS_FileLink3* link = nullptr;
  // a record built through the resource cache (MeshFromRecord).
  const ResourceRecord* record = nullptr;
};

class MeshUser {
 public:
  virtual ~MeshUser() = default;
  virtual std::vector<UsedMesh> UsedMeshes() const = 0;
};

}  // namespace vistrello
