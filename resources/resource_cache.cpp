/*
 * Turns stored resource records into device textures and mesh buffers, and keeps the textures so
 * that images using the same picture share one. The free functions do the single steps: fetching
 * bytes, decoding them, filling buffers and wording the origin for messages. ResourceCache joins
 * them: Module resolves the library name to a file, which decides the map a texture is kept in.
 * Meshes take another path, where MeshSourceSearch settles on one source and BuildMesh uploads it.
 * A cached entry left without a texture is tried again on the next request. The maps are changed
 * without a lock, so calls on one cache must not overlap.
 */
#include "resources/resource_cache.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

#include "platform/gfx/image/texture_from_file.h"
#include "render/current_device.h"
#include "res/module_resources.h"
#include "resources/built_in_library.h"

namespace vistrello {

namespace {

// Largest vertex layout a caller may ask a mesh for.
constexpr std::uint32_t kMaxVertexStride = 256;

// A null texture gives the default entry and `info` is not read, so a failed decode may leave it
// unfilled. Aspect is height over width: a picture of 800 by 600 gives 0.75. A zero width keeps
// 1.0 instead of dividing by zero.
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

// Missing and empty bytes both become nothing, so callers need to test only the optional. The copy
// also frees the result from the lifetime of the memory viewed.
std::optional<std::vector<std::uint8_t>> Copy(std::optional<std::span<const std::uint8_t>> bytes) {
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// A file of at most `limit` bytes, whole.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path,
                                                       std::uintmax_t limit) {
  std::error_code error;
  // The error_code overload reports a missing file without throwing. Checking the size before the
  // vector is made means an oversized file costs no memory.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // A file that shrank since its size was taken makes the read fall short and fail, so a partly
  // filled buffer is never returned.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

// The view borrows from `bytes`, so the optional must outlive it. The callers here keep it in a
// local variable while the mesh is read.
std::span<const std::uint8_t> ViewOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
}

// Callers may pass a null device or a record's empty bytes and simply look at `texture`
// afterwards. `info` receives the size of the source picture, not of the texture: 300 by 200 is
// kept as such even though the texture is rounded up to 512 by 256.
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

// A number the player lacks gives null silently; only bytes that exist but do not decode are
// reported. `fullMipChain` switches the level count and the mip filter together, since a single
// level has no smaller ones to filter.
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
                                                          std::int32_t number, ResourceType type,
                                                          LibrarySource* from) {
  if (libraryName.empty()) {
    // The player's own resources: the executable's pictures, then the
    // library copy compiled into it.
    if (from != nullptr) *from = LibrarySource::kNone;
    // Only pictures can come from the executable itself; other types go straight to the built-in
    // library. `from` has already been set to kNone, so that is what the caller reads when neither
    // has the resource.
    if (type == ResourceType::Dds) {
      if (auto own = Copy(FindModuleResource(number, u"DDS"))) {
        if (from != nullptr) *from = LibrarySource::kPlayer;
        return own;
      }
    }
    auto builtIn = Copy(FindBuiltInResource(number, type));
    if (builtIn && from != nullptr) *from = LibrarySource::kBuiltIn;
    return builtIn;
  }
  // For a named library the order of sources and the setting of `from` are left to
  // ResourceLibraries::Load.
  return LoadLibraryResource(libraryName, number, type, from);
}

// Only wording: nothing is looked up, so `from` must be the value the load reported. Number 7 of
// the empty name from the built-in library reads "the player's own resource 7 (the built-in
// library)".
std::string LibraryOrigin(const ds_string& libraryName, std::int32_t number, LibrarySource from,
                          const std::filesystem::path& libraryFile) {
  const std::string resource = "resource " + std::to_string(number);
  if (libraryName.empty()) {
    return "the player's own " + resource +
           (from == LibrarySource::kBuiltIn ? " (the built-in library)" : "");
  }
  const std::string named = "the library \"" + ToUtf8(libraryName) + "\" " + resource;
  switch (from) {
    case LibrarySource::kLibraryFile:
      return named + " (library file " + libraryFile.string() + ")";
    case LibrarySource::kDocumentExecutable:
      return named + " (no library file found: the resources of the saver the document came from)";
    case LibrarySource::kBuiltIn:
      return named + " (no library file found: the built-in library)";
    case LibrarySource::kPlayer:
      return named + " (the player's own resources)";
    // With no source known, the text just names what was asked for, without a bracket.
    case LibrarySource::kNone:
      break;
  }
  return named;
}

MeshRecord BuildMesh(gfx::Device* device, std::span<const std::uint8_t> bytes,
                     std::uint32_t vertexStride, std::string* error) {
  // Tested before the bytes are parsed, so a missing device is reported as such and not hidden
  // behind a parse error.
  if (device == nullptr) {
    if (error != nullptr) *error = "no current device";
    return {};
  }
  MeshResult loaded = LoadMeshFromX(bytes);
  if (!loaded) {
    if (error != nullptr) *error = loaded.error;
    return {};
  }
  return BuildMesh(device, std::move(*loaded.mesh), vertexStride, error);
}

// Takes the mesh by value because the normals are recomputed in its own vertices; callers that are
// done with it move it in.
MeshRecord BuildMesh(gfx::Device* device, MeshData mesh, std::uint32_t vertexStride,
                     std::string* error) {
  MeshRecord record;
  // Each failure returns a fresh record, so a sphere already computed or a buffer already made
  // does not get out. Its vertexCount of 0 is what MeshFromRecord tests for.
  auto fail = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return MeshRecord{};
  };
  if (device == nullptr) return fail("no current device");
  if (vertexStride == 0 || vertexStride > kMaxVertexStride) {
    return fail("vertex stride " + std::to_string(vertexStride) + " out of range");
  }
  // Three indices make one triangle; fewer would ask the device for an index buffer of no bytes.
  if (mesh.vertices.empty() || mesh.indices.size() < 3) return fail("mesh has no faces");
  ComputeNormals(mesh.vertices, mesh.indices);
  ComputeBoundingSphere(mesh.vertices, &record.centre, &record.radius);

  const std::uint32_t vertexCount = mesh.VertexCount();
  const std::uint32_t faceCount = mesh.FaceCount();
  gfx::Result result = gfx::Result::Ok;
  // A face is three 16-bit indices, thus 6 bytes: 12 faces need 72 bytes. The copy below uses the
  // same product, so the two must change together.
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
  // A stride shorter than MeshVertex cuts off the last fields, a longer one copies the whole
  // vertex. Without this bound the copy would read past the source vertex or write into the next
  // one.
  const std::size_t copied = std::min<std::size_t>(vertexStride, sizeof(MeshVertex));
  for (std::uint32_t i = 0; i < vertexCount; ++i) {
    std::uint8_t* dst = out + std::size_t{i} * vertexStride;
    // Clears the whole slot first, so the bytes beyond the copied part are zero and not whatever
    // the locked memory held. With a stride of 40, vertex 2 starts at byte 80.
    std::memset(dst, 0, vertexStride);
    std::memcpy(dst, &mesh.vertices[i], copied);
  }
  vb->Unlock();

  // The record gets its buffers and counts only after both uploads have succeeded.
  record.vertexBuffer = std::move(vb);
  record.indexBuffer = std::move(ib);
  record.vertexCount = vertexCount;
  record.faceCount = faceCount;
  record.vertexStride = vertexStride;
  return record;
}

// --- MeshSourceSearch ---

bool MeshSourceSearch::Try(std::span<const std::uint8_t> bytes, const std::string& origin,
                           const std::string& absent) {
  // Later sources are ignored without adding a problem, so the order of the calls alone decides
  // which source wins.
  if (Found()) return false;
  if (bytes.empty()) {
    problems_.push_back(absent);
    return false;
  }
  MeshResult read = LoadMeshFromX(bytes);
  // A file can parse and still hold nothing to draw. Dropping its mesh sends it down the failure
  // path below, so that the next source gets its turn.
  if (read && (read.mesh->vertices.empty() || read.mesh->indices.size() < 3)) {
    read.mesh.reset();
    read.error = "it has no faces";
  }
  if (!read) {
    problems_.push_back(origin + " is not a usable mesh: " + read.error);
    return false;
  }
  result_.mesh = std::move(read.mesh);
  result_.origin = "built from " + origin;
  return true;
}

// Joins the problems in the order tried, as in "first; second", and only when no source gave a
// mesh. The search is emptied afterwards and can be used for another record.
MeshSource MeshSourceSearch::Take() {
  if (!Found()) {
    result_.problem.clear();
    for (const std::string& problem : problems_) {
      result_.problem += (result_.problem.empty() ? "" : "; ") + problem;
    }
    if (result_.problem.empty()) result_.problem = "no mesh bytes";
  }
  MeshSource taken = std::move(result_);
  result_ = MeshSource{};
  problems_.clear();
  return taken;
}

// --- ResourceCache ---

std::shared_ptr<gfx::Texture> ResourceCache::BuiltInTexture(int number) {
  // The reference is to the map's own slot, so assigning to it stores the texture. A null result
  // stays in the slot and is tried again next time, for example once there is a device.
  std::shared_ptr<gfx::Texture>& slot = builtInTextures_[number];
  if (!slot) slot = LoadPlayerTexture(GetCurrentDevice(), number, true);
  return slot;
}

std::optional<std::filesystem::path> ResourceCache::Module(const ds_string& libraryName) {
  // The empty name always resolves, to an empty path, so records of the player itself take the
  // library route in TextureFromRecord and never the orphan one.
  if (libraryName.empty()) return std::filesystem::path();
  if (const auto it = modules_.find(libraryName); it != modules_.end()) return it->second;
  std::optional<std::filesystem::path> found = ResourceLibraries::Process().Locate(libraryName);
  // Only successes are stored. A found name keeps its path for the life of this cache, even if the
  // search directories change later.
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
    // A record with both a path and bytes is decoded from the bytes on every call and not cached;
    // the file is not touched.
    if (!record.data.empty()) {
      TextureEntry entry = MakeTextureFromBytes(device, record.data, &error);
      if (!entry.texture) report(ToUtf8(record.sourcePath).c_str());
      return entry;
    }
    TextureEntry& entry = fileTextures_[record.sourcePath];
    if (!entry.texture && device != nullptr) {
      gfx::ImageInfo info;
      // EntryFrom takes `info` by reference, so it reads the size after the texture call has
      // filled it in, although both stand in one expression.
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
    // Keyed by the file found and not by the name, so "pics" and "pics.dll" share an entry when
    // both lead to the same file.
    TextureEntry& entry = libraryTextures_[{*module, record.number}];
    if (entry.texture) return entry;
    // The empty name is the player itself: its own pictures, then the
    // library copy compiled into it (as for every other resource it serves).
    const auto bytes = module->empty()
                           ? LoadLibraryBytes(record.library, record.number, ResourceType::Dds)
                           : LoadLibraryResource(record.library, record.number, ResourceType::Dds);
    if (bytes) entry = MakeTextureFromBytes(device, *bytes, &error);
    // The document's copy is tried when the library gave no bytes and also when its bytes did not
    // decode. `error` then tells of this last attempt.
    if (!entry.texture) entry = MakeTextureFromBytes(device, record.data, &error);
    if (!entry.texture) report(label.c_str());
    return entry;
  }

  // No library file: the document's copy, or, when it carries none, the
  // saver's own resources (for a document from a .scr) or the player's
  // built-in library.
  TextureEntry& entry = orphanTextures_[{record.library, record.number}];
  if (entry.texture) return entry;
  // Set before decoding, so a picture that cannot be made still has a size to lay out with. A
  // successful decode replaces the whole entry.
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

// Offers the sources to the search in order of preference, each with the two texts it may need:
// where the bytes came from, and why there are none.
MeshSource ResourceCache::ChooseMesh(const ResourceRecord& record) {
  MeshSourceSearch search;
  const std::string number = std::to_string(record.number);
  // The library file first, when one is found for the name.
  bool libraryFileFound = false;
  if (!record.library.empty()) {
    if (const std::optional<std::filesystem::path> module = Module(record.library)) {
      libraryFileFound = true;
      LibrarySource from = LibrarySource::kNone;
      const auto bytes =
          LoadLibraryResource(record.library, record.number, ResourceType::Dds, &from);
      search.Try(ViewOf(bytes), LibraryOrigin(record.library, record.number, from, *module),
                 "the library file " + module->string() + " has no resource " + number);
    }
  }
  // Then the copy the document carries, then the file it was made from.
  search.Try(record.data, "the copy the document carries", "the document carries no copy");
  if (!record.sourcePath.empty()) {
    const std::string path = ToUtf8(record.sourcePath);
    // Files over the mesh reader's own byte limit are not loaded; they count as unreadable, just
    // like missing or empty ones.
    const auto bytes = ReadSmallFile(path, MeshLimits{}.maxBytes);
    search.Try(ViewOf(bytes), "the file " + path, "the file " + path + " cannot be read");
  }
  // Where no library file exists, the library's stand-ins: the resources of
  // the saver the document came from, else the player's built-in library.
  if (!libraryFileFound && (!record.library.empty() || record.number != 0)) {
    LibrarySource from = LibrarySource::kNone;
    // Not reached when a library file was found, since that look-up has already been made above.
    // An empty name with number 0 names no resource and is left out as well.
    const auto bytes = LoadLibraryBytes(record.library, record.number, ResourceType::Dds, &from);
    search.Try(ViewOf(bytes), LibraryOrigin(record.library, record.number, from),
               record.library.empty()
                   ? "the player has no resource " + number
                   : "no library file \"" + ToUtf8(record.library) +
                         "\" is found and the built-in library has no resource " + number);
  }
  return search.Take();
}

MeshRecord ResourceCache::MeshFromRecord(const ResourceRecord& record, std::uint32_t vertexStride) {
  MeshSource source = ChooseMesh(record);
  // Starts with the reason the search gave; BuildMesh overwrites it when a mesh was found but
  // could not be uploaded.
  std::string error = source.problem;
  MeshRecord mesh;
  if (source.mesh) {
    mesh = BuildMesh(GetCurrentDevice(), std::move(*source.mesh), vertexStride, &error);
  }
  if (mesh.vertexCount == 0) {
    // A record known only by its file is shown by path, as "tree.x"; others by library and number,
    // as "trees.dll" 12.
    const std::string label =
        record.library.empty() && !record.sourcePath.empty()
            ? "\"" + ToUtf8(record.sourcePath) + "\""
            : "\"" + ToUtf8(record.library) + "\" " + std::to_string(record.number);
    std::cerr << "vistrello: mesh " << label << " cannot be built: " << error << "\n";
  }
  libraryMeshes_[record.number].push_back(mesh);
  return mesh;
}

}  // namespace vistrello
