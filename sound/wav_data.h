// WAV data as sound layers carry it: a RIFF file of form "WAVE" with a "fmt "
// chunk (the sample format) and a "data" chunk (the samples).
//
// The bytes come from a document, so they are outside input: every chunk size
// is checked against the bytes that are really there, and data that cannot be
// played gives a reason (what is wrong and at which offset) instead of sound.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vistrello::sound {

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// The first 18 bytes of a "fmt " chunk (the extra-size field reads as 0 when
// the chunk has only the 16 bytes of a plain PCM format), and for the
// extensible format the 22 bytes after them.
struct WaveFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t extraSize = 0;
  // Extensible format only: the bits of each sample that carry the signal
  // (0: all of them), the speakers of the channels in order, and the
  // subformat's identifier as stored.
  std::uint16_t validBitsPerSample = 0;
  std::uint32_t channelMask = 0;
  std::array<std::uint8_t, 16> subFormat{};
  // How the samples are coded: `formatTag`, or for the extensible format the
  // tag its subformat stands for (PCM or float once parsed).
  std::uint16_t sampleFormat = 0;

  bool Extensible() const { return formatTag == kWaveFormatExtensible; }
};

// Channels an extensible format may have: one for each speaker position.
inline constexpr std::uint16_t kMaxWavChannels = 18;

// Speaker positions of an extensible format's channel mask.
inline constexpr std::uint32_t kSpeakerFrontLeft = 0x1;
inline constexpr std::uint32_t kSpeakerFrontRight = 0x2;
inline constexpr std::uint32_t kSpeakerFrontCenter = 0x4;
inline constexpr std::uint32_t kSpeakerLowFrequency = 0x8;
inline constexpr std::uint32_t kSpeakerBackLeft = 0x10;
inline constexpr std::uint32_t kSpeakerBackRight = 0x20;
inline constexpr std::uint32_t kSpeakerBackCenter = 0x100;
inline constexpr std::uint32_t kSpeakerSideLeft = 0x200;
inline constexpr std::uint32_t kSpeakerSideRight = 0x400;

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
// second; in the extensible format also up to 18 channels, of the PCM and
// IEEE float subformats.
WavData ParseWav(std::span<const std::uint8_t> bytes);

// The subformat identifier as text, e.g. "{00000001-0000-0010-8000-00AA00389B71}".
std::string SubFormatText(const std::array<std::uint8_t, 16>& guid);

// How much of each channel goes to the left and to the right of the mix: one
// channel plays on both sides, two are left and right, more are mixed down by
// their speaker positions (the low-frequency channel left out) and scaled so
// that neither side can add up to more than full level.
struct ChannelGain {
  float left = 0.0f;
  float right = 0.0f;
};
std::vector<ChannelGain> StereoMixdown(const WaveFormat& format);

// floor(bytes x 100 / avgBytesPerSec + 0.5); 0 when the rate is 0.
std::uint32_t WavDurationHundredths(std::uint64_t bytes, std::uint32_t avgBytesPerSec);

}  // namespace vistrello::sound
