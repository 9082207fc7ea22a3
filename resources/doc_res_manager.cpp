/*
 * Turns the links of a scene document into pictures, effects, meshes, fonts and canvases. Loading
 * a section fills the stored records, the picture frames and the published canvas textures; the
 * Resolve methods then look a link up by its key, build what is not there yet from those records
 * or the resource library, and keep the result for later calls. For saving, the Register methods
 * copy records back into the tables that WriteSection writes, so they must run before it. Device
 * loss and reset are passed on to the effects, canvases and fonts held here.
 */
#include "resources/doc_res_manager.h"

#include <iostream>
#include <utility>

#include "document/binary_archive.h"
#include "platform/font/font.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "resources/built_in_library.h"
#include "resources/class_effects.h"
#include "resources/current_resource_manager.h"

namespace vistrello {

namespace {

// Smallest stored picture record: number, empty library string, size, empty
// source path string.
constexpr std::size_t kMinRecordBytes = 4 + 4 + 4 + 4;

std::string Describe(const ResourceKey& key) {
  return "\"" + ToUtf8(key.name) + "\" " + std::to_string(key.stamp);
}

void SetSizeFrom(ImageResource& image, const TextureEntry& entry) {
  image.width = entry.width;
  image.height = entry.height;
  image.aspect = entry.aspect;
}

// Such effects start with the version token 0xFEFF0901, stored low byte first. Fewer than four
// bytes, or none, do not count as compiled.
bool IsCompiledD3D9Effect(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x01 && bytes[1] == 0x09 && bytes[2] == 0xFF &&
         bytes[3] == 0xFE;
}

}  // namespace

// --- ImageResource ---

void ImageResource::StepForward(float t) {
  // When time has jumped back, the wait for the next frame starts again from `t`; otherwise the
  // difference below would stay negative until the old time was reached.
  if (t < lastSwitch) lastSwitch = t;
  if (delays.empty()) return;
  // `delays` can be replaced by a shorter list while currentFrame keeps its value.
  if (currentFrame >= delays.size()) currentFrame = 0;
  // Moves one frame at most per call, however much time has passed, and counts the next delay from
  // `t`. With delays {0.1, 0.2} and lastSwitch 0, a call at 0.5 goes to frame 1, and the next
  // switch comes after 0.7.
  if (delays[currentFrame] < t - lastSwitch) {
    lastSwitch = t;
    currentFrame = static_cast<std::uint32_t>((currentFrame + 1) % delays.size());
  }
}

// Same timing as StepForward, using the delay of the frame being left. With three delays, frame 0
// is followed by frame 2.
void ImageResource::StepBackward(float t) {
  if (t < lastSwitch) lastSwitch = t;
  if (delays.empty()) return;
  if (currentFrame >= delays.size()) currentFrame = 0;
  if (delays[currentFrame] < t - lastSwitch) {
    lastSwitch = t;
    currentFrame =
        currentFrame == 0 ? static_cast<std::uint32_t>(delays.size() - 1) : currentFrame - 1;
  }
}

std::shared_ptr<gfx::Texture> ImageResource::CurrentTexture() const {
  // currentFrame runs over the delays, not the frames, so it can lie past the last frame; the
  // result is then null, as it is for a picture that has no frames.
  return currentFrame < frames.size() ? frames[currentFrame] : nullptr;
}

// --- DS_DocResManager ---

DS_DocResManager::DS_DocResManager() : cache_(std::make_unique<ResourceCache>()) {
  // A new manager's cache replaces the current one at once, whereas the manager itself becomes
  // current through SetCurrentResourceManager.
  SetCurrentResourceCache(cache_.get());
}

// The device notice goes first, while the effects, canvases and fonts still exist. The
// process-wide pointers are cleared if they still point here, so those of another manager stay.
// The cache comparison has to come before cache_ is reset.
DS_DocResManager::~DS_DocResManager() {
  OnDeviceLost();
  fonts_.clear();
  effects_.clear();
  canvases_.clear();
  meshes_.clear();
  images_.clear();
  published_.clear();
  records_.clear();
  if (GetCurrentResourceManager() == this) SetCurrentResourceManager(nullptr);
  if (GetCurrentResourceCache() == cache_.get()) SetCurrentResourceCache(nullptr);
  cache_.reset();
}

void DS_DocResManager::ReadSection(DS_IOF_Virtual& ar, std::int32_t version) {
  DocResSection section;
  section.ReadSection(ar, version);
  LoadSection(std::move(section), version);
}

// The version decides what is taken over: version 1 gives pictures and delays, version 2 adds the
// generic table, and other versions add the canvases as well.
void DS_DocResManager::LoadSection(DocResSection section, std::int32_t version) {
  tables_.imageTable = std::move(section.imageTable);
  tables_.delayTable = std::move(section.delayTable);
  for (const auto& [key, entryRecords] : tables_.imageTable) {
    records_[key] = entryRecords;
    ImageResource& image = images_[key];
    BuildFrames(image, entryRecords);
    // Delays matter for pictures of several frames; one without an entry in the delay table gets
    // an empty list and stands still.
    if (entryRecords.size() > 1) {
      const auto delays = tables_.delayTable.find(key);
      image.delays = delays != tables_.delayTable.end() ? delays->second : std::vector<float>{};
    }
  }
  // The records now live in records_. Emptying the table means that a later save holds the
  // pictures named through RegisterForWriting, not everything that was read.
  tables_.imageTable.clear();

  if (version != 1) {
    tables_.genericTable = std::move(section.genericTable);
    for (const auto& [key, entryRecords] : tables_.genericTable) records_[key] = entryRecords;
  }
  if (version != 1 && version != 2) {
    gfx::Device* device = GetCurrentDevice();
    for (const auto& [guid, source] : section.canvasTable) {
      std::string error;
      TextureEntry entry = MakeTextureFromBytes(device, source.content.data, &error);
      // Without a device no texture is expected, so that case is not reported.
      if (!entry.texture && device != nullptr) {
        std::cerr << "vistrello: canvas " << ToUtf8(GuidToString(guid))
                  << " gives no texture: " << error << "\n";
      }
      // Stored even when null, so users of published_ have to check the pointer as well as the
      // entry.
      published_[guid] = std::move(entry.texture);
    }
  }
  tables_.canvasTable.clear();
}

void DS_DocResManager::WriteSection(DS_IOF_Virtual& ar) const { tables_.WriteSection(ar); }

// Makes one frame per record, null textures included, so frame numbers keep matching records and
// delays. The picture ends up with the size of the last record; an empty list leaves the size
// alone.
void DS_DocResManager::BuildFrames(ImageResource& image,
                                   const std::vector<ResourceRecord>& entryRecords) {
  image.frames.clear();
  image.frames.reserve(entryRecords.size());
  for (const ResourceRecord& record : entryRecords) {
    const TextureEntry entry = cache_->TextureFromRecord(record);
    image.frames.push_back(entry.texture);
    SetSizeFrom(image, entry);
  }
}

// insert() gives true just for a key not seen before. The set is shared by effects, meshes and
// animations, so the first message for a key silences later ones with the same key.
void DS_DocResManager::ReportOnce(const ResourceKey& key, const std::string& message) {
  if (reported_.insert(key).second) std::cerr << "vistrello: " << message << "\n";
}

// Returns the stored picture itself, so stepping it or changing its delays affects later callers
// with the same link. A file link without loaded frames comes back empty.
ImageResource& DS_DocResManager::ResolveImage(const DS_FileLink3& link) {
  const ResourceKey key = link.key();
  ImageResource& image = images_[key];
  if (!image.frames.empty()) return image;
  std::vector<ResourceRecord>& entry = records_[key];
  if (!link.IsLibraryLink()) return image;  // files are never read from disk here

  ResourceRecord record(link.ResourceNumber(), link.name);
  // Stores number and library name even without bytes, so that RegisterForWriting has a record to
  // save for this link.
  if (entry.empty()) entry.push_back(record);
  // A copy the document carries (in its generic table, say) is the picture
  // to use when no library file is found.
  const ResourceRecord& source = entry.front().data.empty() ? record : entry.front();
  const TextureEntry texture = cache_->TextureFromRecord(source);
  // Leaves one frame even when the texture is null; the test at the top then ends later calls, and
  // a failed load is not tried again.
  image.frames.assign(1, texture.texture);
  SetSizeFrom(image, texture);
  return image;
}

// Gives copies in the order of the links. Each copy steps through its frames on its own, while the
// textures are shared.
std::vector<ImageResource> DS_DocResManager::ResolveImages(
    const std::vector<DS_ImageFileLink>& links) {
  std::vector<ImageResource> out;
  out.reserve(links.size());
  for (const DS_ImageFileLink& link : links) out.push_back(ResolveImage(link));
  return out;
}

// Reads the library resource as a small document: a list of delays, then a list of picture
// records, one per frame. If the library has no such resource, the picture stays empty without a
// message and the next call looks again.
ImageResource& DS_DocResManager::ResolveLibraryAnimation(const DS_FileLink3& link) {
  const ResourceKey key = link.key();
  ImageResource& image = images_[key];
  if (!image.frames.empty()) return image;
  const auto bytes = LoadLibraryBytes(link.name, link.ResourceNumber(), ResourceType::Dds);
  if (!bytes) return image;

  // Read into locals first, so an error halfway through leaves the picture and records_ as they
  // were.
  std::vector<float> delays;
  std::vector<ResourceRecord> animationRecords;
  try {
    const std::span<const std::uint8_t> view(*bytes);
    DocumentReader reader(view);
    const std::int32_t delayCount = reader.ReadListCount("delays", 4);
    delays.resize(static_cast<std::size_t>(delayCount));
    for (float& delay : delays) reader.ReadFloat(delay, "delay");
    reader.EndList();
    const std::int32_t recordCount = reader.ReadListCount("records", kMinRecordBytes);
    animationRecords.resize(static_cast<std::size_t>(recordCount));
    for (ResourceRecord& record : animationRecords) reader.ReadResource(record, "record");
    reader.EndList();
  } catch (const DocumentError& error) {
    ReportOnce(key, "animation " + Describe(key) + " cannot be read: " + error.what());
    return image;
  }
  image.delays = std::move(delays);
  records_[key] = animationRecords;
  BuildFrames(image, animationRecords);
  return image;
}

// With an empty class name, no class effect is considered.
std::shared_ptr<gfx::Effect> DS_DocResManager::ResolveEffect(const DS_FileLink3& link) {
  return ResolveEffect(link, {});
}

// Bytes in our own format win. For compiled bytes the built-in effect with the link's number comes
// next, then the class effect; with no bytes at all, the class effect is the one fallback. The
// choice views its bytes instead of copying them, so the record must not change while the choice
// is in use.
DS_DocResManager::EffectChoice DS_DocResManager::ChooseEffect(const DS_FileLink3& link,
                                                              std::string_view className) {
  const ResourceKey key = link.key();
  std::vector<ResourceRecord>& entry = records_[key];
  if (entry.empty()) {
    ResourceRecord record(link.ResourceNumber(), link.name);
    if (link.IsLibraryLink()) {
      if (auto bytes = LoadLibraryBytes(link.name, link.ResourceNumber(), ResourceType::RcData)) {
        record.data = std::move(*bytes);
      }
    }
    // Stored even without bytes: later calls find the entry and do not ask the library again.
    entry.push_back(std::move(record));
  }
  const std::vector<std::uint8_t>& bytes = entry.front().data;
  const auto classEffect = className.empty() ? std::nullopt : FindClassEffect(className);
  const std::string classOrigin = "built-in for " + std::string(className);

  EffectChoice choice;
  if (!bytes.empty() && !IsCompiledD3D9Effect(bytes)) {
    choice.bytes = bytes;
    choice.origin = link.IsLibraryLink() ? "library effect " + std::to_string(link.ResourceNumber())
                                         : "carried by the document";
    return choice;
  }
  if (!bytes.empty()) {
    // A compiled Direct3D 9 effect: our own effect of the same library number
    // stands in for it, else the built-in effect of the layer's class.
    if (link.IsLibraryLink()) {
      if (auto builtIn = FindBuiltInResource(link.ResourceNumber(), ResourceType::RcData)) {
        choice.bytes = *builtIn;
        choice.origin = "built-in library effect " + std::to_string(link.ResourceNumber());
        return choice;
      }
    }
    if (classEffect) {
      choice.bytes = *classEffect;
      choice.origin = classOrigin;
      return choice;
    }
    choice.problem = link.IsLibraryLink()
                         ? "compiled D3D9 effect: not supported here; the built-in library "
                           "has no effect of that number"
                         : "compiled D3D9 effect: not supported here; a file link has no "
                           "built-in stand-in";
    return choice;
  }
  if (classEffect) {
    choice.bytes = *classEffect;
    choice.origin = classOrigin;
    return choice;
  }
  // ResolveEffect compares with this exact word to pick its message, so change both together.
  choice.problem = "missing";
  return choice;
}

// Makes no effect and needs no device, but through ChooseEffect it may load library bytes into
// records_.
std::string DS_DocResManager::DescribeEffectChoice(const DS_FileLink3& link,
                                                   std::string_view className) {
  const EffectChoice choice = ChooseEffect(link, className);
  return choice.bytes.empty() ? "none (" + choice.problem + ")" : choice.origin;
}

std::shared_ptr<gfx::Effect> DS_DocResManager::ResolveEffect(const DS_FileLink3& link,
                                                             std::string_view className) {
  const ResourceKey key = link.key();
  // The class name is part of the key because one link can lead to different built-in effects for
  // different classes. The slot stays null after a failure, so a later call tries again, for
  // instance once there is a device.
  std::shared_ptr<gfx::Effect>& slot = effects_[{key, std::string(className)}];
  if (slot) return slot;

  const EffectChoice choice = ChooseEffect(link, className);
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) {
    ReportOnce(key, "effect " + Describe(key) + " not made: no current device");
    return nullptr;
  }
  if (choice.bytes.empty()) {
    if (choice.problem == "missing") {
      ReportOnce(key, "effect " + Describe(key) + " is missing; its layer draws nothing");
    } else {
      ReportOnce(key, "effect " + Describe(key) + " cannot be made (" + choice.problem +
                          "); its layer draws nothing");
    }
    return nullptr;
  }
  gfx::EffectResult made = gfx::CreateEffect(*device, choice.bytes);
  if (!made.effect) {
    ReportOnce(key, "effect " + Describe(key) + " (" + choice.origin + ") cannot be made (" +
                        made.error + "); its layer draws nothing");
    return nullptr;
  }
  slot = std::move(made.effect);
  return slot;
}

// Finds the bytes for a mesh and a description of their origin for messages. A link without a
// record gets one here, with the library's bytes if there are any.
MeshSource DS_DocResManager::ChooseMesh(const DS_FileLink3& link) {
  const ResourceKey key = link.key();
  const std::int32_t number = link.ResourceNumber();
  std::vector<ResourceRecord>& entry = records_[key];
  if (entry.empty()) {
    ResourceRecord record(number, link.name);
    LibrarySource from = LibrarySource::kNone;
    if (link.IsLibraryLink()) {
      if (auto bytes = LoadLibraryBytes(link.name, number, ResourceType::Dds, &from)) {
        record.data = std::move(*bytes);
        // Remembers that these bytes came from the library. Without this, a second call would take
        // them for a copy carried by the document.
        filledFromLibrary_[key] = from;
      }
    }
    entry.push_back(std::move(record));
  }
  // A path is looked up just for bytes from a library file; for other sources, or an unknown
  // module, it stays empty.
  auto libraryOrigin = [&](LibrarySource from) {
    std::filesystem::path file;
    if (from == LibrarySource::kLibraryFile) file = cache_->Module(link.name).value_or(file);
    return LibraryOrigin(link.name, number, from, file);
  };
  const std::string missing = link.name.empty()
                                  ? "the player has no resource " + std::to_string(number)
                                  : "the library \"" + ToUtf8(link.name) + "\" has no resource " +
                                        std::to_string(number) +
                                        " (neither its file nor, where none is found, the "
                                        "built-in library)";

  MeshSourceSearch search;
  // The record already holds the library's bytes, so they are the single candidate and the library
  // is not asked twice.
  if (const auto filled = filledFromLibrary_.find(key); filled != filledFromLibrary_.end()) {
    search.Try(entry.front().data, libraryOrigin(filled->second), missing);
    return search.Take();
  }
  // The copy the document carries comes first; a library record the
  // document stores without bytes leaves the mesh to the library.
  search.Try(entry.front().data, "the copy the document carries", "the document carries no copy");
  if (link.IsLibraryLink()) {
    LibrarySource from = LibrarySource::kNone;
    const auto bytes = LoadLibraryBytes(link.name, number, ResourceType::Dds, &from);
    search.Try(ViewOf(bytes), libraryOrigin(from), missing);
  }
  return search.Take();
}

MeshRecord& DS_DocResManager::ResolveMesh(const DS_FileLink3& link, std::uint32_t vertexStride) {
  const ResourceKey key = link.key();
  MeshRecord& mesh = meshes_[key];
  // A vertex count of zero marks a mesh that is not built, so failures are tried again on each
  // call but reported once. `vertexStride` matters just in the call that builds the mesh.
  if (mesh.vertexCount != 0) return mesh;
  MeshSource source = ChooseMesh(link);
  std::string error = source.problem;
  if (source.mesh) {
    mesh = BuildMesh(GetCurrentDevice(), std::move(*source.mesh), vertexStride, &error);
  }
  if (mesh.vertexCount == 0) {
    ReportOnce(key, "mesh " + Describe(key) + " cannot be built: " + error);
  }
  return mesh;
}

// Each call replaces the font stored for `id`. Callers that hold the old pointer keep that font
// alive, but it no longer gets device notices from here. On failure both the slot and the result
// are null.
std::shared_ptr<Font> DS_DocResManager::MakeFont(const Guid& id, const FontMediaParam& font) {
  std::shared_ptr<Font>& slot = fonts_[id];
  slot.reset();
  FontDesc desc;
  desc.height = font.height;
  desc.weight = font.weight;
  desc.italic = font.italic != 0;
  desc.face = font.face;
  std::string error;
  slot = Font::Create(desc, &error);
  if (!slot) std::cerr << "vistrello: no font for the text: " << error << "\n";
  return slot;
}

RenderTargetPair& DS_DocResManager::GetCanvas(const Guid& id) {
  std::unique_ptr<RenderTargetPair>& slot = canvases_[id];
  // The published texture is copied in when the canvas is first made. One published later reaches
  // an existing canvas in OnDeviceReset, not here.
  if (!slot) {
    slot = std::make_unique<RenderTargetPair>(GetCurrentDevice());
    const auto published = published_.find(id);
    if (published != published_.end() && published->second) {
      slot->CopyFrom(published->second, kPublishedCanvasSize, kPublishedCanvasSize);
    }
  }
  return *slot;
}

// Hands out the slot itself, creating a null one for an unknown id, so a caller publishes a
// texture by assigning to the result.
std::shared_ptr<gfx::Texture>& DS_DocResManager::PublishedTexture(const Guid& id) {
  return published_[id];
}

// Rebuilds the frame even if the key already has a picture, unlike LinkFromRecords. A record
// already stored for the key is kept.
DS_ImageFileLink DS_DocResManager::LinkFromRecord(const ResourceRecord& record) {
  DS_ImageFileLink link = DS_ImageFileLink::FromRecord(record);
  const ResourceKey key = link.key();
  std::vector<ResourceRecord>& entry = records_[key];
  if (entry.empty()) entry.push_back(record);
  const TextureEntry texture = cache_->TextureFromRecord(record);
  ImageResource& image = images_[key];
  image.frames.assign(1, texture.texture);
  SetSizeFrom(image, texture);
  image.lastSwitch = 0.0f;
  return link;
}

// The first record gives the link, and so the key, for the whole animation. If that key already
// has frames, the list and the delays are ignored; an empty list gives a default link.
DS_ImageFileLink DS_DocResManager::LinkFromRecords(const std::vector<ResourceRecord>& list,
                                                   const std::vector<float>& delays) {
  if (list.empty()) return DS_ImageFileLink();
  DS_ImageFileLink link = DS_ImageFileLink::FromRecord(list.front());
  const ResourceKey key = link.key();
  ImageResource& image = images_[key];
  if (!image.frames.empty()) return link;
  std::vector<ResourceRecord>& entry = records_[key];
  for (const ResourceRecord& record : list) {
    const TextureEntry texture = cache_->TextureFromRecord(record);
    image.frames.push_back(texture.texture);
    entry.push_back(record);
    SetSizeFrom(image, texture);
  }
  image.delays = delays;
  return link;
}

DS_ImageFileLink DS_DocResManager::LinkFromFile(const ds_string& path, float delay) {
  DS_ImageFileLink link = DS_ImageFileLink::FromPath(path);
  ImageResource& image = ResolveImage(link);
  // Sets the delay of a still picture without touching a real animation: with delay 0.5, {} and
  // {0.1} become {0.5}, but {0.1, 0.1} stays. Zero or less changes nothing.
  if (delay > 0.0f && image.delays.size() <= 1) image.delays.assign(1, delay);
  return link;
}

ResourceRecord& DS_DocResManager::EnsureRecord(const DS_FileLink3& link) {
  std::vector<ResourceRecord>& entry = records_[link.key()];
  // Just links to a .dll are looked up in the library; for others the record must already be
  // there.
  if (entry.empty() && !link.name.empty() && LinkExtension(link.name) == u".dll") {
    ResourceRecord record(link.ResourceNumber(), link.name);
    if (auto bytes = LoadLibraryBytes(link.name, link.ResourceNumber(), ResourceType::Dds)) {
      record.data = std::move(*bytes);
    }
    entry.push_back(std::move(record));
  }
  if (entry.empty()) {
    // One member serves as the answer for all links without a record. It is cleared each time, so
    // a caller must not keep the reference or store data through it.
    emptyRecord_ = ResourceRecord();
    return emptyRecord_;
  }
  return entry.front();
}

// Copies the records as they are now, so changes made to them afterwards need another call before
// WriteSection. Links without a name are left out.
void DS_DocResManager::RegisterForWriting(const DS_FileLink3& link) {
  if (link.name.empty()) return;
  const ResourceKey key = link.key();
  const ImageResource& image = images_[key];
  if (!image.delays.empty()) tables_.delayTable[key] = image.delays;
  tables_.imageTable[key] = records_[key];
}

// For links that are not pictures: the records go to the generic table and no delays are saved.
void DS_DocResManager::RegisterLinkForWriting(const DS_FileLink3& link) {
  if (link.name.empty()) return;
  const ResourceKey key = link.key();
  tables_.genericTable[key] = records_[key];
}

// Releases the canvases but keeps their objects, so references from GetCanvas stay usable until
// OnDeviceReset fills them again. The destructor calls this too.
void DS_DocResManager::OnDeviceLost() {
  for (auto& [key, effect] : effects_) {
    if (effect) effect->OnLostDevice();
  }
  for (auto& [id, canvas] : canvases_) {
    if (canvas) canvas->Release();
  }
  for (auto& [id, font] : fonts_) {
    if (font) font->OnLostDevice();
  }
}

void DS_DocResManager::OnDeviceReset() {
  for (auto& [key, effect] : effects_) {
    if (effect) effect->OnResetDevice();
  }
  for (auto& [id, canvas] : canvases_) {
    if (!canvas) continue;
    const auto published = published_.find(id);
    // Refills the canvas at its present size from the published texture, or passes null when there
    // is none.
    canvas->CopyFrom(published != published_.end() ? published->second : nullptr, canvas->width(),
                     canvas->height());
  }
  for (auto& [id, font] : fonts_) {
    if (font) font->OnResetDevice();
  }
}

}  // namespace vistrello
