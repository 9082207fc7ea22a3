// The JSON document archives: the same Read and Write functions of every
// document class that drive the binary archives give the document's JSON form
// (vistrello-tool inspect --json) and read it back (building documents).
//
// Form: each record is an object {"class", "version", fields...}; a nested
// record sits under the key given by Key() or else under its class name;
// lists are arrays; groups are objects; strings are UTF-8 text (a string that
// UTF-8 cannot carry, one with a lone surrogate, is {"utf16": [units...]});
// points are {"x", "y"}; floats are numbers (a non-finite float is the string
// "0x" + its eight hexadecimal bit digits); resource records are {"number",
// "library", "sourcePath", "size", "data"} and blobs {"sourcePath", "size",
// "data"}, with the bytes in base64. A resource record or blob being read may
// give "file" (a path, relative to the reader's base directory) instead of
// "data"; it may then leave out "size", and "sourcePath" (which becomes the
// path as written), and a resource record its "number" (0) and "library"
// (none). A record's "class" must be the class its reader expects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/archive.h"

namespace vistrello {

std::string Base64Encode(std::span<const std::uint8_t> bytes);
// False when `text` is not valid base64 (padding optional, no whitespace).
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);

// Writing archive that builds a JSON tree.
class JsonWriter : public DS_IOF_Virtual {
 public:
  JsonWriter();

  // The top-level object; fields written outside any record land here.
  const nlohmann::ordered_json& tree() const { return root_; }
  nlohmann::ordered_json TakeTree() { return std::move(root_); }

  void WriteResource(const ResourceRecord& value, std::string_view field) override;
  void WriteBlob(const BlobRecord& value, std::string_view field) override;
  void WriteString(const ds_string& value, std::string_view field) override;
  void WriteInt64(std::int64_t value, std::string_view field) override;
  void WriteFloat(float value, std::string_view field) override;
  void WritePoint(const POINT& value, std::string_view field) override;
  void WriteInt(std::int32_t value, std::string_view field) override;
  void WriteUInt(std::uint32_t value, std::string_view field) override;
  void WriteChar(char value, std::string_view field) override;
  void WriteBool(bool value, std::string_view field) override;
  void WriteULong(std::uint32_t value, std::string_view field) override;

  void Key(std::string_view key) override { pendingKey_ = key; }
  void BeginRecord(std::string_view className, std::int32_t version) override;
  void EndRecord() override { Pop(); }
  void BeginList(std::string_view field, std::int32_t count) override;
  void EndList() override { Pop(); }
  void BeginGroup(std::string_view field) override;
  void EndGroup() override { Pop(); }

  // A writer cannot read: these throw std::logic_error.
  void ReadResource(ResourceRecord&, std::string_view) override;
  void ReadBlob(BlobRecord&, std::string_view) override;
  void ReadString(ds_string&, std::string_view) override;
  void ReadInt64(std::int64_t&, std::string_view) override;
  void ReadFloat(float&, std::string_view) override;
  void ReadPoint(POINT&, std::string_view) override;
  void ReadInt(std::int32_t&, std::string_view) override;
  void ReadUInt(std::uint32_t&, std::string_view) override;
  void ReadChar(char&, std::string_view) override;
  void ReadBool(bool&, std::string_view) override;
  void ReadULong(std::uint32_t&, std::string_view) override;
  ClassTag ReadTag(std::string_view) override;
  std::int32_t ReadListCount(std::string_view, std::size_t) override;

 private:
  // Puts `value` under `key` of the current object, or appends it to the
  // current array; returns the stored node. A key used twice in one object is
  // a programming error (std::logic_error).
  nlohmann::ordered_json& Place(std::string_view key, nlohmann::ordered_json value);
  void Pop();

  nlohmann::ordered_json root_;
  std::vector<nlohmann::ordered_json*> stack_;
  std::string pendingKey_;
};

// What a field left out of a hand-written JSON description stands for: the
// JSON form of objects as they are when newly made.
struct JsonDefaults {
  // The top-level object (a whole new document).
  nlohmann::ordered_json document;
  // By class name: the record of a new object of that class, at the class's
  // newest version. Used where the enclosing default has no record of that
  // class in the same place (list elements, a registry slot holding another
  // class than the default one).
  std::map<std::string, nlohmann::ordered_json, std::less<>> records;
  // By "Class.field" of a list of plain groups (points, links, ranges) in a
  // record of that class: what a new element holds, the values its reader
  // starts each element from. Lists not named here (the resource tables,
  // whose entries are keys) have elements whose fields must all be given.
  std::map<std::string, nlohmann::ordered_json, std::less<>> elements;
};

// Reading archive over a JSON tree in the form JsonWriter produces. A missing
// or mistyped field throws DocumentError whose message starts with the JSON
// path of the field, e.g. "slides[0].layers[1].spriteCount: expected an
// unsigned integer".
//
// With defaults, a field left out takes its default: the value at the same
// place in the default of the enclosing record (a record's "class" and
// "version" included, so a fixed member record may leave out its class and
// an omitted version is the newest). A record element of a list takes its
// class's record as default, a group element its list's entry of
// JsonDefaults::elements; the fields of other elements (entries of the
// resource tables) must all be given. A key the reader does
// not read is an error ("unknown field"), so a misspelt name never passes
// silently.
class JsonReader : public DS_IOF_Virtual {
 public:
  // The reader keeps its own copy of the tree (a tree of another JSON type
  // converts). Relative "file" paths of resource records are taken from
  // `baseDirectory`. `defaults`, when given, must outlive the reader.
  explicit JsonReader(nlohmann::ordered_json root, std::filesystem::path baseDirectory = {},
                      const JsonDefaults* defaults = nullptr);

  // Checks that the top-level object holds no key that was not read; call
  // after the last read.
  void Finish();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  void ReadResource(ResourceRecord& dest, std::string_view field) override;
  void ReadBlob(BlobRecord& dest, std::string_view field) override;
  void ReadString(ds_string& dest, std::string_view field) override;
  void ReadInt64(std::int64_t& dest, std::string_view field) override;
  void ReadFloat(float& dest, std::string_view field) override;
  void ReadPoint(POINT& dest, std::string_view field) override;
  void ReadInt(std::int32_t& dest, std::string_view field) override;
  void ReadUInt(std::uint32_t& dest, std::string_view field) override;
  void ReadChar(char& dest, std::string_view field) override;
  void ReadBool(bool& dest, std::string_view field) override;
  void ReadULong(std::uint32_t& dest, std::string_view field) override;
  // A colour's 32 bits: a number (signed or unsigned, as the record stores
  // it) or hexadecimal text, "0xBBGGRR" (a COLORREF, red in the low byte).
  std::uint32_t ReadColorBits(std::string_view field);
  // 32 bits given as a signed or an unsigned number (-2147483648 to
  // 4294967295): a signed field that older JSON wrote as its unsigned bits.
  std::uint32_t ReadBits32(std::string_view field);

  void Key(std::string_view key) override { pendingKey_ = key; }
  ClassTag ReadTag(std::string_view expectedClass) override;
  void EndRecord() override { Pop(); }
  std::int32_t ReadListCount(std::string_view field, std::size_t minElementBytes) override;
  void EndList() override { Pop(); }
  void BeginGroup(std::string_view field) override;
  void EndGroup() override { Pop(); }

  // The JSON path of the next element or keyed record.
  std::string Location() const override;
  std::optional<ds_string> PeekClassName() const override;

 private:
  struct Frame {
    const nlohmann::ordered_json* node;
    std::string path;
    std::string className;
    std::size_t next = 0;  // next element of an array
    // Default of this object's fields (null: none); `fromDefault` when the
    // node itself is a default (nothing of it is checked).
    const nlohmann::ordered_json* defaults = nullptr;
    bool fromDefault = false;
    bool isRecord = false;
    std::set<std::string, std::less<>> used;
    // An array's: what a new element holds (JsonDefaults::elements), or null.
    const nlohmann::ordered_json* elementDefault = nullptr;
  };
  struct Located {
    const nlohmann::ordered_json& node;
    std::string path;
    const nlohmann::ordered_json* defaults;  // the default at the same place
    bool fromDefault;
  };

  // The node of `field` in the current object, or the next element of the
  // current array; throws when it is missing.
  Located Field(std::string_view field);
  [[noreturn]] void Fail(const std::string& path, const std::string& what) const;
  std::uint32_t ReadBits32At(const Located& at);
  std::uint64_t ReadUnsigned(std::string_view field, std::uint64_t max, bool allowHex);
  std::int64_t ReadSigned(std::string_view field, std::int64_t min, std::int64_t max);
  void ReadStringAt(const nlohmann::ordered_json& node, const std::string& path,
                    ds_string& dest) const;
  // The bytes of "data", or of the file "file" names (counted against the
  // limit on packed files).
  std::vector<std::uint8_t> ReadData(const nlohmann::ordered_json& object, const std::string& path,
                                     bool allowFile);
  void Push(const Located& at, bool isRecord = false);
  // Fails on a key of the current object frame that no read used.
  void CheckUnread(const Frame& frame) const;
  void Pop();

  nlohmann::ordered_json root_;
  const JsonDefaults* defaults_ = nullptr;
  std::vector<Frame> stack_;
  std::string pendingKey_;
  std::filesystem::path baseDirectory_;
  std::uintmax_t packedFileBytes_ = 0;
};

}  // namespace vistrello
