/*
 * Moves the four keyed tables of a document's resource section between an archive and memory. The
 * image and generic tables share one pair of helpers, while delays and canvases are handled inside
 * the section's own read and write methods. Both directions go through the same fields, groups and
 * lists in the same order, so a change to one needs its mirror in the other. Reading adds to the
 * tables without clearing them first.
 */
#include "resources/doc_res_section.h"

namespace vistrello {
namespace {

// Smallest binary sizes, for bounding list counts before allocation.
constexpr std::size_t kMinString = 4;
constexpr std::size_t kMinRecord = 4 + kMinString + 4 + kMinString;
// Comes to 16 bytes: an empty name (4), the stamp (8) and the count of the nested list (4). It has
// to stay a lower bound, or a valid table of tiny entries could be taken for too long.
constexpr std::size_t kMinKeyedEntry = kMinString + 8 + 4;
constexpr std::size_t kMinCanvasEntry = kMinString + kMinString + 1 + 4 + kMinString;

ResourceKey ReadKey(DS_IOF_Virtual& ar) {
  ResourceKey key;
  ar.ReadString(key.name, "name");
  ar.ReadInt64(key.stamp, "stamp");
  return key;
}

void WriteKey(DS_IOF_Virtual& ar, const ResourceKey& key) {
  ar.WriteString(key.name, "name");
  ar.WriteInt64(key.stamp, "stamp");
}

void ReadRecordTable(DS_IOF_Virtual& ar, std::string_view field,
                     std::map<ResourceKey, std::vector<ResourceRecord>>& table) {
  const std::int32_t count = ar.ReadListCount(field, kMinKeyedEntry);
  for (std::int32_t i = 0; i < count; ++i) {
    ar.BeginGroup("entry");
    ResourceKey key = ReadKey(ar);
    std::vector<ResourceRecord> records;
    const std::int32_t recordCount = ar.ReadListCount("records", kMinRecord);
    records.resize(static_cast<std::size_t>(recordCount));
    for (auto& record : records) ar.ReadResource(record, "record");
    ar.EndList();
    ar.EndGroup();
    // Assigning through operator[] lets a later duplicate replace the earlier entry; emplace would
    // keep the first.
    table[std::move(key)] = std::move(records);
  }
  ar.EndList();
}

void WriteRecordTable(DS_IOF_Virtual& ar, std::string_view field,
                      const std::map<ResourceKey, std::vector<ResourceRecord>>& table) {
  ar.BeginList(field, static_cast<std::int32_t>(table.size()));
  for (const auto& [key, records] : table) {
    ar.BeginGroup("entry");
    WriteKey(ar, key);
    ar.BeginList("records", static_cast<std::int32_t>(records.size()));
    for (const auto& record : records) ar.WriteResource(record, "record");
    ar.EndList();
    ar.EndGroup();
  }
  ar.EndList();
}

}  // namespace

void DocResSection::ReadSection(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadRecordTable(ar, "imageTable", imageTable);

  const std::int32_t delayCount = ar.ReadListCount("delayTable", kMinKeyedEntry);
  for (std::int32_t i = 0; i < delayCount; ++i) {
    ar.BeginGroup("entry");
    ResourceKey key = ReadKey(ar);
    // Reading the count sizes the vector and also opens the list that EndList closes below; 4 is
    // the size of one stored delay.
    std::vector<float> delays(static_cast<std::size_t>(ar.ReadListCount("delays", 4)));
    for (float& delay : delays) ar.ReadFloat(delay, "delay");
    ar.EndList();
    ar.EndGroup();
    delayTable[std::move(key)] = std::move(delays);
  }
  ar.EndList();

  // The version tests use inequality, so any number other than 1 or 2 is read with the full
  // layout.
  if (version != 1) ReadRecordTable(ar, "genericTable", genericTable);

  if (version != 1 && version != 2) {
    const std::int32_t canvasCount = ar.ReadListCount("canvasTable", kMinCanvasEntry);
    for (std::int32_t i = 0; i < canvasCount; ++i) {
      ar.BeginGroup("entry");
      ds_string guidText;
      ar.ReadString(guidText, "guid");
      Guid guid;
      GuidFromString(guidText, guid);  // unparsable text gives the null identifier
      CanvasSource canvas;
      ar.ReadString(canvas.name, "name");
      ar.ReadBool(canvas.flag, "flag");
      ar.ReadBlob(canvas.content, "content");
      ar.EndGroup();
      // Entries whose text did not parse share the null identifier, so only the last of them
      // stays.
      canvasTable[guid] = std::move(canvas);
    }
    ar.EndList();
  }
}

// Writes all four tables whatever version was read: a section loaded as version 1 goes out as
// version 3, with any table still empty as a list of count 0, because the version 3 reader expects
// each list.
void DocResSection::WriteSection(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteRecordTable(ar, "imageTable", imageTable);

  ar.BeginList("delayTable", static_cast<std::int32_t>(delayTable.size()));
  for (const auto& [key, delays] : delayTable) {
    ar.BeginGroup("entry");
    WriteKey(ar, key);
    ar.BeginList("delays", static_cast<std::int32_t>(delays.size()));
    for (const float delay : delays) ar.WriteFloat(delay, "delay");
    ar.EndList();
    ar.EndGroup();
  }
  ar.EndList();

  WriteRecordTable(ar, "genericTable", genericTable);

  ar.BeginList("canvasTable", static_cast<std::int32_t>(canvasTable.size()));
  for (const auto& [guid, canvas] : canvasTable) {
    ar.BeginGroup("entry");
    ar.WriteString(GuidToString(guid), "guid");
    ar.WriteString(canvas.name, "name");
    ar.WriteBool(canvas.flag, "flag");
    ar.WriteBlob(canvas.content, "content");
    ar.EndGroup();
  }
  ar.EndList();
  ar.EndRecord();
}

}  // namespace vistrello
