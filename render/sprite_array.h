// Particle geometry: a list of particles written every frame as one textured
// quad per particle, with an optional animated image.
//
// Quad corner order (strip order, uv with the default ranges):
//   (left, bottom) (0, 1); (left, top) (0, 0); (right, bottom) (1, 1); (right, top) (1, 0)
// and the 16-bit indices of quad k: 4k, 4k+1, 4k+2, 4k+2, 4k+1, 4k+3.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <vector>

#include "params/function_control.h"
#include "params/media_param.h"
#include "platform/d3dtypes.h"
#include "platform/gfx/device.h"
#include "render/mesh.h"

namespace vistrello {

// One sprite of a particle system. The fields every frame reads come first,
// in the first two cache lines; `custom`, used by few layers, comes last.
struct Particle {
  D3DXVECTOR3 flowScale{0, 0, 0};
  D3DXVECTOR3 velocity{0, 0, 0};
  D3DXVECTOR3 position{100, 100, 0};
  float sizeScale = 1;
  float halfWidth = 0;  // negative mirrors the sprite
  float halfHeight = 0;
  float fade = 1;
  float timerA = 0;
  std::int32_t edge = -1;
  bool holding = false;
  D3DCOLOR color = 0;
  D3DXVECTOR3 axisX{1, 0, 0};
  D3DXVECTOR3 axisY{0, 1, 0};
  float vRange[2] = {0, 1};
  float uRange[2] = {0, 1};
  float aspect = 1;  // height / width of one sprite frame
  float timerB = 0;
  std::int32_t reentering = 0;
  float holdUntil = 0;
  float holdClock = 0;
  float fadeRate = 0;
  float custom[16] = {};
};

// A particle of a ParticleGeomArray. The records live in blocks the array
// owns, each block contiguous (every frame runs through all of them twice, so
// they are read in memory order, not from scattered allocations); the handle
// frees nothing. It keeps the unique_ptr shape: get(), ->, *.
struct ParticleInBlock {
  void operator()(Particle* /*particle*/) const noexcept {}
};
using ParticleHandle = std::unique_ptr<Particle, ParticleInBlock>;

// What a sprite array needs of the particle-system control that drives it.
class ParticleArrayControl {
 public:
  virtual ~ParticleArrayControl() = default;

  // Creation of particles.
  virtual float ImageAspect() const = 0;  // height / width of the sprite image
  virtual float SpriteSize() const = 0;   // pixels
  virtual float SizeScaleMin() const = 0;
  virtual float SizeScaleMax() const = 0;
  // fade, timers, flags, edge, fadeRate and color for a new life.
  virtual void ResetForLife(Particle& particle) = 0;
  virtual void InitParticle(Particle& particle) = 0;

  // Per frame.
  virtual std::uint32_t SpriteCount() const = 0;
  virtual std::uint32_t VisibleCount() const = 0;
  virtual void ClockStep(float time) = 0;
  virtual void AdvanceAnimation(float time) = 0;  // the animation-speed parameter
  virtual float AnimationPhase() const = 0;
  virtual void UpdateParticle(Particle& particle) = 0;
  // One frame's UpdateParticle on every particle, in order. A control whose
  // rule has per-frame values overrides it to take them once, not once per
  // particle (and to save a virtual call per particle).
  virtual void UpdateAllParticles(std::span<const ParticleHandle> particles);
  virtual float LocalTime() const = 0;
  // The colour with its alpha scaled by the time-line fade level. Within one
  // vertex fill the result depends only on `color`.
  virtual D3DCOLOR ParticleColor(D3DCOLOR color) const = 0;

  // Switches.
  virtual bool FlipVertical() const = 0;
  virtual bool FlipHorizontal() const = 0;
  virtual bool AtlasAnimation() const = 0;
  virtual std::uint32_t AtlasFrameCount() const = 0;
  virtual float AtlasFrameRate() const = 0;  // frames per second
  virtual std::uint32_t NextFrame(std::uint32_t frame) = 0;
  virtual std::uint32_t BlendMode() const = 0;
  virtual bool RedrawOnFrameChange() const = 0;

  // The area parameters in pixels after the scene size changed.
  virtual void RecomputeArea() {}
  // Whether a scene point hits the layer.
  virtual bool PointTest(float /*x*/, float /*y*/) const { return false; }
};

// Half sizes from the control's sprite size: the longer side is
// sizeScale x size.
void SetParticleSize(Particle& particle, float size);

template <class V>
class DS_SpriteArrayT : public DS_IndexedMesh<V> {};

class ParticleGeomArray : public DS_SpriteArrayT<DX_V::PCT> {
 public:
  // Quads are addressed with 16-bit indices, so one array holds at most this
  // many (4k + 3 must fit in 16 bits).
  static constexpr std::uint32_t kMaxQuads = 16384;

  ParticleGeomArray() = default;
  ~ParticleGeomArray() override;

  // Attaches the count controller to the control's sprite-count parameter and
  // fires it once (SetCount(current count)).
  void AttachCount(MediaParamTB<unsigned int>& spriteCount);

  void BuildQuadIndices(std::uint32_t count);
  void SetCount(unsigned int count);
  void UpdateParticles(float time);
  void FillVertices(ParticleArrayControl& control_);
  void SetTexCoords(const float uPair[2], const float vPair[2], std::uint32_t quad);
  // Gives a new particle its creation defaults.
  void SetUpParticle(Particle& particle);

  ParticleArrayControl* control = nullptr;  // not owned
  FunctionControlList countBinding;
  // One block per growth of the count; the records never move, so handles
  // and pointers to them stay valid while the array lives.
  std::vector<std::unique_ptr<Particle[]>> particleBlocks;
  std::vector<ParticleHandle> particles;
  float atlasSwitchTime = 0;
  std::uint32_t atlasFrame = 0;
};

template <class Base>
class AnimatedTexture : public Base {
 public:
  // Frame textures (references shared), delays and the picture's size.
  void AssignImage(const std::vector<std::shared_ptr<gfx::Texture>>& frames,
                   const std::vector<float>& delays, std::uint32_t width_, std::uint32_t height_,
                   float aspect_) {
    frameTextures = frames;
    frameDelays = delays;
    width = width_;
    height = height_;
    aspect = aspect_;
  }

  // Steps to the next frame when the current one's delay has elapsed.
  bool StepFrame(float time) {
    if (frameDelays.empty()) return false;
    if (currentFrame >= frameDelays.size()) currentFrame = 0;
    if (time - lastSwitchTime >= frameDelays[currentFrame]) {
      lastSwitchTime = time;
      currentFrame = static_cast<std::uint32_t>((currentFrame + 1) % frameDelays.size());
      return true;
    }
    return false;
  }

  std::shared_ptr<gfx::Texture> CurrentTexture() const {
    return currentFrame < frameTextures.size() ? frameTextures[currentFrame] : nullptr;
  }

  std::vector<std::shared_ptr<gfx::Texture>> frameTextures;
  std::vector<float> frameDelays;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float aspect = 1.0f;
  std::uint32_t currentFrame = 0;
  float lastSwitchTime = 0;
};

// The drawable part of an ordinary particle system's render object: animated
// sprites with an optional overlay texture drawn over them.
class DS_SpriteArrayGeom : public AnimatedTexture<ParticleGeomArray> {
 public:
  // One frame: particles, animated image, vertices.
  void UpdateSprites(float time);

  std::shared_ptr<gfx::Texture> overlayTexture;
};

}  // namespace vistrello
