// The one random generator of the system and the noise functions built on it.
//
// Every random draw in the scene objects comes from one process-wide sequence
// that behaves exactly like the classic C runtime generator (a 32-bit linear
// congruential generator returning 15 bits), so that documents that reseed it
// reproduce the same shapes. glibc's rand() returns 31 bits and is never used.
#pragma once

#include <cstdint>

namespace vistrello {

namespace crt {

// Largest value rand() returns.
inline constexpr int kRandMax = 0x7FFF;

// Next value of the process-wide sequence, 0..32767:
// state = state * 214013 + 2531011 (32-bit wrap), result (state >> 16) & 0x7FFF.
int rand();

// Restarts the process-wide sequence. The state is 1 at process start.
void srand(std::uint32_t seed);

// The state of the process-wide sequence: srand(State()) later goes on with
// the values that would have come next from here.
std::uint32_t State();

// Moves the process-wide sequence on by `count` values, as `count` calls of
// rand() whose values are not needed would (in logarithmic time).
void Skip(std::uint64_t count);

}  // namespace crt

// lo + (rand() / 32767) * (hi - lo), rounded to single precision. Draws one
// value from crt::rand().
float RandomRange(float lo, float hi);

// Smooth value noise in [-1, 1]: a pseudo-random value at every integer,
// cosine-interpolated in between. Pure (does not touch the rand() sequence).
float Noise1D(float x);

// Sum over i in [0, octaves) of persistence^i * Noise1D(2^i * x / period).
float FractalNoise1D(float x, float period, float persistence, int octaves);

}  // namespace vistrello
