// Resource links without a device: kinds, keys, construction forms, the image
// link's undo history, and the written form.
#include "resources/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/binary_archive.h"

namespace vistrello {
namespace {

TEST(LinkKind, LibraryByExtensionWithoutRegardToCase) {
  struct Case {
    const char16_t* name;
    bool library;
  };
  // Only what follows the last dot decides, so a .dll in the middle of a name or in a directory
  // does not count. An empty name is taken as the library too.
  const Case cases[] = {
      {u"", true},
      {u"common_res.dll", true},
      {u"COMMON_RES.DLL", true},
      {u"pictures.zip.Dll", true},
      {u".dll", true},
      {u"lib.dll.png", false},
      {u"C:\\media.dll\\photo.jpg", false},
      {u"common_res.dl", false},
      {u"dll", false},
      {u"/home/x/photo.jpeg", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLibraryName(c.name), c.library) << ToUtf8(c.name);
  }
  // The extension comes back in lower case with its dot, and is empty when the name has none.
  EXPECT_EQ(LinkExtension(u"a.b.JPG"), u".jpg");
  EXPECT_EQ(LinkExtension(u"noextension"), u"");
}

TEST(ResourceKeyOrder, NameByCodeUnitsThenSignedStamp) {
  // Each key sorts before the next.
  const std::vector<ResourceKey> ascending = {
      {u"", 0},
      {u"B", 7},
      {u"a", -5},
      {u"a", 3},
      {u"ab", INT64_MIN},
      {u"common_res.dll", 6},
      {u"common_res.dll", 19},
      {u"\u00e9", 0},
  };
  // Checks both directions of each neighbouring pair, so an order that called two different keys
  // equal would fail too.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << i;
    EXPECT_FALSE(ascending[i + 1] < ascending[i]) << i;
  }
  // Same name, different stamps: different resources.
  EXPECT_NE((ResourceKey{u"x.jpg", 1}), (ResourceKey{u"x.jpg", 2}));
}

TEST(LinkForms, NumberLibraryRecordAndPath) {
  const DS_FileLink3 library(-2, u"common_res.dll");
  EXPECT_EQ(library.stamp, -2);  // sign-extended
  EXPECT_EQ(library.ResourceNumber(), -2);

  ResourceRecord libraryRecord(19, u"common_res.dll");
  EXPECT_EQ(DS_FileLink3::FromRecord(libraryRecord).key(), (ResourceKey{u"common_res.dll", 19}));

  // This record has a path but no library number, so each FromRecord call must give a new stamp.
  // Two links made from one record are then different resources.
  ResourceRecord fileRecord;
  fileRecord.sourcePath = u"/pictures/sea.jpg";
  const DS_FileLink3 first = DS_FileLink3::FromRecord(fileRecord);
  const DS_FileLink3 second = DS_FileLink3::FromRecord(fileRecord);
  EXPECT_EQ(first.name, u"/pictures/sea.jpg");
  EXPECT_NE(first.stamp, second.stamp);

  // A file that cannot be found gets stamp 0; an existing one gets its time in seconds.
  const DS_FileLink3 missing = DS_FileLink3::FromPath(u"/no/such/file/anywhere.png");
  EXPECT_EQ(missing.stamp, 0);
  const DS_FileLink3 existing =
      DS_FileLink3::FromPath(FromUtf8(VISTRELLO_SOURCE_DIR "/CMakeLists.txt"));
  EXPECT_GT(existing.stamp, 1000000000);  // after 2001
}

class CountingControl : public MediaControl {
 public:
  void OnChanged(MediaControl*) override { ++calls; }
  int calls = 0;
};

TEST(ImageLinkUndo, UndoAndRedoExchangeKeysAndNotifyOthers) {
  DS_ImageFileLink link(1, u"lib.dll");
  CountingControl watcher;
  link.AddControl(&watcher);
  // The link's own undo controller is registered first, ahead of outside watchers.
  ASSERT_EQ(link.controls.front(), &link.undo);

  link.undo.Checkpoint();        // history [1]
  link.SetKey({u"lib.dll", 2});  // kept 2
  link.undo.Checkpoint();        // history [1, 2]
  link.SetKey({u"lib.dll", 3});  // kept 3
  EXPECT_EQ(link.undo.kept.stamp, 3);
  const int before = watcher.calls;

  // Undo swaps values rather than copying them. History [1, 2] with kept 3 becomes [3, 2] with
  // kept 1, so the newest key is not lost.
  link.undo.Undo();  // cursor to entry 0: kept 3 <-> 1
  EXPECT_EQ(link.stamp, 1);
  EXPECT_EQ(link.undo.history[0].stamp, 3);
  EXPECT_EQ(watcher.calls, before + 1);

  link.undo.Undo();  // at the oldest entry: nothing
  EXPECT_EQ(link.stamp, 1);

  // The same swap in the other direction: history is now [3, 1] and kept is 2.
  link.undo.Redo();  // cursor to entry 1: kept 1 <-> 2
  EXPECT_EQ(link.stamp, 2);
  link.undo.Redo();  // at the last entry: nothing
  EXPECT_EQ(link.stamp, 2);
  // The watcher was declared after the link and is destroyed first, so it has to be taken off the
  // list before that.
  link.RemoveControl(&watcher);
}

TEST(ImageLinkUndo, HistoryKeepsTwentyEntries) {
  DS_ImageFileLink link(0, u"lib.dll");
  // Stamps 0 to 20 make 21 checkpoints, one more than fits. The oldest goes, 1 to 20 remain, and
  // the cursor stands on the last index, 19.
  for (int i = 0; i < 21; ++i) {
    link.SetKey({u"lib.dll", i});
    link.undo.Checkpoint();
  }
  ASSERT_EQ(link.undo.history.size(), DS_ImageFileLink::UndoImage::kMaxHistory);
  EXPECT_EQ(link.undo.history.front().stamp, 1);  // entry 0 dropped
  EXPECT_EQ(link.undo.cursor, 19u);
}

TEST(ImageLinkUndo, CopiesHaveTheirOwnController) {
  DS_ImageFileLink original(5, u"common_res.dll");
  DS_ImageFileLink copy(original);
  // A copied controller list would still point into the original. The copy must hold only its own
  // undo controller, linked back to the copy.
  ASSERT_EQ(copy.controls.size(), 1u);
  EXPECT_EQ(copy.controls.front(), &copy.undo);
  EXPECT_EQ(copy.undo.link, &copy);
  EXPECT_EQ(copy.key(), original.key());
}

TEST(LinkArchive, NameThenEightByteStamp) {
  DocumentWriter writer;
  WriteLink(writer, DS_HLSLEffectFile(88, u"common_res.dll"), "effect");
  const std::vector<std::uint8_t>& bytes = writer.bytes();
  ASSERT_GE(bytes.size(), 8u);
  // The stamp is written last, low byte first: 88 is 0x58, followed by seven zero bytes.
  const std::vector<std::uint8_t> stamp(bytes.end() - 8, bytes.end());
  EXPECT_EQ(stamp, (std::vector<std::uint8_t>{0x58, 0, 0, 0, 0, 0, 0, 0}));

  DocumentReader reader(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  DS_FileLink3 read;
  ReadLink(reader, read, "effect");
  EXPECT_EQ(read.key(), (ResourceKey{u"common_res.dll", 88}));
  // Nothing may be left over, or the next field of a document would be read from the wrong place.
  EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace
}  // namespace vistrello
