/*
 * Checks that a whole scene document (header, slide show and resource tables) survives the trip
 * through its binary and JSON forms, and that damaged input ends in a precise error. MakeDocument
 * builds a small document by hand; the tests write it to bytes, load it back and compare bytes or
 * tables. For older or broken layouts the bytes are put together field by field with
 * DocumentWriter. The tests of the embedded document call InitialisePlayerRuntime before loading,
 * as its slides need their readers registered.
 */
#include "scene/scene_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "document/binary_archive.h"
#include "host/player_runtime.h"
#include "res/module_resources.h"

namespace vistrello {
namespace {

using Bytes = std::vector<std::uint8_t>;
using json = nlohmann::ordered_json;

SceneDocument MakeDocument() {
  SceneDocument doc;
  doc.header = kDocumentHeader;
  auto music = std::make_unique<DS_AudioFile>();
  music->fileName = u"theme.mp3";
  music->content = BlobRecord{{0x49, 0x44, 0x33, 0}, u"C:\\Music\\theme.mp3"};
  doc.root->musicFiles.push_back(std::move(music));
  // A default-constructed entry, so that empty names and contents are covered too.
  doc.root->musicFiles.push_back(std::make_unique<DS_AudioFile>());

  ResourceRecord photo;
  photo.data = {0xFF, 0xD8, 0xFF, 0xE0};
  photo.sourcePath = u"C:\\Pictures\\reef.jpg";
  doc.resources.imageTable[{u"C:\\Pictures\\reef.jpg", 1422445434}] = {photo};
  // Same name as the entry above but a later stamp, so the two must stay separate. This one holds
  // two records, matched by the two delays stored under the same key in delayTable.
  doc.resources.imageTable[{u"C:\\Pictures\\reef.jpg", 1422445435}] = {photo, photo};
  ResourceRecord bubble(6, u"common_res.dll");
  bubble.data = {'B', 'M'};
  // For a record from a library the key's second part is the resource number, 6 here, in place of
  // a file's time stamp.
  doc.resources.imageTable[{u"common_res.dll", 6}] = {bubble};
  doc.resources.delayTable[{u"C:\\Pictures\\reef.jpg", 1422445435}] = {0.1f, 0.25f};
  ResourceRecord effect(88, u"common_res.dll");
  effect.data = {1, 2, 3};
  doc.resources.genericTable[{u"common_res.dll", 88}] = {effect};
  Guid guid;
  GuidFromString(u"{27E9ED6D-2C8C-4001-B797-3B518D396522}", guid);
  doc.resources.canvasTable[guid] = CanvasSource{u"Lake", true, BlobRecord{{5, 6}, u"c.png"}};
  return doc;
}

std::string ErrorOf(auto&& read) {
  try {
    read();
  } catch (const DocumentError& e) {
    return e.what();
  }
  return "no error";
}

// Equal bytes after the second write show that nothing was dropped, including in parts that have
// no check of their own here.
TEST(SceneDocument, WriteReadWriteIsIdentical) {
  const Bytes bytes = WriteSceneDocument(MakeDocument());
  const SceneDocument back = LoadSceneDocumentFromBytes(bytes);
  EXPECT_EQ(back.header, kDocumentHeader);
  ASSERT_EQ(back.root->musicFiles.size(), 2u);
  EXPECT_EQ(back.root->musicFiles[0]->fileName, u"theme.mp3");
  EXPECT_EQ(back.root->musicFiles[0]->content.data, (Bytes{0x49, 0x44, 0x33, 0}));
  EXPECT_TRUE(back.resources == MakeDocument().resources);
  EXPECT_EQ(WriteSceneDocument(back), bytes);
}

TEST(SceneDocument, JsonRoundTripGivesIdenticalBytes) {
  const Bytes bytes = WriteSceneDocument(MakeDocument());
  const json tree = DocumentToJson(LoadSceneDocumentFromBytes(bytes));
  EXPECT_EQ(tree["header"], "QLX v 4.0.0");
  EXPECT_EQ(tree["root"]["class"], "DS_SlideShow_Light");
  EXPECT_EQ(tree["root"]["musicFiles"][0]["fileName"], "theme.mp3");
  EXPECT_EQ(tree["resources"]["class"], "DS_DocResManager");
  EXPECT_EQ(tree["resources"]["version"], 3);
  // Index 2 agrees with the order of ResourceKey: "C:\\..." comes before "common_res.dll" because
  // 'C' is 0x43 and 'c' is 0x63.
  EXPECT_EQ(tree["resources"]["imageTable"][2]["name"], "common_res.dll");
  EXPECT_EQ(tree["resources"]["canvasTable"][0]["guid"], "{27E9ED6D-2C8C-4001-B797-3B518D396522}");
  const SceneDocument back = DocumentFromJson(json::parse(tree.dump(2)));
  EXPECT_EQ(WriteSceneDocument(back), bytes);
}

// The format has no optional tail, so a cut at any byte, even at 0, leaves something missing.
// EXPECT_THROW also fails on another exception type, so a count or length cut short must not
// surface as, say, a failed allocation.
TEST(SceneDocument, EveryTruncationIsADocumentError) {
  const Bytes bytes = WriteSceneDocument(MakeDocument());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_THROW(LoadSceneDocumentFromBytes(prefix), DocumentError) << "prefix " << n;
  }
}

TEST(SceneDocument, TrailingDataIsRejected) {
  Bytes bytes = WriteSceneDocument(MakeDocument());
  const std::size_t end = bytes.size();
  bytes.insert(bytes.end(), {1, 2, 3});
  // The offset is where the surplus begins, which is the length of the intact document.
  EXPECT_EQ(ErrorOf([&] { LoadSceneDocumentFromBytes(bytes); }),
            "3 bytes of trailing data after the resource section at offset " + std::to_string(end));
}

// The header is kept as read and written back, but its text and length must not affect how the
// rest is parsed.
TEST(SceneDocument, HeaderContentIsIgnored) {
  const Bytes reference = WriteSceneDocument(MakeDocument());
  for (const ds_string& header : {ds_string(), ds_string(u"anything"), ds_string(300, u'h')}) {
    SceneDocument doc = MakeDocument();
    doc.header = header;
    const SceneDocument back = LoadSceneDocumentFromBytes(WriteSceneDocument(doc));
    EXPECT_EQ(back.header, header);
    EXPECT_TRUE(back.resources == MakeDocument().resources);
    EXPECT_EQ(back.root->musicFiles.size(), 2u);
  }
}

// A document whose section has the given version and only the tables that
// version stores, each empty but the image table.
Bytes DocumentWithSectionVersion(std::int32_t version) {
  DocumentWriter w;
  w.WriteString(u"QLX v 4.0.0", "header");
  DS_SlideShow_Light().Write(w);
  w.BeginRecord("DS_DocResManager", version);
  w.WriteInt(1, "imageTable");
  w.WriteString(u"a.png", "name");
  w.WriteInt64(5, "stamp");
  w.WriteInt(1, "records");
  w.WriteResource(ResourceRecord(), "record");
  w.WriteInt(0, "delayTable");
  // Version 1 ends after delayTable, version 2 adds genericTable, and the others add canvasTable.
  // Writing a table the version lacks would leave trailing data, which the loader rejects.
  if (version != 1) w.WriteInt(0, "genericTable");
  if (version != 1 && version != 2) w.WriteInt(0, "canvasTable");
  return w.TakeBytes();
}

TEST(SceneDocument, OlderSectionVersions) {
  // Version 4 is read with the layout of version 3, so a higher number alone is no error.
  for (std::int32_t version : {1, 2, 3, 4}) {
    SCOPED_TRACE(version);
    const SceneDocument doc = LoadSceneDocumentFromBytes(DocumentWithSectionVersion(version));
    EXPECT_EQ(doc.resources.imageTable.size(), 1u);
    EXPECT_TRUE(doc.resources.imageTable.contains(ResourceKey{u"a.png", 5}));
  }
  // Version 1 read as version 3 would look for two more tables.
  Bytes v1 = DocumentWithSectionVersion(1);
  EXPECT_NO_THROW(LoadSceneDocumentFromBytes(v1));
}

// Expects the slide class to have just its placeholder reader, so loading stops at the slide's tag
// and the field after it is never reached. Offset 74 is the 52 of HugeCountsAreRejected plus 22,
// for the 11 two-byte characters of this header.
TEST(SceneDocument, SlidesNeedTheirClass) {
  DocumentWriter w;
  w.WriteString(u"QLX v 4.0.0", "header");
  w.BeginRecord("DS_SlideShow_Light", 1);
  w.WriteInt(1, "slides");
  w.BeginRecord("DS_SlideContainer", 4);
  w.WriteUInt(1, "fadeInTime");
  const Bytes bytes = w.TakeBytes();
  EXPECT_EQ(ErrorOf([&] { LoadSceneDocumentFromBytes(bytes); }),
            "unsupported slide class DS_SlideContainer at offset 74");
}

// The count is weighed against the bytes left before any element is read; at 20 bytes each this
// list would need about 43 GB. The offset names the start of the count field, while the 0 bytes
// remaining are counted after it.
TEST(SceneDocument, HugeCountsAreRejected) {
  DocumentWriter w;
  w.WriteString(u"", "header");
  w.BeginRecord("DS_SlideShow_Light", 1);
  w.WriteInt(0, "slides");
  w.WriteInt(0x7FFFFFFF, "musicFiles");
  const Bytes bytes = w.TakeBytes();
  EXPECT_EQ(ErrorOf([&] { LoadSceneDocumentFromBytes(bytes); }),
            "list of 2147483647 elements of at least 20 bytes, only 0 bytes remain: field "
            "'musicFiles' of DS_SlideShow_Light at offset 52");
}

// The player's own scene: its slides, lights and layers read with every
// reader registered, and write back to the very bytes embedded.
TEST(SceneDocument, EmbeddedDocument) {
  InitialisePlayerRuntime();
  const SceneDocument doc = LoadSceneDocument();
  EXPECT_EQ(doc.header, kDocumentHeader);
  EXPECT_FALSE(doc.root->slides.empty());
  const auto embedded = FindModuleResource(107, u"DDS");
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(embedded);
  EXPECT_TRUE(std::ranges::equal(WriteSceneDocument(doc), *embedded));
}

// An absent resource and one of zero length must give the same result code, not a DocumentError.
// The type is in lower case here and in upper case in EmbeddedDocument, and both have to reach the
// same resource.
TEST(SceneDocument, MissingOrEmptyEmbeddedDocument) {
  InitialisePlayerRuntime();
  for (const auto& replacement : {std::optional<Bytes>(), std::optional<Bytes>(Bytes())}) {
    OverrideModuleResource(107, u"dds", replacement);
    try {
      LoadSceneDocument();
      // FAIL would return from the test at once and skip the clean-up below, leaving the override
      // in place for later tests.
      ADD_FAILURE() << "no error";
    } catch (const ResultCodeError& e) {
      EXPECT_EQ(e.code(), 0x8200000Bu);
    }
    ClearModuleResourceOverrides();
  }
  // Shows that clearing the overrides brings the embedded document back.
  EXPECT_NO_THROW(LoadSceneDocument());
}

// The name decides first and the stamp only breaks ties, so {"a", 9} comes before {"b", 0}. As an
// unsigned number the stamp -1 would sort last. In the final pair 0x00E9 is compared with 0xD83D,
// the first half of a surrogate pair.
TEST(SceneDocument, ResourceKeyOrder) {
  const std::pair<ResourceKey, ResourceKey> ordered[] = {
      {{u"a", 9}, {u"b", 0}},
      {{u"B", 0}, {u"a", 0}},     // code units, case-sensitive
      {{u"ab", 9}, {u"abc", 0}},  // shorter prefix first
      {{u"a", -1}, {u"a", 0}},    // then the signed stamp
      {{u"\u00e9", 0}, {u"\U0001F41F", 0}},
  };
  for (const auto& [lo, hi] : ordered) {
    EXPECT_TRUE(lo < hi) << ToUtf8(lo.name) << " " << ToUtf8(hi.name);
    EXPECT_FALSE(hi < lo);
  }
}

// Hex digits are accepted in either case and written in upper case; the braces are required.
TEST(SceneDocument, CanvasIdentifiersAreWrittenInCanonicalForm) {
  SceneDocument doc;
  Guid guid;
  ASSERT_TRUE(GuidFromString(u"{27e9ed6d-2c8c-4001-b797-3b518d396522}", guid));
  EXPECT_EQ(GuidToString(guid), u"{27E9ED6D-2C8C-4001-B797-3B518D396522}");
  EXPECT_FALSE(GuidFromString(u"27E9ED6D-2C8C-4001-B797-3B518D396522", guid));
  // The failed parse must clear the value left by the earlier success, so that a caller does not
  // go on with an old identifier.
  EXPECT_EQ(guid, Guid{});
  EXPECT_FALSE(GuidFromString(u"{27E9ED6D-2C8C-4001-B797-3B518D39652G}", guid));
}

TEST(SceneDocument, JsonErrorsNameThePath) {
  json tree = DocumentToJson(MakeDocument());
  // Entry 1 is the one with two records, and the index of both list levels must appear in the
  // path.
  tree["resources"]["imageTable"][1]["records"][0]["number"] = "six";
  EXPECT_EQ(ErrorOf([&] { DocumentFromJson(tree); }),
            "resources.imageTable[1].records[0].number: expected an integer");
}

}  // namespace
}  // namespace vistrello
