#include "resources/resource_cache.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

#include "platform/gfx/image/texture_from_file.h"
#include "platform/mesh/mesh.h"
#include "render/current_device.h"
#include "res/module_resources.h"
#include "resources/built_in_library.h"

namespace vistrello {

namespace {

// Largest vertex layout a caller may ask a mesh for.
constexpr std::uint32_t kMaxVertexStride = 256;

TextureEntry EntryFrom(std::shared_ptr<gfx::Texture> texture, const gfx::ImageInfo& info) {
  TextureEntry entry;
  if (!texture) return entry;
  entry.texture = std::move(texture);
  entry.width = info.Width;
  entry.height = info.Height;
  entry.aspect =
      info.Width != 0 ? static_cast<float>(info.Height) / static_cast<float>(info.Width) : 1.0f;
  return entry;
}

std::optional<std::vector<std::uint8_t>> Copy(std::optional<std::span<const std::uint8_t>> bytes) {
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// A file of at most `limit` bytes, whole.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path,
                                                       std::uintmax_t limit) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

TextureEntry MakeTextureFromBytes(gfx::Device* device, std::span<const std::uint8_t> bytes,
                                  std::string* error) {
  if (device == nullptr) {
    if (error != nullptr) *error = "no current device";
    return {};
  }
  if (bytes.empty()) {
    if (error != nullptr) *error = "no picture bytes";
    return {};
  }
  gfx::ImageInfo info;
  std::shared_ptr<gfx::Texture> texture = gfx::CreateTextureFromFileInMemoryEx(
      *device, bytes, gfx::kD3dxDefault, gfx::kD3dxDefault, 1, 0, gfx::Format::Unknown,
      gfx::Pool::Managed, gfx::D3dxFilter::Triangle, gfx::D3dxFilter::None, 0, &info, error);
  return EntryFrom(std::move(texture), info);
}

std::shared_ptr<gfx::Texture> LoadPlayerTexture(gfx::Device* device, int number,
                                                bool fullMipChain) {
  if (device == nullptr) return nullptr;
  const auto bytes = FindModuleResource(number, u"DDS");
  if (!bytes || bytes->empty()) return nullptr;
  std::string error;
  std::shared_ptr<gfx::Texture> texture = gfx::CreateTextureFromFileInMemoryEx(
      *device, *bytes, gfx::kD3dxDefault, gfx::kD3dxDefault, fullMipChain ? gfx::kD3dxDefault : 1,
      0, gfx::Format::Unknown, gfx::Pool::Managed, gfx::D3dxFilter::None,
      fullMipChain ? gfx::kD3dxDefault : gfx::D3dxFilter::None, 0, nullptr, &error);
  if (!texture) {
    std::cerr << "vistrello: the player's picture " << number << " cannot be decoded: " << error
              << "\n";
  }
  return texture;
}

std::optional<std::vector<std::uint8_t>> LoadLibraryBytes(const ds_string& libraryName,
                                                          std::int32_t number, ResourceType type) {
  if (libraryName.empty()) {
    // The player's own resources: the executable's pictures, then the
    // library copy compiled into it.
    if (type == ResourceType::Dds) {
      if (auto own = Copy(FindModuleResource(number, u"DDS"))) return own;
    }
    return Copy(FindBuiltInResource(number, type));
  }
  return LoadLibraryResource(libraryName, number, type);
}

MeshRecord BuildMesh(gfx::Device* device, std::span<const std::uint8_t> bytes,
                     std::uint32_t vertexStride, std::string* error) {
  MeshRecord record;
  auto fail = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return MeshRecord{};
  };
  if (device == nullptr) return fail("no current device");
  if (vertexStride == 0 || vertexStride > kMaxVertexStride) {
    return fail("vertex stride " + std::to_string(vertexStride) + " out of range");
  }
  MeshResult loaded = LoadMeshFromX(bytes);
  if (!loaded) return fail(loaded.error);
  MeshData& mesh = *loaded.mesh;
  if (mesh.vertices.empty() || mesh.indices.size() < 3) return fail("mesh has no faces");
  ComputeNormals(mesh.vertices, mesh.indices);
  ComputeBoundingSphere(mesh.vertices, &record.centre, &record.radius);

  const std::uint32_t vertexCount = mesh.VertexCount();
  const std::uint32_t faceCount = mesh.FaceCount();
  gfx::Result result = gfx::Result::Ok;
  auto ib = device->CreateIndexBuffer(faceCount * 6, gfx::Usage::WriteOnly, gfx::Format::Index16,
                                      gfx::Pool::Managed, &result);
  auto vb = device->CreateVertexBuffer(vertexCount * vertexStride, gfx::Usage::WriteOnly, 0,
                                       gfx::Pool::Managed, &result);
  if (!ib || !vb) return fail(std::string("mesh buffers: ") + gfx::ResultName(result));
  void* data = nullptr;
  if (gfx::Failed(ib->Lock(0, 0, &data)) || data == nullptr) return fail("index buffer lock");
  std::memcpy(data, mesh.indices.data(), std::size_t{faceCount} * 6);
  ib->Unlock();
  data = nullptr;
  if (gfx::Failed(vb->Lock(0, 0, &data)) || data == nullptr) return fail("vertex buffer lock");
  auto* out = static_cast<std::uint8_t*>(data);
  const std::size_t copied = std::min<std::size_t>(vertexStride, sizeof(MeshVertex));
  for (std::uint32_t i = 0; i < vertexCount; ++i) {
    std::uint8_t* dst = out + std::size_t{i} * vertexStride;
    std::memset(dst, 0, vertexStride);
    std::memcpy(dst, &mesh.vertices[i], copied);
  }
  vb->Unlock();

  record.vertexBuffer = std::move(vb);
  record.indexBuffer = std::move(ib);
  record.vertexCount = vertexCount;
  record.faceCount = faceCount;
  record.vertexStride = vertexStride;
  return record;
}

// --- ResourceCache ---

std::shared_ptr<gfx::Texture> ResourceCache::BuiltInTexture(int number) {
  std::shared_ptr<gfx::Texture>& slot = builtInTextures_[number];
  if (!slot) slot = LoadPlayerTexture(GetCurrentDevice(), number, true);
  return slot;
}

std::optional<std::filesystem::path> ResourceCache::Module(const ds_string& libraryName) {
  if (libraryName.empty()) return std::filesystem::path();
  if (const auto it = modules_.find(libraryName); it != modules_.end()) return it->second;
  std::optional<std::filesystem::path> found = ResourceLibraries::Process().Locate(libraryName);
  if (found) modules_.emplace(libraryName, *found);
  return found;
}

TextureEntry ResourceCache::TextureFromRecord(const ResourceRecord& record) {
  gfx::Device* device = GetCurrentDevice();
  std::string error;
  auto report = [&](const char* what) {
    // Without a device no picture becomes a texture, which says nothing of
    // the picture (inspect decodes them to tell).
    if (device == nullptr) return;
    std::cerr << "vistrello: picture " << what << " gives no texture: " << error << "\n";
  };

  if (!record.sourcePath.empty()) {
    if (!record.data.empty()) {
      TextureEntry entry = MakeTextureFromBytes(device, record.data, &error);
      if (!entry.texture) report(ToUtf8(record.sourcePath).c_str());
      return entry;
    }
    TextureEntry& entry = fileTextures_[record.sourcePath];
    if (!entry.texture && device != nullptr) {
      gfx::ImageInfo info;
      entry = EntryFrom(gfx::CreateTextureFromFileEx(
                            *device, ToUtf8(record.sourcePath), gfx::kD3dxDefault,
                            gfx::kD3dxDefault, 1, 0, gfx::Format::Unknown, gfx::Pool::Managed,
                            gfx::D3dxFilter::Triangle, gfx::D3dxFilter::None, 0, &info, &error),
                        info);
    }
    return entry;
  }

  const std::string label = ToUtf8(record.library) + " resource " + std::to_string(record.number);
  if (const std::optional<std::filesystem::path> module = Module(record.library)) {
    TextureEntry& entry = libraryTextures_[{*module, record.number}];
    if (entry.texture) return entry;
    const auto bytes = module->empty()
                           ? Copy(FindModuleResource(record.number, u"DDS"))
                           : LoadLibraryResource(record.library, record.number, ResourceType::Dds);
    if (bytes) entry = MakeTextureFromBytes(device, *bytes, &error);
    if (!entry.texture) entry = MakeTextureFromBytes(device, record.data, &error);
    if (!entry.texture) report(label.c_str());
    return entry;
  }

  // No library file: the document's copy, or, when it carries none, the
  // saver's own resources (for a document from a .scr) or the player's
  // built-in library.
  TextureEntry& entry = orphanTextures_[{record.library, record.number}];
  if (entry.texture) return entry;
  entry.width = kOrphanPictureWidth;
  entry.height = kOrphanPictureHeight;
  TextureEntry made;
  if (!record.data.empty()) {
    made = MakeTextureFromBytes(device, record.data, &error);
  } else if (const auto fallback =
                 LoadLibraryResource(record.library, record.number, ResourceType::Dds)) {
    // With no library file: the resources of the saver the document came
    // from, else the built-in library.
    made = MakeTextureFromBytes(device, *fallback, &error);
  } else {
    error = "the document carries no copy and the built-in library has none";
  }
  if (made.texture) {
    entry = made;
  } else {
    report(label.c_str());
  }
  return entry;
}

MeshRecord ResourceCache::MeshFromRecord(const ResourceRecord& record, std::uint32_t vertexStride) {
  gfx::Device* device = GetCurrentDevice();
  std::optional<std::vector<std::uint8_t>> bytes;
  if (!record.library.empty() && Module(record.library)) {
    bytes = LoadLibraryResource(record.library, record.number, ResourceType::Dds);
  }
  if (!bytes && !record.data.empty()) bytes = record.data;
  if (!bytes && !record.sourcePath.empty()) {
    bytes = ReadSmallFile(ToUtf8(record.sourcePath), MeshLimits{}.maxBytes);
  }
  std::string error = "no mesh bytes";
  MeshRecord mesh;
  if (bytes) mesh = BuildMesh(device, *bytes, vertexStride, &error);
  if (mesh.vertexCount == 0) {
    std::cerr << "vistrello: mesh " << record.number << " cannot be built: " << error << "\n";
  }
  libraryMeshes_[record.number].push_back(mesh);
  return mesh;
}

}  // namespace vistrello
