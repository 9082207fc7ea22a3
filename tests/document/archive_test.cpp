/*
 * Pins down the byte format of documents by writing values with DocumentWriter and reading them
 * back with DocumentReader. One long worked example is checked offset by offset in both
 * directions; the shorter tests cover string lengths, primitive sizes, resource and blob records,
 * truncated or oversized input, UTF-8 conversion and the library resolver. Many expected offsets
 * and bytes are literals, so a format change made to writer and reader alike still fails.
 */
#include "document/archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "document/binary_archive.h"

namespace vistrello {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs write on a fresh writer and hands over its bytes. The callbacks take auto&, so they need
// not name the writer type.
Bytes Written(auto&& write) {
  DocumentWriter writer;
  write(writer);
  return writer.TakeBytes();
}

// One primitive of the worked example: how it is written and read back.
struct Tag {
  std::u16string name;
  std::int32_t version;
};
struct Str {
  std::u16string value;
};
struct UInt {
  std::uint32_t value;
};
// Holds the same type as UInt; the separate struct lets std::visit choose WriteULong instead of
// WriteUInt.
struct ULong {
  std::uint32_t value;
};
struct Int {
  std::int32_t value;
};
struct Int64 {
  std::int64_t value;
};
struct Bool {
  bool value;
};
struct Float {
  float value;
};
using Item = std::variant<Tag, Str, UInt, ULong, Int, Int64, Bool, Float>;
struct Step {
  std::uint64_t offset;  // where the step starts
  std::vector<Item> items;
};

// The offsets are fixed numbers, not computed from the items. A string takes 3 marker bytes, its
// length and 2 bytes a unit, so the first one, of 11 units, ends at 3 + 1 + 22 = 26. A tag adds a
// 4-byte version: the one at 26, of 18 units, ends at 26 + 4 + 36 + 4 = 70. The last step is
// empty, so the offset after the final item is checked too.
std::vector<Step> WorkedExample() {
  const std::u16string path =
      u"C:\\Users\\Author\\Documents\\Vistrello Maker\\Pictures\\Backgrounds\\Underwater\\"
      u"coral_reef_morning_2015-01-28.jpg";
  std::vector<Item> quad;
  for (int i = 0; i < 12; ++i) quad.push_back(Float{0.0f});
  quad.push_back(ULong{0});
  return {
      {0, {Str{u"QLX v 4.0.0"}}},
      {26, {Tag{u"DS_SlideShow_Light", 1}}},
      {70, {Int{1}}},
      {74, {Tag{u"DS_SlideContainer", 4}}},
      {116, {UInt{1}, UInt{1}, UInt{10}, ULong{1}}},
      {132, {Str{u"Slide 0"}}},
      {150, {UInt{1000}}},
      {154, {Tag{u"FakeUndervater", 2}}},
      {190, {Tag{u"DS_UnderwaterFX", 1}}},
      {228, {UInt{50}, UInt{50}}},
      {236, {Tag{u"DS_FX_Constructor", 3}}},
      {278, {UInt{20}, ULong{0}}},
      {286, {Str{u"{27E9ED6D-2C8C-4001-B797-3B518D396522}"}}},
      {366, {Str{u""}}},
      {370, {Bool{true}}},
      {371, {Str{u"common_res.dll"}, Int64{88}}},
      {411, {UInt{50}}},
      {415, quad},
      {467, {Tag{u"DS_ABObj_Constructor", 2}}},
      {515, {Str{u""}}},
      {519, {Tag{u"DS_TimeLineControl", 1}}},
      {563, {ULong{0}, ULong{0}, UInt{100}, UInt{100}, UInt{100}, UInt{100}, UInt{50}, UInt{50}}},
      {595, {Int{0}}},
      {599, {Tag{u"DS_2D_Light", 3}}},
      {629, {Str{path}, Int64{1422445434}}},
      {855, {Tag{u"DSM_Camera", 2}}},
      {883, {ULong{0}, UInt{120}, UInt{50}}},
      {895, {Str{u"common_res.dll"}, Int64{6}}},
      {935, {Int{2}}},
      {939, {}},
  };
}

TEST(DocumentArchive, WorkedExampleOffsetsAndReadBack) {
  const auto steps = WorkedExample();
  // Guards the path literal: with 107 units its step takes 4 + 214 + 8 bytes, which leads from 629
  // to 855.
  ASSERT_EQ(std::get<Str>(steps[24].items[0]).value.size(), 107u);
  DocumentWriter writer;
  for (const Step& step : steps) {
    ASSERT_EQ(writer.Offset(), step.offset);
    for (const Item& item : step.items) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Tag>) {
              writer.BeginRecord(ToUtf8(v.name), v.version);
            } else if constexpr (std::is_same_v<T, Str>) {
              writer.WriteString(v.value, "s");
            } else if constexpr (std::is_same_v<T, UInt>) {
              writer.WriteUInt(v.value, "u");
            } else if constexpr (std::is_same_v<T, ULong>) {
              writer.WriteULong(v.value, "ul");
            } else if constexpr (std::is_same_v<T, Int>) {
              writer.WriteInt(v.value, "i");
            } else if constexpr (std::is_same_v<T, Int64>) {
              writer.WriteInt64(v.value, "i64");
            } else if constexpr (std::is_same_v<T, Bool>) {
              writer.WriteBool(v.value, "b");
            } else {
              writer.WriteFloat(v.value, "f");
            }
          },
          item);
    }
  }
  const Bytes bytes = writer.TakeBytes();
  ASSERT_EQ(bytes.size(), 939u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xFF, 0xFE, 0xFF, 0x0B}));

  DocumentReader reader(bytes);
  for (const Step& step : steps) {
    ASSERT_EQ(reader.Offset(), step.offset);
    for (const Item& item : step.items) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Tag>) {
              const ClassTag tag = reader.ReadTag("");
              EXPECT_EQ(tag.name, v.name);
              EXPECT_EQ(tag.version, v.version);
              // The record is closed right after its tag, although its fields follow; the next
              // offset check shows that closing consumes no bytes.
              reader.EndRecord();
            } else if constexpr (std::is_same_v<T, Str>) {
              // An empty string leaves the destination alone, so this start value must survive it
              // and be replaced by the others.
              ds_string s = u"unchanged";
              reader.ReadString(s, "s");
              EXPECT_EQ(s, v.value.empty() ? u"unchanged" : v.value);
            } else if constexpr (std::is_same_v<T, UInt> || std::is_same_v<T, ULong>) {
              // Both types are four bytes and share one read call. No number expected here is 7,
              // so a read that stores nothing is noticed.
              std::uint32_t u = 7;
              reader.ReadUInt(u, "u");
              EXPECT_EQ(u, v.value);
            } else if constexpr (std::is_same_v<T, Int>) {
              std::int32_t i = 7;
              reader.ReadInt(i, "i");
              EXPECT_EQ(i, v.value);
            } else if constexpr (std::is_same_v<T, Int64>) {
              std::int64_t i = 7;
              reader.ReadInt64(i, "i64");
              EXPECT_EQ(i, v.value);
            } else if constexpr (std::is_same_v<T, Bool>) {
              bool b = false;
              reader.ReadBool(b, "b");
              EXPECT_EQ(b, v.value);
            } else {
              float f = 7;
              reader.ReadFloat(f, "f");
              EXPECT_EQ(f, v.value);
            }
          },
          item);
    }
  }
  EXPECT_EQ(reader.Remaining(), 0u);
}

// Covers both sides of each change of length form. Up to 254 units the length is one byte; 0xFF
// escapes to 16 bits, and 0xFFFF there escapes to 32 bits. So 65535 needs the long form, and 70000
// is 0x11170, stored as 70 11 01 00.
TEST(DocumentArchive, StringLengthForms) {
  struct Case {
    std::size_t units;
    Bytes header;  // bytes after the marker
  };
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {65534, {0xFF, 0xFE, 0xFF}},
      {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    const ds_string value(c.units, u'x');
    const Bytes bytes = Written([&](auto& w) { w.WriteString(value, "s"); });
    ASSERT_EQ(bytes.size(), 3 + c.header.size() + 2 * c.units);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{0xFF, 0xFE, 0xFF}));
    EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.begin() + 3 + static_cast<long>(c.header.size())),
              c.header);
    DocumentReader reader(bytes);
    ds_string read;
    reader.ReadString(read, "s");
    EXPECT_EQ(read, value);
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

TEST(DocumentArchive, StringReadingRules) {
  // Marker bytes are not checked; empty keeps the destination.
  {
    // Three bytes in the marker's place and a length of 0, so four bytes are consumed.
    const Bytes bytes{0x00, 0x00, 0x00, 0x00};
    DocumentReader reader(bytes);
    ds_string s = u"abc";
    reader.ReadString(s, "s");
    EXPECT_EQ(s, u"abc");
    EXPECT_EQ(reader.Offset(), 4u);
  }
  // Characters up to the first U+0000; all n units consumed.
  {
    // The explicit length 5 keeps the text after the zero unit; a plain literal would stop there.
    // The size is 4 + 10 = 14.
    const Bytes bytes = Written([](auto& w) { w.WriteString(ds_string(u"ab\0cd", 5), "s"); });
    ASSERT_EQ(bytes.size(), 14u);
    DocumentReader reader(bytes);
    ds_string s = u"old";
    reader.ReadString(s, "s");
    EXPECT_EQ(s, u"ab");
    EXPECT_EQ(reader.Offset(), 14u);
  }
  // Cut to nothing, it keeps the destination like an empty string: the empty
  // string it writes back reads the same (a document fuzzer finding).
  {
    const Bytes bytes = Written([](auto& w) { w.WriteString(ds_string(u"\0cd", 3), "s"); });
    DocumentReader reader(bytes);
    ds_string s = u"old";
    reader.ReadString(s, "s");
    EXPECT_EQ(s, u"old");
    EXPECT_EQ(reader.Offset(), bytes.size());
  }
  // A 16-bit length form for a short string is read too (not the shortest).
  {
    const Bytes bytes{0xFF, 0xFE, 0xFF, 0xFF, 0x01, 0x00, 'Q', 0x00};
    DocumentReader reader(bytes);
    ds_string s;
    reader.ReadString(s, "s");
    EXPECT_EQ(s, u"Q");
  }
}

TEST(DocumentArchive, PrimitiveSizes) {
  const Bytes bytes = Written([](auto& w) {
    w.WriteBool(true, "b");
    w.WriteChar('z', "c");
    w.WritePoint(POINT{-2, 3}, "p");
    w.WriteInt64(-5, "i");
  });
  ASSERT_EQ(bytes.size(), 18u);
  DocumentReader reader(bytes);
  bool b = false;
  char c = 0;
  POINT p;
  std::int64_t i = 0;
  reader.ReadBool(b, "b");
  EXPECT_EQ(reader.Offset(), 1u);
  reader.ReadChar(c, "c");
  EXPECT_EQ(reader.Offset(), 2u);
  reader.ReadPoint(p, "p");
  EXPECT_EQ(reader.Offset(), 10u);
  reader.ReadInt64(i, "i");
  EXPECT_EQ(reader.Offset(), 18u);
  EXPECT_TRUE(b);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(p, (POINT{-2, 3}));
  EXPECT_EQ(i, -5);
  // Int64 is little-endian, low half first.
  EXPECT_EQ(Bytes(bytes.begin() + 10, bytes.end()),
            (Bytes{0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(DocumentArchive, RecordsRoundTrip) {
  ResourceRecord record(19, u"common_res.dll");
  record.data = {1, 2, 3};
  record.sourcePath = u"C:\\a.png";
  BlobRecord blob{{9, 8}, u"song.mp3"};
  const Bytes bytes = Written([&](auto& w) {
    w.WriteResource(record, "r");
    w.WriteBlob(blob, "b");
  });
  // Resource: number 4, library name 4 + 28, data length 4, data 3, source path 4 + 16, so 63.
  // Blob: data length 4, data 2, name 4 + 16, so 26.
  EXPECT_EQ(bytes.size(), (4 + 4 + 28 + 4 + 3 + 4 + 16) + (4 + 2 + 4 + 16));
  DocumentReader reader(bytes);
  ResourceRecord r;
  BlobRecord b;
  reader.ReadResource(r, "r");
  reader.ReadBlob(b, "b");
  EXPECT_EQ(r, record);
  EXPECT_EQ(b, blob);
}

TEST(DocumentArchive, TruncationNamesClassFieldAndOffset) {
  const Bytes bytes = Written([](auto& w) {
    w.BeginRecord("DS_FlowConstructor", 4);
    w.WriteUInt(1, "a");
  });
  // Cutting 2 bytes leaves half of the number; the tag before it takes 4 + 36 + 4 = 44 bytes, the
  // offset in the message.
  const Bytes cut(bytes.begin(), bytes.end() - 2);
  DocumentReader reader(cut);
  reader.ReadTag("DS_FlowConstructor");
  std::uint32_t value = 0;
  try {
    // Field names are not stored: the message uses the name given here, not the one used for
    // writing, and the class of the record still open.
    reader.ReadUInt(value, "spriteCount");
    FAIL() << "no error";
  } catch (const DocumentError& e) {
    EXPECT_STREQ(e.what(),
                 "truncated document: field 'spriteCount' of DS_FlowConstructor at offset 44 "
                 "needs 4 bytes, 2 remain");
    EXPECT_EQ(e.className(), "DS_FlowConstructor");
    EXPECT_EQ(e.field(), "spriteCount");
    EXPECT_EQ(e.offset(), 44u);
  }
  EXPECT_EQ(value, 0u);
}

// Each input claims far more than the few bytes behind it. The string asks for 0x7FFFFFFF units
// through the 32-bit form, the blob for 0xFFFFFFFF bytes, the resource for 0xFFFFFFF0 and the list
// for 0x7FFFFFFF items of at least 8 bytes. Sizes near the 32-bit limit also catch a check that
// adds before comparing and wraps.
TEST(DocumentArchive, HugeLengthsRejectedBeforeAllocation) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(DocumentReader&)> read;
  };
  const Case cases[] = {
      {"string",
       {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0},
       [](DocumentReader& r) {
         ds_string s;
         r.ReadString(s, "s");
       }},
      {"blob",
       {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},
       [](DocumentReader& r) {
         BlobRecord b;
         r.ReadBlob(b, "b");
       }},
      {"resource",
       {0, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0, 0xF0, 0xFF, 0xFF, 0xFF, 1},
       [](DocumentReader& r) {
         ResourceRecord rec;
         r.ReadResource(rec, "r");
       }},
      {"list",
       {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8},
       [](DocumentReader& r) { r.ReadListCount("items", 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentReader reader(c.bytes);
    EXPECT_THROW(c.read(reader), DocumentError);
  }
  // A count the remaining bytes can hold is accepted; a negative one is empty.
  const Bytes two = Written([](auto& w) {
    w.WriteInt(2, "n");
    w.WriteInt(0, "a");
    w.WriteInt(0, "b");
  });
  DocumentReader ok(two);
  // Two items of 4 bytes exactly fill the 8 bytes after the count.
  EXPECT_EQ(ok.ReadListCount("items", 4), 2);
  const Bytes negative = Written([](auto& w) { w.WriteInt(-3, "n"); });
  DocumentReader neg(negative);
  EXPECT_EQ(neg.ReadListCount("items", 4), 0);
}

TEST(DocumentArchive, Utf8Conversion) {
  struct Case {
    ds_string utf16;
    std::string utf8;
  };
  // These convert both ways without loss; the last one is a surrogate pair in UTF-16 and four
  // bytes in UTF-8.
  const Case lossless[] = {
      {u"", ""},
      {u"Slide 0", "Slide 0"},
      {u"\u00e9\u4e2d", "\xc3\xa9\xe4\xb8\xad"},
      {u"\U0001F41F", "\xf0\x9f\x90\x9f"},
  };
  for (const Case& c : lossless) {
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
  }
  // A surrogate without its partner becomes U+FFFD, bytes EF BF BD. The literal is split because b
  // is a hex digit and would be taken into the escape.
  EXPECT_EQ(ToUtf8(ds_string{u'a', char16_t(0xD800), u'b'}),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(ToUtf8(ds_string{char16_t(0xDC00)}), "\xef\xbf\xbd");
  // The stray byte and the cut-off sequence at the end give one replacement each, and the letter
  // between them is kept.
  EXPECT_EQ(FromUtf8("\xff"
                     "a\xc3"),
            (ds_string{char16_t(0xFFFD), u'a', char16_t(0xFFFD)}));
  EXPECT_EQ(FromUtf8("\xed\xa0\x80"), (ds_string{char16_t(0xFFFD)}));  // encoded surrogate
}

TEST(DocumentArchive, LoadFromLibraryUsesResolver) {
  ResourceRecord record(6, u"common_res.dll");
  record.data = {1};
  // Starts without a resolver, so the result does not depend on an earlier test.
  SetLibraryResolver({});
  EXPECT_FALSE(record.LoadFromLibrary());
  SetLibraryResolver([](const ds_string& library,
                        std::int32_t number) -> std::optional<std::vector<std::uint8_t>> {
    if (library == u"common_res.dll" && number == 6) return std::vector<std::uint8_t>{4, 5};
    return std::nullopt;
  });
  EXPECT_TRUE(record.LoadFromLibrary());
  EXPECT_EQ(record.data, (Bytes{4, 5}));
  // A number the resolver does not know makes the load fail and keeps the old data.
  ResourceRecord missing(7, u"common_res.dll");
  missing.data = {9};
  EXPECT_FALSE(missing.LoadFromLibrary());
  EXPECT_EQ(missing.data, (Bytes{9}));
  SetLibraryResolver({});
}

}  // namespace
}  // namespace vistrello
