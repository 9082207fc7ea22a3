/*
 * Builds small WAV files in memory and checks what ParseWav makes of them, so no sound files are
 * needed on disk. One table holds files that must parse, with the format and frame count expected
 * of each, and another holds files that must be refused, with a fragment of the reason. Both loops
 * use EXPECT checks labelled with the case's name, so one failing case does not hide the others. A
 * last test checks the duration arithmetic alone.
 */
#include "sound/wav_data.h"

#include <gtest/gtest.h>

#include "tests/sound/sound_test_util.h"

namespace vistrello::sound {
namespace {

using namespace test;

// The count is in bytes, not in sample frames. The value of the bytes is never compared, so the
// same filler also serves as a format chunk body that is too short.
std::vector<std::uint8_t> Samples(std::size_t n) { return std::vector<std::uint8_t>(n, 0x40); }

// The expected frames are the data bytes divided by channels times bytes per sample: 400 / (2 * 2)
// = 100 for 16-bit stereo, 60 / (2 * 3) = 10 for 24-bit stereo.
struct GoodCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint16_t channels;
  std::uint16_t bits;
  std::uint64_t frames;
};

TEST(WavData, ReadsTheFormsThatPlay) {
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
         // This chunk stands before the RIFF header, not inside it: 8 header bytes and 10 body
         // bytes come first, and the parser has to get past these 18 bytes to find the file.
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

struct BadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* reason;  // part of the problem text
};

// Each case spoils one thing in an otherwise complete file, so that the reason found belongs to
// that one defect.
TEST(WavData, GivesAReasonForDataThatDoesNotPlay) {
  const auto fmt = Chunk("fmt ", Fmt(1, 2, 44100, 16));
  auto truncated = Riff({fmt, Chunk("data", Samples(400))});
  // The data chunk comes last and its 400 bytes need no pad byte, so the cut takes samples only:
  // the header still claims 400 while 300 remain.
  truncated.resize(truncated.size() - 100);
  auto zeroRate = Fmt(1, 1, 8000, 16);
  // Tag and channels take 4 bytes and the sample rate the next 4, so bytes 8 to 11 are the byte
  // rate. The sample rate stays at 8000, which keeps this case apart from the one with a rate out
  // of range.
  zeroRate[8] = zeroRate[9] = zeroRate[10] = zeroRate[11] = 0;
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
    // A refused file must not hand out samples, even where, as with the truncated one, some of
    // them were present.
    EXPECT_TRUE(wav.samples.empty()) << c.name;
  }
}

TEST(WavData, DurationIsRoundedToHundredthsFromTheAverageByteRate) {
  // 59.9 s of 16-bit stereo at 44100 Hz.
  EXPECT_EQ(WavDurationHundredths(176400ull * 599 / 10, 176400), 5990u);
  EXPECT_EQ(WavDurationHundredths(1, 200), 1u);  // 0.5 hundredths round up
  // 100 / 201 is about 0.498 hundredths, just under the half that rounds up.
  EXPECT_EQ(WavDurationHundredths(1, 201), 0u);
  // A byte rate of zero gives a duration of zero instead of a division by zero.
  EXPECT_EQ(WavDurationHundredths(100, 0), 0u);
  // 50 MB: the product with 100 does not fit 32 bits.
  EXPECT_EQ(WavDurationHundredths(50'000'000, 176400), 28345u);
}

}  // namespace
}  // namespace vistrello::sound
