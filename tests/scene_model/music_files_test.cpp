/*
 * Checks how embedded music is made playable from a file. PrepareForPlayback uses a file that
 * exists at the stored path, and otherwise writes the data into the given directory under a bare
 * file name derived from the stored path. After success the data is dropped and the source path
 * names the file to play; after failure both stay as they were. A file written this way is
 * remembered in temporaryFile and removed along with its owner.
 */
#include "scene/music_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "scene/slide_show.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh private directory under the system's temporary directory, removed
// with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string and not a
    // constant.
    std::string pattern = (fs::temp_directory_path() / "vistrello-music-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The overload with an error code does not report failures by throwing, which matters because
    // an exception leaving a destructor ends the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

const Bytes kMp3 = {0x49, 0x44, 0x33, 0x04, 0x00};

TEST(MusicFiles, StoredNamesNeverLeaveTheTemporaryDirectory) {
  // Both slash directions separate parts, and the part after the last one is the name. An empty
  // part or a dot name becomes "music", so "dir\\" does too. The explicit length 9 keeps the text
  // after the embedded zero, which is then dropped from the name.
  const struct {
    ds_string stored;
    const char* expected;
  } cases[] = {
      {u"C:\\Music\\theme.mp3", "theme.mp3"},
      {u"..\\..\\x", "x"},
      {u"a/../../b", "b"},
      {u"/nonexistent-vistrello-dir/passwd", "passwd"},
      {u"..", "music"},
      {u".", "music"},
      {u"a\\..\\..", "music"},
      {u"dir\\", "music"},
      {ds_string(u"ev\0il.mp3", 9), "evil.mp3"},
      {u"", "music"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ToUtf8(MusicTempFileName(c.stored)), c.expected);

    TempDir dir;
    DS_AudioFile file;
    file.content = BlobRecord{kMp3, c.stored};
    ASSERT_TRUE(file.PrepareForPlayback(dir.path()));
    const fs::path written = PathFromStored(file.content.sourcePath);
    EXPECT_EQ(written, dir.path() / c.expected);
    EXPECT_EQ(written.parent_path(), dir.path());
    EXPECT_EQ(ReadAll(written), kMp3);
    EXPECT_TRUE(file.content.data.empty());
  }
}

TEST(MusicFiles, TakenNamesAndLinksAreNeverWrittenThrough) {
  TempDir dir, elsewhere;
  const fs::path target = elsewhere.path() / "precious";
  WriteAll(target, {1, 2, 3});
  WriteAll(dir.path() / "theme.mp3", {9});
  // The link's name is taken as well: opening it for writing would overwrite the target in the
  // other directory. Both files therefore get a number, as in "link (1).mp3".
  fs::create_symlink(target, dir.path() / "link.mp3");

  DS_AudioFile a, b;
  a.content = BlobRecord{kMp3, u"C:\\Music\\theme.mp3"};
  b.content = BlobRecord{kMp3, u"link.mp3"};
  ASSERT_TRUE(a.PrepareForPlayback(dir.path()));
  ASSERT_TRUE(b.PrepareForPlayback(dir.path()));
  EXPECT_EQ(a.temporaryFile, dir.path() / "theme (1).mp3");
  EXPECT_EQ(b.temporaryFile, dir.path() / "link (1).mp3");
  EXPECT_EQ(ReadAll(dir.path() / "theme.mp3"), Bytes{9});
  EXPECT_EQ(ReadAll(target), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadAll(a.temporaryFile), kMp3);
}

TEST(MusicFiles, AFileAtTheStoredPathIsPlayedFromThere) {
  TempDir dir, temp;
  const fs::path existing = dir.path() / "song.mp3";
  WriteAll(existing, {7});
  const std::u8string utf8 = existing.u8string();
  const ds_string stored = FromUtf8(std::string(utf8.begin(), utf8.end()));
  DS_AudioFile file;
  file.content = BlobRecord{kMp3, stored};
  ASSERT_TRUE(file.PrepareForPlayback(temp.path()));
  EXPECT_EQ(file.content.sourcePath, stored);
  EXPECT_TRUE(file.content.data.empty());
  // Left empty because nothing was written. It marks the file to delete later, so the existing
  // song must not appear here.
  EXPECT_TRUE(file.temporaryFile.empty());
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(MusicFiles, NothingToWriteOrNowhereToWrite) {
  TempDir dir;
  DS_AudioFile empty;
  empty.content.sourcePath = u"x.mp3";
  // Having no data counts as success and leaves the stored path alone.
  EXPECT_TRUE(empty.PrepareForPlayback(dir.path()));
  EXPECT_EQ(empty.content.sourcePath, u"x.mp3");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  DS_AudioFile file;
  file.content = BlobRecord{kMp3, u"x.mp3"};
  EXPECT_FALSE(file.PrepareForPlayback(dir.path() / "missing"));
  // The data survives a failed write, so a later call with a usable directory can still succeed.
  EXPECT_EQ(file.content.data, kMp3);
  EXPECT_EQ(file.content.sourcePath, u"x.mp3");
}

TEST(MusicFiles, TheTemporaryFileGoesWithTheMusicFile) {
  TempDir dir;
  fs::path written;
  {
    DS_AudioFile file;
    file.fileName = u"theme.mp3";
    file.content.data = kMp3;  // no stored path: the file name is used
    ASSERT_TRUE(file.PrepareForPlayback(dir.path()));
    // The path is copied out because the object holding it is gone when the check after the block
    // runs.
    written = file.temporaryFile;
    EXPECT_EQ(written.filename(), "theme.mp3");
    EXPECT_TRUE(fs::exists(written));
  }
  EXPECT_FALSE(fs::exists(written));
}

}  // namespace
}  // namespace vistrello
