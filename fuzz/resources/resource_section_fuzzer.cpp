// The resource section is the part of a document that carries other files'
// bytes: pictures, effects, meshes, sounds. Reading any section must either
// succeed or throw DocumentError; a section that reads must write back to the
// same tables; and turning every stored resource into device objects through
// the resource manager (pictures, animations, effects, meshes) must never
// crash, hang or allocate without bound.
//   seed corpus: fuzz/corpus/resources
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "document/binary_archive.h"
#include "platform/gfx/device.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "resource section fuzzer: %s\n", what);
    std::abort();
  }
}

vistrello::gfx::Device& SharedDevice() {
  static const std::unique_ptr<vistrello::gfx::Device> device = [] {
    std::string error;
    auto made = vistrello::gfx::CreateHeadlessDevice(64, 64, {}, &error);
    if (!made) {
      std::fprintf(stderr, "resource section fuzzer: no headless device: %s\n", error.c_str());
      std::abort();
    }
    return made;
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vistrello;
  gfx::Device& device = SharedDevice();
  CurrentDeviceScope deviceScope(&device);

  DocResSection section;
  std::int32_t version = 0;
  try {
    DocumentReader reader(std::span<const std::uint8_t>(data, size));
    ReadMemberRecord(reader, "resources", DocResSection::kClassName, [&](std::int32_t v) {
      version = v;
      section.ReadSection(reader, v);
    });
  } catch (const DocumentError&) {
    return 0;
  }

  DocumentWriter writer;
  section.WriteSection(writer);
  const std::vector<std::uint8_t> written = writer.TakeBytes();
  DocResSection reread;
  {
    DocumentReader reader(written);
    ReadMemberRecord(reader, "resources", DocResSection::kClassName,
                     [&](std::int32_t v) { reread.ReadSection(reader, v); });
    Check(reader.Remaining() == 0, "written section leaves bytes unread");
  }
  // Compared as bytes: stored delays may be NaN, which never equals itself.
  DocumentWriter rewriter;
  reread.WriteSection(rewriter);
  Check(rewriter.TakeBytes() == written, "section round trip differs");

  DS_DocResManager manager;
  CurrentResourceManagerScope managerScope(&manager);
  manager.LoadSection(section, version);
  std::vector<ResourceKey> keys;
  for (const auto& entry : manager.records()) keys.push_back(entry.first);
  for (const ResourceKey& key : keys) {
    const DS_FileLink3 link(key);
    manager.ResolveImage(link);
    manager.ResolveLibraryAnimation(link);
    manager.ResolveEffect(link);
    manager.ResolveMesh(link, 32);
    manager.EnsureRecord(link);
  }
  manager.OnDeviceLost();
  manager.OnDeviceReset();
  return 0;
}
