// The binary document archives: DocumentReader reads the packed little-endian
// encodings of every primitive from a byte span, DocumentWriter writes them.
//
// Documents are outside input. Every read is bounded by the bytes that remain:
// a read past the end, or a string, blob, resource or list whose stored length
// the remaining bytes cannot hold, throws DocumentError naming the record being
// read, the field and the byte offset, before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/archive.h"

namespace vistrello {

// Byte source over a span of memory; the cursor never passes the span's end.
class ResourceBuffer {
 public:
  ResourceBuffer() = default;
  ResourceBuffer(std::span<const std::uint8_t> bytes)  // NOLINT: implicit on purpose
      : bytes_(bytes) {}

  std::size_t Size() const { return bytes_.size(); }
  std::size_t Remaining() const { return bytes_.size() - pos_; }
  std::uint64_t Offset() const { return pos_; }
  // Copies `n` bytes to `dest` and advances; false (nothing consumed) when
  // fewer than `n` remain.
  bool Read(void* dest, std::size_t n);
  // The next `n` bytes without copying (advances); empty when fewer remain.
  std::span<const std::uint8_t> Take(std::size_t n);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// The reading archive over a byte source.
template <class Source>
class DS_IOF_R : public DS_IOF_Virtual {
 public:
  explicit DS_IOF_R(Source source) : source_(std::move(source)) {}
  explicit DS_IOF_R(std::span<const std::uint8_t> bytes) : source_(bytes) {}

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

  ClassTag ReadTag(std::string_view expectedClass) override;
  void EndRecord() override;
  std::int32_t ReadListCount(std::string_view field, std::size_t minElementBytes) override;

  std::uint64_t Offset() const override { return source_.Offset(); }
  std::size_t Remaining() const { return source_.Remaining(); }

  // Name of the innermost record being read ("document" outside any record).
  std::string CurrentClass() const;
  // Throws DocumentError for `field` of the current record at `offset`.
  [[noreturn]] void Fail(const std::string& what, std::string_view field,
                         std::uint64_t offset) const;

 private:
  // Throws unless `n` bytes remain.
  void Need(std::uint64_t n, std::string_view field) const;
  template <class T>
  T ReadLE(std::string_view field);
  std::vector<std::uint8_t> ReadBytes(std::uint64_t n, std::string_view field);

  Source source_;
  std::vector<std::string> classes_;
};

using DocumentReader = DS_IOF_R<ResourceBuffer>;
extern template class DS_IOF_R<ResourceBuffer>;

// The writing archive: the exact mirror of DocumentReader. Strings are always
// written with the FF FE FF marker and the shortest length form.
class DS_IOF_W : public DS_IOF_Virtual {
 public:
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

  std::uint64_t Offset() const override { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> TakeBytes() { return std::move(bytes_); }

 private:
  void PutLE(std::uint64_t value, int byteCount);
  void PutBytes(const std::vector<std::uint8_t>& data);

  std::vector<std::uint8_t> bytes_;
};

using DocumentWriter = DS_IOF_W;

}  // namespace vistrello
