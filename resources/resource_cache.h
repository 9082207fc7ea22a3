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
//  * library meshes, by resource number;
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
// the resource is missing or empty.
std::optional<std::vector<std::uint8_t>> LoadLibraryBytes(const ds_string& libraryName,
                                                          std::int32_t number, ResourceType type);

// A mesh from .x bytes: normals recomputed, vertices written at
// `vertexStride` bytes (position, normal, texture coordinates, cut or padded
// with zeros), 16-bit indices, bounding sphere. vertexCount 0 on failure.
MeshRecord BuildMesh(gfx::Device* device, std::span<const std::uint8_t> bytes,
                     std::uint32_t vertexStride, std::string* error = nullptr);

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
  // the file at its source path. Kept with the number.
  MeshRecord MeshFromRecord(const ResourceRecord& record, std::uint32_t vertexStride);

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
