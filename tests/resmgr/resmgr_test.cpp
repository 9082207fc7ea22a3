// The resource manager on sections written by our own writer, with a headless
// device: building pictures, library fallbacks, animations, effects (our
// format, compiled Direct3D 9 bytes, missing), meshes, fonts, canvases and
// writing the section back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../gfx_image/test_pictures.h"
#include "builtin/builtin_library.h"
#include "document/binary_archive.h"
#include "platform/gfx/effect/effect.h"
#include "platform/gfx/image/image_decode.h"
#include "platform/gfx/image/image_resample.h"
#include "render/current_device.h"
#include "res/module_resources.h"
#include "resources/built_in_library.h"
#include "resources/class_effects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {
namespace {

namespace testpics = gfx::testpics;
using Bytes = std::vector<std::uint8_t>;

// Names the library half of a resource key. With a number it forms the key of a library resource,
// such as {kLib, 6}; keys of files pair a path with a stamp instead.
const ds_string kLib = kCommonLibraryName;

// Fills each pixel with one colour, so tests tell two pictures apart by size alone. Give pictures
// that must not be confused different sizes, such as 3 x 5 and 7 x 2.
Bytes Picture(int w, int h, bool png = false) {
  const testpics::Argb pixels(static_cast<std::size_t>(w) * h, 0xFF3366CCu);
  return png ? testpics::Png(w, h, pixels) : testpics::Bmp24(w, h, pixels);
}

// Without data this gives a record that names a library resource but carries no bytes of its own.
ResourceRecord LibraryRecord(std::int32_t number, Bytes data = {}) {
  ResourceRecord record(number, kLib);
  record.data = std::move(data);
  return record;
}

// Leaves the record's number at its default, so the path is what identifies the source.
ResourceRecord FileRecord(const char16_t* path, Bytes data) {
  ResourceRecord record;
  record.sourcePath = path;
  record.data = std::move(data);
  return record;
}

// Runs the section's own writer, so the bytes begin with the record tag that Load reads first.
Bytes Write(const DocResSection& section) {
  DocumentWriter writer;
  section.WriteSection(writer);
  return writer.TakeBytes();
}

// Reads a whole section record into the manager, as the document loader does.
void Load(DS_DocResManager& manager, const Bytes& bytes) {
  // The reader works on a view of the bytes, so they must stay alive until the reading is done. A
  // temporary from Write lives until the end of the Load call, which is long enough.
  DocumentReader reader(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  // The tag must be read first because it carries the version, and ReadSection needs that to know
  // which tables follow.
  const ClassTag tag = reader.ReadTag(DocResSection::kClassName);
  manager.ReadSection(reader, tag.version);
  reader.EndRecord();
  EXPECT_EQ(reader.Remaining(), 0u) << "the section must end the bytes";
}

// The size a picture decodes to.
std::pair<std::uint32_t, std::uint32_t> DecodedSize(std::span<const std::uint8_t> bytes) {
  // Takes the first frame's size. Bytes that do not decode give 0 x 0 instead of failing the test
  // here.
  auto decoded = gfx::DecodeImage(bytes);
  if (!decoded) return {0, 0};
  return {decoded.value().frames.front().width, decoded.value().frames.front().height};
}

// Gives each test a fresh headless device and an empty manager, both made current through scope
// objects. A test then loads a section or creates links and resolves them on manager_.
class ResourceManagerTest : public ::testing::Test {
 protected:
  // The library search settings belong to the process, not to a manager, so setting them once for
  // the suite is enough.
  static void SetUpTestSuite() {
    // No library file may answer: the tests decide what the library holds.
    ResourceLibraries::Process().SetSearchDirectories({});
    ResourceLibraries::Process().SetDocumentDirectory({});
  }

  // The order matters: the device must be current before a manager exists that makes textures, and
  // the manager must exist before its scope can point at it.
  void SetUp() override {
    InstallBuiltInResourceLibrary();
    std::string error;
    device_ = gfx::CreateHeadlessDevice(64, 64, {}, &error);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use device_
    // without checking it.
    ASSERT_TRUE(device_) << "no headless device: " << error;
    deviceScope_ = std::make_unique<CurrentDeviceScope>(device_.get());
    manager_ = std::make_unique<DS_DocResManager>();
    managerScope_ = std::make_unique<CurrentResourceManagerScope>(manager_.get());
  }

  // Takes things down in the reverse order of SetUp. Each scope goes before the object it points
  // to, so no current pointer outlives its target, and the manager lets go of its textures while
  // the device still exists.
  void TearDown() override {
    managerScope_.reset();
    manager_.reset();
    deviceScope_.reset();
    device_.reset();
    // Some tests install a library lookup of their own. Putting the standard one back keeps their
    // numbers out of the next test.
    InstallBuiltInResourceLibrary();
  }

  // The scopes hold raw pointers to the objects declared just before them. Keep this order, since
  // members are destroyed from the last to the first.
  std::unique_ptr<gfx::Device> device_;
  std::unique_ptr<CurrentDeviceScope> deviceScope_;
  std::unique_ptr<DS_DocResManager> manager_;
  std::unique_ptr<CurrentResourceManagerScope> managerScope_;
};

TEST_F(ResourceManagerTest, ManagerMakesItsCacheCurrent) {
  // The fixture makes no cache current itself, so this holds just because the manager brings its
  // cache along.
  EXPECT_EQ(GetCurrentResourceCache(), &manager_->cache());
  EXPECT_EQ(GetCurrentResourceManager(), manager_.get());
}

TEST_F(ResourceManagerTest, LibraryLinksWithoutBytesUseTheBuiltInLibrary) {
  const std::vector<int> pictures = BuiltInLibraryNumbers(ResourceType::Dds);
  // The binary search needs the number list in ascending order, so this loop also relies on
  // BuiltInLibraryNumbers returning it sorted.
  for (int number : {5, 6, 7, 8, 19, 40, 58, 59, 60, 62, 71, 72, 89, 93, 95, 98}) {
    EXPECT_TRUE(std::binary_search(pictures.begin(), pictures.end(), number)) << number;
  }
  // An empty section carries no bytes for any link, which leaves the built-in library as the
  // source of the pictures below.
  Load(*manager_, Write(DocResSection{}));
  for (int number : {5, 6, 19}) {
    const auto builtIn = BuiltInLibraryResource(number, ResourceType::Dds);
    ASSERT_TRUE(builtIn) << number;
    // The expected size comes from decoding the built-in bytes, so a picture can be replaced in
    // the library without changing numbers here.
    const auto [w, h] = DecodedSize(*builtIn);
    const ImageResource& image = manager_->ResolveImage(DS_ImageFileLink(number, kLib));
    // A frame entry can exist and still hold no texture, so the count and the pointer are checked
    // separately.
    ASSERT_EQ(image.frames.size(), 1u) << number;
    EXPECT_TRUE(image.frames[0]) << number;
    EXPECT_EQ(image.width, w) << number;
    EXPECT_EQ(image.height, h) << number;
    // The aspect is height over width, so a picture wider than it is high gives a value below 1.
    EXPECT_FLOAT_EQ(image.aspect, static_cast<float>(h) / static_cast<float>(w));
  }
  // A number the built-in library lacks: no texture, the orphan size.
  const ImageResource& missing = manager_->ResolveImage(DS_ImageFileLink(4321, kLib));
  // A missing library picture still gives one frame entry, with a null texture in it. A file link
  // the document does not carry gives no entry at all.
  ASSERT_EQ(missing.frames.size(), 1u);
  EXPECT_FALSE(missing.frames[0]);
  EXPECT_EQ(missing.width, kOrphanPictureWidth);
}

TEST_F(ResourceManagerTest, BytesTheDocumentCarriesWinOverTheBuiltInLibrary) {
  DocResSection section;
  // The built-in library also holds 6 and 19. The odd sizes 3 x 5 and 7 x 2 show which source was
  // used.
  section.imageTable[{kLib, 6}] = {LibraryRecord(6, Picture(3, 5))};
  section.imageTable[{kLib, 19}] = {LibraryRecord(19, Picture(7, 2, true))};
  section.imageTable[{u"/photos/sea.jpg", 1700000000}] = {
      FileRecord(u"/photos/sea.jpg", Picture(10, 4))};
  Load(*manager_, Write(section));

  struct Expect {
    ResourceKey key;
    std::uint32_t w, h;
  };
  for (const Expect& e : {Expect{{kLib, 6}, 3, 5}, Expect{{kLib, 19}, 7, 2},
                          Expect{{u"/photos/sea.jpg", 1700000000}, 10, 4}}) {
    const ImageResource& image = manager_->ResolveImage(DS_ImageFileLink(e.key));
    ASSERT_EQ(image.frames.size(), 1u) << ToUtf8(e.key.name);
    ASSERT_TRUE(image.frames[0]);
    EXPECT_EQ(image.width, e.w);
    EXPECT_EQ(image.height, e.h);
    // Rounded up to powers of two, one level.
    EXPECT_EQ(image.frames[0]->Width(), gfx::NextPowerOfTwo(e.w));
    EXPECT_EQ(image.frames[0]->Levels(), 1u);
    EXPECT_TRUE(image.delays.empty());
  }
  EXPECT_TRUE(manager_->tables().imageTable.empty()) << "emptied once the images are built";
  // The loaded table is emptied, but the manager keeps the original encoded bytes in its records,
  // from where they can be written out again.
  EXPECT_EQ(manager_->records().at({kLib, 6}).front().data, Picture(3, 5));
}

TEST_F(ResourceManagerTest, ResolvingTwiceGivesTheSameObjects) {
  Load(*manager_, Write(DocResSection{}));
  const DS_ImageFileLink link(19, kLib);
  ImageResource& first = manager_->ResolveImage(link);
  // Resolves through a copy of the link, so the match must come from the key and not from the link
  // object's address.
  ImageResource& second = manager_->ResolveImage(DS_ImageFileLink(link));
  // Comparing addresses works because ResolveImage returns a reference to the stored entry. Both
  // results must be bound as references, as a copy would have its own address.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.frames[0], second.frames[0]);

  const DS_HLSLEffectFile effectLink(88, kLib);
  const auto effect = manager_->ResolveEffect(effectLink);
  ASSERT_TRUE(effect);
  EXPECT_EQ(manager_->ResolveEffect(effectLink), effect);

  const Guid id{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Both fonts are held at the same time, so their handles cannot be equal through reuse of a
  // freed address.
  const auto font1 = manager_->MakeFont(id, FontMediaParam());
  const auto font2 = manager_->MakeFont(id, FontMediaParam());
  ASSERT_TRUE(font1);
  ASSERT_TRUE(font2);
  EXPECT_NE(font1, font2) << "every call makes a new font";
}

TEST_F(ResourceManagerTest, FileLinksTheDocumentDoesNotCarryResolveEmpty) {
  Load(*manager_, Write(DocResSection{}));
  const DS_ImageFileLink link = DS_ImageFileLink::FromPath(u"/no/such/picture.png");
  const ImageResource& image = manager_->ResolveImage(link);
  // No frame entry is made here, so code that reads frames[0] must check for an empty list first.
  EXPECT_TRUE(image.frames.empty());
  // Resolving leaves a record behind under the link's key even though nothing was found. The
  // loaded section was empty, so the entry comes from the lookup itself.
  EXPECT_EQ(manager_->records().count(link.key()), 1u);
  EXPECT_EQ(manager_->EnsureRecord(link).data.size(), 0u);
}

TEST_F(ResourceManagerTest, BrokenPictureBytesGiveNoTextureAndNoCrash) {
  DocResSection section;
  Bytes garbage = Picture(4, 4);
  // A BMP starts with a 14-byte file header followed by the info header, so 20 bytes end six bytes
  // into the latter, before any pixel.
  garbage.resize(20);  // header cut short
  section.imageTable[{u"broken.bmp", 1}] = {FileRecord(u"broken.bmp", garbage)};
  // The built-in library does hold a picture 6, yet the result below has no texture. Bytes in the
  // document take the place of the library's copy even when they cannot be decoded.
  section.imageTable[{kLib, 6}] = {LibraryRecord(6, {0xDE, 0xAD, 0xBE, 0xEF})};
  section.imageTable[{u"empty.png", 2}] = {FileRecord(u"empty.png", {})};
  Load(*manager_, Write(section));

  const ImageResource& file = manager_->ResolveImage(DS_ImageFileLink({u"broken.bmp", 1}));
  // Failed decoding keeps the frame entry and leaves its texture null, so the frame count still
  // matches the record count.
  ASSERT_EQ(file.frames.size(), 1u);
  EXPECT_FALSE(file.frames[0]);
  // An undecodable library copy with no library file: the orphan size.
  const ImageResource& library = manager_->ResolveImage(DS_ImageFileLink(6, kLib));
  ASSERT_EQ(library.frames.size(), 1u);
  EXPECT_FALSE(library.frames[0]);
  EXPECT_EQ(library.width, kOrphanPictureWidth);
  EXPECT_EQ(library.height, kOrphanPictureHeight);
  // A record with a path and no bytes is read from that path: none here.
  const ImageResource& empty = manager_->ResolveImage(DS_ImageFileLink({u"empty.png", 2}));
  ASSERT_EQ(empty.frames.size(), 1u);
  EXPECT_FALSE(empty.frames[0]);
}

TEST_F(ResourceManagerTest, SeveralRecordsMakeAnAnimationWithTheStoredDelays) {
  DocResSection section;
  const ResourceKey animated{u"anim.gif", 10};
  const ResourceKey still{u"still.bmp", 11};
  // The order of the records is the order of the frames. The second picture is 4 x 8, so the
  // image's size shows which frame it was taken from.
  section.imageTable[animated] = {FileRecord(u"a", Picture(2, 2)), FileRecord(u"b", Picture(4, 8))};
  section.imageTable[still] = {FileRecord(u"c", Picture(2, 2))};
  section.delayTable[animated] = {0.1f, 0.25f};
  // A delay is stored for the single picture too, to show that the number of records decides
  // whether delays are kept. With one record the 0.5 is dropped.
  section.delayTable[still] = {0.5f};
  Load(*manager_, Write(section));

  const ImageResource& image = manager_->ResolveImage(DS_ImageFileLink(animated));
  ASSERT_EQ(image.frames.size(), 2u);
  EXPECT_EQ(image.delays, (std::vector<float>{0.1f, 0.25f}));
  EXPECT_EQ(image.width, 4u);  // the last frame's size
  EXPECT_EQ(image.height, 8u);
  EXPECT_TRUE(manager_->ResolveImage(DS_ImageFileLink(still)).delays.empty());
}

TEST_F(ResourceManagerTest, LibraryAnimationCarriesDelaysAndPictures) {
  // Lays out a library animation by hand: the number of delays, the delays, the number of records,
  // then the records. The counts must match what follows, since the reader has nothing else to go
  // by.
  DocumentWriter animation;
  animation.WriteInt(3, "delays");
  for (float delay : {0.1f, 0.2f, 0.3f}) animation.WriteFloat(delay, "delay");
  animation.WriteInt(3, "records");
  animation.WriteResource(FileRecord(u"f1", Picture(2, 2)), "record");
  animation.WriteResource(FileRecord(u"f2", Picture(4, 4)), "record");
  animation.WriteResource(FileRecord(u"f3", Picture(6, 3)), "record");
  // The lookup below captures nothing and returns views into these buffers. They are static so
  // that it can reach them and so that the views stay valid while it is installed.
  static Bytes animationBytes;
  // Assigned apart from the declaration, so the bytes are made anew each time the test runs within
  // one process.
  animationBytes = animation.TakeBytes();
  static Bytes truncated;
  // The three pictures alone take far more than 30 bytes, so this copy ends before the animation
  // is complete.
  truncated.assign(animationBytes.begin(), animationBytes.begin() + 30);
  InstallBuiltInLibrary(
      [](int number, ResourceType type) -> std::optional<std::span<const std::uint8_t>> {
        if (type == ResourceType::Dds && number == 900)
          return std::span<const std::uint8_t>(animationBytes);
        if (type == ResourceType::Dds && number == 901)
          return std::span<const std::uint8_t>(truncated);
        // Other numbers go on to the standard library, so the rest of the manager's lookups behave
        // as usual. Number 902 takes this way too and is found nowhere.
        return BuiltInLibraryResource(number, type);
      });
  Load(*manager_, Write(DocResSection{}));

  const ImageResource& image = manager_->ResolveLibraryAnimation(DS_ImageFileLink(900, kLib));
  ASSERT_EQ(image.frames.size(), 3u);
  for (const auto& frame : image.frames) EXPECT_TRUE(frame);
  EXPECT_EQ(image.delays, (std::vector<float>{0.1f, 0.2f, 0.3f}));
  // The frames are 2 x 2, 4 x 4 and 6 x 3, and the image again takes the size of the last one.
  EXPECT_EQ(image.width, 6u);
  EXPECT_EQ(image.height, 3u);
  // The frames' records are stored under the animation's own key, in the same form as an animation
  // carried by the document.
  EXPECT_EQ(manager_->records().at({kLib, 900}).size(), 3u);

  // A missing animation and a cut one give the same result, an empty frame list. No partly read
  // animation is handed out.
  EXPECT_TRUE(manager_->ResolveLibraryAnimation(DS_ImageFileLink(902, kLib)).frames.empty());
  EXPECT_TRUE(manager_->ResolveLibraryAnimation(DS_ImageFileLink(901, kLib)).frames.empty());
}

TEST_F(ResourceManagerTest, TwoRecordsWithNumberZeroNeverShareAnImage) {
  const ResourceRecord record = FileRecord(u"/p/leaf.png", Picture(2, 2, true));
  const DS_ImageFileLink a = manager_->LinkFromRecord(record);
  // Both records have the same path and no number, so nothing but the stamp that LinkFromRecord
  // picks can keep their keys apart.
  const DS_ImageFileLink b = manager_->LinkFromRecord(FileRecord(u"/p/leaf.png", Picture(8, 2)));
  EXPECT_EQ(a.name, b.name);
  EXPECT_NE(a.stamp, b.stamp);
  const ImageResource& imageA = manager_->ResolveImage(a);
  const ImageResource& imageB = manager_->ResolveImage(b);
  EXPECT_NE(&imageA, &imageB);
  // The first image is read after the second was resolved, so a reference from ResolveImage must
  // stay valid when more images are added.
  EXPECT_EQ(imageA.width, 2u);
  EXPECT_EQ(imageB.width, 8u);
  // The second record went under its own key. Appended here, it would have turned the first
  // picture into a two-frame animation.
  EXPECT_EQ(manager_->records().at(a.key()).size(), 1u);
}

TEST_F(ResourceManagerTest, LinkFromRecordsBuildsFramesOnce) {
  const std::vector<ResourceRecord> frames = {FileRecord(u"x", Picture(2, 2)),
                                              FileRecord(u"y", Picture(4, 2))};
  // No section is loaded in this test. The link gets its frames from the records passed in, and
  // each frame has its delay at the same index.
  const DS_ImageFileLink link = manager_->LinkFromRecords(frames, {0.5f, 0.5f});
  const ImageResource& image = manager_->ResolveImage(link);
  EXPECT_EQ(image.frames.size(), 2u);
  EXPECT_EQ(image.delays.size(), 2u);
  EXPECT_EQ(image.width, 4u);
  EXPECT_EQ(manager_->records().at(link.key()).size(), 2u);
}

TEST_F(ResourceManagerTest, Effect88HasItsTechniquesAndParameters) {
  const auto effect = manager_->ResolveEffect(DS_HLSLEffectFile(88, kLib));
  ASSERT_TRUE(effect);
  std::vector<std::string> techniques;
  // The names are compared as an ordered list, so moving a technique within the effect changes the
  // result as well.
  for (const auto& technique : effect->Desc().techniques) techniques.push_back(technique.name);
  EXPECT_EQ(techniques, (std::vector<std::string>{"Main", "MainFX", "MainAsComposed"}));
  // The number of floats tells the parameter's shape: two for a pair such as Scale, one for a
  // plain number such as time.
  for (const char* name : {"Scale", "frequency", "SceneSize"})
    EXPECT_EQ(effect->GetFloats(name).size(), 2u);
  for (const char* name : {"amplitude", "time"}) EXPECT_EQ(effect->GetFloats(name).size(), 1u);
  std::vector<std::string> textures;
  for (const auto& param : effect->Desc().parameters) {
    if (param.type == gfx::EffectParamType::Texture) textures.push_back(param.name);
  }
  EXPECT_EQ(textures, (std::vector<std::string>{"Background", "Mask", "Picture"}));
}

TEST_F(ResourceManagerTest, EveryBuiltInEffectCompilesWithItsTechniques) {
  // These are full lists in declaration order. A technique added to a built-in effect must be
  // added here as well.
  const struct {
    int number;
    std::vector<std::string> techniques;
  } cases[] = {
      {75, {"Main", "MainFX"}},
      {76, {"Main", "MainFX", "Blend_Normal", "Blend_Screen", "PS_ColorDodge", "Blend_Sum"}},
      {77, {"Main", "MainFX"}},
      {88, {"Main", "MainFX", "MainAsComposed"}},
  };
  const std::vector<int> numbers = BuiltInLibraryNumbers(ResourceType::RcData);
  for (const auto& c : cases) {
    EXPECT_TRUE(std::binary_search(numbers.begin(), numbers.end(), c.number)) << c.number;
    const auto effect = manager_->ResolveEffect(DS_HLSLEffectFile(c.number, kLib));
    ASSERT_TRUE(effect) << c.number;
    std::vector<std::string> techniques;
    for (const auto& technique : effect->Desc().techniques) techniques.push_back(technique.name);
    EXPECT_EQ(techniques, c.techniques) << c.number;
  }
}

TEST_F(ResourceManagerTest, CompiledD3D9EffectBytesFallBackToTheBuiltInEffect) {
  // The first four bytes mark compiled Direct3D 9 effect data. The bytes after them form no real
  // effect, as detection rests on the start.
  const Bytes compiled = {0x01, 0x09, 0xFF, 0xFE, 0x10, 0x00, 0x00, 0x00, 0xAA, 0xBB};
  // Spells a minimal effect in our own text format, with one technique named Own and no closing
  // zero. The name shows later that this text was compiled and no substitute was used.
  const Bytes ours = {'t', 'e', 'c', 'h', 'n', 'i', 'q', 'u', 'e', ' ', 'O', 'w', 'n',
                      ' ', '{', ' ', 'p', 'a', 's', 's', ' ', '{', ' ', 'f', 'r', 'a',
                      'g', 'm', 'e', 'n', 't', ' ', '{', ' ', 'v', 'o', 'i', 'd', ' ',
                      'm', 'a', 'i', 'n', '(', ')', ' ', '{', ' ', 'f', 'r', 'a', 'g',
                      'C', 'o', 'l', 'o', 'r', ' ', '=', ' ', 'v', 'e', 'c', '4', '(',
                      '1', ')', ';', ' ', '}', ' ', '}', ' ', '}', ' ', '}'};
  DocResSection section;
  section.genericTable[{kLib, 88}] = {LibraryRecord(88, compiled)};
  // The same compiled bytes as for 88, but under a number the built-in library lacks, so there is
  // nothing to put in their place.
  section.genericTable[{kLib, 4242}] = {LibraryRecord(4242, compiled)};
  // A file link has a path and a stamp but no library number, so compiled bytes under it have no
  // built-in counterpart to fall back on.
  section.genericTable[{u"/fx/glow.fxo", 5}] = {FileRecord(u"/fx/glow.fxo", compiled)};
  section.genericTable[{u"/fx/own.fx", 6}] = {FileRecord(u"/fx/own.fx", ours)};
  // These bytes are neither compiled Direct3D 9 data nor valid effect text, so the compile step
  // itself must fail cleanly and give no effect.
  section.genericTable[{u"/fx/junk.fx", 7}] = {FileRecord(u"/fx/junk.fx", {'x', '{'})};
  Load(*manager_, Write(section));

  const auto substituted = manager_->ResolveEffect(DS_HLSLEffectFile(88, kLib));
  ASSERT_TRUE(substituted);
  EXPECT_EQ(substituted->Desc().techniques.front().name, "Main");
  EXPECT_FALSE(manager_->ResolveEffect(DS_HLSLEffectFile(4242, kLib))) << "no built-in 4242";
  EXPECT_FALSE(manager_->ResolveEffect(DS_HLSLEffectFile(ResourceKey{u"/fx/glow.fxo", 5})));
  EXPECT_FALSE(manager_->ResolveEffect(DS_HLSLEffectFile(ResourceKey{u"/fx/junk.fx", 7})));
  // No record has this key. A missing effect ends in the same null result as one that cannot be
  // used.
  EXPECT_FALSE(manager_->ResolveEffect(DS_HLSLEffectFile(ResourceKey{u"/fx/none.fx", 8})));
  const auto own = manager_->ResolveEffect(DS_HLSLEffectFile(ResourceKey{u"/fx/own.fx", 6}));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->Desc().techniques.front().name, "Own");
}

TEST_F(ResourceManagerTest, LayerClassEffectStandsInForCompiledOrMissingEffects) {
  const Bytes compiled = {0x01, 0x09, 0xFF, 0xFE, 0x10, 0x00, 0x00, 0x00};
  const std::string classText =
      "technique Cloudy { pass { fragment { void main() { fragColor = vec4(1); } } } }";
  const std::string ownText =
      "technique Own { pass { fragment { void main() { fragColor = vec4(1); } } } }";
  // The class effect's technique is called Cloudy and the document's is called Own, so the first
  // technique's name tells which source was chosen.
  RegisterClassEffect("TestCloudClass", classText);
  DocResSection section;
  section.genericTable[{u"/fx/cloud.fxo", 5}] = {FileRecord(u"/fx/cloud.fxo", compiled)};
  section.genericTable[{u"/fx/own.fx", 6}] = {
      FileRecord(u"/fx/own.fx", Bytes(ownText.begin(), ownText.end()))};
  Load(*manager_, Write(section));
  const DS_HLSLEffectFile compiledLink(ResourceKey{u"/fx/cloud.fxo", 5});
  const DS_HLSLEffectFile ownLink(ResourceKey{u"/fx/own.fx", 6});
  const DS_HLSLEffectFile missingLink(ResourceKey{u"/fx/none.fx", 8});

  // The cases follow the order of choice: readable text in the document, then the effect
  // registered for the layer's class, then none. An empty or unknown class name skips the middle
  // step.
  const struct {
    const DS_HLSLEffectFile& link;
    const char* className;
    const char* technique;  // null: no effect
    // Holds the start of the description, not all of it; some entries stop inside the brackets on
    // purpose.
    const char* origin;
  } cases[] = {
      {compiledLink, "TestCloudClass", "Cloudy", "built-in for TestCloudClass"},
      {missingLink, "TestCloudClass", "Cloudy", "built-in for TestCloudClass"},
      {ownLink, "TestCloudClass", "Own", "carried by the document"},
      {compiledLink, "", nullptr, "none (compiled D3D9 effect"},
      {compiledLink, "NoSuchClass", nullptr, "none (compiled D3D9 effect"},
      {missingLink, "", nullptr, "none (missing)"},
  };
  for (const auto& c : cases) {
    const auto effect = manager_->ResolveEffect(c.link, c.className);
    EXPECT_EQ(static_cast<bool>(effect), c.technique != nullptr) << c.className;
    // A failed EXPECT lets the test go on, so both pointers are checked again before they are
    // used.
    if (effect && c.technique) {
      EXPECT_EQ(effect->Desc().techniques.front().name, c.technique);
    }
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means the
    // description begins with the origin text.
    EXPECT_EQ(manager_->DescribeEffectChoice(c.link, c.className).rfind(c.origin, 0), 0u)
        << manager_->DescribeEffectChoice(c.link, c.className);
  }
}

TEST_F(ResourceManagerTest, MeshFromTheDocumentWithTheCallersStride) {
  // A cube with corners at -1 and 1, given as 8 points and 6 four-sided faces.
  const std::string cube =
      "xof 0303txt 0032\nMesh Cube {\n 8;\n -1;-1;-1;, -1;1;-1;, 1;1;-1;, 1;-1;-1;,\n"
      " -1;-1;1;, -1;1;1;, 1;1;1;, 1;-1;1;;\n 6;\n 4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;,"
      " 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;\n}\n";
  DocResSection section;
  section.genericTable[{u"/m/cube.x", 3}] = {
      FileRecord(u"/m/cube.x", Bytes(cube.begin(), cube.end()))};
  section.genericTable[{u"/m/bad.x", 4}] = {FileRecord(u"/m/bad.x", {'x', 'o', 'f'})};
  Load(*manager_, Write(section));

  const MeshRecord& mesh = manager_->ResolveMesh(DS_MeshFile(ResourceKey{u"/m/cube.x", 3}), 24);
  EXPECT_EQ(mesh.vertexCount, 8u);
  // Each four-sided face is split into two triangles, so 6 faces become 12.
  EXPECT_EQ(mesh.faceCount, 12u);
  ASSERT_TRUE(mesh.vertexBuffer);
  // The caller sets the stride and the buffer must follow it: 8 vertices of 24 bytes are 192
  // bytes.
  EXPECT_EQ(mesh.vertexBuffer->Size(), 8u * 24u);
  // Each triangle takes three 16-bit indices, which is 6 bytes, so 12 triangles take 72.
  EXPECT_EQ(mesh.indexBuffer->Size(), 12u * 6u);
  // The corners lie at (1, 1, 1) and its mirror images, so the farthest point from the centre is
  // the square root of 3 away, about 1.732.
  EXPECT_NEAR(mesh.radius, std::sqrt(3.0f), 1e-4f);
  EXPECT_EQ(&manager_->ResolveMesh(DS_MeshFile(ResourceKey{u"/m/cube.x", 3}), 24), &mesh);

  // Broken and missing meshes come back as a record with no vertices, so a caller checks the count
  // and not a pointer.
  EXPECT_EQ(manager_->ResolveMesh(DS_MeshFile(ResourceKey{u"/m/bad.x", 4}), 32).vertexCount, 0u);
  EXPECT_EQ(manager_->ResolveMesh(DS_MeshFile(4343, kLib), 32).vertexCount, 0u);
}

TEST_F(ResourceManagerTest, SectionVersionsReadOnlyTheirTables) {
  // Version 1: image and delay tables only; version 2 adds the generic table.
  for (int version : {1, 2}) {
    // Written field by field, since the section's own writer takes no version. Each table starts
    // with its entry count; an image entry is a name, a stamp, a record count and the records.
    DocumentWriter writer;
    writer.BeginRecord(DocResSection::kClassName, version);
    writer.WriteInt(1, "images");
    writer.WriteString(u"pic.bmp", "name");
    writer.WriteInt64(9, "stamp");
    writer.WriteInt(1, "count");
    writer.WriteResource(FileRecord(u"pic.bmp", Picture(2, 2)), "record");
    // An empty table still writes its count. In version 1 the section ends here, and Load checks
    // that no bytes are left over.
    writer.WriteInt(0, "delays");
    if (version == 2) {
      writer.WriteInt(1, "generic");
      writer.WriteString(kLib, "name");
      // A library key uses the same two fields as a file key, with the library number in the place
      // of the stamp.
      writer.WriteInt64(88, "stamp");
      writer.WriteInt(1, "count");
      writer.WriteResource(LibraryRecord(88, {'x'}), "record");
    }
    writer.EndRecord();
    DS_DocResManager manager;
    Load(manager, writer.TakeBytes());
    EXPECT_TRUE(manager.ResolveImage(DS_ImageFileLink(ResourceKey{u"pic.bmp", 9})).frames[0]);
    EXPECT_EQ(manager.records().count({kLib, 88}), version == 2 ? 1u : 0u);
  }
}

TEST_F(ResourceManagerTest, WrittenSectionReadsBackTheSamePictures) {
  const DS_ImageFileLink photo = manager_->LinkFromRecords(
      {FileRecord(u"/a.png", Picture(2, 2, true)), FileRecord(u"/b.png", Picture(4, 4, true))},
      {0.2f, 0.4f});
  const DS_ImageFileLink border(6, kLib);
  manager_->ResolveImage(border);
  manager_->RegisterForWriting(photo);
  manager_->RegisterForWriting(border);
  // Effect 88 is not passed to RegisterForWriting. It reaches the section through these link
  // writes and the resolve between them, made while the manager is current. The bytes of
  // linkWriter itself are not used.
  DocumentWriter linkWriter;
  WriteLink(linkWriter, DS_HLSLEffectFile(88, kLib), "effect");
  manager_->ResolveEffect(DS_HLSLEffectFile(88, kLib));
  WriteLink(linkWriter, DS_HLSLEffectFile(88, kLib), "effect");

  DocumentWriter writer;
  manager_->WriteSection(writer);
  // A second manager has no records of its own, so what it finds below must have come through the
  // written bytes.
  DS_DocResManager reread;
  Load(reread, writer.TakeBytes());
  const ImageResource& image = reread.ResolveImage(photo);
  EXPECT_EQ(image.frames.size(), 2u);
  EXPECT_EQ(image.delays, (std::vector<float>{0.2f, 0.4f}));
  EXPECT_EQ(image.width, 4u);
  EXPECT_EQ(reread.records().at({kLib, 88}).front().data,
            manager_->records().at({kLib, 88}).front().data);
  // Two empty records would also compare equal, so this makes sure the effect's bytes were really
  // written.
  EXPECT_FALSE(reread.records().at({kLib, 88}).front().data.empty());
}

TEST_F(ResourceManagerTest, CanvasesStartFromTheStoredPicture) {
  const Guid id{0xA, 0xB, 0xC, {1, 2, 3, 4, 5, 6, 7, 8}};
  DocResSection section;
  section.canvasTable[id].content.data = Picture(16, 8);
  Load(*manager_, Write(section));
  // The published texture exists right after loading, before any canvas with this id is asked for.
  ASSERT_TRUE(manager_->PublishedTexture(id));
  EXPECT_TRUE(manager_->tables().canvasTable.empty());

  RenderTargetPair& canvas = manager_->GetCanvas(id);
  ASSERT_TRUE(canvas.current());
  // The canvas has a fixed size of its own. The stored 16 x 8 picture supplies its first content,
  // not its dimensions.
  EXPECT_EQ(canvas.width(), kPublishedCanvasSize);
  EXPECT_EQ(&manager_->GetCanvas(id), &canvas);

  // The reference to the canvas is kept over loss and reset. Its surfaces go and come back, but
  // the pair object must stay where it is.
  manager_->OnDeviceLost();
  EXPECT_FALSE(canvas.current());
  manager_->OnDeviceReset();
  EXPECT_TRUE(canvas.current());
  EXPECT_EQ(canvas.height(), kPublishedCanvasSize);

  const Guid other{0xD, 0, 0, {}};
  EXPECT_FALSE(manager_->GetCanvas(other).current()) << "no published texture: not filled";
}

TEST_F(ResourceManagerTest, EnsureRecordFillsLibraryLinksOnly) {
  // Static, because the lookup below captures nothing and hands out a view of these bytes.
  static const Bytes sound = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  InstallBuiltInLibrary(
      [](int number, ResourceType type) -> std::optional<std::span<const std::uint8_t>> {
        if (type == ResourceType::Dds && number == 3000)
          return std::span<const std::uint8_t>(sound);
        // Unlike the animation test, this lookup passes nothing on, so 3000 is the one number that
        // exists.
        return std::nullopt;
      });
  // The library name is spelled with other capitals than kLib and must still be recognised as the
  // same library. The sound is found under the Dds type, so that type does not limit the bytes to
  // pictures.
  const ResourceRecord& record = manager_->EnsureRecord(DS_FileLink3(3000, u"Common_Res.DLL"));
  EXPECT_EQ(record.data, sound);
  EXPECT_EQ(record.number, 3000);
  EXPECT_TRUE(manager_->EnsureRecord(DS_FileLink3(3001, kLib)).data.empty());
}

// Draws the whole 64 x 64 target through effect 88 with `background` and
// returns the red channel of every pixel.
std::vector<int> DrawUnderwater(gfx::Device& device, gfx::Effect& effect,
                                const std::shared_ptr<gfx::Texture>& background, float amplitude,
                                float time) {
  // The layout must match the vertex format set below: three floats of position, then two of
  // texture coordinates, 20 bytes without gaps.
  struct Vertex {
    float x, y, z, u, v;
  };
  // Pre-transformed by identity matrices: clip space, y up; v runs down.
  const Vertex quad[4] = {
      {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  auto buffer = device.CreateVertexBuffer(sizeof quad, gfx::Usage::WriteOnly,
                                          gfx::FVF::XYZ | gfx::FVF::Tex1, gfx::Pool::Managed);
  void* data = nullptr;
  // Returns an empty list on failure, which a caller notices by checking the number of pixels.
  if (!buffer || gfx::Failed(buffer->Lock(0, 0, &data))) return {};
  std::memcpy(data, quad, sizeof quad);
  buffer->Unlock();
  D3DXMATRIX identity;
  // Sets the diagonal alone and relies on a new matrix being zero elsewhere.
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  for (auto state :
       {gfx::TransformState::World, gfx::TransformState::View, gfx::TransformState::Projection}) {
    device.SetTransform(state, identity);
  }
  device.SetRenderState(gfx::RenderState::Lighting, 0);
  // With culling off, the direction in which the corners run cannot make a triangle vanish.
  device.SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  // The clear colour is opaque blue with no red, so a pixel the effect does not cover reads as 0
  // in the result.
  device.Clear(gfx::ClearFlags::Target, 0xFF0000FFu, 1.0f, 0);

  effect.SetTechnique("Main");
  const float scale[2] = {1.0f, 1.0f};
  const float frequency[2] = {4.0f, 4.0f};
  effect.SetFloatArray("Scale", scale, 2);
  effect.SetFloatArray("frequency", frequency, 2);
  effect.SetFloat("amplitude", amplitude);
  effect.SetFloat("time", time);
  effect.SetTexture("Background", background);
  device.SetFVF(gfx::FVF::XYZ | gfx::FVF::Tex1);
  device.SetStreamSource(0, buffer, 0, sizeof(Vertex));
  device.BeginScene();
  unsigned passes = 0;
  effect.Begin(&passes, 0);
  // Begin reports how many passes the technique has, and each one draws the whole square between
  // its own BeginPass and EndPass.
  for (unsigned i = 0; i < passes; ++i) {
    effect.BeginPass(i);
    device.DrawPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 2);
    effect.EndPass();
  }
  effect.End();
  device.EndScene();
  const gfx::Image image = device.ReadRenderTarget(device.GetBackBuffer());
  std::vector<int> red;
  // A pixel takes four bytes with red first. The result runs row by row, so the pixel at column x
  // and row y is at y * 64 + x.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) red.push_back(image.rgba[i]);
  return red;
}

TEST_F(ResourceManagerTest, Effect88DisplacesThePictureWithTimeAndAmplitude) {
  // A horizontal ramp: red = 4 x column.
  testpics::Argb pixels(64 * 64);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Column 63 gives 252, so the ramp fits in eight bits without wrapping. The shift by 16 puts
    // it into the red byte.
    pixels[i] = 0xFF000000u | (static_cast<std::uint32_t>((i % 64) * 4) << 16);
  }
  // 64 is already a power of two, so each texel keeps the value of its column and no resizing
  // blurs the ramp.
  const TextureEntry ramp = MakeTextureFromBytes(device_.get(), testpics::Bmp24(64, 64, pixels));
  ASSERT_TRUE(ramp.texture);
  const auto effect = manager_->ResolveEffect(DS_HLSLEffectFile(88, kLib));
  ASSERT_TRUE(effect);

  const std::vector<int> still = DrawUnderwater(*device_, *effect, ramp.texture, 0.0f, 0.0f);
  ASSERT_EQ(still.size(), 64u * 64u);
  // With no amplitude the picture must come through unmoved. Row 32, column 17 is index 2065 and
  // should read 68, give or take 2 for filtering and rounding.
  for (int x : {0, 17, 40, 63}) EXPECT_NEAR(still[32 * 64 + x], 4 * x, 2) << x;

  const std::vector<int> wavy = DrawUnderwater(*device_, *effect, ramp.texture, 0.05f, 0.0f);
  // Time is the one input that differs from the draw before, so a difference between the two must
  // come from the animation.
  const std::vector<int> later = DrawUnderwater(*device_, *effect, ramp.texture, 0.05f, 0.3f);
  EXPECT_NE(wavy, still);
  EXPECT_NE(later, wavy);
  int largest = 0;
  for (std::size_t i = 0; i < still.size(); ++i)
    largest = std::max(largest, std::abs(wavy[i] - still[i]));
  // The displacement stays within the amplitude: 0.05 of 64 columns, 4 red steps each.
  EXPECT_LE(largest, static_cast<int>(0.05f * 64 * 4) + 8);
}

TEST_F(ResourceManagerTest, PlayerPicturesWithAndWithoutMipChain) {
  OverrideModuleResource(2, u"DDS", Picture(8, 4));
  OverrideModuleResource(5, u"DDS", Picture(6, 6, true));
  // An override without bytes makes the resource count as missing, so the result does not depend
  // on what the program itself contains.
  OverrideModuleResource(0, u"DDS", std::nullopt);
  const auto wave = manager_->cache().BuiltInTexture(2);
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->Levels(), 4u);  // 8 x 4: 8, 4, 2, 1
  EXPECT_EQ(manager_->cache().BuiltInTexture(2), wave) << "made once";
  const auto splash = LoadPlayerTexture(device_.get(), 5, false);
  ASSERT_TRUE(splash);
  // The last argument turned the mip chain off, so the 6 x 6 picture becomes one 8 x 8 level.
  EXPECT_EQ(splash->Levels(), 1u);
  EXPECT_EQ(splash->Width(), 8u);
  EXPECT_FALSE(LoadPlayerTexture(device_.get(), 0, false)) << "the player has no picture 0";
  // Overrides are not tied to the fixture, so they must be cleared before other tests load player
  // pictures.
  ClearModuleResourceOverrides();
}

TEST(ImageResourceSteps, ForwardAndBackwardWrap) {
  ImageResource image;
  image.delays = {0.5f, 0.5f, 0.5f};
  struct Step {
    float t;
    bool forward;
    std::uint32_t frame;
  };
  // Counted from the last change, 1.0 is 0.4 after 0.6 and stays on frame 1, while 1.2 is 0.6
  // after and moves on. At 1.8 the frame wraps to 0, and the backward step at 2.4 wraps to 2. When
  // time jumps back to 0.1 the frame stays and the wait starts anew, so 0.7 steps to 1.
  const Step steps[] = {{0.4f, true, 0}, {0.6f, true, 1},  {1.0f, true, 1},  {1.2f, true, 2},
                        {1.8f, true, 0}, {2.4f, false, 2}, {0.1f, false, 2}, {0.7f, false, 1}};
  for (const Step& s : steps) {
    if (s.forward) {
      image.StepForward(s.t);
    } else {
      image.StepBackward(s.t);
    }
    EXPECT_EQ(image.currentFrame, s.frame) << "t=" << s.t;
  }
  ImageResource still;
  // With no delays there is nothing to step through, so the frame stays 0 however late the time
  // is.
  still.StepForward(5.0f);
  EXPECT_EQ(still.currentFrame, 0u);
}

}  // namespace
}  // namespace vistrello
