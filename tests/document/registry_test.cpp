/*
 * Checks how a class name in a document's record tag is turned into an object through the slide,
 * light and layer registries. Tag makes the bytes of a bare record tag, ReadObjectItem or
 * ReadObject looks its name up and hands over to the registered reader, and ErrorOf turns a
 * failure into text to compare. A small Shape hierarchy with its own registry then shows a
 * placeholder giving way to a working reader.
 */
#include "document/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "document/binary_archive.h"

namespace vistrello {
namespace {

// No fields and no EndRecord follow the tag, which is enough for lookups that must fail before any
// field is read.
std::vector<std::uint8_t> Tag(const std::string& name, std::int32_t version = 1) {
  DocumentWriter writer;
  writer.BeginRecord(name, version);
  return writer.TakeBytes();
}

// Catches DocumentError alone, so any other exception escapes and fails the test instead of
// passing for an error text.
std::string ErrorOf(auto&& read) {
  try {
    read();
  } catch (const DocumentError& e) {
    return e.what();
  }
  return "no error";
}

// The counts must change whenever a new name is registered. Names are matched letter for letter,
// so the spellings below have to stay as they are.
TEST(Registry, EveryKnownNameIsRegistered) {
  EXPECT_EQ(SlideRegistry().Names().size(), 1u);
  EXPECT_EQ(LightRegistry().Names().size(), 7u);
  EXPECT_EQ(LayerRegistry().Names().size(), 49u);
  EXPECT_NE(LayerRegistry().Find(u"DS_PathAnimtion"), nullptr);
  EXPECT_NE(LightRegistry().Find(u"FakeUndervater"), nullptr);
  EXPECT_NE(LayerRegistry().Find(u"DS_3D_in_2D_array_Constructor"), nullptr);
}

// "Unknown" means the registry has no such name; "unsupported" means the name is there but still
// has a placeholder as its reader. The same tag can therefore give either answer, depending on the
// registry asked. The name with a trailing space stays distinct, hence the double space in its
// message.
TEST(Registry, LookUpIsExactAndPerRegistry) {
  struct Case {
    std::string name;
    char registry;  // 's', 'l' (light), 'y' (layer)
    std::string expected;
  };
  const Case cases[] = {
      {"DS_SlideContainer", 's', "unsupported slide class DS_SlideContainer at offset 0"},
      {"DS_SlideContainer", 'l', "unknown light class DS_SlideContainer at offset 0"},
      {"DS_SlideContainer", 'y', "unknown layer class DS_SlideContainer at offset 0"},
      {"ds_slidecontainer", 's', "unknown slide class ds_slidecontainer at offset 0"},
      {"DS_SlideContainer ", 's', "unknown slide class DS_SlideContainer  at offset 0"},
      {"DS_FlowConstructor", 'l', "unknown light class DS_FlowConstructor at offset 0"},
      {"DS_FishConstructor", 'y', "unsupported layer class DS_FishConstructor at offset 0"},
      {"FakeLake2D", 'l', "unsupported light class FakeLake2D at offset 0"},
      {"", 'y', "unknown layer class  at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Tag(c.name);
    DocumentReader reader(bytes);
    const std::string error = ErrorOf([&] {
      if (c.registry == 's') delete ReadObjectItem(SlideRegistry(), reader).release();
      if (c.registry == 'l') ReadObjectItem(LightRegistry(), reader);
      if (c.registry == 'y') ReadObjectItem(LayerRegistry(), reader);
    });
    EXPECT_EQ(error, c.expected);
  }
}

// The padding integer takes 4 bytes, so the tag starts at 4. The error must give that start, not
// the position reached after the name was read.
TEST(Registry, OffsetIsThatOfTheTag) {
  DocumentWriter writer;
  writer.WriteInt(0, "pad");
  writer.BeginRecord("DS_Unheard", 1);
  const auto bytes = writer.TakeBytes();
  DocumentReader reader(bytes);
  std::int32_t pad = 0;
  reader.ReadInt(pad, "pad");
  EXPECT_EQ(ErrorOf([&] { ReadObjectItem(LayerRegistry(), reader); }),
            "unknown layer class DS_Unheard at offset 4");
}

// A registry of a test hierarchy: real readers, placeholders and replacement.
class Shape : public DS_IOF_Item {
 public:
  // Starts at a value the test data never uses, so that a 2 here proves the version came from the
  // tag.
  std::int32_t version = -1;
  std::uint32_t size = 0;
};
class Square : public Shape {
 public:
  // Called through the reader template with the version already taken from the tag, so only the
  // fields remain to be read.
  void Read(DS_IOF_Virtual& ar, std::int32_t v) {
    version = v;
    ar.ReadUInt(size, "size");
  }
  void Write(DS_IOF_Virtual& ar) const override {
    ar.BeginRecord("Square", 2);
    ar.WriteUInt(size, "size");
    ar.EndRecord();
  }
};

TEST(Registry, RealReaderReplacesPlaceholder) {
  ClassRegistry<IOF_Virtual_ReaderII<Shape>> registry("shape");
  // Register is given addresses, and static storage keeps both readers alive for longer than the
  // registry.
  static const UnsupportedReader<IOF_Virtual_ReaderII<Shape>> placeholder;
  static const IOF_Virtual_ReaderT_II<Square, Shape> squareReader;
  registry.Register(u"Square", &placeholder);

  Square original;
  original.size = 42;
  DocumentWriter writer;
  original.Write(writer);
  const auto bytes = writer.TakeBytes();
  {
    DocumentReader reader(bytes);
    // ReadObject returns an owning raw pointer, hence the delete here and the unique_ptr below.
    EXPECT_EQ(ErrorOf([&] { delete ReadObject(registry, reader); }),
              "unsupported shape class Square at offset 0");
  }
  registry.Register(u"Square", &squareReader);
  // A fresh reader is needed because the failed attempt has already moved the first one past the
  // tag.
  DocumentReader reader(bytes);
  std::unique_ptr<Shape> shape(ReadObject(registry, reader));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->version, 2);
  EXPECT_EQ(shape->size, 42u);
  // Nothing may be left over, or the next object in a real document would be read from the wrong
  // place.
  EXPECT_EQ(reader.Remaining(), 0u);

  DocumentWriter again;
  shape->Write(again);
  EXPECT_EQ(again.bytes(), bytes);
}

}  // namespace
}  // namespace vistrello
