/*
 * Decodes a real MP3 and checks that the length measured up front agrees with what a reader
 * delivers. Data that cannot be decoded yields a null clip and a reason in the problem string,
 * while a file cut short still counts the frames it has in full.
 */
#include "sound/mp3_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sound/sound_clip.h"

namespace vistrello::sound {
namespace {

SharedBytes Fixture() {
  std::ifstream in(VISTRELLO_SOURCE_DIR "/assets/sounds/bubbles.mp3", std::ios::binary);
  return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>());
}

TEST(Mp3Data, MeasuresAndDecodesOurFixture) {
  const SharedBytes bytes = Fixture();
  ASSERT_GT(bytes->size(), 1000u);
  const Mp3Info info = ProbeMp3(bytes);
  ASSERT_TRUE(info.ok()) << info.problem;
  EXPECT_EQ(info.rate, 44100u);
  EXPECT_EQ(info.channels, 1u);
  // Four seconds of sound plus the encoder's padding.
  EXPECT_GE(info.frames, 4u * 44100u);
  EXPECT_LT(info.frames, 4u * 44100u + 4000u);
  EXPECT_EQ(info.WholeSeconds(), 4u);

  std::string problem;
  const auto clip = SoundClip::FromMp3(bytes, problem);
  ASSERT_NE(clip, nullptr) << problem;
  // The duration is the whole seconds times 100, although the decoded frames may run up to 4000
  // past the fourth second.
  EXPECT_EQ(clip->durationHundredths, 400u);
  auto reader = clip->Open();
  StereoFrame frame;
  std::uint64_t frames = 0;
  double peak = 0.0;
  while (reader->Next(frame)) {
    ++frames;
    peak = std::max(peak, static_cast<double>(std::abs(frame.left)));
  }
  // The probe's count has to match the frames actually read, since callers may rely on it without
  // decoding.
  EXPECT_EQ(frames, info.frames);
  EXPECT_GT(peak, 0.3);
  // The reader is exhausted at this point, so this shows that rewinding revives it.
  reader->Rewind();
  EXPECT_TRUE(reader->Next(frame));
}

TEST(Mp3Data, DataThatIsNotAnMp3OrEndsEarly) {
  std::string problem;
  EXPECT_EQ(SoundClip::FromMp3(std::make_shared<const std::vector<std::uint8_t>>(), problem),
            nullptr);
  EXPECT_EQ(problem, "no MP3 data");

  std::vector<std::uint8_t> text(5000);
  // MP3 frames begin with a run of set bits, which plain ASCII text never contains.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<std::uint8_t>("not sound "[i % 10]);
  // Cleared so that the check below can only pass on a reason from this call.
  problem.clear();
  EXPECT_EQ(SoundClip::FromMp3(std::make_shared<const std::vector<std::uint8_t>>(text), problem),
            nullptr);
  EXPECT_FALSE(problem.empty());

  // Cut in the middle of a frame: the complete frames before the cut play.
  const SharedBytes whole = Fixture();
  auto half = std::make_shared<std::vector<std::uint8_t>>(
      whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(whole->size() / 2 + 7));
  const Mp3Info info = ProbeMp3(half);
  ASSERT_TRUE(info.ok()) << info.problem;
  // Half of a four-second file is about two seconds, hence the bounds of one and three.
  EXPECT_GT(info.frames, 44100u);
  EXPECT_LT(info.frames, 3u * 44100u);
}

}  // namespace
}  // namespace vistrello::sound
