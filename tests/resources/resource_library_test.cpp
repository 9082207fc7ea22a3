/*
 * Checks how a library name and resource number turn into bytes: from a library file in the
 * document or search directories, or else from the built-in callback. Each library written here
 * carries a marker as the last byte of its "DDS" resource, so the byte that comes back tells which
 * file was read. The fixture gives each test its own directories and ResourceLibraries object. The
 * last test works on the process-wide object instead and has to undo its settings.
 */
#include "resources/resource_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/resources/pe_builder.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for the length of a test and removes it with its contents at the end.
class TempDirectory {
 public:
  TempDirectory() {
    // A named, writable string, because mkdtemp replaces the XXXXXX in place.
    std::string pattern = (fs::temp_directory_path() / "vistrello-lib-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDirectory() {
    std::error_code error;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates missing parent directories and replaces an existing file. The stream closes on return,
// so the bytes are on disk before the next Load.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Appends the marker to DDS/107 only; the RCDATA resource stays as in SampleResources.
std::vector<std::uint8_t> Library(std::uint8_t marker) {
  std::vector<test::PeResourceSpec> specs = test::SampleResources();
  specs[0].data.push_back(marker);
  return test::BuildPe(specs).bytes;
}

// The built-in callback returns a span onto these bytes, so they must outlive it. The last byte,
// 't', matches none of the markers.
const std::vector<std::uint8_t> kBuiltInDds = {'b', 'u', 'i', 'l', 't'};

class ResourceLibrariesTest : public testing::Test {
 protected:
  ResourceLibrariesTest() {
    // Neither directory exists yet; WriteFile creates the ones a test needs. The order matters:
    // "exe" is searched before "data".
    libraries.SetSearchDirectories({temp.path() / "exe", temp.path() / "data"});
  }
  std::optional<std::vector<std::uint8_t>> Dds(const ds_string& name, int number = 107) {
    return libraries.Load(name, number, ResourceType::Dds);
  }
  void InstallBuiltIn() {
    libraries.SetBuiltInLibrary([this](int number, ResourceType type) {
      // Records each request, so a test can show that the callback was not asked at all.
      builtInAsked.push_back(number);
      return number == 107 && type == ResourceType::Dds
                 ? std::optional<std::span<const std::uint8_t>>(kBuiltInDds)
                 : std::nullopt;
    });
  }

  // Declared before the libraries and so destroyed after them: the files go only once nothing
  // holds them open.
  TempDirectory temp;
  ResourceLibraries libraries;
  std::vector<int> builtInAsked;
};

TEST_F(ResourceLibrariesTest, ReadsBothTypesFromALibraryFile) {
  WriteFile(temp.path() / "data" / "common_res.dll", Library(1));
  const std::vector<test::PeResourceSpec> specs = test::SampleResources();
  ASSERT_TRUE(Dds(u"common_res.dll"));
  EXPECT_EQ(Dds(u"common_res.dll")->back(), 1);
  // Comparing the optional with a vector also fails when nothing was loaded.
  EXPECT_EQ(libraries.Load(u"common_res.dll", 88, ResourceType::RcData), specs[1].data);
  // The type decides: 88 is no "DDS" resource, 107 no RCDATA one.
  EXPECT_FALSE(Dds(u"common_res.dll", 88));
  EXPECT_FALSE(libraries.Load(u"common_res.dll", 107, ResourceType::RcData));
}

TEST_F(ResourceLibrariesTest, SearchesTheDocumentDirectoryFirstThenInOrder) {
  // The later directory is filled first, so the result 2 comes from the search order and not from
  // the order of writing.
  WriteFile(temp.path() / "data" / "common_res.dll", Library(3));
  WriteFile(temp.path() / "exe" / "common_res.dll", Library(2));
  EXPECT_EQ(Dds(u"common_res.dll")->back(), 2);
  WriteFile(temp.path() / "doc" / "common_res.dll", Library(1));
  // Set after the "exe" copy has already been read: an open library must not hide one in the new
  // document directory.
  libraries.SetDocumentDirectory(temp.path() / "doc");
  EXPECT_EQ(Dds(u"common_res.dll")->back(), 1);
}

TEST_F(ResourceLibrariesTest, FileNamesMatchWithoutCaseAndWithoutExtension) {
  WriteFile(temp.path() / "data" / "Common_Res.DLL", Library(1));
  EXPECT_TRUE(Dds(u"common_res.dll"));
  EXPECT_TRUE(Dds(u"COMMON_RES"));
  // Only a missing extension is filled in; a different one is not swapped for .dll.
  EXPECT_FALSE(Dds(u"common_res.exe"));
}

TEST_F(ResourceLibrariesTest, FallsToTheBuiltInLibraryOnlyWhenNoLibraryFileIsUsable) {
  InstallBuiltIn();
  EXPECT_EQ(Dds(u"common_res.dll"), kBuiltInDds);  // no file
  EXPECT_FALSE(Dds(u"common_res.dll", 5));         // not built in either

  WriteFile(temp.path() / "data" / "broken.dll", {'M', 'Z', 0, 0});
  EXPECT_EQ(Dds(u"broken.dll"), kBuiltInDds);  // unreadable file: as if not there

  // The same name was looked up above without success, so a failed search must not be remembered.
  WriteFile(temp.path() / "data" / "common_res.dll", Library(1));
  // Drops the requests made by the loads above, so that the final check covers only the two below.
  builtInAsked.clear();
  EXPECT_EQ(Dds(u"common_res.dll")->back(), 1);
  EXPECT_FALSE(Dds(u"common_res.dll", 5));  // missing from the library file: missing
  EXPECT_TRUE(builtInAsked.empty());
}

TEST_F(ResourceLibrariesTest, LibraryFilesStayOpenOnceRead) {
  const fs::path file = temp.path() / "data" / "common_res.dll";
  WriteFile(file, Library(1));
  ASSERT_TRUE(Dds(u"common_res.dll"));
  // Replaces the file at the same path; the answer must still come from the first reading.
  WriteFile(file, Library(2));
  EXPECT_EQ(Dds(u"common_res.dll")->back(), 1);
}

TEST_F(ResourceLibrariesTest, StoredNamesCannotLeaveTheSearchDirectories) {
  InstallBuiltIn();
  // A library outside the search directories, reachable by relative paths.
  WriteFile(temp.path() / "evil.dll", Library(9));
  WriteFile(temp.path() / "other" / "evil.dll", Library(9));
  for (const ds_string& name : std::vector<ds_string>{
           u"../evil.dll", u"..\\evil.dll", u"..\\..\\evil.dll", u"data/../evil.dll",
           u"../other/evil.dll", u"C:..\\other\\evil.dll", u"/etc/../evil.dll"}) {
    EXPECT_FALSE(libraries.Locate(name)) << ToUtf8(name);
    // A name that locates no file is treated like an absent library and goes to the built-in one.
    EXPECT_EQ(Dds(name), kBuiltInDds) << ToUtf8(name);
  }
  for (const ds_string& name :
       std::vector<ds_string>{u"", u"..", u"x/..", u"data\\", u"a\nb.dll"}) {
    // None of these yields a file name: empty, "..", a path ending in ".." or a separator, and a
    // name with a control character.
    EXPECT_FALSE(ResourceLibraries::LibraryFileName(name)) << ToUtf8(name);
  }
  // A full Windows path stands for its file name.
  WriteFile(temp.path() / "exe" / "common_res.dll", Library(1));
  EXPECT_EQ(ResourceLibraries::LibraryFileName(u"C:\\Program Files\\Maker\\common_res.dll"),
            "common_res.dll");
  EXPECT_EQ(Dds(u"C:\\Program Files\\Maker\\common_res.dll")->back(), 1);
}

TEST(ResourceLibraryResolver, LoadFromLibraryReadsThroughTheProcessLibraries) {
  TempDirectory temp;
  WriteFile(temp.path() / "common_res.dll", Library(4));
  // This object is shared by the whole process, so the changes outlive the test unless they are
  // reset at the end.
  ResourceLibraries::Process().SetSearchDirectories({temp.path()});
  InstallLibraryResolver();

  ResourceRecord record(107, u"common_res.dll");
  ASSERT_TRUE(record.LoadFromLibrary());
  EXPECT_EQ(record.data.back(), 4);

  ResourceRecord missing(88, u"common_res.dll");  // an RCDATA resource, not "DDS"
  missing.data = {1, 2};
  EXPECT_FALSE(missing.LoadFromLibrary());
  // A failed load leaves the record's earlier data untouched.
  EXPECT_EQ(missing.data, (std::vector<std::uint8_t>{1, 2}));

  const std::vector<std::uint8_t> stock = {'s'};
  // Ignores the type, so number 3 is answered both for the record and for the RcData request
  // below.
  SetBuiltInLibrary([&stock](int number, ResourceType) {
    return number == 3 ? std::optional<std::span<const std::uint8_t>>(stock) : std::nullopt;
  });
  ResourceRecord builtIn(3, u"absent.dll");
  ASSERT_TRUE(builtIn.LoadFromLibrary());
  EXPECT_EQ(builtIn.data, stock);
  EXPECT_EQ(LoadLibraryResource(u"absent.dll", 3, ResourceType::RcData), stock);
  // The callback refers to the local vector "stock" and must be removed before that goes out of
  // scope. The search path is reset too, as its directory is about to be deleted.
  SetBuiltInLibrary(nullptr);
  ResourceLibraries::Process().SetSearchDirectories(ResourceLibraries::DefaultSearchDirectories());
}

}  // namespace
}  // namespace vistrello
