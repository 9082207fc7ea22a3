/*
 * Reads a WAV file held in memory and checks whether its sound can be played. ParseWav walks the
 * top-level chunks to the WAVE form, then searches inside it for the format and for the samples.
 * The helpers that read numbers and ids do no bounds checks, so their callers first make sure the
 * bytes are there. Structure is checked before playability, and the first failure ends parsing
 * with a reason.
 */
#include "sound/wav_data.h"

#include <cmath>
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
  // Drops the samples and returns a copy of wav; a format and length already read stay in it.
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
    // In 64 bits, so a large stored size cannot wrap and lead back to an earlier offset.
    const std::uint64_t next = static_cast<std::uint64_t>(at) + kChunkHeader + size + (size & 1u);
    if (next >= b.size()) break;
    at = static_cast<std::size_t>(next);
  }
  if (!riffEnd) return fail("not a WAV file: no \"RIFF\" chunk of form \"WAVE\"");
  // A stored size below 4 does not even cover the form type; passing it on would break the range
  // FindChunk needs.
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
  // A 16-byte chunk ends before this field, so reading it would take bytes of whatever follows.
  w.extraSize = fmt->size >= 18 ? U16(b, f + 16) : 0;

  overrun.reset();
  // The walk restarts at the beginning of the form, so the samples may come before the format.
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
  // Set before the playability checks, so a sound that is refused below keeps its length.
  wav.durationHundredths = WavDurationHundredths(data->size, w.avgBytesPerSec);

  const std::string where = At(fmt->offset);
  if (w.formatTag != kWaveFormatPcm && w.formatTag != kWaveFormatFloat)
    return fail("sample format " + std::to_string(w.formatTag) +
                " is not played (only PCM, 1, and float, 3)" + where);
  if (w.channels != 1 && w.channels != 2)
    return fail(std::to_string(w.channels) + " channels are not played (only 1 or 2)" + where);
  const bool bitsOk = w.formatTag == kWaveFormatFloat
                          ? w.bitsPerSample == 32
                          : (w.bitsPerSample == 8 || w.bitsPerSample == 16 ||
                             w.bitsPerSample == 24 || w.bitsPerSample == 32);
  if (!bitsOk)
    return fail(std::to_string(w.bitsPerSample) + " bits per sample are not played" + where);
  if (w.samplesPerSec < kMinRate || w.samplesPerSec > kMaxRate)
    return fail(std::to_string(w.samplesPerSec) + " frames a second is outside 100 to 200000" +
                where);
  // For 16-bit stereo this is 2 x (16 / 8) = 4. FrameCount divides by the stored value, so a
  // mismatch would give a wrong count.
  if (w.blockAlign != w.channels * (w.bitsPerSample / 8))
    return fail("block size " + std::to_string(w.blockAlign) + " does not match " +
                std::to_string(w.channels) + " channels of " + std::to_string(w.bitsPerSample) +
                " bits" + where);
  if (w.avgBytesPerSec == 0) return fail("an average byte rate of 0" + where);
  return wav;
}

}  // namespace vistrello::sound
