// Helpers of the generator tests: a generator layer built into its render
// object on a fixed random sequence, typed access to the copy it drives, and
// a time line advanced with it.
#pragma once

#include <memory>

#include "generators/generator_base.h"
#include "params/random.h"
#include "particles/particles_obj.h"

namespace vistrello::test {

template <class T>
struct GenRig {
  std::unique_ptr<DS_ABObj> object;

  DS_ParticlesObj& particles() const { return static_cast<DS_ParticlesObj&>(*object); }
  T& gen() const { return static_cast<T&>(*object->owner); }
  // One frame at scene time t: the time line first, then the update.
  void Frame(float t) const {
    const float layerTime = gen().timeLine->LayerTime(t);
    object->Update(layerTime);
  }
  // Frames of dt from `from` (exclusive) to `to`; returns the last time.
  float Run(float from, float to, float dt) const {
    float t = from;
    while (t + dt <= to + 1e-4f) Frame(t += dt);
    return t;
  }
};

template <class T>
GenRig<T> BuildGenerator(const T& layer, std::uint32_t seed = 7) {
  crt::srand(seed);
  return GenRig<T>{layer.CreateRenderObject()};
}

}  // namespace vistrello::test
