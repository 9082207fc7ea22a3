// Band-limited sample-rate conversion of stereo frames (libsamplerate's sinc
// converter), for sounds whose rate is not the mixer's.
//
// The conversion is a pure function of the frames fed: the same frames give
// the same output however they are split between calls. Its output is aligned
// with its input (output frame k is input time k / ratio); it holds back the
// frames it cannot compute yet until more input arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SRC_STATE_tag;

namespace vistrello::sound {

class Resampler {
 public:
  // Null when libsamplerate cannot make a converter for the rates.
  static std::unique_ptr<Resampler> Create(std::uint32_t fromRate, std::uint32_t toRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts `frames` interleaved stereo frames and appends every frame that
  // can be computed so far to `out`. False after a converter error.
  bool Process(const float* in, std::size_t frames, std::vector<float>& out);
  // Forgets everything fed so far.
  void Reset();

 private:
  struct Stage {
    SRC_STATE_tag* state = nullptr;
    double ratio = 1.0;
  };
  Resampler() = default;
  bool Run(Stage& stage, const float* in, std::size_t frames, std::vector<float>& out);

  std::vector<Stage> stages_;
  std::vector<float> between_;
  std::vector<float> scratch_;
};

}  // namespace vistrello::sound
