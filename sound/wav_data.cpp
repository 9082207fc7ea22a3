#include "sound/wav_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace vistrello::sound {
namespace {

constexpr std::uint32_t kMinRate = 100;
constexpr std::uint32_t kMaxRate = 200000;
constexpr std::size_t kChunkHeader = 8;

// Reads little-endian. The casts come before the shifts because a byte promoted to int could be
// shifted into the sign bit by 24.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
bool IsId(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]) {
  return b[at] == id[0] && b[at + 1] == id[1] && b[at + 2] == id[2] && b[at + 3] == id[3];
}

struct Chunk {
  std::size_t offset = 0;  // of the header
  std::uint32_t size = 0;  // as stored
};

// The first chunk `id` among the chunks from `begin` to `end`. A chunk whose
// stored size runs past `end` ends the walk (with `overrun` set to it when it
// is the one looked for).
std::optional<Chunk> FindChunk(std::span<const std::uint8_t> b, std::size_t begin, std::size_t end,
                               const char (&id)[5], std::optional<Chunk>& overrun) {
  std::size_t at = begin;
  // Needs at <= end, or the unsigned difference wraps. The caller checks this for begin, and the
  // test on next keeps it for later steps.
  while (end - at >= kChunkHeader) {
    const Chunk chunk{at, U32(b, at + 4)};
    const std::size_t room = end - at - kChunkHeader;
    if (chunk.size > room) {
      if (IsId(b, at, id)) overrun = chunk;
      return std::nullopt;
    }
    if (IsId(b, at, id)) return chunk;
    // Chunks start on even offsets: an odd size is followed by a pad byte.
    const std::size_t next = at + kChunkHeader + chunk.size + (chunk.size & 1u);
    // An odd last chunk may lack its pad byte: size 3 with 11 bytes left puts next one past end,
    // which ends the walk.
    if (next > end) break;
    at = next;
  }
  return std::nullopt;
}

std::string At(std::size_t offset) { return " (offset " + std::to_string(offset) + ")"; }

// The subformats of the extensible format that stand for a format tag share
// the last 14 bytes of their identifier; the tag is in the first two.
constexpr std::array<std::uint8_t, 14> kSubFormatBase = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The format tag an extensible subformat stands for; 0 when it is none.
std::uint16_t SubFormatTag(const std::array<std::uint8_t, 16>& guid) {
  if (!std::equal(kSubFormatBase.begin(), kSubFormatBase.end(), guid.begin() + 2)) return 0;
  return static_cast<std::uint16_t>(guid[0] | guid[1] << 8);
}

// Names of the coded formats a WAV file may hold that are not played.
const char* FormatName(std::uint16_t tag) {
  switch (tag) {
    case 2:
      return "Microsoft ADPCM";
    case 6:
      return "A-law";
    case 7:
      return "mu-law";
    case 0x11:
      return "IMA ADPCM";
    case 0x31:
      return "GSM 6.10";
    case 0x50:
      return "MPEG";
    case 0x55:
      return "MPEG layer 3";
    case 0x92:
      return "AC-3";
    default:
      return nullptr;
  }
}

// Speakers in the order of their bits in a channel mask and where each goes
// in a stereo mix.
constexpr float kSide = 0.70710678f;  // -3 dB
struct SpeakerGain {
  float left, right;
};
constexpr SpeakerGain kSpeakerGains[kMaxWavChannels] = {
    {1.0f, 0.0f},    // front left
    {0.0f, 1.0f},    // front right
    {kSide, kSide},  // front centre
    {0.0f, 0.0f},    // low frequency
    {kSide, 0.0f},   // back left
    {0.0f, kSide},   // back right
    {1.0f, 0.0f},    // front left of centre
    {0.0f, 1.0f},    // front right of centre
    {kSide, kSide},  // back centre
    {kSide, 0.0f},   // side left
    {0.0f, kSide},   // side right
    {kSide, kSide},  // top centre
    {kSide, 0.0f},   // top front left
    {kSide, kSide},  // top front centre
    {0.0f, kSide},   // top front right
    {kSide, 0.0f},   // top back left
    {kSide, kSide},  // top back centre
    {0.0f, kSide},   // top back right
};

// The speakers of the usual layouts, for an extensible format that names none.
std::uint32_t DefaultChannelMask(std::uint16_t channels) {
  constexpr std::uint32_t fl = kSpeakerFrontLeft, fr = kSpeakerFrontRight, fc = kSpeakerFrontCenter,
                          lfe = kSpeakerLowFrequency, bl = kSpeakerBackLeft, br = kSpeakerBackRight,
                          bc = kSpeakerBackCenter, sl = kSpeakerSideLeft, sr = kSpeakerSideRight;
  switch (channels) {
    case 3:
      return fl | fr | fc;
    case 4:
      return fl | fr | bl | br;
    case 5:
      return fl | fr | fc | bl | br;
    case 6:
      return fl | fr | fc | lfe | bl | br;
    case 7:
      return fl | fr | fc | lfe | bc | sl | sr;
    case 8:
      return fl | fr | fc | lfe | bl | br | sl | sr;
    default:
      return 0;
  }
}

}  // namespace

std::uint32_t WavDurationHundredths(std::uint64_t bytes, std::uint32_t avgBytesPerSec) {
  if (avgBytesPerSec == 0) return 0;
  // In 64 bits: a 32-bit product wraps for data over 42.9 MB and would give
  // a long sound a visible phase of a fraction of its length.
  const double hundredths =
      std::floor(static_cast<double>(bytes * 100u) / static_cast<double>(avgBytesPerSec) + 0.5);
  // Caps the result, since converting a double beyond the 32-bit range is undefined. As an
  // ordinary case, 1000 bytes at 44100 a second give 2.27 + 0.5, so 2.
  return hundredths >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(hundredths);
}

WavData ParseWav(std::span<const std::uint8_t> b) {
  WavData wav;
  auto fail = [&](std::string problem) {
    wav.problem = std::move(problem);
    wav.samples = {};
    return wav;
  };
  if (b.empty()) return fail("no WAV data");

  // The "RIFF" chunk of form "WAVE" among the top-level chunks. Its stored
  // size may exceed the file (streams written without a final size); the
  // chunks inside are bounded by the bytes present.
  std::size_t at = 0;
  std::optional<std::size_t> riffEnd;
  std::size_t formStart = 0;
  while (b.size() - at >= kChunkHeader + 4) {
    const std::uint32_t size = U32(b, at + 4);
    if (IsId(b, at, "RIFF") && IsId(b, at + 8, "WAVE")) {
      formStart = at + 12;
      const std::uint64_t end = static_cast<std::uint64_t>(at) + kChunkHeader + size;
      riffEnd = static_cast<std::size_t>(std::min<std::uint64_t>(end, b.size()));
      break;
    }
    const std::uint64_t next = static_cast<std::uint64_t>(at) + kChunkHeader + size + (size & 1u);
    if (next >= b.size()) break;
    at = static_cast<std::size_t>(next);
  }
  if (!riffEnd) return fail("not a WAV file: no \"RIFF\" chunk of form \"WAVE\"");
  if (*riffEnd < formStart) return fail("the \"RIFF\" chunk is too short for its form" + At(0));

  std::optional<Chunk> overrun;
  const auto fmt = FindChunk(b, formStart, *riffEnd, "fmt ", overrun);
  if (!fmt) {
    if (overrun) {
      return fail("the \"fmt \" chunk claims " + std::to_string(overrun->size) +
                  " bytes, more than the data holds" + At(overrun->offset));
    }
    return fail("no \"fmt \" chunk in the \"WAVE\" form");
  }
  if (fmt->size < 16) {
    return fail("the \"fmt \" chunk has " + std::to_string(fmt->size) +
                " bytes, fewer than the 16 of a format" + At(fmt->offset));
  }
  const std::size_t f = fmt->offset + kChunkHeader;
  WaveFormat& w = wav.format;
  w.formatTag = U16(b, f);
  w.channels = U16(b, f + 2);
  w.samplesPerSec = U32(b, f + 4);
  w.avgBytesPerSec = U32(b, f + 8);
  w.blockAlign = U16(b, f + 12);
  w.bitsPerSample = U16(b, f + 14);
  w.extraSize = fmt->size >= 18 ? U16(b, f + 16) : 0;
  w.sampleFormat = w.formatTag;
  const std::string where = At(fmt->offset);
  if (w.Extensible()) {
    // 18 bytes, then the valid bits, the channel mask and the subformat.
    if (fmt->size < 40 || w.extraSize < 22) {
      return fail(
          "an extensible format needs 40 bytes with 22 of them extra; the \"fmt \" "
          "chunk has " +
          std::to_string(fmt->size) + " with " + std::to_string(w.extraSize) + " extra" + where);
    }
    w.validBitsPerSample = U16(b, f + 18);
    w.channelMask = U32(b, f + 20);
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(f + 24), 16, w.subFormat.begin());
    w.sampleFormat = SubFormatTag(w.subFormat);
  }

  overrun.reset();
  const auto data = FindChunk(b, formStart, *riffEnd, "data", overrun);
  if (!data) {
    if (overrun) {
      return fail("the \"data\" chunk claims " + std::to_string(overrun->size) +
                  " bytes, but only " + std::to_string(*riffEnd - overrun->offset - kChunkHeader) +
                  " follow" + At(overrun->offset));
    }
    return fail("no \"data\" chunk in the \"WAVE\" form");
  }
  wav.samplesOffset = data->offset + kChunkHeader;
  wav.samples = b.subspan(wav.samplesOffset, data->size);
  wav.durationHundredths = WavDurationHundredths(data->size, w.avgBytesPerSec);

  if (w.Extensible()) {
    if (w.sampleFormat != kWaveFormatPcm && w.sampleFormat != kWaveFormatFloat) {
      const char* name = w.sampleFormat == 0 ? nullptr : FormatName(w.sampleFormat);
      return fail("extensible subformat " + SubFormatText(w.subFormat) +
                  (name ? " (" + std::string(name) + ")" : std::string()) +
                  " is not played (only PCM and IEEE float)" + where);
    }
    if (w.channels < 1 || w.channels > kMaxWavChannels)
      return fail(std::to_string(w.channels) + " channels are not played (only 1 to " +
                  std::to_string(kMaxWavChannels) + ")" + where);
  } else {
    if (w.formatTag != kWaveFormatPcm && w.formatTag != kWaveFormatFloat) {
      const char* name = FormatName(w.formatTag);
      return fail("sample format " + std::to_string(w.formatTag) +
                  (name ? " (" + std::string(name) + ")" : std::string()) +
                  " is not played (only PCM, 1, float, 3, and the extensible format, 65534)" +
                  where);
    }
    if (w.channels != 1 && w.channels != 2)
      return fail(std::to_string(w.channels) +
                  " channels are not played (only 1 or 2; more need the extensible format)" +
                  where);
  }
  const bool bitsOk = w.sampleFormat == kWaveFormatFloat
                          ? w.bitsPerSample == 32
                          : (w.bitsPerSample == 8 || w.bitsPerSample == 16 ||
                             w.bitsPerSample == 24 || w.bitsPerSample == 32);
  if (!bitsOk)
    return fail(std::to_string(w.bitsPerSample) + " bits per sample are not played" + where);
  if (w.validBitsPerSample > w.bitsPerSample)
    return fail(std::to_string(w.validBitsPerSample) + " valid bits in samples of " +
                std::to_string(w.bitsPerSample) + where);
  if (w.samplesPerSec < kMinRate || w.samplesPerSec > kMaxRate)
    return fail(std::to_string(w.samplesPerSec) + " frames a second is outside 100 to 200000" +
                where);
  if (w.blockAlign != w.channels * (w.bitsPerSample / 8))
    return fail("block size " + std::to_string(w.blockAlign) + " does not match " +
                std::to_string(w.channels) + " channels of " + std::to_string(w.bitsPerSample) +
                " bits" + where);
  if (w.avgBytesPerSec == 0) return fail("an average byte rate of 0" + where);
  return wav;
}

std::string SubFormatText(const std::array<std::uint8_t, 16>& g) {
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return text;
}

std::vector<ChannelGain> StereoMixdown(const WaveFormat& format) {
  if (format.channels == 0) return {};
  if (format.channels == 1) return {{1.0f, 1.0f}};
  if (format.channels == 2) return {{1.0f, 0.0f}, {0.0f, 1.0f}};
  // Channels take the speakers of the mask's bits in order; channels past
  // the last bit (or all, when neither the mask nor the count names a
  // layout) play in the middle.
  std::uint32_t mask = format.channelMask;
  if (mask == 0) mask = DefaultChannelMask(format.channels);
  std::vector<ChannelGain> gains;
  unsigned speaker = 0;
  for (std::uint16_t c = 0; c < format.channels; ++c) {
    while (speaker < kMaxWavChannels && (mask & (1u << speaker)) == 0) ++speaker;
    if (speaker < kMaxWavChannels) {
      gains.push_back({kSpeakerGains[speaker].left, kSpeakerGains[speaker].right});
      ++speaker;
    } else {
      gains.push_back({kSide, kSide});
    }
  }
  float left = 0.0f, right = 0.0f;
  for (const ChannelGain& g : gains) {
    left += g.left;
    right += g.right;
  }
  const float most = std::max(left, right);
  if (most > 1.0f)
    for (ChannelGain& g : gains) {
      g.left /= most;
      g.right /= most;
    }
  return gains;
}

}  // namespace vistrello::sound
