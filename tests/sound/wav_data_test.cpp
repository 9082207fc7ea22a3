/*
 * Builds WAV files in memory, damaged ones included, and checks what the reader makes of them:
 * format fields, frame counts, refusal texts, stereo mix and description. The tables of cases go
 * through ParseWav for the header checks, and through SoundClip::FromWav where decoded frames or
 * the description matter. Expected channel gains are written by hand in the mixdown test, while
 * the sox test takes them from StereoMixdown and compares samples with sox's own decoding. A
 * refused file must leave a text in `problem`, and the tests match a part of it, so rewording a
 * message there means changing these tables too.
 */
#include "sound/wav_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sound/sound_clip.h"
#include "sound/sound_report.h"
#include "tests/sound/sound_test_util.h"

namespace vistrello::sound {
namespace {

using namespace test;

// The filler value is arbitrary, since the tests using it look at sizes and not at sound. It also
// serves as a format chunk body of 14 bytes, where the length alone must cause the refusal.
std::vector<std::uint8_t> Samples(std::size_t n) { return std::vector<std::uint8_t>(n, 0x40); }

// `frames` is the data size divided by channels times bytes per sample: 60 bytes of 24-bit stereo
// are 60 / (2 * 3) = 10 frames.
struct GoodCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint16_t channels;
  std::uint16_t bits;
  std::uint64_t frames;
};

TEST(WavData, ReadsTheFormsThatPlay) {
  // Chunk order is free, so frames can only be counted once both chunks are known. The LIST body
  // of 3 bytes is followed by a pad byte that its size field leaves out; a reader that did not
  // skip it would look for "fmt " one byte early.
  const std::vector<GoodCase> cases = {
      {"16-bit stereo", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", Samples(400))}), 2,
       16, 100},
      {"8-bit mono", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("data", Samples(50))}), 1, 8,
       50},
      {"18-byte format, 24 bits",
       Riff({Chunk("fmt ", Fmt(1, 2, 22050, 24, 18)), Chunk("data", Samples(60))}), 2, 24, 10},
      {"float", Riff({Chunk("fmt ", Fmt(3, 1, 48000, 32)), Chunk("data", Samples(16))}), 1, 32, 4},
      {"data before format and an odd chunk between",
       Riff({Chunk("data", Samples(8)), Chunk("LIST", Samples(3)),
             Chunk("fmt ", Fmt(1, 1, 100, 16))}),
       1, 16, 4},
      {"other chunks first",
       [] {
         // This chunk stands before the RIFF header and not inside it: 8 bytes of id and size plus
         // 10 of body, so "RIFF" begins at offset 18 and has to be searched for.
         auto b = Chunk("JUNK", Samples(10));
         const auto riff = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples(6))});
         b.insert(b.end(), riff.begin(), riff.end());
         return b;
       }(),
       1, 16, 3},
  };
  for (const GoodCase& c : cases) {
    const WavData wav = ParseWav(c.bytes);
    EXPECT_TRUE(wav.ok()) << c.name << ": " << wav.problem;
    EXPECT_EQ(wav.format.channels, c.channels) << c.name;
    EXPECT_EQ(wav.format.bitsPerSample, c.bits) << c.name;
    EXPECT_EQ(wav.FrameCount(), c.frames) << c.name;
  }
}

// Shared by the plain and the extensible refusal tests. `bytes` is the whole file, and each row
// should break one rule that leads to its reason, or the text found may be that of another check.
struct BadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* reason;  // part of the problem text
};

TEST(WavData, GivesAReasonForDataThatDoesNotPlay) {
  // A valid format chunk, so that the rows using it can fail only for their data chunk.
  const auto fmt = Chunk("fmt ", Fmt(1, 2, 44100, 16));
  auto truncated = Riff({fmt, Chunk("data", Samples(400))});
  // The data body ends the file, so cutting 100 bytes leaves 300 of its 400 while the size fields
  // keep their old values.
  truncated.resize(truncated.size() - 100);
  auto zeroRate = Fmt(1, 1, 8000, 16);
  // Bytes 8 to 11 of the format body hold the byte rate, after the tag (2), channels (2) and
  // sample rate (4). The sample rate stays at 8000, so only the byte rate is wrong.
  zeroRate[8] = zeroRate[9] = zeroRate[10] = zeroRate[11] = 0;
  // The rows with false sizes pass `claimedSize` to Chunk, which writes that number in the header
  // but adds only the real body. The reader has to compare the claim with the bytes left before it
  // uses it.
  const std::vector<BadCase> cases = {
      {"empty", {}, "no WAV data"},
      {"not RIFF", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a WAV file"},
      {"data ends early", truncated, "\"data\" chunk claims 400 bytes, but only 300 follow"},
      {"data size lies", Riff({fmt, Chunk("data", Samples(4), 0x7FFFFFF0)}),
       "\"data\" chunk claims"},
      {"format size lies", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16), 5000)}),
       "\"fmt \" chunk claims"},
      {"format too short", Riff({Chunk("fmt ", Samples(14)), Chunk("data", Samples(4))}),
       "fewer than the 16"},
      {"no format", Riff({Chunk("data", Samples(4))}), "no \"fmt \" chunk"},
      {"no data", Riff({fmt}), "no \"data\" chunk"},
      {"three channels", Riff({Chunk("fmt ", Fmt(1, 3, 8000, 16)), Chunk("data", Samples(6))}),
       "3 channels"},
      {"12 bits", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 12)), Chunk("data", Samples(6))}), "12 bits"},
      {"compressed", Riff({Chunk("fmt ", Fmt(2, 1, 8000, 16)), Chunk("data", Samples(6))}),
       "sample format 2"},
      {"rate 50", Riff({Chunk("fmt ", Fmt(1, 1, 50, 16)), Chunk("data", Samples(6))}),
       "outside 100 to 200000"},
      {"byte rate 0", Riff({Chunk("fmt ", zeroRate), Chunk("data", Samples(6))}), "byte rate of 0"},
  };
  for (const BadCase& c : cases) {
    const WavData wav = ParseWav(c.bytes);
    EXPECT_FALSE(wav.ok()) << c.name;
    EXPECT_NE(wav.problem.find(c.reason), std::string::npos) << c.name << ": " << wav.problem;
    // A refused file must not hand out samples, even where its data chunk was intact.
    EXPECT_TRUE(wav.samples.empty()) << c.name;
  }
}

TEST(WavData, ReadsTheExtensibleFormsThatPlay) {
  // `sampleFormat` is the tag taken from the subformat (1 or 3), not the 0xFFFE in the tag field.
  // `dataBytes` is frames * channels * container bytes, so 20 valid bits in 24 still take 3 bytes:
  // 10 * 2 * 3 = 60.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> fmt;
    std::size_t dataBytes;
    std::uint16_t sampleFormat;
    std::uint16_t channels;
    std::uint64_t frames;
  };
  const std::vector<Case> cases = {
      {"16-bit stereo PCM", FmtExtensible(1, 2, 44100, 16, 16, 0x3), 40, 1, 2, 10},
      {"24-bit mono PCM", FmtExtensible(1, 1, 48000, 24, 24, 0x4), 30, 1, 1, 10},
      {"20 valid bits of 24", FmtExtensible(1, 2, 96000, 24, 20, 0x3), 60, 1, 2, 10},
      {"32-bit 5.1 PCM", FmtExtensible(1, 6, 48000, 32, 32, 0x3F), 240, 1, 6, 10},
      {"8-bit quad PCM, no mask", FmtExtensible(1, 4, 11025, 8), 40, 1, 4, 10},
      {"float stereo", FmtExtensible(3, 2, 22050, 32, 32, 0x3), 80, 3, 2, 10},
      {"18 channels of float", FmtExtensible(3, 18, 8000, 32, 0, 0x3FFFF), 720, 3, 18, 10},
      {"format chunk longer than 40 bytes",
       [] {
         // FmtExtensible gives 40 bytes; the 6 zeros after them are to be ignored, so 40 is a
         // minimum length and not an exact one.
         auto f = FmtExtensible(1, 2, 44100, 16);
         f.resize(46, 0);
         return f;
       }(),
       40, 1, 2, 10},
  };
  for (const Case& c : cases) {
    const WavData wav = ParseWav(Riff({Chunk("fmt ", c.fmt), Chunk("data", Samples(c.dataBytes))}));
    EXPECT_TRUE(wav.ok()) << c.name << ": " << wav.problem;
    EXPECT_TRUE(wav.format.Extensible()) << c.name;
    EXPECT_EQ(wav.format.sampleFormat, c.sampleFormat) << c.name;
    EXPECT_EQ(wav.format.channels, c.channels) << c.name;
    EXPECT_EQ(wav.FrameCount(), c.frames) << c.name;
  }
}

TEST(WavData, NamesTheExtensibleFormsThatDoNotPlay) {
  // The identifier is stored with its first three fields little-endian, so 21 07 D3 11 reads as
  // 0721-11D3. Its first field is 1, like that of PCM, so the row fails if the reader looks at the
  // leading tag and not at the rest.
  const std::vector<std::uint8_t> ambisonic = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                               0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
  auto shortFmt = FmtExtensible(1, 2, 44100, 16);
  // Chunk is given the shortened body, so the size in the file is truthful and the refusal comes
  // from the length, not from a false claim.
  shortFmt.resize(24);
  auto fewExtra = FmtExtensible(1, 2, 44100, 16);
  // Byte 16 is the low byte of the extra size, 22 before; the chunk itself keeps its 40 bytes.
  fewExtra[16] = 10;
  // The row without channels also has a block size and byte rate of 0, yet the channel count must
  // be what is reported. 16 bits are accepted for PCM but not for float, so the checks of bits
  // depend on the subformat.
  const std::vector<BadCase> cases = {
      {"ADPCM", Riff({Chunk("fmt ", FmtExtensible(2, 1, 8000, 16)), Chunk("data", Samples(8))}),
       "extensible subformat {00000002-0000-0010-8000-00AA00389B71} (Microsoft ADPCM) is not "
       "played (only PCM and IEEE float)"},
      {"a-law", Riff({Chunk("fmt ", FmtExtensible(6, 1, 8000, 8)), Chunk("data", Samples(8))}),
       "{00000006-0000-0010-8000-00AA00389B71} (A-law)"},
      {"ambisonic PCM",
       Riff({Chunk("fmt ", FmtExtensible(0, 4, 48000, 16, 16, 0, ambisonic)),
             Chunk("data", Samples(8))}),
       "extensible subformat {00000001-0721-11D3-8644-C8C1CA000000} is not played"},
      {"format of 24 bytes", Riff({Chunk("fmt ", shortFmt), Chunk("data", Samples(8))}),
       "an extensible format needs 40 bytes with 22 of them extra; the \"fmt \" chunk has 24"},
      {"10 extra bytes", Riff({Chunk("fmt ", fewExtra), Chunk("data", Samples(8))}),
       "with 10 extra"},
      {"more valid bits than the sample has",
       Riff({Chunk("fmt ", FmtExtensible(1, 1, 8000, 24, 28)), Chunk("data", Samples(6))}),
       "28 valid bits in samples of 24"},
      {"19 channels",
       Riff({Chunk("fmt ", FmtExtensible(1, 19, 8000, 16)), Chunk("data", Samples(38))}),
       "19 channels are not played (only 1 to 18)"},
      {"no channels", Riff({Chunk("fmt ", FmtExtensible(1, 0, 8000, 16)), Chunk("data", {})}),
       "0 channels"},
      {"16-bit float",
       Riff({Chunk("fmt ", FmtExtensible(3, 1, 8000, 16)), Chunk("data", Samples(4))}),
       "16 bits per sample"},
      {"12 bits", Riff({Chunk("fmt ", FmtExtensible(1, 1, 8000, 12)), Chunk("data", Samples(4))}),
       "12 bits"},
      {"three channels without the extensible format",
       Riff({Chunk("fmt ", Fmt(1, 3, 8000, 16)), Chunk("data", Samples(6))}),
       "more need the extensible format"},
  };
  for (const BadCase& c : cases) {
    const WavData wav = ParseWav(c.bytes);
    EXPECT_FALSE(wav.ok()) << c.name;
    EXPECT_NE(wav.problem.find(c.reason), std::string::npos) << c.name << ": " << wav.problem;
    // The offset is that of the format chunk: "RIFF", the size and "WAVE" take 4 bytes each. A new
    // row must keep "fmt " as the first chunk for this to hold.
    EXPECT_NE(wav.problem.find("(offset 12)"), std::string::npos) << c.name << ": " << wav.problem;
  }
}

TEST(WavData, MixesMoreChannelsDownByTheirSpeakers) {
  // The square root of one half: a channel sent to both sides with this gain keeps its power, as
  // 0.5 + 0.5 = 1.
  constexpr float h = 0.70710678f;
  struct Case {
    const char* name;
    WaveFormat format;
    std::vector<ChannelGain> gains;  // before the scaling to full level
  };
  // Sets only the tag, channel count and speaker mask; the other fields keep their defaults, so
  // these cases rest on nothing else.
  auto format = [](std::uint16_t channels, std::uint32_t mask) {
    WaveFormat f;
    f.formatTag = kWaveFormatExtensible;
    f.channels = channels;
    f.channelMask = mask;
    return f;
  };
  // Channels take the set bits of the mask from the lowest up. 0x4 | 0x10 | 0x2 has bits 1, 2 and
  // 4, so channel 0 is front right, channel 1 the centre and channel 2 back left. In 0x63F the
  // last two channels are bits 9 and 10, the side speakers. With mask 0x3 and three channels, the
  // third has no bit left and goes to both sides.
  const std::vector<Case> cases = {
      {"mono plays on both sides", format(1, 0x4), {{1, 1}}},
      {"stereo whatever its mask", format(2, 0x30), {{1, 0}, {0, 1}}},
      {"5.1: centre on both sides, no low frequencies",
       format(6, 0x3F),
       {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}}},
      {"7.1 with side speakers",
       format(8, 0x63F),
       {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}, {h, 0}, {0, h}}},
      {"quad without a mask takes the usual layout",
       format(4, 0),
       {{1, 0}, {0, 1}, {h, 0}, {0, h}}},
      {"channels past the mask play in the middle", format(3, 0x3), {{1, 0}, {0, 1}, {h, h}}},
      {"speakers named out of order keep the order of the bits",
       format(3, 0x4 | 0x10 | 0x2),
       {{0, 1}, {h, h}, {h, 0}}},
  };
  for (const Case& c : cases) {
    const std::vector<ChannelGain> gains = StereoMixdown(c.format);
    ASSERT_EQ(gains.size(), c.gains.size()) << c.name;
    float left = 0, right = 0;
    for (const ChannelGain& g : c.gains) left += g.left, right += g.right;
    // Both sides share one divisor, the larger sum of gains, so the balance is kept and full-level
    // channels cannot exceed full level. For 5.1 it is 1 + 2h, about 2.414. The 1.0 keeps a
    // quieter mix from being raised.
    const float scale = std::max({left, right, 1.0f});
    for (std::size_t i = 0; i < gains.size(); ++i) {
      EXPECT_NEAR(gains[i].left, c.gains[i].left / scale, 1e-6) << c.name << " channel " << i;
      EXPECT_NEAR(gains[i].right, c.gains[i].right / scale, 1e-6) << c.name << " channel " << i;
    }
  }

  // A 5.1 frame through the reader: each channel lands where its speaker is.
  std::vector<std::uint8_t> frame;
  // Divided by 32768 these are 0.25, -0.125, 0.5, nearly 1, 0.0625 and 0.03125. The low-frequency
  // channel is the loudest on purpose: if it leaked into the mix, both sums below would be far
  // off.
  for (const std::int16_t v : {8192, -4096, 16384, 32767, 2048, 1024})
    Put16(frame, std::uint16_t(v));
  std::string problem;
  const auto clip = SoundClip::FromWav(
      std::make_shared<const std::vector<std::uint8_t>>(
          Riff({Chunk("fmt ", FmtExtensible(1, 6, 48000, 16, 16, 0x3F)), Chunk("data", frame)})),
      problem);
  ASSERT_NE(clip, nullptr) << problem;
  StereoFrame out;
  ASSERT_TRUE(clip->Open()->Next(out));
  const float scale = 1.0f + 2 * h;
  // Left is front left, centre and back left: (0.25 + 0.3536 + 0.0442) / 2.414, about 0.268. Right
  // comes to about 0.104.
  EXPECT_NEAR(out.left, (0.25f + h * 0.5f + h * 0.0625f) / scale, 1e-5);
  EXPECT_NEAR(out.right, (-0.125f + h * 0.5f + h * 0.03125f) / scale, 1e-5);
}

TEST(WavData, InspectNamesTheFormat) {
  // The times follow from data size over byte rate: 176400 / (44100 * 4) = 1.00 s, and 8640 /
  // (48000 * 18) = 0.01 s. "Mixed to stereo" is expected only for more than two channels.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", Samples(176400))}),
       "WAV, 44100 Hz, 2 channels, 16 bits, visible for 1.00 s"},
      {Riff({Chunk("fmt ", Fmt(3, 1, 8000, 32)), Chunk("data", Samples(16000))}),
       "WAV, 8000 Hz, 1 channel, 32 bits float, visible for 0.50 s"},
      {Riff(
           {Chunk("fmt ", FmtExtensible(1, 6, 48000, 24, 24, 0x3F)), Chunk("data", Samples(8640))}),
       "WAV, 48000 Hz, 6 channels mixed to stereo, 24 bits, extensible format, visible for 0.01 s"},
      {Riff({Chunk("fmt ", FmtExtensible(3, 2, 22050, 32)), Chunk("data", Samples(1764))}),
       "WAV, 22050 Hz, 2 channels, 32 bits float, extensible format, visible for 0.01 s"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string problem;
    const auto clip =
        SoundClip::FromWav(std::make_shared<const std::vector<std::uint8_t>>(bytes), problem);
    ASSERT_NE(clip, nullptr) << problem;
    EXPECT_EQ(DescribeSoundClip(*clip), text);
  }
}

// WAV files as sox writes them (the extensible format for more than 16 bits
// or 2 channels) read as sox reads them.
TEST(WavData, ReadsWhatSoxWrites) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  // The process id keeps test runs at the same time from writing over each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("vistrello-sox-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // `extensible` and `sampleFormat` state what sox is expected to write for the options, so a sox
  // that chooses another header fails here even if the sound is right.
  struct Case {
    const char* options;
    bool extensible;
    std::uint16_t sampleFormat;
    bool plays = true;
  };
  const std::vector<Case> cases = {
      {"-b 24 -c 1", true, 1},
      {"-b 32 -e signed -c 2", true, 1},
      {"-b 16 -c 6", true, 1},
      {"-b 8 -c 4", true, 1},
      {"-b 24 -c 8", true, 1},

      {"-e float -b 32 -c 2", false, 3},
      {"-b 16 -c 2", false, 1},
      // sox keeps more channels of float in the plain format, which has no
      // speakers for them.
      {"-e float -b 32 -c 6", false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string wavPath = (dir / "sound.wav").string();
    const std::string rawPath = (dir / "sound.f32").string();
    // Every channel a tone of its own, at a level that keeps 5.1 and 7.1 mixes clear of the top.
    const std::string make = "sox -n -r 22050 " + std::string(c.options) + " " + wavPath +
                             " synth 0.05 sine 300 sine 500 sine 700 sine 900 sine 1100 sine "
                             "1300 sine 1500 sine 1700 gain -3 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Sox's own decoding to raw 32-bit floats, channels interleaved, is the reference for the
    // comparison below.
    ASSERT_EQ(std::system(("sox " + wavPath + " -t f32 " + rawPath).c_str()), 0);
    std::ifstream wavFile(wavPath, std::ios::binary), rawFile(rawPath, std::ios::binary);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        std::istreambuf_iterator<char>(wavFile), std::istreambuf_iterator<char>());
    const std::vector<char> rawBytes{std::istreambuf_iterator<char>(rawFile),
                                     std::istreambuf_iterator<char>()};
    std::vector<float> raw(rawBytes.size() / sizeof(float));
    // Copied and not cast, because a char buffer may not be read through a float pointer. The size
    // is a whole number of floats, so the copy stays within both buffers.
    std::memcpy(raw.data(), rawBytes.data(), raw.size() * sizeof(float));

    std::string problem;
    const auto clip = SoundClip::FromWav(bytes, problem);
    // A refused format must give a null clip and the reason; there is nothing to compare after
    // that.
    if (!c.plays) {
      EXPECT_EQ(clip, nullptr);
      EXPECT_NE(problem.find("6 channels are not played (only 1 or 2; more need the extensible"),
                std::string::npos)
          << problem;
      continue;
    }
    ASSERT_NE(clip, nullptr) << problem;
    EXPECT_EQ(clip->format.Extensible(), c.extensible);
    EXPECT_EQ(clip->format.sampleFormat, c.sampleFormat);
    EXPECT_EQ(clip->rate, 22050u);
    const std::size_t channels = clip->format.channels;
    ASSERT_EQ(clip->frames, raw.size() / channels);
    // 0.05 s at 22050 Hz is 1102.5 frames, which sox rounds up. The fixed count also catches an
    // empty file, on which the loop below would pass without a single comparison.
    ASSERT_EQ(clip->frames, 1103u);
    // The gains come from the code under test, so this loop checks decoding and the applying of
    // gains; the gain values have their own test above.
    const std::vector<ChannelGain> gains = StereoMixdown(clip->format);
    const auto reader = clip->Open();
    double largest = 0.0;
    for (std::uint64_t i = 0; i < clip->frames; ++i) {
      StereoFrame frame;
      ASSERT_TRUE(reader->Next(frame));
      float left = 0, right = 0;
      for (std::size_t ch = 0; ch < channels; ++ch) {
        // Frame i starts at i * channels in the interleaved floats. The gains already include the
        // scaling to full level, so no divisor is needed here.
        left += raw[i * channels + ch] * gains[ch].left;
        right += raw[i * channels + ch] * gains[ch].right;
      }
      ASSERT_NEAR(frame.left, left, 2e-6) << "frame " << i;
      ASSERT_NEAR(frame.right, right, 2e-6) << "frame " << i;
      largest = std::max<double>(largest, std::abs(frame.left));
    }
    StereoFrame past;
    EXPECT_FALSE(reader->Next(past));
    // Guards against two silent streams agreeing with each other.
    EXPECT_GT(largest, 0.1);
  }
  std::filesystem::remove_all(dir);
}

// The result is bytes * 100 / byte rate, rounded to the nearest whole number, with halves going
// up.
TEST(WavData, DurationIsRoundedToHundredthsFromTheAverageByteRate) {
  // 59.9 s of 16-bit stereo at 44100 Hz.
  EXPECT_EQ(WavDurationHundredths(176400ull * 599 / 10, 176400), 5990u);
  EXPECT_EQ(WavDurationHundredths(1, 200), 1u);  // 0.5 hundredths round up
  // 100 / 201 is just under one half, so it rounds down; with the line before, this pins the
  // rounding point.
  EXPECT_EQ(WavDurationHundredths(1, 201), 0u);
  // A byte rate of 0 gives a duration of 0 instead of a division by zero.
  EXPECT_EQ(WavDurationHundredths(100, 0), 0u);
  // 50 MB: the product with 100 does not fit 32 bits.
  EXPECT_EQ(WavDurationHundredths(50'000'000, 176400), 28345u);
}

}  // namespace
}  // namespace vistrello::sound
