// Helpers of the particle tests: a particle-system layer built into its
// render object without a device (the buffers stay empty, the particles are
// real), a fixed scene size and a fixed random sequence.
#pragma once

#include <memory>
#include <utility>

#include "params/random.h"
#include "particles/particle_constructors.h"
#include "render/render_objects.h"
#include "scene/scene_size.h"

namespace vistrello::test {

inline constexpr float kSceneW = 1000.0f;
inline constexpr float kSceneH = 500.0f;

// A render object of layer type T and typed access to its control copy.
template <class T>
struct Rig {
  std::unique_ptr<DS_ABObj> object;

  DS_SpriteArrayObj& array() const { return static_cast<DS_SpriteArrayObj&>(*object); }
  T& control() const { return static_cast<T&>(*object->owner); }
  Particle& particle(std::size_t i = 0) const { return *array().particles.at(i); }
};

// Builds the render object of `layer` with the random sequence seeded.
template <class T>
Rig<T> Build(const T& layer, std::uint32_t seed = 7) {
  PublishSceneSize(kSceneW, kSceneH);
  crt::srand(seed);
  return Rig<T>{layer.CreateRenderObject()};
}

}  // namespace vistrello::test
