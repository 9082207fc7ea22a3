/*
 * Turns document primitives into little-endian bytes and back. On the reading side each primitive
 * checks the remaining length through Need before it consumes bytes, and ReadTag pushes the class
 * name that error messages quote until EndRecord pops it, so the two must be paired. The writing
 * side appends to one growing vector, in the field order the reader expects. A change to a layout
 * on one side must be made on the other as well.
 */
#include "document/binary_archive.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vistrello {
namespace {

// Class names in messages come from the document: keep them short.
std::string ShortName(const ds_string& name) {
  // The limit counts UTF-16 units before conversion. A cut through a surrogate pair leaves a lone
  // half, which ToUtf8 turns into U+FFFD.
  constexpr std::size_t kMax = 64;
  std::string text = ToUtf8(name.size() > kMax ? name.substr(0, kMax) : name);
  if (name.size() > kMax) text += "...";
  return text;
}

std::string Join(std::string_view field, std::string_view part) {
  std::string out(field);
  out += '.';
  out += part;
  return out;
}

[[noreturn]] void CannotRead() { throw std::logic_error("DocumentWriter cannot read"); }

}  // namespace

bool ResourceBuffer::Read(void* dest, std::size_t n) {
  // Comparing with what remains avoids computing pos_ + n, which could wrap for a huge n.
  if (n > Remaining()) return false;
  // Skips memcpy for zero bytes, since an empty span or vector may supply a null pointer, which
  // memcpy does not allow.
  if (n > 0) std::memcpy(dest, bytes_.data() + pos_, n);
  pos_ += n;
  return true;
}

std::span<const std::uint8_t> ResourceBuffer::Take(std::size_t n) {
  // An empty result means either too few bytes or n equal to 0; in both cases the cursor stays
  // put.
  if (n > Remaining()) return {};
  const auto view = bytes_.subspan(pos_, n);
  pos_ += n;
  return view;
}

// --- DS_IOF_R ---

template <class Source>
std::string DS_IOF_R<Source>::CurrentClass() const {
  return classes_.empty() ? std::string("document") : classes_.back();
}

template <class Source>
void DS_IOF_R<Source>::Fail(const std::string& what, std::string_view field,
                            std::uint64_t offset) const {
  throw DocumentError(what + ": field '" + std::string(field) + "' of " + CurrentClass() +
                          " at offset " + std::to_string(offset),
                      CurrentClass(), std::string(field), offset);
}

template <class Source>
void DS_IOF_R<Source>::Need(std::uint64_t n, std::string_view field) const {
  // The 64-bit n matters: a string of 0xFFFFFFFF units needs 0x1FFFFFFFE bytes, which would wrap
  // to a smaller number in 32 bits.
  if (n <= source_.Remaining()) return;
  const std::string message = "truncated document: field '" + std::string(field) + "' of " +
                              CurrentClass() + " at offset " + std::to_string(Offset()) +
                              " needs " + std::to_string(n) + " bytes, " +
                              std::to_string(source_.Remaining()) + " remain";
  throw DocumentError(message, CurrentClass(), std::string(field), Offset());
}

template <class Source>
template <class T>
T DS_IOF_R<Source>::ReadLE(std::string_view field) {
  Need(sizeof(T), field);
  std::uint8_t raw[sizeof(T)] = {};
  source_.Read(raw, sizeof(T));
  std::uint64_t value = 0;
  // Assembling by shifts makes the result independent of the host's byte order: 78 56 34 12
  // becomes 0x12345678.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{raw[i]} << (8 * i);
  return static_cast<T>(value);
}

template <class Source>
std::vector<std::uint8_t> DS_IOF_R<Source>::ReadBytes(std::uint64_t n, std::string_view field) {
  // Must come before the vector is created, so that an oversized stored length throws instead of
  // allocating.
  Need(n, field);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
  source_.Read(data.data(), data.size());
  return data;
}

template <class Source>
void DS_IOF_R<Source>::ReadString(ds_string& dest, std::string_view field) {
  Need(4, field);
  std::uint8_t header[4];
  source_.Read(header, 4);  // three marker bytes, not checked, then L
  std::uint64_t n = header[3];
  // The length grows in steps: one byte, then 16 bits after FF, then 32 bits after FFFF. A
  // 300-unit string has FF 2C 01 after the marker, followed by 600 bytes of text.
  if (n == 0xFF) {
    n = ReadLE<std::uint16_t>(field);
    if (n == 0xFFFF) n = ReadLE<std::uint32_t>(field);
  }
  Need(2 * n, field);
  if (n == 0) return;  // an empty string keeps the destination's value
  ds_string text(static_cast<std::size_t>(n), u'\0');
  for (auto& unit : text) {
    std::uint8_t raw[2] = {};
    source_.Read(raw, 2);
    unit = static_cast<char16_t>(raw[0] | (raw[1] << 8));
  }
  // All n units have been consumed by now, so cutting the text here does not shift the position of
  // the next field.
  const auto nul = text.find(u'\0');
  if (nul != ds_string::npos) text.resize(nul);
  // A string that starts with U+0000 reads as empty and so, like an empty
  // one, keeps the destination's value: written back, it is the empty string,
  // which must read the same.
  if (text.empty()) return;
  dest = std::move(text);
}

template <class Source>
void DS_IOF_R<Source>::ReadInt64(std::int64_t& dest, std::string_view field) {
  dest = static_cast<std::int64_t>(ReadLE<std::uint64_t>(field));
}

template <class Source>
void DS_IOF_R<Source>::ReadFloat(float& dest, std::string_view field) {
  const auto bits = ReadLE<std::uint32_t>(field);
  // Copies the bit pattern rather than converting the number.
  std::memcpy(&dest, &bits, 4);
}

template <class Source>
void DS_IOF_R<Source>::ReadPoint(POINT& dest, std::string_view field) {
  // Checks both coordinates together, so truncated input throws before dest.x is changed.
  Need(8, field);
  dest.x = static_cast<std::int32_t>(ReadLE<std::uint32_t>(field));
  dest.y = static_cast<std::int32_t>(ReadLE<std::uint32_t>(field));
}

template <class Source>
void DS_IOF_R<Source>::ReadInt(std::int32_t& dest, std::string_view field) {
  dest = static_cast<std::int32_t>(ReadLE<std::uint32_t>(field));
}

template <class Source>
void DS_IOF_R<Source>::ReadUInt(std::uint32_t& dest, std::string_view field) {
  dest = ReadLE<std::uint32_t>(field);
}

template <class Source>
void DS_IOF_R<Source>::ReadULong(std::uint32_t& dest, std::string_view field) {
  dest = ReadLE<std::uint32_t>(field);
}

template <class Source>
void DS_IOF_R<Source>::ReadChar(char& dest, std::string_view field) {
  dest = static_cast<char>(ReadLE<std::uint8_t>(field));
}

template <class Source>
void DS_IOF_R<Source>::ReadBool(bool& dest, std::string_view field) {
  // Any nonzero byte reads as true, though WriteBool stores only 0 or 1.
  dest = ReadLE<std::uint8_t>(field) != 0;
}

template <class Source>
void DS_IOF_R<Source>::ReadBlob(BlobRecord& dest, std::string_view field) {
  // Filled in a local so that a failure part-way leaves dest as it was. Starting empty also
  // matters because ReadString skips empty strings: an empty stored path gives an empty path, not
  // the one dest held.
  BlobRecord blob;
  const auto size = ReadLE<std::uint32_t>(Join(field, "size"));
  blob.data = ReadBytes(size, Join(field, "data"));
  ReadString(blob.sourcePath, Join(field, "sourcePath"));
  dest = std::move(blob);
}

template <class Source>
void DS_IOF_R<Source>::ReadResource(ResourceRecord& dest, std::string_view field) {
  // Uses a fresh local for the same reasons as ReadBlob: library and sourcePath must not inherit
  // old values from dest.
  ResourceRecord record;
  record.number = static_cast<std::int32_t>(ReadLE<std::uint32_t>(Join(field, "number")));
  ReadString(record.library, Join(field, "library"));
  const auto size = ReadLE<std::uint32_t>(Join(field, "size"));
  record.data = ReadBytes(size, Join(field, "data"));
  ReadString(record.sourcePath, Join(field, "sourcePath"));
  dest = std::move(record);
}

template <class Source>
ClassTag DS_IOF_R<Source>::ReadTag(std::string_view expectedClass) {
  ClassTag tag;
  ReadString(tag.name, "class");
  // Pushed between the two reads, so a failure in the name is reported against the enclosing
  // record and a failure in the version against this one.
  classes_.push_back(expectedClass.empty() ? ShortName(tag.name) : std::string(expectedClass));
  ReadInt(tag.version, "version");
  return tag;
}

template <class Source>
void DS_IOF_R<Source>::EndRecord() {
  // A surplus call does nothing, as pop_back on an empty vector is undefined.
  if (!classes_.empty()) classes_.pop_back();
}

template <class Source>
std::int32_t DS_IOF_R<Source>::ReadListCount(std::string_view field, std::size_t minElementBytes) {
  // Taken before the count is read, so the error points at the count itself and not at the bytes
  // after it.
  const std::uint64_t offset = Offset();
  std::int32_t count = 0;
  ReadInt(count, field);
  if (count <= 0) return 0;
  // Multiplied in 64 bits, with a minimum of 0 treated as 1. A count of 1000 at 12 bytes each
  // needs 12000 bytes, and fails if only 500 remain.
  const std::uint64_t need =
      static_cast<std::uint64_t>(count) * std::max<std::size_t>(minElementBytes, 1);
  if (need > source_.Remaining()) {
    Fail("list of " + std::to_string(count) + " elements of at least " +
             std::to_string(std::max<std::size_t>(minElementBytes, 1)) + " bytes, only " +
             std::to_string(source_.Remaining()) + " bytes remain",
         field, offset);
  }
  return count;
}

// The member definitions live in this source file, so a reader over another Source needs its own
// instantiation here.
template class DS_IOF_R<ResourceBuffer>;

// --- DS_IOF_W ---

void DS_IOF_W::PutLE(std::uint64_t value, int byteCount) {
  // Lowest byte first; the cast drops the higher bits. 300 in two bytes becomes 2C 01.
  for (int i = 0; i < byteCount; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void DS_IOF_W::PutBytes(const std::vector<std::uint8_t>& data) {
  // The size field is four bytes wide, so a larger size would be cut off and no longer match the
  // data.
  if (data.size() > 0xFFFFFFFFu) throw std::length_error("document data larger than 4 GiB");
  PutLE(data.size(), 4);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void DS_IOF_W::WriteString(const ds_string& value, std::string_view) {
  bytes_.push_back(0xFF);
  bytes_.push_back(0xFE);
  bytes_.push_back(0xFF);
  const std::uint64_t n = value.size();
  // The comparisons are strict because FF and FFFF are the escapes to the next form. A length of
  // 255 is therefore written as FF FF 00, and 65535 takes the 32-bit form.
  if (n < 0xFF) {
    PutLE(n, 1);
  } else if (n < 0xFFFF) {
    PutLE(0xFF, 1);
    PutLE(n, 2);
  } else {
    if (n > 0xFFFFFFFFu) throw std::length_error("document string longer than 2^32 units");
    PutLE(0xFF, 1);
    PutLE(0xFFFF, 2);
    PutLE(n, 4);
  }
  for (const char16_t unit : value) PutLE(unit, 2);
}

void DS_IOF_W::WriteResource(const ResourceRecord& value, std::string_view field) {
  WriteInt(value.number, field);
  WriteString(value.library, field);
  // Writes the size and then the bytes, the pair ReadResource takes between the library and the
  // source path.
  PutBytes(value.data);
  WriteString(value.sourcePath, field);
}

void DS_IOF_W::WriteBlob(const BlobRecord& value, std::string_view field) {
  PutBytes(value.data);
  WriteString(value.sourcePath, field);
}

void DS_IOF_W::WriteInt64(std::int64_t value, std::string_view) {
  PutLE(static_cast<std::uint64_t>(value), 8);
}

void DS_IOF_W::WriteFloat(float value, std::string_view) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  PutLE(bits, 4);
}

void DS_IOF_W::WritePoint(const POINT& value, std::string_view) {
  PutLE(static_cast<std::uint32_t>(value.x), 4);
  PutLE(static_cast<std::uint32_t>(value.y), 4);
}

void DS_IOF_W::WriteInt(std::int32_t value, std::string_view) {
  PutLE(static_cast<std::uint32_t>(value), 4);
}
void DS_IOF_W::WriteUInt(std::uint32_t value, std::string_view) { PutLE(value, 4); }
void DS_IOF_W::WriteULong(std::uint32_t value, std::string_view) { PutLE(value, 4); }
void DS_IOF_W::WriteChar(char value, std::string_view) {
  bytes_.push_back(static_cast<std::uint8_t>(value));
}
void DS_IOF_W::WriteBool(bool value, std::string_view) { bytes_.push_back(value ? 1 : 0); }

void DS_IOF_W::ReadResource(ResourceRecord&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadBlob(BlobRecord&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadString(ds_string&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadInt64(std::int64_t&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadFloat(float&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadPoint(POINT&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadInt(std::int32_t&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadUInt(std::uint32_t&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadChar(char&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadBool(bool&, std::string_view) { CannotRead(); }
void DS_IOF_W::ReadULong(std::uint32_t&, std::string_view) { CannotRead(); }
// CannotRead is marked noreturn, which is why this and the next function need no return value.
ClassTag DS_IOF_W::ReadTag(std::string_view) { CannotRead(); }
std::int32_t DS_IOF_W::ReadListCount(std::string_view, std::size_t) { CannotRead(); }

}  // namespace vistrello
