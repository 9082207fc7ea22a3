// Bundles: a scene document appended to a copy of the player with a checked
// trailer, found again by the player, and every damaged form refused.
#include "res/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/player_runtime.h"
#include "platform/gfx/device.h"
#include "res/module_resources.h"
#include "scene/scene_document.h"
#include "tools/scene_build.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The bytes start with the ELF magic because BundlePlayer refuses a player without it. The 200
// that follow are i * 7 cut to a byte, so i = 37 gives 259 and is stored as 3. The result is the
// same 208 bytes on every call, which lets tests call it again to learn where the document starts.
// It is longer than the 24-byte trailer, so a lookup in it gets as far as the magic.
Bytes FakePlayer() {
  Bytes player{0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  for (int i = 0; i < 200; ++i) player.push_back(static_cast<std::uint8_t>(i * 7));
  return player;
}

// Holds just the header, yet it is a complete document that CheckBundleDocument accepts.
Bytes EmptyDocument() { return WriteSceneDocument(SceneDocument{kDocumentHeader}); }

// Overwrites eight bytes in place, lowest byte first whatever the host's byte order: 0x0102
// becomes 02 01 followed by six zeros. The caller must make sure that at + 8 does not pass the end
// of the vector.
void Put64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Replaces a file already at the path, so a test can reuse one name for each case. The stream
// closes on return, and the bytes can then be read back through another handle.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Gives each test an empty folder of its own. The process id and the test's name are both in the
// folder's name, so tests running at the same time in separate processes don't share files.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitialisePlayerRuntime();
    dir_ = fs::temp_directory_path() /
           ("vistrello_bundle_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run that was cut short may carry the
    // same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(BundleTest, Crc32OfTheCheckString) {
  const std::string check = "123456789";
  // 0xCBF43926 is the published check value of the common CRC-32 for these nine digits. A
  // different polynomial, bit order or final inversion would give another number.
  EXPECT_EQ(Crc32(Bytes(check.begin(), check.end())), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
}

TEST_F(BundleTest, TrailerIsWrittenAndFound) {
  const Bytes player = FakePlayer();
  const Bytes document = EmptyDocument();
  const Bytes bundled = BundlePlayer(player, document);
  ASSERT_EQ(bundled.size(), player.size() + document.size() + kBundleTrailerSize);
  EXPECT_TRUE(std::equal(player.begin(), player.end(), bundled.begin()));
  // The magic is the last thing in the file, so a lookup can start from the end without knowing
  // how long the player is.
  EXPECT_EQ(std::string(bundled.end() - 8, bundled.end()), "VSTRLDOC");

  const BundleLookup found = FindBundledDocument(bundled);
  EXPECT_EQ(found.status, BundleStatus::kFound) << found.message;
  EXPECT_EQ(found.document, document);
  // The executable's size is also the offset at which the document begins.
  EXPECT_EQ(found.executableSize, player.size());

  // A plain player has none; bundling a bundled player replaces its document.
  EXPECT_EQ(FindBundledDocument(player).status, BundleStatus::kAbsent);
  SceneDocument other{kDocumentHeader};
  other.header = u"another";
  const Bytes second = WriteSceneDocument(other);
  // The input already carries a bundle. Had its old document and trailer been kept, the result
  // would be longer by document.size() + 24 bytes and the size check below would fail.
  const Bytes rebundled = BundlePlayer(bundled, second);
  EXPECT_EQ(rebundled.size(), player.size() + second.size() + kBundleTrailerSize);
  EXPECT_EQ(FindBundledDocument(rebundled).document, second);

  // The same through the file reader the player uses.
  WriteFile(dir_ / "player", rebundled);
  const BundleLookup read = ReadBundledDocument(dir_ / "player");
  EXPECT_EQ(read.status, BundleStatus::kFound) << read.message;
  EXPECT_EQ(read.document, second);
  EXPECT_EQ(read.executableSize, player.size());
}

TEST_F(BundleTest, DamagedFormsAreRejectedWithTheirMessage) {
  const Bytes document = EmptyDocument();
  const Bytes good = BundlePlayer(FakePlayer(), document);
  // Offset of the trailer's first byte. The cases below count from it: the length is at +0 (eight
  // bytes), the checksum at +8, the version at +12 and the magic at +16. The document's last byte
  // is at trailer - 1.
  const std::size_t trailer = good.size() - kBundleTrailerSize;
  const struct {
    const char* what;
    // Edits a copy of the intact bundle. A length of trailer + 1 is the smallest that cannot fit
    // before the trailer. A length of all ones would wrap to 23 if the 24 trailer bytes were added
    // to it, so the range check has to hold without such a sum.
    std::function<void(Bytes&)> damage;
    // Without the magic at the very end the file counts as having no bundle, which is why losing
    // one last byte gives kAbsent. Once the magic matches, a wrong field makes it kDamaged.
    BundleStatus status;
    // Looked for as a part of the message, so a case can leave out text that varies, such as the
    // computed checksum.
    std::string message;
  } cases[] = {
      {"short file", [](Bytes& b) { b.resize(23); }, BundleStatus::kAbsent,
       "file of 23 bytes is shorter than the 24-byte bundle trailer"},
      {"empty file", [](Bytes& b) { b.clear(); }, BundleStatus::kAbsent,
       "file of 0 bytes is shorter than the 24-byte bundle trailer"},
      {"bad magic", [](Bytes& b) { b.back() ^= 1; }, BundleStatus::kAbsent,
       "no bundle trailer (bad magic at offset " + std::to_string(trailer + 16) + ")"},
      {"cut after the trailer", [](Bytes& b) { b.pop_back(); }, BundleStatus::kAbsent, "bad magic"},
      {"bad checksum", [&](Bytes& b) { b[trailer - 1] ^= 0x40; }, BundleStatus::kDamaged,
       "bad checksum of the bundled document: the trailer says 0x"},
      {"bad stored checksum", [&](Bytes& b) { b[trailer + 8] ^= 1; }, BundleStatus::kDamaged,
       "bad checksum"},
      {"length past end", [&](Bytes& b) { Put64(b, trailer, trailer + 1); }, BundleStatus::kDamaged,
       "bundled document length " + std::to_string(trailer + 1) +
           " runs past the start of the file (only " + std::to_string(trailer) +
           " bytes precede the trailer)"},
      {"huge length", [&](Bytes& b) { Put64(b, trailer, ~std::uint64_t{0}); },
       BundleStatus::kDamaged, "runs past the start of the file"},
      {"zero length", [&](Bytes& b) { Put64(b, trailer, 0); }, BundleStatus::kDamaged,
       "the bundled document is empty"},
      {"other version", [&](Bytes& b) { b[trailer + 12] = 2; }, BundleStatus::kDamaged,
       "bundle trailer version 2 is not supported (expected 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one case's damage out of the next.
    Bytes bytes = good;
    c.damage(bytes);
    const BundleLookup lookup = FindBundledDocument(bytes);
    EXPECT_EQ(lookup.status, c.status);
    EXPECT_NE(lookup.message.find(c.message), std::string::npos) << lookup.message;
    EXPECT_TRUE(lookup.document.empty());
    // With no usable document the whole file counts as the executable, even when a trailer was
    // recognised.
    EXPECT_EQ(lookup.executableSize, bytes.size());

    // The file reader agrees, and the player's start-up step reports the
    // damaged ones (naming the file) and installs nothing.
    WriteFile(dir_ / "player", bytes);
    const BundleLookup read = ReadBundledDocument(dir_ / "player");
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.message, lookup.message);
    const auto problem = InstallBundledDocument(dir_ / "player");
    // A missing bundle is the normal state of a plain player and is no problem to report; a
    // damaged one is.
    EXPECT_EQ(problem.has_value(), c.status == BundleStatus::kDamaged);
    if (problem) {
      // rfind with position 0 can match at the start alone, so this checks that the message begins
      // with the file's path.
      EXPECT_EQ(problem->rfind((dir_ / "player").string() + ": ", 0), 0u) << *problem;
      EXPECT_NE(problem->find(c.message), std::string::npos) << *problem;
    }
  }
}

TEST_F(BundleTest, AnIntactBundleReplacesTheCompiledInDocument) {
  // Kept so that it can be put back at the end. Registered resources outlive the test, and a later
  // test in the same process would otherwise load this test's document.
  const auto compiledIn = FindModuleResource(107, u"DDS");
  ASSERT_TRUE(compiledIn.has_value());
  SceneDocument mine{kDocumentHeader};
  mine.header = u"bundled";
  const Bytes document = WriteSceneDocument(mine);
  WriteFile(dir_ / "player", BundlePlayer(FakePlayer(), document));
  EXPECT_FALSE(InstallBundledDocument(dir_ / "player").has_value());
  EXPECT_EQ(LoadSceneDocument().header, u"bundled");
  // A plain player leaves the document as it is.
  WriteFile(dir_ / "plain", FakePlayer());
  EXPECT_FALSE(InstallBundledDocument(dir_ / "plain").has_value());
  // A file that does not exist is treated like a plain player: no problem is reported and the
  // document installed before stays.
  EXPECT_FALSE(InstallBundledDocument(dir_ / "absent").has_value());
  EXPECT_EQ(LoadSceneDocument().header, u"bundled");
  RegisterModuleResource(107, u"DDS", *compiledIn);
  EXPECT_EQ(LoadSceneDocument().header, kDocumentHeader);
}

TEST_F(BundleTest, RefusesWhatCannotBeBundled) {
  const Bytes document = EmptyDocument();
  EXPECT_NO_THROW(CheckBundleDocument(document));
  Bytes truncated = document;
  // One missing byte at the end is enough to be refused, so the check has to read the document
  // through to its end.
  truncated.pop_back();
  EXPECT_THROW(CheckBundleDocument(truncated), SceneBuildError);
  EXPECT_THROW(CheckBundleDocument(Bytes{'n', 'o'}), SceneBuildError);

  try {
    // The start of a shell script, which a system may well run but which has no ELF magic. The try
    // block is used because the message matters as well as the exception's type.
    BundlePlayer(Bytes{'#', '!', '/', 'b', 'i', 'n'}, document);
    ADD_FAILURE() << "bundled";
  } catch (const SceneBuildError& error) {
    EXPECT_STREQ(error.what(), "the player is not an executable (no ELF header)");
  }
  Bytes damaged = BundlePlayer(FakePlayer(), document);
  // Flips a bit in the document's first byte, at offset 208. Length, version and magic stay valid,
  // so the checksum is what gives the damage away.
  damaged[FakePlayer().size()] ^= 1;
  try {
    // BundlePlayer looks for an existing bundle before it appends. A damaged one stops it, instead
    // of being taken for part of the player.
    BundlePlayer(damaged, document);
    ADD_FAILURE() << "bundled";
  } catch (const SceneBuildError& error) {
    EXPECT_NE(std::string(error.what()).find("the player carries a damaged bundle: bad checksum"),
              std::string::npos)
        << error.what();
  }
}

// A file that cannot be written says why, with the system's words, and leaves nothing behind.
TEST_F(BundleTest, FileErrorsCarryTheSystemsReason) {
  const fs::path missing = dir_ / "bin" / "x";  // "bin" does not exist
  try {
    WriteFileAtomically(missing, Bytes{1, 2, 3}, fs::perms::owner_all);
    FAIL() << "written into a folder that does not exist";
  } catch (const SceneBuildError& error) {
    // The message names the path the caller asked for, not the temporary file.
    EXPECT_EQ(std::string(error.what()),
              missing.string() + ": cannot write: No such file or directory");
  }
  // Onto a folder: the temporary file is written, the rename is refused.
  fs::create_directories(dir_ / "folder");
  try {
    WriteFileAtomically(dir_ / "folder", Bytes{1, 2, 3}, fs::perms::owner_all);
    FAIL() << "a folder replaced by a file";
  } catch (const SceneBuildError& error) {
    EXPECT_EQ(std::string(error.what()),
              (dir_ / "folder").string() + ": cannot write: Is a directory");
  }
  // The one entry is "folder" itself. A leftover temporary file or a newly made "bin" would raise
  // the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // The progress callback hears every piece, up to the whole size.
  std::vector<std::size_t> heard;
  // 5 << 19 is 2,621,440 bytes, and a piece is 1 << 20, or 1,048,576. The callback gets running
  // totals, not piece sizes: 1,048,576, then 2,097,152, then 2,621,440 after the last half piece.
  const Bytes big(std::size_t{5} << 19, 7);  // two and a half pieces
  WriteFileAtomically(dir_ / "big", big, fs::perms::owner_all,
                      [&](std::size_t written) { heard.push_back(written); });
  EXPECT_EQ(heard, (std::vector<std::size_t>{1u << 20, 2u << 20, big.size()}));
  EXPECT_EQ(fs::file_size(dir_ / "big"), big.size());
  std::string why;
  gfx::Image image;
  // One pixel with its four bytes is a complete image, which leaves the missing folder as the
  // reason for the failure.
  image.width = image.height = 1;
  image.rgba = {1, 2, 3, 4};
  EXPECT_FALSE(gfx::WritePng((dir_ / "bin" / "x.png").string(), image, &why));
  EXPECT_EQ(why, "No such file or directory");
}

#ifdef VISTRELLO_TOOL_PATH
// Returns the command's exit code, or -1 when it did not exit normally, for instance when a signal
// ended it. std::system gives a wait status, in which exit code 1 appears as 256 on Linux, hence
// the macros. In a chain joined with &&, the redirection applies to the last command alone.
int RunCommand(const std::string& command) {
  const int status = std::system((command + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The built tool, once: build a scene with a packed picture, bundle it with a
// stand-in player, and find the document in the executable it wrote.
TEST_F(BundleTest, ToolBuildsAndBundles) {
  const std::string tool = VISTRELLO_TOOL_PATH;
  // Seven bytes that are no complete PNG. Build packs them as they are, and the size check further
  // down expects the same seven.
  WriteFile(dir_ / "sky.png", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // the tool opens it. The picture is named without a folder and is found beside the JSON file, as
  // the tool is not started in that folder.
  std::ofstream(dir_ / "scene.json") << R"({"header": "QLX v 4.0.0",
    "root": {"class": "DS_SlideShow_Light", "version": 1, "slides": [], "musicFiles": []},
    "resources": {"class": "DS_DocResManager", "version": 3,
      "imageTable": [{"name": "sky.png", "stamp": 0, "records": [{"file": "sky.png"}]}],
      "delayTable": [], "genericTable": [], "canvasTable": []}})";
  WriteFile(dir_ / "player", FakePlayer());
  const std::string d = dir_.string();
  ASSERT_EQ(RunCommand(tool + " build " + d + "/scene.json -o " + d + "/scene.vistrello"), 0);
  ASSERT_EQ(RunCommand(tool + " bundle " + d + "/scene.vistrello -o " + d + "/saver --player " + d +
                       "/player"),
            0);
  EXPECT_EQ(fs::status(dir_ / "saver").permissions() & fs::perms::all, fs::perms(0755));
  const BundleLookup found = ReadBundledDocument(dir_ / "saver");
  ASSERT_EQ(found.status, BundleStatus::kFound) << found.message;
  const SceneDocument document = LoadSceneDocumentFromBytes(found.document);
  ASSERT_EQ(document.resources.imageTable.size(), 1u);
  EXPECT_EQ(document.resources.imageTable.begin()->second[0].data.size(), 7u);

  EXPECT_EQ(RunCommand(tool + " build " + d + "/absent.json -o " + d + "/x.vistrello"), 1);
  // Here the player file is passed as the document, and bundle refuses it because it does not read
  // as one.
  EXPECT_EQ(RunCommand(tool + " bundle " + d + "/player -o " + d + "/x --player " + d + "/player"),
            1);
  // Exit code 2 stands for an incomplete command line, and 1 for a command that was understood but
  // failed.
  EXPECT_EQ(RunCommand(tool + " build"), 2);
  EXPECT_FALSE(fs::exists(dir_ / "x.vistrello"));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

// Without -o, build writes the document beside its JSON file, named with the documents' own
// extension; a document named .dds (as they were named before) is taken all the same.
TEST_F(BundleTest, BuildWithoutOutputWritesTheDocumentBesideItsJson) {
  const std::string tool = VISTRELLO_TOOL_PATH;
  fs::create_directories(dir_ / "scenes");
  std::ofstream(dir_ / "scenes" / "my.scene.json")
      << R"({"root": {"class": "DS_SlideShow_Light", "version": 1, "slides": []}})";
  const std::string d = dir_.string();
  // Running from the parent folder separates the two places the output could go: beside the JSON
  // file or in the working directory. Only the last extension is replaced, so my.scene.json
  // becomes my.scene.vistrello.
  ASSERT_EQ(RunCommand("cd " + d + " && " + tool + " build scenes/my.scene.json"), 0);
  ASSERT_TRUE(fs::exists(dir_ / "scenes" / "my.scene.vistrello"));
  EXPECT_FALSE(fs::exists(dir_ / "my.scene.vistrello"));
  fs::copy_file(dir_ / "scenes" / "my.scene.vistrello", dir_ / "old.dds");
  for (const char* name : {"scenes/my.scene.vistrello", "old.dds"})
    EXPECT_EQ(RunCommand(tool + " inspect " + d + "/" + name + " >/dev/null"), 0) << name;
}
#endif

}  // namespace
}  // namespace vistrello
