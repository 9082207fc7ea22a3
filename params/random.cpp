#include "params/random.h"

#include <cmath>

namespace vistrello {

namespace crt {
namespace {

std::uint32_t g_state = 1;

}  // namespace

int rand() {
  g_state = g_state * 214013u + 2531011u;
  return static_cast<int>((g_state >> 16) & 0x7FFFu);
}

void srand(std::uint32_t seed) { g_state = seed; }

std::uint32_t State() { return g_state; }

void Skip(std::uint64_t count) {
  // `count` steps of x -> a x + c compose to x -> A x + C; the step is
  // squared once per bit of the count.
  std::uint32_t a = 214013u, c = 2531011u;
  std::uint32_t totalA = 1u, totalC = 0u;
  for (; count != 0; count >>= 1) {
    if ((count & 1u) != 0) {
      totalA *= a;
      totalC = totalC * a + c;
    }
    c = (a + 1u) * c;
    a *= a;
  }
  g_state = totalA * g_state + totalC;
}

}  // namespace crt

float RandomRange(float lo, float hi) {
  const double r = static_cast<double>(crt::rand()) / 32767.0;
  // The difference is taken in single precision, the rest in double.
  return static_cast<float>(static_cast<double>(lo) + r * static_cast<double>(hi - lo));
}

namespace {

// Pseudo-random value in [-1, 1] for the integer k. The integer arithmetic
// wraps at 32 bits; it is done unsigned so the wrap is defined.
double Hash(std::uint32_t k) {
  const std::uint32_t kp = k ^ (k << 13);
  const std::uint32_t v = (kp * (kp * kp * 15731u + 789221u) - 771171059u) & 0x7FFFFFFFu;
  return 1.0 - static_cast<double>(v) / 1073741824.0;
}

}  // namespace

float Noise1D(float x) {
  // Values outside the 32-bit range (and NaN) cannot be truncated to an int
  // without undefined behaviour; they take the x86 "integer indefinite" value
  // 0x80000000 with no fraction, as the float-to-int instruction gives.
  std::uint32_t n = 0x80000000u;
  double frac = 0.0;
  if (x > -2147483648.0f && x < 2147483648.0f) {
    const std::int32_t whole = static_cast<std::int32_t>(x);
    n = static_cast<std::uint32_t>(whole);
    frac = static_cast<double>(x) - static_cast<double>(whole);
  }
  const double f = (1.0 - std::cos(frac * 3.1415927)) * 0.5;
  return static_cast<float>(Hash(n) * (1.0 - f) + Hash(n + 1u) * f);
}

float FractalNoise1D(float x, float period, float persistence, int octaves) {
  float sum = 0.0f;
  float amplitude = 1.0f;
  float frequency = 1.0f;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * Noise1D(frequency * x / period);
    amplitude *= persistence;
    frequency *= 2.0f;
  }
  return sum;
}

}  // namespace vistrello
