/*
 * Builds noise by hashing integer lattice corners and blending between them with a quintic weight.
 * ValueNoise and GradientNoise wrap each corner before hashing it, so a tiled edge meets the same
 * corners again. The fractal sums call these with doubling scale and period, then divide by the
 * summed weights. Sequence stands apart: it carries state, so its results depend on the order of
 * calls.
 */
#include "assets/generate/noise.h"

#include <cmath>

namespace vistrello::assets {

// Both coordinates pass through uint32_t so that a negative y cannot sign-extend over the half
// that holds x.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  // splitmix64 finaliser over the packed point and seed.
  uint64_t k = (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
  k ^= static_cast<uint64_t>(seed) * 0x9E3779B97F4A7C15ull;
  k += 0x9E3779B97F4A7C15ull;
  k = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ull;
  k = (k ^ (k >> 27)) * 0x94D049BB133111EBull;
  k ^= k >> 31;
  return static_cast<uint32_t>(k >> 32);
}

float HashUnit(int32_t x, int32_t y, uint32_t seed) {
  // Dropping 8 bits leaves 24, which a float holds exactly, so the largest result is
  // 16777215/16777216 and never rounds up to 1.
  return static_cast<float>(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

namespace {

// First and second derivatives vanish at 0 and 1, so neighbouring cells join without a visible
// crease.
float Quintic(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

int32_t Wrap(int32_t v, int period) {
  if (period <= 0) return v;
  const int32_t m = v % period;
  // The remainder takes the sign of v: with period 6, -1 stays -1 and is lifted to 5.
  return m < 0 ? m + period : m;
}

}  // namespace

float ValueNoise(float x, float y, uint32_t seed, int period, int periodY) {
  // Only a negative periodY copies period; an explicit 0 leaves y unwrapped.
  if (periodY < 0) periodY = period;
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const int32_t ix = static_cast<int32_t>(fx);
  const int32_t iy = static_cast<int32_t>(fy);
  const float tx = Quintic(x - fx);
  const float ty = Quintic(y - fy);
  const int32_t x0 = Wrap(ix, period);
  // With period 6, the cell at 5 blends towards corner 0, which closes the seam.
  const int32_t x1 = Wrap(ix + 1, period);
  const int32_t y0 = Wrap(iy, periodY);
  const int32_t y1 = Wrap(iy + 1, periodY);
  const float a = HashUnit(x0, y0, seed);
  const float b = HashUnit(x1, y0, seed);
  const float c = HashUnit(x0, y1, seed);
  const float d = HashUnit(x1, y1, seed);
  const float top = a + (b - a) * tx;
  const float bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

float GradientNoise(float x, float y, uint32_t seed, int period, int periodY) {
  if (periodY < 0) periodY = period;
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const int32_t ix = static_cast<int32_t>(fx);
  const int32_t iy = static_cast<int32_t>(fy);
  const float rx = x - fx;
  const float ry = y - fy;
  // The hash picks a unit gradient's angle; its dot product with the offset from the corner is
  // zero at the corner itself.
  const auto corner = [&](int32_t i, int32_t j) {
    const float angle = HashUnit(Wrap(ix + i, period), Wrap(iy + j, periodY), seed) * 6.2831853f;
    return std::cos(angle) * (rx - i) + std::sin(angle) * (ry - j);
  };
  const float tx = Quintic(rx);
  const float ty = Quintic(ry);
  const float top = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * tx;
  const float bottom = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * tx;
  // The sum lies within about ±0.7; scaled so that typical values fill 0..1.
  return 0.5f + 0.75f * (top + (bottom - top) * ty);
}

float GradientFbm(float x, float y, uint32_t seed, int octaves, float gain, int period,
                  int periodY) {
  if (periodY < 0) periodY = period;
  float sum = 0.0f;
  float weight = 1.0f;
  float total = 0.0f;
  float scale = 1.0f;
  for (int i = 0; i < octaves; ++i) {
    const int px = period > 0 ? period << i : 0;
    const int py = periodY > 0 ? periodY << i : 0;
    const float shift = 0.37f * i;
    sum += weight *
           (GradientNoise(x * scale + shift, y * scale + shift * 1.7f, seed + 101u * i, px, py) -
            0.5f);
    total += weight;
    weight *= gain;
    scale *= 2.0f;
  }
  // Needs at least one octave, otherwise total is zero.
  return 0.5f + sum / total;
}

float ValueNoise1D(float x, uint32_t seed) {
  const float fx = std::floor(x);
  const int32_t ix = static_cast<int32_t>(fx);
  const float t = Quintic(x - fx);
  const float a = HashUnit(ix, 0, seed);
  const float b = HashUnit(ix + 1, 0, seed);
  return a + (b - a) * t;
}

float Fbm(float x, float y, uint32_t seed, int octaves, float gain, int period, int periodY) {
  if (periodY < 0) periodY = period;
  float sum = 0.0f;
  float weight = 1.0f;
  float total = 0.0f;
  float scale = 1.0f;
  for (int i = 0; i < octaves; ++i) {
    // Scale doubles per octave, so the period must too: 6, 12, 24 and 48 cells all span the same 6
    // input units.
    const int px = period > 0 ? period << i : 0;
    const int py = periodY > 0 ? periodY << i : 0;
    // Added after scaling, the shift is constant within an octave and leaves its period intact.
    const float shift = 0.37f * i;
    sum +=
        weight * ValueNoise(x * scale + shift, y * scale + shift * 1.7f, seed + 101u * i, px, py);
    total += weight;
    weight *= gain;
    scale *= 2.0f;
  }
  return sum / total;
}

float Fbm1D(float x, uint32_t seed, int octaves, float gain) {
  float sum = 0.0f;
  float weight = 1.0f;
  float total = 0.0f;
  float scale = 1.0f;
  for (int i = 0; i < octaves; ++i) {
    sum += weight * ValueNoise1D(x * scale, seed + 101u * i);
    total += weight;
    weight *= gain;
    scale *= 2.0f;
  }
  return sum / total;
}

uint32_t Sequence::Next() {
  // xorshift32 followed by a multiply to spread the low bits.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  // Only the returned value is multiplied; state_ keeps the plain xorshift result.
  return state_ * 0x9E3779B1u;
}

// Takes one draw per call, so adding or removing a call changes every later placement from the
// same Sequence.
float Sequence::Range(float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f);
}

}  // namespace vistrello::assets
