/*
 * Exercises JsonWriter and JsonReader through Sample, a record that touches the archive
 * interface's primitives, resources, blobs, lists and nested records. Sample writes itself through
 * DS_IOF_Virtual, so the same call fills a JSON tree or the binary bytes, and the binary bytes
 * then serve as the test of equality after a trip through JSON text. The other tests hand JSON
 * made on the spot to the reader and check the accepted spellings, the errors with their paths,
 * and data taken from a file beside the document. The Base64 helpers and the writer's refusal of a
 * repeated key are tested on their own.
 */
#include "document/json_archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "document/binary_archive.h"

namespace vistrello {
namespace {

using json = nlohmann::ordered_json;

// A record exercising every primitive and structure, written and read by the
// same pair of functions through all four archives.
struct Sample {
  std::int32_t i = 0;
  std::uint32_t u = 0;
  std::uint32_t colour = 0;
  // JSON has no number for the last two once they hold a NaN and an infinity, so they go out as
  // hex strings of their bits.
  float f = 0, nan = 0, inf = 0;
  std::int64_t stamp = 0;
  POINT p;
  bool b = false;
  char c = 0;
  ds_string text, lone;
  ResourceRecord resource;
  BlobRecord blob;
  std::vector<std::uint32_t> values;
  std::int32_t memberVersion = 0;

  void Write(DS_IOF_Virtual& ar) const {
    ar.BeginRecord("Sample", 2);
    ar.WriteInt(i, "i");
    ar.WriteUInt(u, "u");
    ar.WriteULong(colour, "colour");
    ar.WriteFloat(f, "f");
    ar.WriteFloat(nan, "nan");
    ar.WriteFloat(inf, "inf");
    ar.WriteInt64(stamp, "stamp");
    ar.WritePoint(p, "p");
    ar.WriteBool(b, "b");
    ar.WriteChar(c, "c");
    ar.WriteString(text, "text");
    ar.WriteString(lone, "lone");
    ar.WriteResource(resource, "resource");
    ar.WriteBlob(blob, "blob");
    ar.BeginList("values", static_cast<std::int32_t>(values.size()));
    for (auto v : values) ar.WriteUInt(v, "value");
    ar.EndList();
    WriteMemberRecord(ar, "member", "Member", 3, [&] { ar.WriteInt(5, "five"); });
    ar.EndRecord();
  }
  void Read(DS_IOF_Virtual& ar) {
    // The name has to match the key ToJson sets, and the fields are read in the order Write puts
    // them out.
    ReadMemberRecord(ar, "sample", "Sample", [&](std::int32_t) {
      ar.ReadInt(i, "i");
      ar.ReadUInt(u, "u");
      ar.ReadULong(colour, "colour");
      ar.ReadFloat(f, "f");
      ar.ReadFloat(nan, "nan");
      ar.ReadFloat(inf, "inf");
      ar.ReadInt64(stamp, "stamp");
      ar.ReadPoint(p, "p");
      ar.ReadBool(b, "b");
      ar.ReadChar(c, "c");
      ar.ReadString(text, "text");
      ar.ReadString(lone, "lone");
      ar.ReadResource(resource, "resource");
      ar.ReadBlob(blob, "blob");
      // The count comes first and sizes the vector; the elements are then read in place.
      values.resize(static_cast<std::size_t>(ar.ReadListCount("values", 4)));
      for (auto& v : values) ar.ReadUInt(v, "value");
      ar.EndList();
      ReadMemberRecord(ar, "member", "Member", [&](std::int32_t version) {
        memberVersion = version;
        std::int32_t five = 0;
        ar.ReadInt(five, "five");
        EXPECT_EQ(five, 5);
      });
    });
  }
};

Sample MakeSample() {
  Sample s;
  s.i = -7;
  // Above 2147483647, so a detour through a signed 32-bit integer would show.
  s.u = 4000000000u;
  s.colour = 0xFF102030;
  s.f = 0.1f;
  // A quiet NaN with payload bits 0x1234. It is copied in as bits because the test wants this very
  // pattern back, not just some NaN.
  std::uint32_t nanBits = 0x7FC01234;
  std::memcpy(&s.nan, &nanBits, 4);
  s.inf = -std::numeric_limits<float>::infinity();
  s.stamp = -1422445434000LL;
  s.p = {-3, 4};
  s.b = true;
  // Negative where char is signed; the JSON form is still expected to be 240.
  s.c = '\xF0';
  s.text = u"Bubbles \u00e9\U0001F41F";
  // A low surrogate with no high one before it has no UTF-8 form, so this string is expected as a
  // list of UTF-16 units instead of text.
  s.lone = ds_string{u'x', char16_t(0xDC01)};
  s.resource = ResourceRecord(88, u"common_res.dll");
  s.resource.data = {0, 1, 2, 250, 251};
  s.blob = BlobRecord{{7}, u"C:\\music\\a.mp3"};
  s.values = {1, 2, 3};
  return s;
}

// Sample has no comparison of its own, and one by value would fail on the NaN, which is unequal to
// itself. Equal bytes settle both.
std::vector<std::uint8_t> Binary(const Sample& s) {
  DocumentWriter writer;
  s.Write(writer);
  return writer.TakeBytes();
}

json ToJson(const Sample& s) {
  JsonWriter writer;
  // BeginRecord gets the class name but no field name, so the key must be set before the record is
  // written.
  writer.Key("sample");
  s.Write(writer);
  return writer.TakeTree();
}

TEST(JsonArchive, Form) {
  const json j = ToJson(MakeSample())["sample"];
  EXPECT_EQ(j["class"], "Sample");
  EXPECT_EQ(j["version"], 2);
  EXPECT_EQ(j["u"], 4000000000u);
  EXPECT_EQ(j["stamp"], -1422445434000LL);
  // ordered_json keeps an object's members as a sequence, so this comparison also checks the order
  // of the keys.
  EXPECT_EQ(j["p"], (json{{"x", -3}, {"y", 4}}));
  EXPECT_EQ(j["c"], 0xF0);
  EXPECT_EQ(j["text"], "Bubbles \xc3\xa9\xf0\x9f\x90\x9f");
  EXPECT_EQ(j["lone"], (json{{"utf16", {0x78, 0xDC01}}}));
  EXPECT_EQ(j["nan"], "0x7FC01234");
  EXPECT_EQ(j["inf"], "0xFF800000");
  EXPECT_EQ(j["resource"], (json{{"number", 88},
                                 {"library", "common_res.dll"},
                                 {"sourcePath", ""},
                                 {"size", 5},
                                 {"data", "AAEC+vs="}}));
  EXPECT_EQ(j["blob"], (json{{"sourcePath", "C:\\music\\a.mp3"}, {"size", 1}, {"data", "Bw=="}}));
  EXPECT_EQ(j["values"], (json{1, 2, 3}));
  EXPECT_EQ(j["member"], (json{{"class", "Member"}, {"version", 3}, {"five", 5}}));
}

TEST(JsonArchive, RoundTripThroughTextGivesIdenticalBytes) {
  const Sample original = MakeSample();
  // Going through dump and parse tests the text itself; handing the tree straight to the reader
  // would skip number formatting and string escapes.
  const json parsed = json::parse(ToJson(original).dump());
  Sample back;
  JsonReader reader(parsed);
  back.Read(reader);
  EXPECT_EQ(back.memberVersion, 3);
  EXPECT_EQ(Binary(back), Binary(original));
}

TEST(JsonArchive, ColoursMayBeHexStrings) {
  json j = ToJson(MakeSample());
  j["sample"]["colour"] = "0x80FF0000";
  Sample s;
  JsonReader reader(j);
  s.Read(reader);
  EXPECT_EQ(s.colour, 0x80FF0000u);
}

TEST(JsonArchive, ErrorsGiveThePath) {
  const json doc = json::parse(R"({"slides": [{"class": "S", "version": 1, "layers": [
      {"class": "L", "version": 1, "spriteCount": 3},
      {"class": "L", "version": 1, "spriteCount": -1}]}]})");
  JsonReader reader(doc);
  const std::int32_t slides = reader.ReadListCount("slides", 8);
  ASSERT_EQ(slides, 1);
  // An empty tag steps into the next list element as a record, and EndRecord leaves it. The first
  // layer is entered and closed below so that the failing read happens at index 1, which the path
  // in the message must show.
  reader.ReadTag("");
  ASSERT_EQ(reader.ReadListCount("layers", 8), 2);
  std::uint32_t count = 0;
  reader.ReadTag("");
  reader.ReadUInt(count, "spriteCount");
  EXPECT_EQ(count, 3u);
  reader.EndRecord();
  reader.ReadTag("");
  try {
    reader.ReadUInt(count, "spriteCount");
    FAIL() << "no error";
  } catch (const DocumentError& e) {
    EXPECT_STREQ(e.what(), "slides[0].layers[1].spriteCount: expected an unsigned integer");
  }
  // The failed read leaves the reader inside the same record, so the next error carries the same
  // path.
  try {
    std::int32_t missing = 0;
    reader.ReadInt(missing, "speed");
    FAIL() << "no error";
  } catch (const DocumentError& e) {
    EXPECT_STREQ(e.what(), "slides[0].layers[1].speed: missing field");
  }
}

TEST(JsonArchive, OutOfRangeAndMistypedValues) {
  // The value is stored under "v", and the function reads it with a type it does not fit.
  struct Case {
    json value;
    std::function<void(JsonReader&)> read;
  };
  const Case cases[] = {
      {4294967296LL,
       [](JsonReader& r) {
         // 2^32, one past the largest unsigned value.
         std::uint32_t v;
         r.ReadUInt(v, "v");
       }},
      {-1,
       [](JsonReader& r) {
         // Must not wrap round to 0xFFFFFFFF.
         std::uint32_t v;
         r.ReadULong(v, "v");
       }},
      {2147483648LL,
       [](JsonReader& r) {
         std::int32_t v;
         r.ReadInt(v, "v");
       }},
      {1.5,
       [](JsonReader& r) {
         std::int32_t v;
         r.ReadInt(v, "v");
       }},
      {"0x",
       [](JsonReader& r) {
         // A prefix without digits is not zero.
         std::uint32_t v;
         r.ReadUInt(v, "v");
       }},
      {"0x100000000",
       [](JsonReader& r) {
         std::uint32_t v;
         r.ReadUInt(v, "v");
       }},
      {1,
       [](JsonReader& r) {
         bool v;
         r.ReadBool(v, "v");
       }},
      {256,
       [](JsonReader& r) {
         char v;
         r.ReadChar(v, "v");
       }},
      {1e300,
       [](JsonReader& r) {
         // Finite as a double but far beyond the largest float, about 3.4e38.
         float v;
         r.ReadFloat(v, "v");
       }},
      {7,
       [](JsonReader& r) {
         ds_string v;
         r.ReadString(v, "v");
       }},
      {json{{"number", 1}, {"library", ""}, {"sourcePath", ""}, {"data", "A"}},
       [](JsonReader& r) {
         // One base64 character carries 6 bits, too few for a byte.
         ResourceRecord v;
         r.ReadResource(v, "v");
       }},
      {json{{"sourcePath", ""}, {"size", 2}, {"data", "Bw=="}},
       [](JsonReader& r) {
         // The text decodes to one byte while the size says two.
         BlobRecord v;
         r.ReadBlob(v, "v");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const json doc{{"v", c.value}};
    JsonReader reader(doc);
    EXPECT_THROW(c.read(reader), DocumentError);
  }
}

TEST(JsonArchive, ResourceDataFromFile) {
  const auto dir = std::filesystem::temp_directory_path() / "vistrello_json_archive_test";
  std::filesystem::create_directories(dir);
  {
    // The enclosing block closes the stream, so the bytes are on disk before the reader opens the
    // file.
    std::ofstream out(dir / "pic.bin", std::ios::binary);
    out.write("\x01\x02\x03", 3);
  }
  const json doc{
      {"r", {{"number", 0}, {"library", ""}, {"sourcePath", "pic.jpg"}, {"file", "pic.bin"}}}};
  JsonReader reader(doc, dir);
  ResourceRecord record;
  reader.ReadResource(record, "r");
  EXPECT_EQ(record.data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(record.sourcePath, u"pic.jpg");

  const json missing{
      {"r", {{"number", 0}, {"library", ""}, {"sourcePath", ""}, {"file", "nothing.bin"}}}};
  // A file that is not there is an error, not a resource with empty data.
  JsonReader bad(missing, dir);
  EXPECT_THROW(bad.ReadResource(record, "r"), DocumentError);
  std::filesystem::remove_all(dir);
}

TEST(JsonArchive, Base64) {
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{0xFF, 0xFE, 0xFD, 0xFC}, "//79/A=="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    // Starts with a stale byte, so a decoder that appended instead of replacing would fail.
    std::vector<std::uint8_t> decoded{9};
    ASSERT_TRUE(Base64Decode(text, decoded));
    EXPECT_EQ(decoded, bytes);
  }
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(Base64Decode("Zg=!", out));
  EXPECT_FALSE(Base64Decode("Z", out));
  // "h" is 33, binary 100001, and one byte uses just its top two bits; the low four must be zero,
  // as in "g" (32).
  EXPECT_FALSE(Base64Decode("Zh==", out));  // stray low bits
}

TEST(JsonArchive, DuplicateKeysAreAProgrammingError) {
  JsonWriter writer;
  writer.WriteInt(1, "a");
  EXPECT_THROW(writer.WriteInt(2, "a"), std::logic_error);
}

}  // namespace
}  // namespace vistrello
