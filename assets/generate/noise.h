// Deterministic hash-based value noise and fractal sums. Every function is pure: the same
// arguments give the same value on every run, so regenerated pictures are byte-identical.
#pragma once

#include <cstdint>

namespace vistrello::assets {

// Integer hash of a lattice point, and the same mapped to [0, 1).
uint32_t Hash(int32_t x, int32_t y, uint32_t seed);
float HashUnit(int32_t x, int32_t y, uint32_t seed);

// Value noise in [0, 1] with quintic interpolation. period > 0 wraps the lattice (x modulo
// period, y modulo periodY, which defaults to period), so the noise tiles every period units.
float ValueNoise(float x, float y, uint32_t seed, int period = 0, int periodY = -1);
float ValueNoise1D(float x, uint32_t seed);

// Fractal sum of `octaves` value-noise layers, each twice the frequency and `gain` times the
// weight of the one before; normalised to [0, 1]. With period > 0 the first octave wraps every
// `period` units and each further octave every 2^i × period, so the sum tiles like the first
// (periodY for y, defaulting to period). Octaves are shifted against each other by fixed
// fractions of a cell so that their lattices do not line up into a visible grid.
float Fbm(float x, float y, uint32_t seed, int octaves, float gain = 0.5f, int period = 0,
          int periodY = -1);
float Fbm1D(float x, uint32_t seed, int octaves, float gain = 0.5f);

// Gradient noise in [0, 1] (0.5 on lattice points): smoother than value noise and without
// its bright and dark spots on the lattice, for textures that are looked at closely. Wraps as
// ValueNoise does.
float GradientNoise(float x, float y, uint32_t seed, int period = 0, int periodY = -1);
// Fractal sum of gradient noise, tiling and shifted like Fbm, normalised around 0.5.
float GradientFbm(float x, float y, uint32_t seed, int octaves, float gain = 0.5f, int period = 0,
                  int periodY = -1);

// Small deterministic generator for placing things (independent of any runtime generator).
class Sequence {
 public:
  explicit Sequence(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t Next();
  // Uniform in [lo, hi).
  float Range(float lo, float hi);
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint32_t state_;
};

}  // namespace vistrello::assets
