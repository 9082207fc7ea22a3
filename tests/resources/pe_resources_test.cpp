/*
 * Checks the PE resource reader against files that BuildPe writes in memory. Some tests open
 * well-formed files and look resources up by type and by number or name, covering letter case, id
 * range and language. Others cut a good file short or edit it at known offsets and expect an error
 * text or a bounded result. Those offsets follow the builder's layout, so a change in the order in
 * which BuildPe writes headers, directories or data entries must be carried over here.
 */
#include "resources/pe_resources.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/resources/pe_builder.h"

namespace vistrello {
namespace {

using test::BuildPe;
using test::BuiltPe;
using test::PeResourceSpec;
using test::SampleResources;

// Copies the span into a vector because std::span has no operator==, while EXPECT_EQ can compare
// and print vectors.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> span) {
  return {span.begin(), span.end()};
}

// Stores the value lowest byte first, the byte order of PE fields, whatever the host uses: 0x9000
// becomes 00 90 00 00. The buffer does not grow, so at + 4 must not exceed its size.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The parameter is the pe32Plus flag of BuildPe: false builds a PE32 file, true a PE32+ one.
class PeResourcesBothFormats : public testing::TestWithParam<bool> {};

TEST_P(PeResourcesBothFormats, FindsTheSampleResourcesByTypeAndNumber) {
  const std::vector<PeResourceSpec> specs = SampleResources();
  // The built bytes are a temporary that is gone after this statement, so the lookups below need
  // the opened file to hold its own bytes.
  PeOpenResult opened = PeResourceFile::Open(BuildPe(specs, GetParam()).bytes);
  ASSERT_TRUE(opened) << opened.error;
  const PeResourceFile& file = *opened.file;
  EXPECT_EQ(file.is64Bit(), GetParam());

  // Asserted first, because the next line dereferences the result.
  ASSERT_TRUE(file.Find(u"DDS", 107));
  EXPECT_EQ(Bytes(*file.Find(u"DDS", 107)), specs[0].data);
  ASSERT_TRUE(file.Find(kRtRcData, 88));
  EXPECT_EQ(Bytes(*file.Find(kRtRcData, 88)), specs[1].data);
  // Type and number must both match.
  EXPECT_FALSE(file.Find(u"DDS", 88));
  EXPECT_FALSE(file.Find(kRtRcData, 107));
  EXPECT_FALSE(file.Find(u"RCDATA", 88));  // a string type is not the integer type

  // PE directories list named entries ahead of numbered ones, so index 0 is the string type "DDS"
  // and index 1 the integer type.
  ASSERT_EQ(file.Enumerate().size(), 2u);
  const PeResourceEntry& dds = file.Enumerate()[0];
  EXPECT_EQ(dds.type.ToString(), "DDS");
  EXPECT_EQ(dds.name.ToString(), "107");
  EXPECT_EQ(dds.language, 0x409u);
  EXPECT_EQ(dds.size, specs[0].data.size());
  // Integer types print in decimal, and RT_RCDATA is 10.
  EXPECT_EQ(file.Enumerate()[1].type.ToString(), "10");
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeResourcesBothFormats, testing::Bool());

TEST(PeResources, TypeStringsCompareWithoutCase) {
  // The stored type ends in U+00E9 and two of the queries in U+00C9, so folding only the ASCII
  // letters would not find them.
  PeOpenResult opened = PeResourceFile::Open(BuildPe({{u"Dds\u00e9", 5, 0, {1, 2, 3}}}).bytes);
  ASSERT_TRUE(opened) << opened.error;
  for (const char16_t* type : {u"DDS\u00c9", u"dds\u00e9", u"dDs\u00c9"}) {
    EXPECT_TRUE(opened.file->Find(type, 5)) << static_cast<int>(type[1]);
  }
  // Only case is ignored: a prefix does not match, nor does a plain E for the accented letter.
  EXPECT_FALSE(opened.file->Find(u"DDS", 5));
  EXPECT_FALSE(opened.file->Find(u"DDSE", 5));
}

TEST(PeResources, NumbersThatCannotBeResourceIdsAreNotFound) {
  // Id 1 is stored to expose truncation: 0x10001 and -0xFFFF both leave 1 in their low 16 bits, so
  // a lookup that cut the number down would return {3}.
  PeOpenResult opened = PeResourceFile::Open(
      BuildPe({{u"DDS", 0, 0, {1}}, {u"DDS", 0xFFFF, 0, {2}}, {u"DDS", 1, 0, {3}}}).bytes);
  ASSERT_TRUE(opened) << opened.error;
  // Not found although an entry with id 0 is stored. At the upper end, 0xFFFF is still a valid id.
  EXPECT_FALSE(opened.file->Find(u"DDS", 0));
  EXPECT_FALSE(opened.file->Find(u"DDS", 0x10001));  // not truncated to 1
  EXPECT_FALSE(opened.file->Find(u"DDS", -0xFFFF));
  ASSERT_TRUE(opened.file->Find(u"DDS", 0xFFFF));
  EXPECT_EQ(Bytes(*opened.file->Find(u"DDS", 0xFFFF)), std::vector<std::uint8_t>{2});
}

TEST(PeResources, TheFirstLanguageStoredIsFound) {
  // Find takes no language, so with 0x407 and 0x409 both stored under DDS/7 the first one wins,
  // while Enumerate lists both.
  PeOpenResult opened =
      PeResourceFile::Open(BuildPe({{u"DDS", 7, 0x407, {7}}, {u"DDS", 7, 0x409, {9}}}).bytes);
  ASSERT_TRUE(opened) << opened.error;
  EXPECT_EQ(Bytes(*opened.file->Find(u"DDS", 7)), std::vector<std::uint8_t>{7});
  ASSERT_EQ(opened.file->Enumerate().size(), 2u);
  EXPECT_EQ(opened.file->Enumerate()[1].language, 0x409u);
}

TEST(PeResources, StringNamesAreFoundByName) {
  PeOpenResult opened =
      PeResourceFile::Open(BuildPe({{u"DDS", u"SPLASH", 0, {5}}, {u"DDS", 5, 0, {6}}}).bytes);
  ASSERT_TRUE(opened) << opened.error;
  EXPECT_EQ(Bytes(*opened.file->Find(u"dds", u"splash")), std::vector<std::uint8_t>{5});
  EXPECT_EQ(Bytes(*opened.file->Find(u"DDS", 5)), std::vector<std::uint8_t>{6});
}

TEST(PeResources, AFileWithoutResourceDirectoryHasNoResources) {
  BuiltPe pe = BuildPe(SampleResources());
  // The sum is 200: 64 bytes up to the PE header, 24 for signature and file header, 96 for the
  // PE32 fields ahead of the data directories, and two directory entries of 8 bytes. The 96 holds
  // for PE32 only.
  const std::size_t directory = 0x40 + 24 + 96 + 16;  // PE32 data directory 2
  // An RVA and size of zero mean that there is no resource directory, which is a valid file with
  // an empty list, not an error.
  Put32(pe.bytes, directory, 0);
  Put32(pe.bytes, directory + 4, 0);
  PeOpenResult opened = PeResourceFile::Open(pe.bytes);
  ASSERT_TRUE(opened) << opened.error;
  EXPECT_TRUE(opened.file->Enumerate().empty());
  EXPECT_FALSE(opened.file->Find(u"DDS", 107));
}

TEST(PeResources, EveryTruncationIsAnErrorNotACrash) {
  for (bool pe32Plus : {false, true}) {
    const std::vector<std::uint8_t> full = BuildPe(SampleResources(), pe32Plus).bytes;
    // Runs up to the prefix that lacks just the last byte. That one fails only if the builder ends
    // the file with bytes the reader requires, so trailing padding in BuildPe would break this
    // test.
    for (std::size_t length = 0; length < full.size(); ++length) {
      PeOpenResult opened =
          PeResourceFile::Open(std::span<const std::uint8_t>(full.data(), length));
      EXPECT_FALSE(opened) << "length " << length;
      EXPECT_FALSE(opened.error.empty()) << "length " << length;
    }
  }
}

TEST(PeResources, TruncationErrorsSayWhere) {
  const BuiltPe pe = BuildPe(SampleResources());
  // Keeps 10 of the 16 header bytes of the root directory. The message must name where the
  // directory starts, not where the file was cut.
  std::vector<std::uint8_t> cut(pe.bytes.begin(), pe.bytes.begin() + pe.resourceOffset + 10);
  PeOpenResult opened = PeResourceFile::Open(cut);
  char expected[96];
  std::snprintf(expected, sizeof expected,
                "PE resource directory at offset 0x%zx runs past the end of the file",
                pe.resourceOffset);
  EXPECT_EQ(opened.error, expected);
}

// Malformed files: each edit of a good PE32 file and the error it must give.
struct Corruption {
  // Also becomes the test's name, so two cases must still differ once spaces and punctuation have
  // turned into underscores.
  const char* what;
  // Takes the whole BuiltPe, since edits inside the resource section need resourceOffset as well
  // as the bytes.
  std::function<void(BuiltPe&)> edit;
  const char* error;  // a part of the message
};

// GoogleTest finds this overload by argument type and prints the case by its text instead of
// dumping the struct's bytes.
void PrintTo(const Corruption& corruption, std::ostream* out) { *out << corruption.what; }

class PeResourcesCorruption : public testing::TestWithParam<Corruption> {};

TEST_P(PeResourcesCorruption, IsRejectedWithAClearError) {
  BuiltPe pe = BuildPe(SampleResources());
  GetParam().edit(pe);
  PeOpenResult opened = PeResourceFile::Open(pe.bytes);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error.find(GetParam().error), std::string::npos) << opened.error;
}

// Root directory of the sample: two type entries; the "DDS" type directory
// follows the root; each directory is 16 bytes plus 8 per entry.
constexpr std::size_t kRootEntry0 = 16;
// 32, just past the root's header and its two entries.
constexpr std::size_t kTypeDirectory = 16 + 2 * 8;
// 80: two type directories of 24 bytes, each with a single name entry, come first.
constexpr std::size_t kNameDirectory = kTypeDirectory + 2 * (16 + 8);
// 96, the only language entry of DDS/107. Its second word, at + 4, holds the offset of the data
// entry.
constexpr std::size_t kLanguageEntry0 = kNameDirectory + 16;

// In a directory entry the high bit of the first word marks a string name and that of the second
// word a subdirectory; the remaining bits are an offset from the start of the section. So
// 0x80000000 in the second word points back to the root, and 0x40 points to data. In the "root
// entry count" case only the count of numbered entries becomes 255; the one named entry makes it
// 256.
const Corruption kCorruptions[] = {
    {"no MZ", [](BuiltPe& pe) { pe.bytes[0] = 'X'; }, "no \"MZ\" signature"},
    {"no PE", [](BuiltPe& pe) { pe.bytes[0x41] = 'X'; }, "no \"PE\" signature at offset 0x40"},
    {"e_lfanew past the end", [](BuiltPe& pe) { Put32(pe.bytes, 0x3C, 0xFFFFFFF0); },
     "PE header at offset 0xfffffff0 (named by the DOS header) runs past the end of the file"},
    {"bad optional magic", [](BuiltPe& pe) { pe.bytes[0x58] = 0x07; }, "has magic 0x107"},
    {"section count", [](BuiltPe& pe) { pe.bytes[0x46] = 0xFF; },
     "PE section table at offset 0x138 (255 sections) runs past the end of the file"},
    {"resource RVA in no section",
     [](BuiltPe& pe) { Put32(pe.bytes, 0x40 + 24 + 96 + 16, 0x9000); },
     "PE resource directory (RVA 0x9000) lies outside every section's stored bytes"},
    {"root entry count", [](BuiltPe& pe) { pe.bytes[pe.resourceOffset + 14] = 0xFF; },
     "with 256 entries runs past the end of the resource section"},
    {"directory entry pointing to itself",
     [](BuiltPe& pe) { Put32(pe.bytes, pe.resourceOffset + kRootEntry0 + 4, 0x80000000u); },
     "is reached twice (the directory tree has a loop)"},
    {"name entry pointing back to its type directory",
     [](BuiltPe& pe) {
       // Skips the type directory's header and the entry's name word. This loop closes one level
       // below the root, unlike the case above.
       Put32(pe.bytes, pe.resourceOffset + kTypeDirectory + 16 + 4,
             0x80000000u | static_cast<std::uint32_t>(kTypeDirectory));
     },
     "is reached twice"},
    {"subdirectory past the end",
     [](BuiltPe& pe) { Put32(pe.bytes, pe.resourceOffset + kRootEntry0 + 4, 0x80100000u); },
     "PE resource directory at offset"},
    {"language entry pointing to a directory",
     [](BuiltPe& pe) { Put32(pe.bytes, pe.resourceOffset + kLanguageEntry0 + 4, 0x80000000u); },
     "nests directories deeper than type, name and language"},
    {"type entry pointing to data",
     [](BuiltPe& pe) { Put32(pe.bytes, pe.resourceOffset + kRootEntry0 + 4, 0x40); },
     "points to data where a name directory belongs"},
    {"name string past the end",
     [](BuiltPe& pe) { Put32(pe.bytes, pe.resourceOffset + kRootEntry0, 0x80000000u | 0xFFFF0); },
     "PE resource name string at offset"},
    {"data size past the end",
     [](BuiltPe& pe) {
       // Reads only the low two bytes of the offset, which is enough while the sample's
       // directories stay below 64 KiB.
       const std::uint32_t dataEntry = pe.bytes[pe.resourceOffset + kLanguageEntry0 + 4] |
                                       pe.bytes[pe.resourceOffset + kLanguageEntry0 + 5] << 8;
       // A data entry starts with the RVA, followed by the size at + 4.
       Put32(pe.bytes, pe.resourceOffset + dataEntry + 4, 0x10000);
     },
     "PE resource DDS/107 (language 1033): 65536 bytes at offset"},
    {"data RVA in no section",
     [](BuiltPe& pe) {
       const std::uint32_t dataEntry = pe.bytes[pe.resourceOffset + kLanguageEntry0 + 4] |
                                       pe.bytes[pe.resourceOffset + kLanguageEntry0 + 5] << 8;
       Put32(pe.bytes, pe.resourceOffset + dataEntry, 0x80000);
     },
     "data at RVA 0x80000 lies outside every section's stored bytes"},
    {"empty data past the end of the file",
     [](BuiltPe& pe) {
       // The section claims more stored bytes than the file has.
       Put32(pe.bytes, 0x138 + 8, 0x100000);
       // Virtual size (+ 8) and raw size (+ 16) both grow, so that the RVA passes the section
       // check and only the end of the file can refuse it.
       Put32(pe.bytes, 0x138 + 16, 0x100000);
       const std::uint32_t dataEntry = pe.bytes[pe.resourceOffset + kLanguageEntry0 + 4] |
                                       pe.bytes[pe.resourceOffset + kLanguageEntry0 + 5] << 8;
       // The message expects offset 0x80160, which is 0xEA0 less than this RVA: the distance
       // between the section's address and its place in the file.
       Put32(pe.bytes, pe.resourceOffset + dataEntry, 0x81000);
       Put32(pe.bytes, pe.resourceOffset + dataEntry + 4, 0);
     },
     "0 bytes at offset 0x80160 run past the end of the file"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PeResourcesCorruption, testing::ValuesIn(kCorruptions),
                         [](const testing::TestParamInfo<Corruption>& param) {
                           // GoogleTest allows only letters, digits and underscores here: "no MZ"
                           // becomes "no_MZ". The cast is needed because isalnum is undefined for
                           // negative char values.
                           std::string name;
                           for (const char* c = param.param.what; *c; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(PeResources, OverlappingDirectoriesCannotMultiplyTheEntries) {
  // 64 type entries all pointing to one name directory would be rejected as a
  // loop; here every type entry points to a distinct, overlapping directory
  // whose entry count claims the rest of the section.
  std::vector<PeResourceSpec> specs;
  for (int i = 1; i <= 64; ++i) specs.push_back({i, 1, 0, {static_cast<std::uint8_t>(i)}});
  BuiltPe pe = BuildPe(specs);
  ASSERT_TRUE(PeResourceFile::Open(pe.bytes));
  // Point type entry i at offset 16 + 2i inside the root's own entry table,
  // with large counts read from there: either an error or a bounded result.
  for (int i = 0; i < 64; ++i) {
    Put32(pe.bytes, pe.resourceOffset + 16 + 8 * i + 4,
          0x80000000u | static_cast<std::uint32_t>(2 + 2 * i));
  }
  PeOpenResult opened = PeResourceFile::Open(pe.bytes);
  if (opened) {
    // An entry takes 8 bytes, so a file of N bytes has room for at most N / 8 that do not overlap.
    EXPECT_LE(opened.file->Enumerate().size(), pe.bytes.size() / 8);
  }
}

TEST(PeResources, NamesSharedByManyEntriesCannotMultiplyTheirSize) {
  // 100 names whose entries all point to one string of 2000 units stored in
  // the first resource's data: well-formed apart from the sharing.
  std::vector<std::uint8_t> longString = {0xD0, 0x07};
  longString.resize(2 + 2 * 2000, 'a');
  std::vector<PeResourceSpec> specs;
  for (int i = 1; i <= 100; ++i)
    specs.push_back({u"T", i, 0, i == 1 ? longString : std::vector<std::uint8_t>{1}});
  BuiltPe pe = BuildPe(specs);
  // Opened before the edit to learn where the string landed. Name offsets count from the start of
  // the section, hence the subtraction below.
  PeOpenResult good = PeResourceFile::Open(pe.bytes);
  ASSERT_TRUE(good) << good.error;
  const std::uint64_t stringOffset = good.file->Enumerate()[0].fileOffset - pe.resourceOffset;
  constexpr std::size_t kTypeEntries = 16 + 8 + 16;  // root with one entry, then its type's entries
  for (std::size_t i = 0; i < 100; ++i) {
    // Overwrites the first word of each entry, its name. Expanding them all would give 100 * 4000
    // = 400000 bytes of names from one stored string.
    Put32(pe.bytes, pe.resourceOffset + kTypeEntries + 8 * i,
          0x80000000u | static_cast<std::uint32_t>(stringOffset));
  }
  PeOpenResult opened = PeResourceFile::Open(pe.bytes);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error.find("repeated more often than the resource section has room for"),
            std::string::npos)
      << opened.error;
}

}  // namespace
}  // namespace vistrello
