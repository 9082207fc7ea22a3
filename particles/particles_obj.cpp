/*
 * Manages the quad batches that a particle generator fills and draws. A batch is given room first,
 * then locked, written slot by slot and unlocked; growing it replaces its buffers, so that cannot
 * happen while it is locked. The recorded quad count, which may be less than the buffer holds, is
 * the limit that slot writes are checked against.
 */
#include "particles/particles_obj.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "document/archive.h"

namespace vistrello {

// The generator pointer does not own anything: it refers to the object whose ownership passes to
// the base class here.
DS_ParticlesObj::DS_ParticlesObj(std::unique_ptr<DS_ABObj_Constructor> clone,
                                 ParticleGenerator& generator_)
    : DS_ABObj(std::move(clone)), generator(&generator_) {
  enabled = 1;
}

DS_ParticlesObj::~DS_ParticlesObj() {
  batchQuads.clear();
  batches.clear();
}

// Quad 1 gets the indices 4, 5, 6, 6, 5, 7. With 16384 quads the last index is 4 * 16383 + 3 =
// 65535, the largest a 16-bit index can hold, so callers must not ask for more.
void DS_ParticlesObj::BuildQuadIndices(DS_IndexedMesh<DX_V::PCT>& mesh, std::uint32_t quads) {
  mesh.CreateBuffers(4 * quads, 6 * quads);
  if (mesh.indexBuffer == nullptr) return;
  void* data = nullptr;
  mesh.indexBuffer->Lock(0, 0, &data, gfx::Lock::None);
  if (data == nullptr) return;
  auto* indices = static_cast<std::uint16_t*>(data);
  for (std::uint32_t k = 0; k < quads; ++k) {
    const auto base = static_cast<std::uint16_t>(4 * k);
    std::uint16_t* q = indices + 6 * static_cast<std::size_t>(k);
    q[0] = base;
    q[1] = static_cast<std::uint16_t>(base + 1);
    q[2] = static_cast<std::uint16_t>(base + 2);
    q[3] = static_cast<std::uint16_t>(base + 2);
    q[4] = static_cast<std::uint16_t>(base + 1);
    q[5] = static_cast<std::uint16_t>(base + 3);
  }
  mesh.indexBuffer->Unlock();
}

void DS_ParticlesObj::GrowBatch(std::size_t index, std::uint32_t quads, std::uint32_t capacity) {
  while (batches.size() <= index) {
    batches.push_back(std::make_unique<DS_IndexedMesh<DX_V::PCT>>());
    batchQuads.push_back(0);
  }
  DS_IndexedMesh<DX_V::PCT>& batch = *batches[index];
  // Capacity is counted in triangles, two per quad. A smaller request keeps the existing buffers
  // and just lowers the recorded count below.
  if (batch.indexedPrimitiveCount < 2 * quads) {
    batch.vertexBuffer.reset();
    BuildQuadIndices(batch, capacity);
  }
  batchQuads[index] = quads;
}

void DS_ParticlesObj::EnsureBatch(std::size_t index, std::uint32_t quads) {
  quads = std::min(quads, kMaxBatchQuads);
  GrowBatch(index, quads, quads);
}

// A request for 1000 quads that needs a new buffer gets room for 1250; one for 16000 stops at
// 16384. The recorded count remains the number asked for, not the headroom.
void DS_ParticlesObj::EnsureBatchRoom(std::size_t index, std::uint32_t quads) {
  quads = std::min(quads, kMaxBatchQuads);
  // Every frame sends the whole buffer on Unlock: the headroom stays small.
  const std::uint32_t capacity = std::min(quads + quads / 4, kMaxBatchQuads);
  GrowBatch(index, quads, capacity);
}

DX_V::PCT* DS_ParticlesObj::LockBatch(std::size_t index) {
  if (index >= batches.size() || batches[index]->vertexBuffer == nullptr) return nullptr;
  void* data = nullptr;
  if (batches[index]->vertexBuffer->Lock(0, 0, &data, gfx::Lock::None) != gfx::Result::Ok)
    return nullptr;
  // This pointer doubles as the mark that the batch is locked: QuadSlot refuses to hand out slots
  // while it is null.
  batches[index]->lockedVertices = data;
  return static_cast<DX_V::PCT*>(data);
}

void DS_ParticlesObj::UnlockBatch(std::size_t index) {
  if (index >= batches.size() || batches[index]->vertexBuffer == nullptr) return;
  // A lock that failed left no pointer, so the matching unlock does nothing.
  if (batches[index]->lockedVertices == nullptr) return;
  batches[index]->lockedVertices = nullptr;
  batches[index]->vertexBuffer->Unlock();
}

void DS_ParticlesObj::RefuseQuad(std::size_t index, std::uint32_t i) {
  if (index >= batches.size() || batches[index]->lockedVertices == nullptr) return;
  // The flag belongs to the whole object, so one overflowing batch silences later reports for the
  // others too. A write to an unlocked batch has already returned without a message.
  if (i >= batchQuads[index] && !overflowReported_) {
    overflowReported_ = true;
    const std::string name = owner != nullptr ? ToUtf8(owner->name) : std::string();
    std::cerr << "vistrello: layer '" << name << "' has more quads than its batch holds ("
              << batchQuads[index] << ", at most " << kMaxBatchQuads
              << " per batch); the rest are not drawn\n";
  }
}

}  // namespace vistrello
