// DS_DocResManager: the resource manager of one loaded scene document. It
// reads the document's resource section, builds the pictures at once, and
// afterwards answers every link with the device object behind it: a texture
// set, an effect, a mesh, a font or a render-target canvas. It owns every
// device object it made, and handles their device loss.
//
// Lookups that miss insert an empty entry (an image without frames, a mesh
// with no vertices), so references returned stay valid for the manager's
// life. A picture that does not decode leaves a null frame; an effect that
// cannot be made is null and its layer draws nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/archive.h"
#include "document/guid.h"
#include "params/shaped_param.h"
#include "platform/gfx/device.h"
#include "render/render_target_pair.h"
#include "resources/doc_res_section.h"
#include "resources/image_resource.h"
#include "resources/links.h"
#include "resources/resource_cache.h"

namespace vistrello {

class Font;
namespace gfx {
class Effect;
}

// Size of a canvas made from a published texture.
inline constexpr std::uint32_t kPublishedCanvasSize = 512;

class DS_DocResManager {
 public:
  using RecordTable = std::map<ResourceKey, std::vector<ResourceRecord>>;

  // Creates the cache and makes it the current cache.
  DS_DocResManager();
  ~DS_DocResManager();
  DS_DocResManager(const DS_DocResManager&) = delete;
  DS_DocResManager& operator=(const DS_DocResManager&) = delete;

  // Reads the tables of the section (the caller has read the class tag) and
  // builds the images.
  void ReadSection(DS_IOF_Virtual& ar, std::int32_t version);
  // The same from tables already read (a loaded SceneDocument's section).
  void LoadSection(DocResSection section, std::int32_t version = DocResSection::kVersion);
  // Writes the section: "DS_DocResManager" version 3 and the image, delay,
  // generic and canvas tables.
  void WriteSection(DS_IOF_Virtual& ar) const;

  ImageResource& ResolveImage(const DS_FileLink3& link);
  std::vector<ImageResource> ResolveImages(const std::vector<DS_ImageFileLink>& links);
  // An animation stored whole in one library resource: int32 delay count,
  // the delays (float32), int32 record count, the picture records.
  ImageResource& ResolveLibraryAnimation(const DS_FileLink3& link);
  // A new reference to the link's effect, or null. Effect bytes in our effect
  // format are compiled; the bytes of a compiled Direct3D 9 effect are
  // replaced by the built-in effect of the same library number.
  std::shared_ptr<gfx::Effect> ResolveEffect(const DS_FileLink3& link);
  // The same for a layer of class `className`: when the link's bytes are a
  // compiled Direct3D 9 effect with no library stand-in, or missing, the
  // class's built-in effect (RegisterClassEffect) is used.
  std::shared_ptr<gfx::Effect> ResolveEffect(const DS_FileLink3& link, std::string_view className);
  // Which effect a layer of `className` linking `link` draws with, for
  // inspect: "carried by the document", "library effect 88", "built-in
  // library effect 88", "built-in for DS_CloudFX", or "none (reason)".
  std::string DescribeEffectChoice(const DS_FileLink3& link, std::string_view className);
  // The link's mesh: from the copy the document carries, else, for a library
  // link, from the library (its file, else its stand-ins: the saver the
  // document came from, the built-in library).
  MeshRecord& ResolveMesh(const DS_FileLink3& link, std::uint32_t vertexStride);
  // Where ResolveMesh builds the link's mesh from (needs no device).
  MeshSource ChooseMesh(const DS_FileLink3& link);
  // A new font for the text object `id` (any earlier font of it is dropped).
  std::shared_ptr<Font> MakeFont(const Guid& id, const FontMediaParam& font);
  // The canvas of `id`, made on first use from the published texture of `id`.
  RenderTargetPair& GetCanvas(const Guid& id);
  // The published-texture slot of `id` (created empty when missing).
  std::shared_ptr<gfx::Texture>& PublishedTexture(const Guid& id);

  DS_ImageFileLink LinkFromRecord(const ResourceRecord& record);
  DS_ImageFileLink LinkFromRecords(const std::vector<ResourceRecord>& records,
                                   const std::vector<float>& delays);
  DS_ImageFileLink LinkFromFile(const ds_string& path, float delay);
  // The first stored record of the link. For a library link without records,
  // one is added and filled from the library. A file link the document does
  // not carry gives an empty record (not stored).
  ResourceRecord& EnsureRecord(const DS_FileLink3& link);
  // Puts the image link's records (and its delays, when it has any) into the
  // image and delay tables written with the document.
  void RegisterForWriting(const DS_FileLink3& link);
  // Puts the link's records into the generic table (WriteLink does this).
  void RegisterLinkForWriting(const DS_FileLink3& link);

  void OnDeviceLost();
  void OnDeviceReset();

  ResourceCache& cache() { return *cache_; }
  const DocResSection& tables() const { return tables_; }
  const RecordTable& records() const { return records_; }
  const std::map<ResourceKey, ImageResource>& images() const { return images_; }

 private:
  // Replaces the frames of `image` with the textures of `records` in order.
  void BuildFrames(ImageResource& image, const std::vector<ResourceRecord>& records);
  void ReportOnce(const ResourceKey& key, const std::string& message);
  struct EffectChoice {
    std::span<const std::uint8_t> bytes;  // empty: no effect
    std::string origin;
    std::string problem;
  };
  EffectChoice ChooseEffect(const DS_FileLink3& link, std::string_view className);

  std::unique_ptr<ResourceCache> cache_;
  DocResSection tables_;  // image, delay, generic and canvas tables
  std::map<ResourceKey, ImageResource> images_;
  std::map<ResourceKey, MeshRecord> meshes_;
  std::map<Guid, std::unique_ptr<RenderTargetPair>> canvases_;
  std::map<std::pair<ResourceKey, std::string>, std::shared_ptr<gfx::Effect>> effects_;
  std::map<Guid, std::shared_ptr<Font>> fonts_;
  RecordTable records_;
  std::map<Guid, std::shared_ptr<gfx::Texture>> published_;
  std::set<ResourceKey> reported_;
  // Keys whose record-store entry this manager filled from the library, with
  // the source that answered (the document carried nothing for them).
  std::map<ResourceKey, LibrarySource> filledFromLibrary_;
  ResourceRecord emptyRecord_;
};

}  // namespace vistrello
