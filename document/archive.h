// The document archive: the one interface through which every document class
// reads and writes its fields.
//
// Every primitive names the field it moves. The binary archives ignore the
// name except in error messages; the JSON archives (inspect --json and build)
// use it as the key, so a class's Read and Write also define its JSON form.
//
// Structure beyond primitives:
//  - A record starts with a class tag (class name, then an int version).
//    Writers call BeginRecord/EndRecord around a record's tag and fields;
//    readers call ReadTag/EndRecord. The JSON key of a nested record is the
//    one given by Key() just before it, or else its class name (base-class
//    records are keyed by the base's class name).
//  - A list is an int count followed by its elements. Writers call
//    BeginList(field, count)/EndList; readers call ReadListCount/EndList.
//    Inside a list, element field names are ignored by the JSON archives.
//  - A group is a set of fields without a class tag (an entry of a keyed
//    table, for example): BeginGroup(field)/EndGroup around it, for reading
//    and writing alike. The binary archives ignore groups; the JSON archives
//    make them a nested object (an array element inside a list).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3dtypes.h"

namespace vistrello {

// UTF-16 code units, length-counted, may be empty: the string type of every
// document field and parameter.
using ds_string = std::u16string;

std::string ToUtf8(const ds_string& s);
ds_string FromUtf8(std::string_view s);

// Stored file contents with the path of the file they came from.
struct BlobRecord {
  std::vector<std::uint8_t> data;
  ds_string sourcePath;
  friend bool operator==(const BlobRecord&, const BlobRecord&) = default;
};

// Stored resource: file contents, or a reference to resource `number` of type
// "DDS" in the resource library `library` (number 0 when the data came from a
// file).
struct ResourceRecord {
  std::int32_t number = 0;
  ds_string library;
  std::vector<std::uint8_t> data;
  ds_string sourcePath;

  ResourceRecord() = default;
  ResourceRecord(std::int32_t number_, ds_string library_)
      : number(number_), library(std::move(library_)) {}

  // Replaces `data` with the bytes of resource `number` of the library;
  // false (record unchanged) when the library or resource is not found.
  bool LoadFromLibrary();

  friend bool operator==(const ResourceRecord&, const ResourceRecord&) = default;
};

// Source of resource-library bytes for ResourceRecord::LoadFromLibrary: the
// bytes of resource `number` of type "DDS" in `library`, or nothing. Installed
// by the resource-library layer; with none installed every look-up fails.
using LibraryResolverFunction = std::function<std::optional<std::vector<std::uint8_t>>(
    const ds_string& library, std::int32_t number)>;
void SetLibraryResolver(LibraryResolverFunction resolver);

// A document that cannot be read. Names what was being read and where.
class DocumentError : public std::runtime_error {
 public:
  DocumentError(std::string message, std::string className, std::string field,
                std::uint64_t offset);
  const std::string& className() const { return className_; }
  const std::string& field() const { return field_; }
  std::uint64_t offset() const { return offset_; }

 private:
  std::string className_;
  std::string field_;
  std::uint64_t offset_;
};

struct ClassTag {
  ds_string name;
  std::int32_t version = 0;
};

class DS_IOF_Virtual {
 public:
  virtual ~DS_IOF_Virtual() = default;

  // Writes: empty here (the player's own archive never writes).
  virtual void WriteResource(const ResourceRecord&, std::string_view /*field*/) {}
  virtual void WriteBlob(const BlobRecord&, std::string_view /*field*/) {}
  virtual void WriteString(const ds_string&, std::string_view /*field*/) {}
  virtual void WriteInt64(std::int64_t, std::string_view /*field*/) {}
  virtual void WriteFloat(float, std::string_view /*field*/) {}
  virtual void WritePoint(const POINT&, std::string_view /*field*/) {}
  virtual void WriteInt(std::int32_t, std::string_view /*field*/) {}
  virtual void WriteUInt(std::uint32_t, std::string_view /*field*/) {}
  virtual void WriteChar(char, std::string_view /*field*/) {}
  virtual void WriteBool(bool, std::string_view /*field*/) {}
  virtual void WriteULong(std::uint32_t, std::string_view /*field*/) {}

  // Reads: each stores into its destination. A read that cannot be satisfied
  // throws DocumentError; the destination keeps its previous value.
  virtual void ReadResource(ResourceRecord& dest, std::string_view field) = 0;
  virtual void ReadBlob(BlobRecord& dest, std::string_view field) = 0;
  // An empty stored string leaves `dest` unchanged (constructor defaults
  // survive); characters are kept only up to the first U+0000.
  virtual void ReadString(ds_string& dest, std::string_view field) = 0;
  virtual void ReadInt64(std::int64_t& dest, std::string_view field) = 0;
  virtual void ReadFloat(float& dest, std::string_view field) = 0;
  virtual void ReadPoint(POINT& dest, std::string_view field) = 0;
  virtual void ReadInt(std::int32_t& dest, std::string_view field) = 0;
  virtual void ReadUInt(std::uint32_t& dest, std::string_view field) = 0;
  virtual void ReadChar(char& dest, std::string_view field) = 0;
  virtual void ReadBool(bool& dest, std::string_view field) = 0;
  virtual void ReadULong(std::uint32_t& dest, std::string_view field) = 0;

  // --- Structure (see the header comment) ---

  // Sets the JSON key of the next record begun or read.
  virtual void Key(std::string_view /*key*/) {}

  // Writes a class tag and opens the record.
  virtual void BeginRecord(std::string_view className, std::int32_t version) {
    WriteString(FromUtf8(className), "class");
    WriteInt(version, "version");
  }
  // Reads a class tag and opens the record. `expectedClass` names the class
  // the reader expects (empty for registry look-ups); it is used for error
  // messages and the JSON key, the stored name is not compared with it.
  virtual ClassTag ReadTag(std::string_view expectedClass) = 0;
  // Closes the innermost record (reading or writing).
  virtual void EndRecord() {}

  // Lists: the count, then the elements, then EndList.
  virtual void BeginList(std::string_view field, std::int32_t count) { WriteInt(count, field); }
  // Reads a list count. `minElementBytes` is the smallest number of bytes one
  // element can occupy in the binary form: a count the remaining bytes cannot
  // hold is a DocumentError before anything is allocated. A negative count
  // reads as an empty list.
  virtual std::int32_t ReadListCount(std::string_view field, std::size_t minElementBytes) = 0;
  virtual void EndList() {}

  // Groups (see the header comment); used by readers and writers alike.
  virtual void BeginGroup(std::string_view /*field*/) {}
  virtual void EndGroup() {}

  // The class name the next registry read (ReadTag with no expected class)
  // will give, where the archive can tell before reading the tag: the JSON
  // reader, so that a mistyped class is named as such rather than as the
  // first field its missing defaults leave unread. Nothing otherwise.
  virtual std::optional<ds_string> PeekClassName() const { return std::nullopt; }

  // Byte offset of the next read or write (0 where the archive has none).
  virtual std::uint64_t Offset() const { return 0; }
  // Where the next read happens, for messages: "offset N", or a JSON path.
  virtual std::string Location() const { return "offset " + std::to_string(Offset()); }
};

// Edit distance of two short names, letters compared without regard to case
// (for "did you mean" suggestions).
std::size_t NameDistance(std::string_view a, std::string_view b);

// Reads a fixed member record (tag, then the fields `readFields(version)`
// reads) under `key`.
template <class ReadFields>
void ReadMemberRecord(DS_IOF_Virtual& ar, std::string_view key, std::string_view className,
                      ReadFields&& readFields) {
  ar.Key(key);
  const ClassTag tag = ar.ReadTag(className);
  readFields(tag.version);
  ar.EndRecord();
}

// Writes a record (tag, then the fields `writeFields()` writes) under `key`.
template <class WriteFields>
void WriteMemberRecord(DS_IOF_Virtual& ar, std::string_view key, std::string_view className,
                       std::int32_t version, WriteFields&& writeFields) {
  ar.Key(key);
  ar.BeginRecord(className, version);
  writeFields();
  ar.EndRecord();
}

// Root of every class that has a document record.
class DS_IOF_Item {
 public:
  virtual ~DS_IOF_Item() = default;
  // Writes the object's complete record (tag first) in exactly the layout its
  // read function consumes, at the class's current version.
  virtual void Write(DS_IOF_Virtual& ar) const = 0;
};

}  // namespace vistrello
