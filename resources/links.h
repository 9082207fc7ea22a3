// Resource links: the values scene objects store to name a picture, an effect,
// a mesh or a sound. A link is a ResourceKey (name and 64-bit stamp): a file
// path with the file's modification time, or a resource library's file name
// ("common_res.dll") with a resource number. Links never hold device objects:
// their owners ask the current resource manager for the object behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "document/archive.h"
#include "params/media_param.h"
#include "resources/doc_res_section.h"

namespace vistrello {

// The library whose resource numbers documents name by default.
inline constexpr char16_t kCommonLibraryName[] = u"common_res.dll";

// True when `name` names a resource library: empty (the player's own
// resources) or ending in ".dll" without regard to letter case.
bool IsLibraryName(std::u16string_view name);

// The extension of a link name: the text from the last "." on, lower-cased
// (ASCII letters only); empty when the name has no ".".
ds_string LinkExtension(std::u16string_view name);

class DS_FileLink3 : public MediaParam {
 public:
  // The empty link ("", 0).
  DS_FileLink3() = default;
  // Resource `number` of the library `library` (stamp = number, sign-extended).
  DS_FileLink3(std::int32_t number, ds_string library) : name(std::move(library)), stamp(number) {}
  explicit DS_FileLink3(const ResourceKey& key) : name(key.name), stamp(key.stamp) {}
  // Copies name and stamp; the copy observes nothing.
  DS_FileLink3(const DS_FileLink3& other) : MediaParam(), name(other.name), stamp(other.stamp) {}
  // Assigns name and stamp only (controllers stay with their link, and nobody
  // is notified: use SetKey for that).
  DS_FileLink3& operator=(const DS_FileLink3& other) {
    name = other.name;
    stamp = other.stamp;
    return *this;
  }
  ~DS_FileLink3() override = default;

  // A file path with its modification time in seconds since 1970 (UTC), 0 when
  // the file does not exist. The path is UTF-16; it is converted to UTF-8 for
  // the file system.
  static DS_FileLink3 FromPath(const ds_string& path);
  // The record's library and number when the number is not 0, else its source
  // path with the next value of a process-wide counter (starting at 0, never
  // reset), so two links made from file records never share a key.
  static DS_FileLink3 FromRecord(const ResourceRecord& record);

  ResourceKey key() const { return ResourceKey{name, stamp}; }
  // Assigns the key and, when it really changes, notifies every controller
  // but `source`.
  void SetKey(const ResourceKey& newKey, MediaControl* source = nullptr);

  bool IsLibraryLink() const { return IsLibraryName(name); }
  // The low 32 bits of the stamp: the resource number of a library link.
  std::int32_t ResourceNumber() const { return static_cast<std::int32_t>(stamp); }

  ds_string name;
  std::int64_t stamp = 0;
};

// Marks a link to an effect.
class DS_HLSLEffectFile : public DS_FileLink3 {
 public:
  using DS_FileLink3::DS_FileLink3;
  DS_HLSLEffectFile() = default;
  DS_HLSLEffectFile(const DS_FileLink3& other) : DS_FileLink3(other) {}  // NOLINT
};

// Marks a link to a mesh.
class DS_MeshFile : public DS_FileLink3 {
 public:
  using DS_FileLink3::DS_FileLink3;
  DS_MeshFile() = default;
  DS_MeshFile(const DS_FileLink3& other) : DS_FileLink3(other) {}  // NOLINT
};

// A link to a picture, with an undo controller of its own (the first
// controller of the link, pointing back at it).
class DS_ImageFileLink : public DS_FileLink3 {
 public:
  // History of link keys with a cursor; at most kMaxHistory entries.
  class UndoImage : public UndoCtrl {
   public:
    static constexpr std::size_t kMaxHistory = 20;

    explicit UndoImage(DS_ImageFileLink* link_) : link(link_) {}
    ~UndoImage() override;

    void Detach() override { link = nullptr; }
    // Keeps the link's key when it differs from the kept one.
    void OnChanged(MediaControl* source) override;
    void Undo() override;
    void Redo() override;
    // Drops the entries after the cursor, appends the kept key (the oldest
    // entry goes beyond kMaxHistory) and moves the cursor to the new last entry.
    void Checkpoint() override;

    DS_ImageFileLink* link = nullptr;
    ResourceKey kept;
    std::deque<ResourceKey> history;  // oldest first
    std::size_t cursor = 0;

   private:
    // Exchanges the kept key with the entry at the cursor and gives the link
    // the kept key, telling the other controllers.
    void ExchangeAtCursor();
  };

  DS_ImageFileLink() : undo(this) { RegisterUndo(); }
  DS_ImageFileLink(std::int32_t number, ds_string library)
      : DS_FileLink3(number, std::move(library)), undo(this) {
    RegisterUndo();
  }
  explicit DS_ImageFileLink(const ResourceKey& key) : DS_FileLink3(key), undo(this) {
    RegisterUndo();
  }
  DS_ImageFileLink(const DS_FileLink3& other)  // NOLINT: implicit on purpose
      : DS_FileLink3(other), undo(this) {
    RegisterUndo();
  }
  DS_ImageFileLink(const DS_ImageFileLink& other) : DS_FileLink3(other), undo(this) {
    RegisterUndo();
  }
  DS_ImageFileLink& operator=(const DS_FileLink3& other) {
    DS_FileLink3::operator=(other);
    return *this;
  }
  DS_ImageFileLink& operator=(const DS_ImageFileLink& other) {
    DS_FileLink3::operator=(other);
    return *this;
  }
  ~DS_ImageFileLink() override;

  static DS_ImageFileLink FromPath(const ds_string& path) {
    return DS_ImageFileLink(DS_FileLink3::FromPath(path));
  }
  static DS_ImageFileLink FromRecord(const ResourceRecord& record) {
    return DS_ImageFileLink(DS_FileLink3::FromRecord(record));
  }

  // The authoring tool's "choose a file" step; the player never chooses a
  // file, so this changes nothing.
  void EditValue(void* /*context*/, MediaControl* /*source*/) override {}

  UndoImage undo;

 private:
  void RegisterUndo() {
    AddControl(&undo);
    undo.OnChanged(nullptr);
  }
};

// Reads a link: its name (string) and stamp (8-byte integer), under `field`.
void ReadLink(DS_IOF_Virtual& ar, DS_FileLink3& link, std::string_view field);
// Writes a link. When its name is not empty, the current resource manager (if
// any) first copies the link's stored records into its generic table, so that
// the bytes travel with the document.
void WriteLink(DS_IOF_Virtual& ar, const DS_FileLink3& link, std::string_view field);

}  // namespace vistrello
