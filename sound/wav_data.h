// WAV data as sound layers carry it: a RIFF file of form "WAVE" with a "fmt "
// chunk (the sample format) and a "data" chunk (the samples).
//
// The bytes come from a document, so they are outside input: every chunk size
// is checked against the bytes that are really there, and data that cannot be
// played gives a reason (what is wrong and at which offset) instead of sound.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vistrello::sound {

// The first 18 bytes of a "fmt " chunk (the extra-size field reads as 0 when
// the chunk has only the 16 bytes of a plain PCM format).
struct WaveFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t extraSize = 0;
};

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatFloat = 3;

struct WavData {
  WaveFormat format;
  // The samples: a view into the parsed bytes.
  std::span<const std::uint8_t> samples;
  // Offset of the samples in the parsed bytes.
  std::size_t samplesOffset = 0;
  // Length in hundredths of a second from the average byte rate, rounded to
  // the nearest hundredth.
  std::uint32_t durationHundredths = 0;
  // Empty when the data plays; otherwise why it does not.
  std::string problem;

  bool ok() const { return problem.empty(); }
  std::uint64_t FrameCount() const {
    return format.blockAlign == 0 ? 0 : samples.size() / format.blockAlign;
  }
};

// Finds the "WAVE" form, its format and its samples. Plays: PCM of 8, 16, 24
// or 32 bits and 32-bit float, one or two channels, 100 to 200000 frames a
// second.
WavData ParseWav(std::span<const std::uint8_t> bytes);

// floor(bytes x 100 / avgBytesPerSec + 0.5); 0 when the rate is 0.
std::uint32_t WavDurationHundredths(std::uint64_t bytes, std::uint32_t avgBytesPerSec);

}  // namespace vistrello::sound
