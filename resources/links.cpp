/*
 * Builds link keys from paths and stored records, tells controllers when a key changes, and reads
 * and writes links. An image link's embedded undo controller follows those notifications by
 * copying the link's key, and a checkpoint puts that copy into its history. Writing a link also
 * hands it to the current resource manager, so the generic table fills up as links are written and
 * has to be written after them.
 */
#include "resources/links.h"

#include <sys/stat.h>

#include <atomic>

#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

namespace {

// Keys of links made from file records: never reset, so two such links never
// share an image.
std::atomic<std::int64_t> g_recordLinkCounter{0};

char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

}  // namespace

// Only the last dot counts: "scene.tar.GZ" gives ".gz" and "common_res.DLL" gives ".dll".
ds_string LinkExtension(std::u16string_view name) {
  const std::size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string_view::npos) return {};
  ds_string extension(name.substr(dot));
  for (char16_t& c : extension) c = LowerAscii(c);
  return extension;
}

bool IsLibraryName(std::u16string_view name) {
  return name.empty() || LinkExtension(name) == u".dll";
}

DS_FileLink3 DS_FileLink3::FromPath(const ds_string& path) {
  DS_FileLink3 link;
  link.name = path;
  struct stat status {};
  const std::string utf8 = ToUtf8(path);
  // When stat fails the stamp stays 0. A file modified later gets another stamp, and with it a
  // different key.
  if (!utf8.empty() && ::stat(utf8.c_str(), &status) == 0) {
    link.stamp = static_cast<std::int64_t>(status.st_mtime);
  }
  return link;
}

DS_FileLink3 DS_FileLink3::FromRecord(const ResourceRecord& record) {
  DS_FileLink3 link;
  if (record.number != 0) {
    link.name = record.library;
    link.stamp = record.number;
  } else {
    link.name = record.sourcePath;
    // fetch_add returns the value before the increment, so the first such link gets 0 and the next
    // 1, even when threads build links at once.
    link.stamp = g_recordLinkCounter.fetch_add(1);
  }
  return link;
}

// Both fields are set before the notification, so a controller that reads key() sees the new one.
void DS_FileLink3::SetKey(const ResourceKey& newKey, MediaControl* source) {
  if (newKey.name == name && newKey.stamp == stamp) return;
  name = newKey.name;
  stamp = newKey.stamp;
  NotifyChanged(source);
}

// --- DS_ImageFileLink ---

DS_ImageFileLink::~DS_ImageFileLink() {
  // The embedded controller dies with the link: it must not be detached by
  // the base destructor afterwards.
  RemoveControl(&undo);
}

DS_ImageFileLink::UndoImage::~UndoImage() {
  if (link != nullptr) link->RemoveControl(this);
}

// Updates only the kept key; the history does not change until Checkpoint.
void DS_ImageFileLink::UndoImage::OnChanged(MediaControl* /*source*/) {
  if (link == nullptr) return;
  const ResourceKey current = link->key();
  if (current != kept) kept = current;
}

// With three entries and the cursor at 0, the last two are dropped and the kept key becomes entry
// 1. A 21st entry pushes out the oldest and leaves the cursor at 19.
void DS_ImageFileLink::UndoImage::Checkpoint() {
  if (cursor + 1 < history.size()) history.resize(cursor + 1);
  history.push_back(kept);
  if (history.size() > kMaxHistory) history.pop_front();
  cursor = history.size() - 1;
}

void DS_ImageFileLink::UndoImage::Undo() {
  // The cursor is unsigned, so stepping back from 0 would wrap to a huge index.
  if (history.empty() || cursor == 0) return;
  --cursor;
  ExchangeAtCursor();
}

void DS_ImageFileLink::UndoImage::Redo() {
  if (history.empty() || cursor + 1 >= history.size()) return;
  ++cursor;
  ExchangeAtCursor();
}

void DS_ImageFileLink::UndoImage::ExchangeAtCursor() {
  std::swap(kept, history[cursor]);
  if (link == nullptr) return;
  link->name = kept.name;
  link->stamp = kept.stamp;
  link->NotifyChanged(this);
}

// --- Reading and writing ---

void ReadLink(DS_IOF_Virtual& ar, DS_FileLink3& link, std::string_view field) {
  ar.BeginGroup(field);
  ar.ReadString(link.name, "name");
  ar.ReadInt64(link.stamp, "stamp");
  ar.EndGroup();
}

void WriteLink(DS_IOF_Virtual& ar, const DS_FileLink3& link, std::string_view field) {
  if (!link.name.empty()) {
    if (DS_DocResManager* manager = GetCurrentResourceManager()) {
      manager->RegisterLinkForWriting(link);
    }
  }
  ar.BeginGroup(field);
  ar.WriteString(link.name, "name");
  ar.WriteInt64(link.stamp, "stamp");
  ar.EndGroup();
}

}  // namespace vistrello
