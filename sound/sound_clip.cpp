/*
 * Turns WAV or MP3 bytes into a shared, read-only clip and plays that clip back as stereo float
 * frames. The From functions check the bytes once and store what a reader needs; on failure they
 * return null and fill `problem`. Open then picks the reader for the clip's kind, and each reader
 * keeps its own position, so several can run over one clip. The WAV reader computes a frame's
 * address from its index, while the MP3 reader decodes a block at a time and hands out frames from
 * it.
 */
#include "sound/sound_clip.h"

#include <cstring>
#include <vector>

namespace vistrello::sound {
namespace {

// Builds the value byte by byte, low byte first, so `p` needs no alignment. ParseWav admits only
// 8, 16, 24 and 32 bits, and float only at 32, so the default case is always four bytes wide.
float Sample(const std::uint8_t* p, const WaveFormat& f) {
  switch (f.bitsPerSample) {
    case 8:
      // 8-bit samples are unsigned with silence at 128: 0 gives -1.0 and 255 gives about 0.992.
      return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    case 24: {
      // The three bytes go to the top of the word so that the shift back down extends the sign: FF
      // FF FF becomes 0xFFFFFF00, then -1.
      const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                       static_cast<std::uint32_t>(p[1]) << 16 |
                                                       static_cast<std::uint32_t>(p[2]) << 24) >>
                             8;
      return static_cast<float>(v) / 8388608.0f;
    }
    default: {
      const std::uint32_t bits =
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      if (f.sampleFormat == kWaveFormatFloat) {
        float v = 0.0f;
        std::memcpy(&v, &bits, sizeof v);
        // Not-a-number and huge values would poison the whole mix.
        if (!(v >= -1.0f)) return v != v ? 0.0f : -1.0f;
        return v > 1.0f ? 1.0f : v;
      }
      return static_cast<float>(static_cast<std::int32_t>(bits)) / 2147483648.0f;
    }
  }
}

class WavReader : public ClipReader {
 public:
  explicit WavReader(const SoundClip& clip) : clip_(clip) {}
  bool Next(StereoFrame& frame) override {
    if (frame_ >= clip_.frames) return false;
    const WaveFormat& f = clip_.format;
    const std::uint8_t* p = clip_.bytes->data() + clip_.samplesOffset + frame_ * f.blockAlign;
    const std::size_t width = f.bitsPerSample / 8u;
    if (f.channels <= 2) {
      frame.left = Sample(p, f);
      frame.right = f.channels == 2 ? Sample(p + width, f) : frame.left;
    } else {
      // StereoMixdown gives one gain per channel and scales them so that neither side sums above
      // 1, which keeps the mix within -1 to 1. With six channels and no mask, the left gains sum
      // to 2.414, so front left plays at 0.414.
      frame = {};
      for (std::size_t c = 0; c < clip_.mixdown.size(); ++c) {
        const float s = Sample(p + c * width, f);
        frame.left += s * clip_.mixdown[c].left;
        frame.right += s * clip_.mixdown[c].right;
      }
    }
    ++frame_;
    return true;
  }
  void Rewind() override { frame_ = 0; }

 private:
  // Held by reference: the clip must outlive its reader.
  const SoundClip& clip_;
  std::uint64_t frame_ = 0;
};

class Mp3Reader : public ClipReader {
 public:
  explicit Mp3Reader(const SoundClip& clip) : stream_(clip.bytes) {
    // A stream that does not open makes a reader that ends at its first Next.
    std::string ignored;
    open_ = stream_.Open(ignored);
    // Room for two channels, whatever the stream has.
    buffer_.resize(kChunk * 2);
  }
  bool Next(StereoFrame& frame) override {
    if (at_ >= count_) {
      if (!open_) return false;
      count_ = stream_.Read(buffer_.data(), kChunk);
      at_ = 0;
      if (count_ == 0) return false;
    }
    const std::uint32_t channels = stream_.channels();
    const std::int16_t* p = buffer_.data() + at_ * channels;
    frame.left = static_cast<float>(p[0]) / 32768.0f;
    frame.right = channels == 2 ? static_cast<float>(p[1]) / 32768.0f : frame.left;
    ++at_;
    return true;
  }
  void Rewind() override {
    // A failed rewind clears `open_`, so Next reports the end from then on. Emptying the block
    // keeps already decoded frames from playing after the jump.
    if (open_) open_ = stream_.Rewind();
    at_ = count_ = 0;
  }

 private:
  static constexpr std::size_t kChunk = 1152;
  Mp3Stream stream_;
  bool open_ = false;
  std::vector<std::int16_t> buffer_;
  std::size_t at_ = 0, count_ = 0;
};

}  // namespace

std::shared_ptr<const SoundClip> SoundClip::FromWav(SharedBytes bytes, std::string& problem) {
  // Null bytes become an empty vector, so the parser can be given a reference and reports the
  // missing data itself.
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  const WavData wav = ParseWav(*bytes);
  if (!wav.ok()) {
    problem = wav.problem;
    return nullptr;
  }
  auto clip = std::make_shared<SoundClip>();
  clip->kind = Kind::Wav;
  clip->format = wav.format;
  clip->mixdown = StereoMixdown(wav.format);
  clip->rate = wav.format.samplesPerSec;
  clip->frames = wav.FrameCount();
  // Kept as an offset into `bytes`, which the clip shares, so no samples are copied.
  clip->samplesOffset = wav.samplesOffset;
  clip->samplesSize = wav.samples.size();
  clip->durationHundredths = wav.durationHundredths;
  clip->bytes = std::move(bytes);
  return clip;
}

std::shared_ptr<const SoundClip> SoundClip::FromMp3(SharedBytes bytes, std::string& problem) {
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
  const Mp3Info info = ProbeMp3(bytes);
  if (!info.ok()) {
    problem = info.problem;
    return nullptr;
  }
  auto clip = std::make_shared<SoundClip>();
  clip->kind = Kind::Mp3;
  clip->rate = info.rate;
  clip->frames = info.frames;
  const std::uint64_t hundredths = info.WholeSeconds() * 100u;
  // Clamps instead of wrapping, from 42949673 seconds on.
  clip->durationHundredths =
      hundredths > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(hundredths);
  clip->bytes = std::move(bytes);
  return clip;
}

std::shared_ptr<const SoundClip> SoundClip::FromFileBytes(SharedBytes bytes, std::string& problem) {
  // Null or shorter data falls through to the MP3 probe. A "RIFF" file that is not a playable WAV
  // fails in FromWav and is not tried as MP3.
  if (bytes && bytes->size() >= 4 && std::memcmp(bytes->data(), "RIFF", 4) == 0)
    return FromWav(std::move(bytes), problem);
  return FromMp3(std::move(bytes), problem);
}

std::unique_ptr<ClipReader> SoundClip::Open() const {
  if (kind == Kind::Wav) return std::make_unique<WavReader>(*this);
  return std::make_unique<Mp3Reader>(*this);
}

}  // namespace vistrello::sound
