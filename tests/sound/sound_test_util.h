// Sound data for the tests: WAV files written byte by byte, tones, levels.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/wav_writer.h"

namespace vistrello::sound::test {

inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutId(std::vector<std::uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

// A chunk: id, size (as given, may lie), the body and a pad byte for odd sizes.
inline std::vector<std::uint8_t> Chunk(const char* id, const std::vector<std::uint8_t>& body,
                                       std::int64_t claimedSize = -1) {
  std::vector<std::uint8_t> b;
  PutId(b, id);
  Put32(b, claimedSize < 0 ? static_cast<std::uint32_t>(body.size())
                           : static_cast<std::uint32_t>(claimedSize));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) b.push_back(0);
  return b;
}

inline std::vector<std::uint8_t> Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                     std::uint16_t bits, std::size_t size = 16) {
  std::vector<std::uint8_t> b;
  const auto block = static_cast<std::uint16_t>(channels * (bits / 8));
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * block);
  Put16(b, block);
  Put16(b, bits);
  b.resize(size, 0);
  return b;
}

// An extensible "fmt " chunk: the 18 bytes of `Fmt` (tag 0xFFFE, 22 extra),
// valid bits, channel mask and the subformat: the identifier of format tag
// `subTag`, or `guid` when given.
inline std::vector<std::uint8_t> FmtExtensible(std::uint16_t subTag, std::uint16_t channels,
                                               std::uint32_t rate, std::uint16_t bits,
                                               std::uint16_t validBits = 0,
                                               std::uint32_t channelMask = 0,
                                               std::vector<std::uint8_t> guid = {}) {
  std::vector<std::uint8_t> b = Fmt(0xFFFE, channels, rate, bits);
  Put16(b, 22);
  Put16(b, validBits);
  Put32(b, channelMask);
  if (guid.empty()) {
    guid = {0,    0,    0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    guid[0] = static_cast<std::uint8_t>(subTag);
    guid[1] = static_cast<std::uint8_t>(subTag >> 8);
  }
  b.insert(b.end(), guid.begin(), guid.end());
  return b;
}

inline std::vector<std::uint8_t> Riff(const std::vector<std::vector<std::uint8_t>>& chunks) {
  std::vector<std::uint8_t> body;
  PutId(body, "WAVE");
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("RIFF", body);
}

// A mono 16-bit WAV of a sine tone of `frequency` Hz and amplitude `level`.
inline std::vector<std::uint8_t> ToneWav(double seconds, double frequency, double level = 0.5,
                                         std::uint32_t rate = 44100) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<std::int16_t> samples(frames);
  for (std::size_t i = 0; i < frames; ++i)
    samples[i] = static_cast<std::int16_t>(
        std::lround(level * 32767.0 * std::sin(2.0 * 3.14159265358979 * frequency * i / rate)));
  return MakeWavFile(samples, rate, 1);
}

// Root mean square of one channel (0 left, 1 right) over frames [from, to).
inline double Rms(const std::vector<std::int16_t>& stereo, int channel, std::size_t from,
                  std::size_t to) {
  to = std::min(to, stereo.size() / 2);
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double s = stereo[2 * i + static_cast<std::size_t>(channel)];
    sum += s * s;
  }
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline double Db(double a, double b) { return 20.0 * std::log10(a / b); }

}  // namespace vistrello::sound::test
