/*
 * Keeps one textured quad per particle in step with a control object that supplies the rules.
 * SetCount, fired by the sprite-count parameter, rebuilds the index buffer and adds particle
 * records. On each update UpdateSprites lets the control move the particles, steps the animated
 * image and has FillVertices write four vertices per particle. Buffers and particle list must
 * agree with the control's count before a fill writes anything, and without a control the update
 * does nothing.
 */
#include "render/sprite_array.h"

#include <algorithm>
#include <utility>

#include "params/random.h"

namespace vistrello {

void SetParticleSize(Particle& particle, float size) {
  // c is half the longer side. With sizeScale 1 and size 64, aspect 0.5 gives halves of 32 by 16,
  // and aspect 2 gives 16 by 32.
  const float c = particle.sizeScale * size * 0.5f;
  if (particle.aspect < 1) {
    particle.halfWidth = c;
    particle.halfHeight = particle.aspect * c;
  } else {
    particle.halfHeight = c;
    particle.halfWidth = c / particle.aspect;
  }
}

// The count controller leaves the sprite-count parameter when countBinding is
// destroyed (or was told to forget it when the parameter went first).
ParticleGeomArray::~ParticleGeomArray() { particles.clear(); }

void ParticleGeomArray::AttachCount(MediaParamTB<unsigned int>& spriteCount) {
  // Set control before calling this: attaching runs SetCount at once, and particles made without a
  // control miss their size and first life.
  countBinding.SetOwner(this);
  AttachFunction(countBinding, spriteCount, &ParticleGeomArray::SetCount);
}

void ParticleGeomArray::BuildQuadIndices(std::uint32_t count) {
  CreateBuffers(4 * count, 6 * count);
  if (indexBuffer == nullptr) return;
  void* data = nullptr;
  indexBuffer->Lock(0, 0, &data, gfx::Lock::None);
  if (data == nullptr) return;
  lockedIndices = data;
  auto* indices = static_cast<std::uint16_t*>(data);
  for (std::uint32_t k = 0; k < count; ++k) {
    // The last quad of a full array starts at 4 x 16383 = 65532 and ends at 65535, the top of the
    // 16-bit range.
    const auto base = static_cast<std::uint16_t>(4 * k);
    std::uint16_t* quad = indices + 6 * static_cast<std::size_t>(k);
    quad[0] = base;
    quad[1] = static_cast<std::uint16_t>(base + 1);
    quad[2] = static_cast<std::uint16_t>(base + 2);
    quad[3] = static_cast<std::uint16_t>(base + 2);
    quad[4] = static_cast<std::uint16_t>(base + 1);
    quad[5] = static_cast<std::uint16_t>(base + 3);
  }
  lockedIndices = nullptr;
  indexBuffer->Unlock();
}

void ParticleGeomArray::SetUpParticle(Particle& particle) {
  particle = Particle{};
  if (control == nullptr) return;
  particle.aspect = control->ImageAspect();
  // The frames lie side by side: an image of 256 x 64 has aspect 0.25, and with 4 frames each is
  // 64 x 64, aspect 1.
  if (control->AtlasAnimation()) particle.aspect *= static_cast<float>(control->AtlasFrameCount());
  particle.axisX = {1, 0, 0};
  particle.axisY = {0, 1, 0};
  particle.position = {100, 100, 0};
  particle.sizeScale = RandomRange(control->SizeScaleMin(), control->SizeScaleMax());
  SetParticleSize(particle, control->SpriteSize());
  particle.vRange[0] = 0;
  particle.vRange[1] = 1;
  particle.uRange[0] = 0;
  particle.uRange[1] = 1;
}

void ParticleGeomArray::SetCount(unsigned int count) {
  if (count == 0) return;
  // 16-bit indices address at most kMaxQuads quads; a larger count from a
  // document is drawn as that many.
  count = std::min<unsigned int>(count, kMaxQuads);
  vertexBuffer.reset();
  BuildQuadIndices(count);
  // Shrinking frees no records: going from 100 to 40 and back reuses the same particles, while 150
  // would add a block of 50.
  if (particles.size() >= count) return;
  const std::size_t added = count - particles.size();
  particleBlocks.push_back(std::make_unique<Particle[]>(added));
  Particle* block = particleBlocks.back().get();
  particles.reserve(count);
  for (std::size_t i = 0; i < added; ++i) {
    Particle& particle = block[i];
    SetUpParticle(particle);
    if (control != nullptr) control->ResetForLife(particle);
    particles.emplace_back(&particle);
    if (control != nullptr) control->InitParticle(particle);
  }
}

void ParticleGeomArray::UpdateParticles(float time) {
  if (control == nullptr) return;
  control->ClockStep(time);
  control->AdvanceAnimation(time);
  control->UpdateAllParticles(particles);
}

void ParticleArrayControl::UpdateAllParticles(std::span<const ParticleHandle> particles) {
  for (const ParticleHandle& particle : particles) UpdateParticle(*particle);
}

void ParticleGeomArray::SetTexCoords(const float uPair[2], const float vPair[2],
                                     std::uint32_t quad) {
  if (lockedVertices == nullptr) return;
  DX_V::PCT* v = static_cast<DX_V::PCT*>(lockedVertices) + 4 * static_cast<std::size_t>(quad);
  v[0].u = uPair[0], v[0].v = vPair[1];
  v[1].u = uPair[0], v[1].v = vPair[0];
  v[2].u = uPair[1], v[2].v = vPair[1];
  v[3].u = uPair[1], v[3].v = vPair[0];
}

void ParticleGeomArray::FillVertices(ParticleArrayControl& c) {
  // The cap matches SetCount's: with 20000 sprites asked for, buffers and fill both use 16384.
  // Without it the next test would fail on every update.
  const std::uint32_t count = std::min(c.SpriteCount(), kMaxQuads);
  if (vertexCount / 4 != count) return;
  if (vertexBuffer == nullptr || particles.size() < count) return;
  void* data = nullptr;
  vertexBuffer->Lock(0, 0, &data, gfx::Lock::None);
  if (data == nullptr) return;
  lockedVertices = data;
  auto* vertices = static_cast<DX_V::PCT*>(data);
  // The switches and the clock do not change during one fill.
  const bool flipV = c.FlipVertical();
  const bool flipH = c.FlipHorizontal();
  const bool atlas = c.AtlasAnimation();
  const std::uint32_t n = atlas ? c.AtlasFrameCount() : 0;
  const float r = atlas ? c.AtlasFrameRate() : 0.0f;
  const float localTime = atlas ? c.LocalTime() : 0.0f;
  bool haveColor = false;
  D3DCOLOR lastColor = 0, lastDiffuse = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Particle& p = *particles[i];
    // position is the sprite's centre. At (100, 100) with halves 32 and 16 and default axes,
    // corner is (68, 84) and the opposite one (132, 116).
    const D3DXVECTOR3 corner = p.position - p.halfWidth * p.axisX - p.halfHeight * p.axisY;
    const D3DXVECTOR3 A = 2 * p.halfWidth * p.axisX;
    const D3DXVECTOR3 B = 2 * p.halfHeight * p.axisY;
    const D3DXVECTOR3 positions[4] = {corner + B, corner, corner + A + B, corner + A};
    // The drawn colour depends only on the particle's colour while one fill
    // runs, and neighbours mostly share it: ask the control only on a change.
    if (!haveColor || p.color != lastColor) {
      lastColor = p.color;
      lastDiffuse = c.ParticleColor(p.color);
      haveColor = true;
    }
    const D3DCOLOR diffuse = lastDiffuse;
    float vPair[2] = {p.vRange[0], p.vRange[1]};
    if (flipV) std::swap(vPair[0], vPair[1]);
    float uPair[2] = {p.uRange[0], p.uRange[1]};
    if (flipH) std::swap(uPair[0], uPair[1]);
    if (atlas) {
      // One atlas state per array, tested once per particle: in one fill at
      // most the first particle that passes the test advances the frame.
      if (1 / r < localTime - atlasSwitchTime) {
        // At 10 frames per second with the last switch at 2.0, a local time of 2.15 passes because
        // 0.1 < 0.15. A rate of 0 makes 1 / r infinite, so the frame stays.
        atlasFrame = c.NextFrame(atlasFrame);
        atlasSwitchTime = localTime;
      } else if (atlasSwitchTime > localTime) {
        // The local time has jumped back, as after a rewind; without this the frame would stand
        // still until the clock passed the old switch time.
        atlasSwitchTime = 0;
      }
      if (n != 0) {
        // Replaces the particle's own u range, flip included, so the flip is applied afresh below.
        // Frame 1 of 4 spans 0.25 to 0.5.
        uPair[0] = static_cast<float>(atlasFrame) / static_cast<float>(n);
        uPair[1] = static_cast<float>(atlasFrame + 1) / static_cast<float>(n);
      }
      if (flipH) std::swap(uPair[0], uPair[1]);
    }
    // Whole vertices written once each, in order (SetTexCoords' corners).
    DX_V::PCT* quad = vertices + 4 * static_cast<std::size_t>(i);
    quad[0] = {positions[0].x, positions[0].y, positions[0].z, diffuse, uPair[0], vPair[1]};
    quad[1] = {positions[1].x, positions[1].y, positions[1].z, diffuse, uPair[0], vPair[0]};
    quad[2] = {positions[2].x, positions[2].y, positions[2].z, diffuse, uPair[1], vPair[1]};
    quad[3] = {positions[3].x, positions[3].y, positions[3].z, diffuse, uPair[1], vPair[0]};
  }
  lockedVertices = nullptr;
  vertexBuffer->Unlock();
}

void DS_SpriteArrayGeom::UpdateSprites(float time) {
  UpdateParticles(time);
  if (control == nullptr) return;
  // StepFrame stays outside the condition because it also moves the image on. With
  // RedrawOnFrameChange the particles still move, but the vertices wait for the next image frame.
  const bool changed = StepFrame(control->AnimationPhase());
  if (!control->RedrawOnFrameChange() || changed) FillVertices(*control);
}

}  // namespace vistrello
