// The render object of particle generators: batches of quads that the
// generator (the constructor copy the object owns) fills and draws.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "particles/generator_particle.h"
#include "render/mesh.h"
#include "scene/layer_base.h"

namespace vistrello {

class DS_ParticlesObj;

// What a DS_ParticlesObj needs of the generator that drives it.
class ParticleGenerator {
 public:
  virtual ~ParticleGenerator() = default;
  // Called once with the new render object.
  virtual void AttachObject(DS_ParticlesObj& /*object*/) {}
  virtual void DrawParticles(DS_ABRender& renderer, DS_ParticlesObj& object) = 0;
  virtual void UpdateParticles(float time, DS_ParticlesObj& object) = 0;
  virtual void OnGeneratorSignal(std::int32_t /*value*/) {}
  virtual bool SamplesScene() const { return false; }
  virtual bool GeneratorHitTest(POINT /*point*/) const { return false; }
};

class DS_ParticlesObj : public DS_ABObj {
 public:
  // Quads are addressed with 16-bit indices: one batch holds at most this many.
  static constexpr std::uint32_t kMaxBatchQuads = 16384;

  // `generator_` is the same object as `clone`.
  DS_ParticlesObj(std::unique_ptr<DS_ABObj_Constructor> clone, ParticleGenerator& generator_);
  ~DS_ParticlesObj() override;

  void Render(DS_ABRender& renderer) override { generator->DrawParticles(renderer, *this); }
  void Signal(std::int32_t value) override { generator->OnGeneratorSignal(value); }
  void RefreshArea() override {}
  bool UsesSceneTexture() const override { return generator->SamplesScene(); }
  bool HitTest(POINT point) const override { return generator->GeneratorHitTest(point); }
  void Update(float time) override { generator->UpdateParticles(time, *this); }

  // Makes batch `index` hold at least `quads` quads (buffers only grow) and
  // records `quads` as its count. Counts beyond kMaxBatchQuads are cut.
  void EnsureBatch(std::size_t index, std::uint32_t quads);
  // The same for a population that changes every frame: a buffer that has to
  // grow gets a quarter of the count again as headroom (within
  // kMaxBatchQuads), so a population creeping upwards does not make a new
  // buffer nearly every frame.
  void EnsureBatchRoom(std::size_t index, std::uint32_t quads);
  // The batch's vertices, or null when the index is out of range or the lock
  // fails. UnlockBatch ends the write.
  DX_V::PCT* LockBatch(std::size_t index);
  void UnlockBatch(std::size_t index);
  // Writes quad slot i of batch `index`, which must be locked. Only the slots
  // EnsureBatch made room for are written: a write past them is dropped
  // (false) and said once on stderr, never written past the buffer.
  bool WriteQuad(std::size_t index, std::uint32_t i, const PCTQuad& quad) {
    DX_V::PCT* slot = QuadSlot(index, i);
    if (slot != nullptr) std::memcpy(slot, quad.data(), sizeof(PCTQuad));
    return slot != nullptr;
  }
  // The four vertices of quad slot i to write in place, or null where
  // WriteQuad would refuse the write (said as it says it). Inline: layers
  // write thousands of quads a frame.
  DX_V::PCT* QuadSlot(std::size_t index, std::uint32_t i) {
    if (index < batches.size() && i < batchQuads[index]) {
      if (void* locked = batches[index]->lockedVertices; locked != nullptr)
        return static_cast<DX_V::PCT*>(locked) + 4 * static_cast<std::size_t>(i);
    }
    RefuseQuad(index, i);
    return nullptr;
  }

  // Buffers and a 16-bit index list of quads (4k, 4k+1, 4k+2, 4k+2, 4k+1, 4k+3).
  static void BuildQuadIndices(DS_IndexedMesh<DX_V::PCT>& mesh, std::uint32_t quads);

  std::vector<std::unique_ptr<DS_IndexedMesh<DX_V::PCT>>> batches;
  ParticleGenerator* generator = nullptr;  // the owner, seen as a generator
  std::vector<std::uint32_t> batchQuads;

 private:
  // A write WriteQuad cannot make: said once on stderr when past the batch.
  void RefuseQuad(std::size_t index, std::uint32_t i);
  void GrowBatch(std::size_t index, std::uint32_t quads, std::uint32_t capacity);

  bool overflowReported_ = false;
};

// Builds a DS_ParticlesObj on a copy of generator constructor `Generator`.
template <class Generator>
std::unique_ptr<DS_ParticlesObj> MakeParticlesObj(std::unique_ptr<Generator> clone) {
  Generator& generator = *clone;
  auto object = std::make_unique<DS_ParticlesObj>(std::move(clone), generator);
  generator.AttachObject(*object);
  return object;
}

}  // namespace vistrello
