#include "sound/resampler.h"

#include <samplerate.h>

#include <cmath>

namespace vistrello::sound {
namespace {

constexpr int kChannels = 2;
// The converter whose pass band reaches 97 % of the lower Nyquist rate (the
// medium one ends at 90 %: a 10 kHz tone at 22050 Hz loses 3 dB there), with
// a stop band far below what 16-bit output can show. A stereo voice costs
// under 2 % of one core.
constexpr int kConverter = SRC_SINC_BEST_QUALITY;
// The converter takes ratios of at most 256; a larger one is done in two steps.
constexpr double kMaxStageRatio = 256.0;
constexpr std::size_t kScratchFrames = 4096;

}  // namespace

std::unique_ptr<Resampler> Resampler::Create(std::uint32_t fromRate, std::uint32_t toRate) {
  if (fromRate == 0 || toRate == 0) return nullptr;
  const double ratio = static_cast<double>(toRate) / static_cast<double>(fromRate);
  std::vector<double> ratios;
  if (ratio > kMaxStageRatio) {
    const double first = std::ceil(ratio / kMaxStageRatio);
    ratios = {first, ratio / first};
  } else if (ratio < 1.0 / kMaxStageRatio) {
    const double first = 1.0 / std::ceil(1.0 / (ratio * kMaxStageRatio));
    ratios = {first, ratio / first};
  } else {
    ratios = {ratio};
  }
  std::unique_ptr<Resampler> resampler(new Resampler);
  for (const double r : ratios) {
    int error = 0;
    SRC_STATE* state = src_new(kConverter, kChannels, &error);
    if (state == nullptr) return nullptr;
    resampler->stages_.push_back({state, r});
  }
  resampler->scratch_.resize(kScratchFrames * kChannels);
  return resampler;
}

Resampler::~Resampler() {
  for (Stage& stage : stages_) src_delete(stage.state);
}

void Resampler::Reset() {
  for (Stage& stage : stages_) src_reset(stage.state);
}

bool Resampler::Run(Stage& stage, const float* in, std::size_t frames, std::vector<float>& out) {
  std::size_t used = 0;
  while (true) {
    SRC_DATA data{};
    data.data_in = in + used * kChannels;
    data.input_frames = static_cast<long>(frames - used);
    data.data_out = scratch_.data();
    data.output_frames = static_cast<long>(kScratchFrames);
    data.src_ratio = stage.ratio;
    data.end_of_input = 0;
    if (src_process(stage.state, &data) != 0) return false;
    used += static_cast<std::size_t>(data.input_frames_used);
    out.insert(out.end(), scratch_.begin(),
               scratch_.begin() + static_cast<std::ptrdiff_t>(data.output_frames_gen * kChannels));
    // Done when the input is taken and the output did not fill the scratch
    // (which would leave more to take out).
    const bool full = data.output_frames_gen == static_cast<long>(kScratchFrames);
    if (used >= frames && !full) return true;
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) return true;
  }
}

bool Resampler::Process(const float* in, std::size_t frames, std::vector<float>& out) {
  if (stages_.size() == 1) return Run(stages_[0], in, frames, out);
  between_.clear();
  if (!Run(stages_[0], in, frames, between_)) return false;
  return Run(stages_[1], between_.data(), between_.size() / kChannels, out);
}

}  // namespace vistrello::sound
