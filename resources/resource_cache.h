// ResourceCache: the device objects a resource manager makes from stored
// resource records, shared between the images that use the same picture.
//
//  * built-in textures: the player's own "DDS" pictures (the wave pattern 2),
//    made once with a full mip chain;
//  * file textures: pictures read from a record's source path (records
//    without bytes), by path;
//  * library textures: pictures of a resource library file, by (library file,
//    number); the document's own bytes stand in when the file lacks one;
//  * orphan library textures: by (library name, number) when no library file
//    is found: made from the record's bytes, or, when the record carries none,
//    from the player's built-in library;
//  * library meshes, by resource number: from the library file when one is
//    found, else from the record's bytes, else from its source path, and, when
//    no library file is found, from the saver's or the player's built-in
//    library (the first of these that reads as a mesh);
//  * modules: the library file each library name was found as.
//
// Device objects are made on the process-wide current device. A picture that
// cannot be decoded gives an entry without texture; nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "document/archive.h"
#include "platform/gfx/device.h"
#include "platform/mesh/mesh.h"
#include "resources/image_resource.h"
#include "resources/resource_library.h"

namespace vistrello {

// A texture with the source picture's size; (none, 0, 0, 1.0) to start.
struct TextureEntry {
  std::shared_ptr<gfx::Texture> texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float aspect = 1.0f;
};

// Size assumed for a library picture whose library is not found, until its
// bytes decode.
inline constexpr std::uint32_t kOrphanPictureWidth = 800;
inline constexpr std::uint32_t kOrphanPictureHeight = 600;

// A picture made from bytes as the resource manager makes every picture: the
// size rounded up to powers of two, one level, triangle filter, managed pool.
// An entry without texture when the bytes do not decode or there is no device.
TextureEntry MakeTextureFromBytes(gfx::Device* device, std::span<const std::uint8_t> bytes,
                                  std::string* error = nullptr);

// The player's own "DDS" picture `number`, not cached: with a full mip chain
// (mip filter default) or with one level; no filter either way. Null when the
// player has no such resource (the splash picture is 5; 0 does not exist).
std::shared_ptr<gfx::Texture> LoadPlayerTexture(gfx::Device* device, int number, bool fullMipChain);

// Bytes of resource `number` of `type` of the library `libraryName`: the
// library file when one is found, otherwise the player's own resources (the
// executable's for the empty name, then the built-in library). Nothing when
// the resource is missing or empty. `from`, when given, tells which answered.
std::optional<std::vector<std::uint8_t>> LoadLibraryBytes(const ds_string& libraryName,
                                                          std::int32_t number, ResourceType type,
                                                          LibrarySource* from = nullptr);

// The bytes, or none.
std::span<const std::uint8_t> ViewOf(const std::optional<std::vector<std::uint8_t>>& bytes);

// How a user is told where resource `number` of `libraryName` came from:
// `library file` is the file found for the name (for kLibraryFile).
std::string LibraryOrigin(const ds_string& libraryName, std::int32_t number, LibrarySource from,
                          const std::filesystem::path& libraryFile = {});

// A mesh from .x bytes: normals recomputed, vertices written at
// `vertexStride` bytes (position, normal, texture coordinates, cut or padded
// with zeros), 16-bit indices, bounding sphere. vertexCount 0 on failure.
MeshRecord BuildMesh(gfx::Device* device, std::span<const std::uint8_t> bytes,
                     std::uint32_t vertexStride, std::string* error = nullptr);
// The same from a mesh already read.
MeshRecord BuildMesh(gfx::Device* device, MeshData mesh, std::uint32_t vertexStride,
                     std::string* error = nullptr);

// Where a mesh is built from: the mesh read from the first of its sources
// that gives one, and how to tell the user about it.
struct MeshSource {
  std::optional<MeshData> mesh;
  std::string origin;   // "built from ...", when there is a mesh
  std::string problem;  // why every source failed, when there is none
};

// Goes through the sources of a mesh in order and keeps the first whose bytes
// read as a mesh; the others' failures make the problem text.
class MeshSourceSearch {
 public:
  // Tries `bytes` from the source described by `origin` ("the file X");
  // `absent` says why the source has none when `bytes` is empty. Does nothing
  // once a mesh is found. True when this source gave the mesh.
  bool Try(std::span<const std::uint8_t> bytes, const std::string& origin,
           const std::string& absent);
  bool Found() const { return result_.mesh.has_value(); }
  MeshSource Take();

 private:
  MeshSource result_;
  std::vector<std::string> problems_;
};

class ResourceCache {
 public:
  ResourceCache() = default;
  ResourceCache(const ResourceCache&) = delete;
  ResourceCache& operator=(const ResourceCache&) = delete;

  // The player's own "DDS" picture `number` with a full mip chain, made once.
  // Null when it does not exist.
  std::shared_ptr<gfx::Texture> BuiltInTexture(int number);

  // The texture of a stored record (see the header comment for the order of
  // sources). The caller gets its own reference and copies of the size.
  TextureEntry TextureFromRecord(const ResourceRecord& record);

  // A mesh for resource `record.number`: from the library's "DDS" resource
  // when the library file is found, else from the record's bytes, else from
  // the file at its source path; when no library file is found, the saver's
  // or the player's built-in library stands in for it last. Kept with the
  // number.
  MeshRecord MeshFromRecord(const ResourceRecord& record, std::uint32_t vertexStride);
  // Where MeshFromRecord builds the record's mesh from (needs no device).
  MeshSource ChooseMesh(const ResourceRecord& record);

  // The library file a library name is found as ("" for the player itself);
  // nothing when it is not found (not remembered, so a later call looks again).
  std::optional<std::filesystem::path> Module(const ds_string& libraryName);

  std::size_t LibraryTextureCount() const { return libraryTextures_.size(); }
  std::size_t OrphanTextureCount() const { return orphanTextures_.size(); }
  std::size_t FileTextureCount() const { return fileTextures_.size(); }

 private:
  std::map<int, std::shared_ptr<gfx::Texture>> builtInTextures_;
  std::map<ds_string, TextureEntry> fileTextures_;
  std::map<std::pair<std::filesystem::path, std::int32_t>, TextureEntry> libraryTextures_;
  std::map<std::pair<ds_string, std::int32_t>, TextureEntry> orphanTextures_;
  std::map<std::int32_t, std::list<MeshRecord>> libraryMeshes_;
  std::map<ds_string, std::filesystem::path> modules_;
};

}  // namespace vistrello
