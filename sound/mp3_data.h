// MP3 data through libmpg123, decoded from memory: sound layers keep their
// bytes, and music files are read into memory before they play.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct mpg123_handle_struct;

namespace vistrello::sound {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// What a first look at MP3 bytes finds.
struct Mp3Info {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  // Length in frames of `rate` per second (every channel counts once).
  std::uint64_t frames = 0;
  // Empty when the data plays; otherwise why it does not.
  std::string problem;

  bool ok() const { return problem.empty(); }
  // Whole seconds, truncated.
  std::uint64_t WholeSeconds() const { return rate == 0 ? 0 : frames / rate; }
};

Mp3Info ProbeMp3(const SharedBytes& bytes);

// A decoder over MP3 bytes: 16-bit samples, one or two channels at the rate of
// the first frame. A stream that changes its rate or channels later ends there.
class Mp3Stream {
 public:
  explicit Mp3Stream(SharedBytes bytes);
  ~Mp3Stream();
  Mp3Stream(const Mp3Stream&) = delete;
  Mp3Stream& operator=(const Mp3Stream&) = delete;

  // False (with `problem`) when the bytes have no MP3 frame.
  bool Open(std::string& problem);
  // Up to `frames` frames into `out` (interleaved, `channels()` per frame);
  // returns how many; 0 at the end.
  std::size_t Read(std::int16_t* out, std::size_t frames);
  // Back to the first frame; false when that fails (the stream has ended).
  bool Rewind();

  std::uint32_t rate() const { return rate_; }
  std::uint32_t channels() const { return channels_; }
  // Total frames (after a scan of the frame headers).
  std::uint64_t Length();

  // Read position in the bytes, for the reader callbacks.
  std::size_t position = 0;
  SharedBytes bytes;

 private:
  mpg123_handle_struct* handle_ = nullptr;
  std::uint32_t rate_ = 0;
  std::uint32_t channels_ = 0;
  bool ended_ = false;
};

}  // namespace vistrello::sound
