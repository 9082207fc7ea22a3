// Class registries: a document announces each object by its class name (a
// class tag: name, then version), and the slide, light and layer registries
// turn that name into a new object that reads its own fields.
//
// Every name the player knows is registered from the start. Names whose class
// is not built in yet are registered with an "unsupported" reader, so that a
// document using one fails with "unsupported layer class X at offset N"
// rather than "unknown layer class X at offset N" (a name no registry holds).
// Either is a DocumentError: after an unreadable record nothing that follows
// can be read, so the document is refused instead of keeping a null object.
//
// Adding a class. The class derives from the registry's base class, has a
// default constructor and a member `void Read(DS_IOF_Virtual&, std::int32_t
// version)` that reads its fields after the tag (the registry has read the
// tag), and is registered once under its exact class name; a registration
// replaces the "unsupported" placeholder:
//
//     void RegisterFlowReaders() {
//       RegisterLayer<DS_FlowConstructor>("DS_FlowConstructor");
//     }
//
// Static libraries and registration: an object file of a static library is
// linked only when something references one of its symbols, so a file whose
// only content the program needs is a static registrar object
// (`static RegisterLayer<X> reg("X");`) is silently dropped and its class
// stays unsupported. Register from a function instead, as above, one per
// subsystem (`RegisterParticleReaders()`, ...), and call those functions from
// the program's single start-up registration point before the first
// document is read (the code that links every subsystem: the player's
// start-up and vistrello-tool). A library that insists on static registrar
// objects must be linked with `$<LINK_LIBRARY:WHOLE_ARCHIVE,lib>`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/archive.h"

namespace vistrello {

class DS_SlideContainer;
class DS_2D_Light;
class DS_ABObj_Constructor;

// Reader object of a registry whose objects are `Base`s. `Create` allocates
// the object, reads it (the tag has been read) and hands it to the caller.
template <class Base>
class IOF_Virtual_ReaderII {
 public:
  using Object = Base;
  virtual ~IOF_Virtual_ReaderII() = default;
  virtual Base* Create(DS_IOF_Virtual& ar, std::int32_t version) const = 0;
  // The same, typed as the document-item root, for owners that hold objects
  // without seeing the definition of `Base`.
  virtual DS_IOF_Item* CreateItem(DS_IOF_Virtual& ar, std::int32_t version) const = 0;
  // False for the placeholders of classes not built in yet.
  virtual bool Supported() const { return true; }
  // A new object of the class, as its constructor makes it (its defaults);
  // null for placeholders.
  virtual std::unique_ptr<DS_IOF_Item> CreateDefaultItem() const { return nullptr; }
};

// Reader of layers.
class IOF_Virtual_Reader : public IOF_Virtual_ReaderII<DS_ABObj_Constructor> {};

namespace detail {
template <class T>
std::unique_ptr<T> CreateAndRead(DS_IOF_Virtual& ar, std::int32_t version) {
  auto object = std::make_unique<T>();
  object->Read(ar, version);
  return object;
}
}  // namespace detail

template <class T, class Base>
class IOF_Virtual_ReaderT_II : public IOF_Virtual_ReaderII<Base> {
 public:
  Base* Create(DS_IOF_Virtual& ar, std::int32_t version) const override {
    return detail::CreateAndRead<T>(ar, version).release();
  }
  DS_IOF_Item* CreateItem(DS_IOF_Virtual& ar, std::int32_t version) const override {
    return detail::CreateAndRead<T>(ar, version).release();
  }
  std::unique_ptr<DS_IOF_Item> CreateDefaultItem() const override { return std::make_unique<T>(); }
};

template <class T>
class IOF_Virtual_ReaderT : public IOF_Virtual_Reader {
 public:
  DS_ABObj_Constructor* Create(DS_IOF_Virtual& ar, std::int32_t version) const override {
    return detail::CreateAndRead<T>(ar, version).release();
  }
  DS_IOF_Item* CreateItem(DS_IOF_Virtual& ar, std::int32_t version) const override {
    return detail::CreateAndRead<T>(ar, version).release();
  }
  std::unique_ptr<DS_IOF_Item> CreateDefaultItem() const override { return std::make_unique<T>(); }
};

// Ordered map from exact class name (UTF-16 code units, case-sensitive) to
// reader object. Reader objects are not owned: they live for the process.
template <class ReaderType>
class ClassRegistry {
 public:
  using Reader = ReaderType;
  explicit ClassRegistry(std::string kind) : kind_(std::move(kind)) {}

  // Insert or replace.
  void Register(const ds_string& name, const ReaderType* reader) { readers_[name] = reader; }
  const ReaderType* Find(const ds_string& name) const {
    const auto it = readers_.find(name);
    return it == readers_.end() ? nullptr : it->second;
  }
  // "slide", "light" or "layer", for messages.
  const std::string& kind() const { return kind_; }
  std::vector<ds_string> Names() const {
    std::vector<ds_string> names;
    for (const auto& entry : readers_) names.push_back(entry.first);
    return names;
  }

 private:
  std::string kind_;
  std::map<ds_string, const ReaderType*> readers_;
};

using SlideRegistryT = ClassRegistry<IOF_Virtual_ReaderII<DS_SlideContainer>>;
using LightRegistryT = ClassRegistry<IOF_Virtual_ReaderII<DS_2D_Light>>;
using LayerRegistryT = ClassRegistry<IOF_Virtual_Reader>;

// The three registries, created on first use with every known name.
SlideRegistryT& SlideRegistry();
LightRegistryT& LightRegistry();
LayerRegistryT& LayerRegistry();

// The placeholder reader of a class not built in yet.
template <class Reader>
class UnsupportedReader : public Reader {
 public:
  typename Reader::Object* Create(DS_IOF_Virtual&, std::int32_t) const override { return nullptr; }
  DS_IOF_Item* CreateItem(DS_IOF_Virtual&, std::int32_t) const override { return nullptr; }
  bool Supported() const override { return false; }
};

namespace detail {
// Reads a class tag and returns its registered, supported reader; throws
// DocumentError "unknown <kind> class X at <where>" or "unsupported ...".
template <class Reader>
const Reader& ReadTagAndFind(const ClassRegistry<Reader>& registry, DS_IOF_Virtual& ar,
                             ClassTag& tag);
[[noreturn]] void ThrowClassError(bool known, const std::string& kind, const ds_string& name,
                                  const std::string& where, std::uint64_t offset,
                                  const std::string& suggestion = {});
// The supported name of `registry` nearest to `name` (a few letters off), or
// "".
template <class Reader>
std::string NearestClassName(const ClassRegistry<Reader>& registry, const ds_string& name) {
  const std::string typed = ToUtf8(name);
  std::string nearest;
  std::size_t best = std::max<std::size_t>(3, typed.size() / 4) + 1;
  for (const ds_string& candidate : registry.Names()) {
    const Reader* reader = registry.Find(candidate);
    if (reader == nullptr || !reader->Supported()) continue;
    const std::string text = ToUtf8(candidate);
    const std::size_t d = NameDistance(typed, text);
    if (d < best) {
      best = d;
      nearest = text;
    }
  }
  return nearest;
}
}  // namespace detail

// Reads a class tag, creates the object through `registry` and reads it.
// The caller owns the result (never null).
template <class Reader>
typename Reader::Object* ReadObject(const ClassRegistry<Reader>& registry, DS_IOF_Virtual& ar) {
  ClassTag tag;
  const Reader& reader = detail::ReadTagAndFind(registry, ar, tag);
  // Ending the record checks it (a JSON record with an unknown field throws):
  // the object must not leak when it does.
  std::unique_ptr<typename Reader::Object> object(reader.Create(ar, tag.version));
  ar.EndRecord();
  return object.release();
}

// The same, typed as the document-item root.
template <class Reader>
std::unique_ptr<DS_IOF_Item> ReadObjectItem(const ClassRegistry<Reader>& registry,
                                            DS_IOF_Virtual& ar) {
  ClassTag tag;
  const Reader& reader = detail::ReadTagAndFind(registry, ar, tag);
  std::unique_ptr<DS_IOF_Item> object(reader.CreateItem(ar, tag.version));
  ar.EndRecord();
  return object;
}

template <class Reader>
const Reader& detail::ReadTagAndFind(const ClassRegistry<Reader>& registry, DS_IOF_Virtual& ar,
                                     ClassTag& tag) {
  const std::uint64_t offset = ar.Offset();
  const std::string where = ar.Location();
  // A hand-written description (JSON) names its class before anything of
  // the record is read: an unknown one is reported as such, with the
  // nearest class of the registry.
  if (const std::optional<ds_string> next = ar.PeekClassName()) {
    const Reader* reader = registry.Find(*next);
    if (reader == nullptr || !reader->Supported()) {
      ThrowClassError(reader != nullptr, registry.kind(), *next, where, offset,
                      NearestClassName(registry, *next));
    }
  }
  tag = ar.ReadTag("");
  const Reader* reader = registry.Find(tag.name);
  if (reader == nullptr || !reader->Supported())
    ThrowClassError(reader != nullptr, registry.kind(), tag.name, where, offset);
  return *reader;
}

// Registration of a built class under its exact name (insert or replace).
// Usable as a statement in a registration function (see the header comment).
template <class T>
struct RegisterSlide {
  explicit RegisterSlide(std::string_view name) {
    static const IOF_Virtual_ReaderT_II<T, DS_SlideContainer> reader;
    SlideRegistry().Register(FromUtf8(name), &reader);
  }
};
template <class T>
struct RegisterLight {
  explicit RegisterLight(std::string_view name) {
    static const IOF_Virtual_ReaderT_II<T, DS_2D_Light> reader;
    LightRegistry().Register(FromUtf8(name), &reader);
  }
};
template <class T>
struct RegisterLayer {
  explicit RegisterLayer(std::string_view name) {
    static const IOF_Virtual_ReaderT<T> reader;
    LayerRegistry().Register(FromUtf8(name), &reader);
  }
};

}  // namespace vistrello
