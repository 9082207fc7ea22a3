// Where meshes and pictures named by library and number come from, with and
// without a library file: the library file first; the copy the document
// carries next; where no library file exists, the built-in library stands in
// for it. Sources told apart by the vertex count and the picture size.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../gfx_image/test_pictures.h"
#include "builtin/builtin_library.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "resources/pe_writer.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Checks which of several competing sources supplies a mesh or picture, by giving each source
// content of a different size and reading the size back. The fixture writes a small library file
// to a temporary directory and switches it, and the saver executable, on or off in the
// process-wide library settings. Each table row sets those switches first, then builds a new
// resource manager, makes it current and asks it for the resource. Stored records and links are
// tested apart because they rank the document's own copy differently. As the settings outlive a
// test, teardown puts them back.
const ds_string kLib = kCommonLibraryName;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// 8 vertices.
const Bytes kCube = Text(
    "xof 0303txt 0032\nMesh Cube {\n 8;\n -1;-1;-1;, -1;1;-1;, 1;1;-1;, 1;-1;-1;,\n"
    " -1;-1;1;, -1;1;1;, 1;1;1;, 1;-1;1;;\n 6;\n 4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;,"
    " 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;\n}\n");
// 4 vertices.
const Bytes kTetrahedron = Text(
    "xof 0303txt 0032\nMesh Tetrahedron {\n 4;\n 0;0;0;, 1;0;0;, 0;1;0;, 0;0;1;;\n"
    " 4;\n 3;0,1,2;, 3;0,3,1;, 3;0,2,3;, 3;1,3,2;;\n}\n");
// Declares three vertices, but its only face refers to index 7. The tests expect it to be refused
// and the next source to be used.
const Bytes kGarbage = Text("xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,7;; }");

// A picture of one colour whose side length is its mark: a width of 3 means the library file, 5
// the document's copy.
Bytes Picture(int size) {
  return gfx::testpics::Png(size, size,
                            gfx::testpics::Argb(static_cast<std::size_t>(size) * size, 0xFF2080C0));
}

// Gives 0 both when the number is absent and when its bytes do not load as a mesh, so callers
// assert a positive count before they rely on it.
std::uint32_t BuiltInVertexCount(int number) {
  const auto bytes = BuiltInLibraryResource(number, ResourceType::Dds);
  if (!bytes) return 0;
  const MeshResult mesh = LoadMeshFromX(*bytes);
  return mesh ? mesh.mesh->VertexCount() : 0;
}

// Without data the record only names a library and a number, and the content has to come from
// elsewhere.
ResourceRecord LibraryRecord(std::int32_t number, Bytes data = {}) {
  ResourceRecord record(number, kLib);
  record.data = std::move(data);
  return record;
}

// Owns the temporary directory, the headless device and the scope that makes the device current.
// Tests choose the sources through UseLibraryFile and UseSaver.
class MeshSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallBuiltInResourceLibrary();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and it
    // creates the directory under the resulting unique name.
    std::string pattern = (fs::temp_directory_path() / "vistrello-meshes-XXXXXX").string();
    temp_ = mkdtemp(pattern.data());
    // The library file holds mesh 69 (a tetrahedron) and picture 19 (3 x 3),
    // not mesh 70 nor picture 6.
    const BuiltPe library =
        BuildPe({{u"DDS", 69, 0x409, kTetrahedron}, {u"DDS", 19, 0x409, Picture(3)}});
    fs::create_directories(temp_ / "library");
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before anything looks for it.
    std::ofstream(temp_ / "library" / "common_res.dll", std::ios::binary)
        .write(reinterpret_cast<const char*>(library.bytes.data()),
               static_cast<std::streamsize>(library.bytes.size()));
    std::ofstream(temp_ / "tetrahedron.x", std::ios::binary)
        .write(reinterpret_cast<const char*>(kTetrahedron.data()),
               static_cast<std::streamsize>(kTetrahedron.size()));
    UseLibraryFile(false);
    std::string error;
    device_ = gfx::CreateHeadlessDevice(32, 32, {}, &error);
    ASSERT_TRUE(device_) << "no headless device: " << error;
    // Made after the device because it holds a plain pointer to it, and released before it in
    // TearDown.
    deviceScope_ = std::make_unique<CurrentDeviceScope>(device_.get());
  }
  void TearDown() override {
    // The library settings belong to the process, so the saver and the search directories are
    // cleared here; otherwise the next test would begin with a saver it did not choose or a
    // directory that is about to be deleted.
    ResourceLibraries::Process().SetDocumentExecutable(nullptr);
    deviceScope_.reset();
    device_.reset();
    ResourceLibraries::Process().SetSearchDirectories({});
    std::error_code error;
    // With an error code argument, a failed removal does not throw out of teardown.
    fs::remove_all(temp_, error);
  }
  // The saver the document came from, holding mesh 69 (a cube), or none.
  static void UseSaver(bool use) {
    std::shared_ptr<const PeResourceFile> saver;
    if (use) {
      PeOpenResult opened = PeResourceFile::Open(BuildPe({{u"DDS", 69, 0x409, kCube}}).bytes);
      // If the built file did not open, the pointer stays null, which is the same as having no
      // saver, and the vertex count expected by the test then fails.
      if (opened) saver = std::make_shared<const PeResourceFile>(std::move(*opened.file));
    }
    ResourceLibraries::Process().SetDocumentExecutable(saver);
  }
  void UseLibraryFile(bool use) {
    // The document directory is cleared as well, so the temporary search directory is the only
    // place this fixture points the lookup to.
    ResourceLibraries::Process().SetDocumentDirectory({});
    ResourceLibraries::Process().SetSearchDirectories(use ? std::vector<fs::path>{temp_ / "library"}
                                                          : std::vector<fs::path>{});
  }

  fs::path temp_;
  std::unique_ptr<gfx::Device> device_;
  std::unique_ptr<CurrentDeviceScope> deviceScope_;
};

TEST_F(MeshSourcesTest, MeshesOfStoredRecordsTakeTheLibraryFileThenTheDocumentThenTheBuiltIn) {
  const std::uint32_t builtIn69 = BuiltInVertexCount(69);
  // The built-in mesh must have more than 8 vertices, or its count could not be told from the
  // file's 4 and the document's 8.
  ASSERT_GT(builtIn69, 8u);
  // The built-in library must really have number 70. Only then does the row that expects nothing
  // for 70 prove that a library file, once found, keeps the built-in library from standing in,
  // even for numbers the file lacks.
  ASSERT_GT(BuiltInVertexCount(70), 0u);
  ResourceRecord fromFile;
  fromFile.sourcePath = FromUtf8((temp_ / "tetrahedron.x").string());
  // For stored records the file wins: number 69 with a cube in the document gives 4 vertices when
  // the file is there and 8 when it is not. Number 70 is not in the file, so the same cube gives 8
  // even with the file present.
  const struct {
    const char* what;
    bool libraryFile;
    ResourceRecord record;
    std::uint32_t vertices;  // 0: none
    const char* origin;      // or the problem, for none
  } cases[] = {
      {"no file, no bytes", false, LibraryRecord(69), builtIn69,
       "built from the library \"common_res.dll\" resource 69 (no library file found: the "
       "built-in library)"},
      {"no file, the document's copy", false, LibraryRecord(69, kCube), 8,
       "built from the copy the document carries"},
      {"no file, a broken copy", false, LibraryRecord(69, kGarbage), builtIn69,
       "built from the library \"common_res.dll\" resource 69 (no library"},
      {"no file, a number nothing has", false, LibraryRecord(4343), 0,
       "the document carries no copy; no library file \"common_res.dll\" is found and the "
       "built-in library has no resource 4343"},
      {"the file, no bytes", true, LibraryRecord(69), 4,
       "built from the library \"common_res.dll\" resource 69 (library file "},
      {"the file before the document's copy", true, LibraryRecord(69, kCube), 4,
       "built from the library \"common_res.dll\" resource 69 (library file "},
      {"a number the file lacks, the document's copy", true, LibraryRecord(70, kCube), 8,
       "built from the copy the document carries"},
      {"a number the file lacks, no bytes: no stand-in", true, LibraryRecord(70), 0,
       "has no resource 70; the document carries no copy"},
      {"a file record", false, fromFile, 4, "built from the file "},
  };
  for (const auto& c : cases) {
    UseLibraryFile(c.libraryFile);
    UseSaver(false);
    // A new manager for each row, made after the switches are set, brings a new cache, so no row
    // can be answered with what an earlier one loaded.
    DS_DocResManager manager;
    CurrentResourceManagerScope scope(&manager);
    const MeshSource source = manager.cache().ChooseMesh(c.record);
    // Exactly one of the two texts applies, depending on whether a mesh was found. Rows hold only
    // a fragment of it, since the full text may go on with details that vary.
    const std::string told = source.mesh ? source.origin : source.problem;
    EXPECT_NE(told.find(c.origin), std::string::npos) << c.what << ": " << told;
    // The choice and the built mesh are checked separately: the count must match the chosen
    // source, and a vertex buffer must exist exactly when a mesh was found.
    const MeshRecord mesh = manager.cache().MeshFromRecord(c.record, 32);
    EXPECT_EQ(mesh.vertexCount, c.vertices) << c.what;
    EXPECT_EQ(static_cast<bool>(mesh.vertexBuffer), c.vertices != 0) << c.what;
  }

  // A document from a saver: without a library file, the saver's own resources come before
  // the built-in library; a library file still comes first.
  UseSaver(true);
  for (const bool libraryFile : {false, true}) {
    UseLibraryFile(libraryFile);
    DS_DocResManager manager;
    CurrentResourceManagerScope scope(&manager);
    const MeshSource source = manager.cache().ChooseMesh(LibraryRecord(69));
    ASSERT_TRUE(source.mesh) << source.problem;
    EXPECT_EQ(source.mesh->VertexCount(), libraryFile ? 4u : 8u);
    EXPECT_NE(
        source.origin.find(libraryFile ? "(library file " : "the saver the document came from"),
        std::string::npos)
        << source.origin;
  }
}

TEST_F(MeshSourcesTest, LinkedMeshesTakeTheDocumentsCopyThenTheLibrary) {
  const std::uint32_t builtIn69 = BuiltInVertexCount(69);
  // For links the document's copy wins over the file: a stored cube gives 8 vertices although the
  // file offers 4, the reverse of the order for stored records. A copy that is empty or does not
  // load falls through to the library.
  const struct {
    const char* what;
    bool libraryFile;
    bool stored;  // the document stores a record under the key
    Bytes bytes;  // that record's bytes
    std::uint32_t vertices;
    const char* origin;
  } cases[] = {
      // As the authoring tool writes a library mesh it did not copy.
      {"stored without bytes, no file",
       false,
       true,
       {},
       builtIn69,
       "(no library file found: the built-in library)"},
      {"stored without bytes, the file", true, true, {}, 4, "(library file "},
      {"not stored, no file",
       false,
       false,
       {},
       builtIn69,
       "(no library file found: the built-in library)"},
      {"not stored, the file", true, false, {}, 4, "(library file "},
      {"the document's copy before the file", true, true, kCube, 8,
       "built from the copy the document carries"},
      {"a broken copy, no file", false, true, kGarbage, builtIn69, "the built-in library"},
  };
  for (const auto& c : cases) {
    UseLibraryFile(c.libraryFile);
    DS_DocResManager manager;
    CurrentResourceManagerScope scope(&manager);
    DocResSection section;
    // The table is keyed by library name and number, the same pair the link below carries, and
    // holds a list of records for each key. Rows that store nothing load an empty section.
    if (c.stored) section.genericTable[{kLib, 69}] = {LibraryRecord(69, c.bytes)};
    manager.LoadSection(section);
    const DS_MeshFile link(69, kLib);
    const MeshSource source = manager.ChooseMesh(link);
    ASSERT_TRUE(source.mesh) << c.what << ": " << source.problem;
    EXPECT_NE(source.origin.find(c.origin), std::string::npos) << c.what << ": " << source.origin;
    EXPECT_EQ(manager.ResolveMesh(link, 32).vertexCount, c.vertices) << c.what;
    // Asked again, it tells the same.
    EXPECT_EQ(manager.ChooseMesh(link).origin, source.origin) << c.what;
  }
}

TEST_F(MeshSourcesTest, PicturesOfStoredRecordsFollowTheSameOrder) {
  const auto builtIn19 = BuiltInLibraryResource(19, ResourceType::Dds);
  ASSERT_TRUE(builtIn19);
  // The width is read from the built-in picture itself instead of being written down here, so the
  // test keeps working if that picture is replaced by another wider than 5.
  const std::uint32_t builtInWidth = MakeTextureFromBytes(device_.get(), *builtIn19).width;
  ASSERT_GT(builtInWidth, 5u);
  // The widths 3, 5 and more than 5 stand for the file, the document and the built-in library.
  // Number 6 is missing from the file, so the document's 5 is expected there even with the file in
  // use.
  const struct {
    const char* what;
    bool libraryFile;
    ResourceRecord record;
    std::uint32_t width;
  } cases[] = {
      {"no file, no bytes", false, LibraryRecord(19), builtInWidth},
      {"no file, the document's copy", false, LibraryRecord(19, Picture(5)), 5},
      {"the file before the document's copy", true, LibraryRecord(19, Picture(5)), 3},
      {"the file, no bytes", true, LibraryRecord(19), 3},
      {"a number the file lacks, the document's copy", true, LibraryRecord(6, Picture(5)), 5},
      // The empty library name is the player itself, built-in library included.
      {"the player's own number", false, ResourceRecord(19, u""), builtInWidth},
  };
  for (const auto& c : cases) {
    UseLibraryFile(c.libraryFile);
    DS_DocResManager manager;
    CurrentResourceManagerScope scope(&manager);
    const TextureEntry entry = manager.cache().TextureFromRecord(c.record);
    // Every row expects a texture, so a missing one is reported separately from one of the wrong
    // width.
    EXPECT_TRUE(entry.texture) << c.what;
    EXPECT_EQ(entry.width, c.width) << c.what;
  }
}

}  // namespace
}  // namespace vistrello
