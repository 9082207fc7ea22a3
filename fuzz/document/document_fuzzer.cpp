// Scene documents are outside input: loading any bytes must either succeed or
// throw DocumentError, never crash, hang or allocate without bound. A document
// that loads must write back to bytes that load again to the same bytes, and
// its JSON form (through text), full or short, must give those same bytes.
//   seed corpus: fuzz/corpus/document
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "host/player_runtime.h"
#include "scene/scene_document.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "document fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vistrello;
  // Every slide, light and layer class the player reads, not just the scene
  // model's own.
  InitialisePlayerRuntime();
  SceneDocument document;
  try {
    document = LoadSceneDocumentFromBytes(std::span<const std::uint8_t>(data, size));
  } catch (const DocumentError&) {
    return 0;
  }
  const std::vector<std::uint8_t> written = WriteSceneDocument(document);
  const SceneDocument reread = LoadSceneDocumentFromBytes(written);
  Check(WriteSceneDocument(reread) == written, "write(read(write(doc))) differs");

  const std::string text = DocumentToJson(document).dump();
  const SceneDocument fromJson = DocumentFromJson(nlohmann::ordered_json::parse(text));
  Check(WriteSceneDocument(fromJson) == written, "JSON round trip gives different bytes");
  // The short form (defaults left out) reads back to the same document.
  const SceneDocument fromShort = DocumentFromJson(
      nlohmann::ordered_json::parse(ShortSceneJson(DocumentToJson(document)).dump()));
  Check(WriteSceneDocument(fromShort) == written, "short JSON round trip gives different bytes");
  return 0;
}
