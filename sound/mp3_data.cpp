/*
 * Decodes MP3 bytes held in memory through libmpg123, whose reader callbacks fetch and seek within
 * a shared byte vector instead of a file. Open must succeed before samples can be read: it
 * restricts the output to 16-bit samples and fixes the rate and channel count that Read then holds
 * the stream to. The callbacks and the decoder share one read position, and a flag marks the
 * stream as ended until a successful rewind clears it. ProbeMp3 runs a temporary stream through
 * opening and measuring to find out whether the data plays.
 */
#include "sound/mp3_data.h"

#include <mpg123.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vistrello::sound {
namespace {

// The once flag lets streams opened on several threads share a single mpg123_init.
void InitialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

mpg123_ssize_t ReadBytes(void* handle, void* buffer, std::size_t count) {
  auto* stream = static_cast<Mp3Stream*>(handle);
  const std::vector<std::uint8_t>& data = *stream->bytes;
  // The position is capped at the size before subtracting, so the unsigned difference cannot wrap.
  // With 100 bytes, position 90 and a request of 32, this leaves 10; at position 100 it returns 0,
  // which mpg123 takes as the end of the data.
  const std::size_t left = data.size() - std::min(stream->position, data.size());
  const std::size_t n = std::min(count, left);
  if (n > 0) std::memcpy(buffer, data.data() + stream->position, n);
  stream->position += n;
  return static_cast<mpg123_ssize_t>(n);
}

off_t SeekBytes(void* handle, off_t offset, int whence) {
  auto* stream = static_cast<Mp3Stream*>(handle);
  const auto size = static_cast<off_t>(stream->bytes->size());
  off_t target = offset;
  if (whence == SEEK_CUR) target = static_cast<off_t>(stream->position) + offset;
  if (whence == SEEK_END) target = size + offset;
  // A target equal to the size is allowed, as seeking to the end is how a length is measured. A
  // refused seek leaves the position unchanged.
  if (target < 0 || target > size) return -1;
  stream->position = static_cast<std::size_t>(target);
  return target;
}

}  // namespace

Mp3Stream::Mp3Stream(SharedBytes bytes_) : bytes(std::move(bytes_)) {
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>();
}

Mp3Stream::~Mp3Stream() {
  // The handle may exist even though Open failed, since the later failures there leave it for this
  // destructor to free.
  if (handle_ != nullptr) {
    mpg123_close(handle_);
    mpg123_delete(handle_);
  }
}

bool Mp3Stream::Open(std::string& problem) {
  InitialiseLibrary();
  if (bytes->empty()) {
    problem = "no MP3 data";
    return false;
  }
  int error = MPG123_OK;
  handle_ = mpg123_new(nullptr, &error);
  if (handle_ == nullptr) {
    problem = std::string("the MP3 decoder cannot start: ") + mpg123_plain_strerror(error);
    return false;
  }
  mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Every rate, 16-bit samples only, so the output format is known.
  mpg123_format_none(handle_);
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; ++i)
    mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  // The decoder keeps `this` and passes it to both callbacks, so the stream must stay at one
  // address while the handle lives.
  if (mpg123_replace_reader_handle(handle_, ReadBytes, SeekBytes, nullptr) != MPG123_OK ||
      mpg123_open_handle(handle_, this) != MPG123_OK) {
    problem = std::string("the MP3 decoder cannot open the data: ") + mpg123_strerror(handle_);
    return false;
  }
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
      channels < 1 || channels > 2) {
    problem = "not MP3 data: no MPEG audio frame found";
    return false;
  }
  rate_ = static_cast<std::uint32_t>(rate);
  channels_ = static_cast<std::uint32_t>(channels);
  return true;
}

std::size_t Mp3Stream::Read(std::int16_t* out, std::size_t frames) {
  if (handle_ == nullptr || ended_ || channels_ == 0) return 0;
  const std::size_t frameBytes = channels_ * sizeof(std::int16_t);
  std::size_t done = 0;
  // A stream that keeps answering without samples (damaged frames) is given
  // a bounded number of tries.
  int idle = 0;
  while (done < frames && idle < 64) {
    std::size_t got = 0;
    const int result =
        mpg123_read(handle_, reinterpret_cast<unsigned char*>(out + done * channels_),
                    (frames - done) * frameBytes, &got);
    // mpg123 counts bytes: 4608 bytes of stereo are 4608 / 4 = 1152 frames. Samples delivered
    // along with a status other than MPG123_OK still count.
    done += got / frameBytes;
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(handle_, &rate, &channels, &encoding);
      // A format notice that repeats the known rate and channels is harmless and reading goes on;
      // a different one ends the stream, because callers size and step their buffers by the first
      // format.
      if (static_cast<std::uint32_t>(rate) != rate_ ||
          static_cast<std::uint32_t>(channels) != channels_) {
        ended_ = true;
        break;
      }
    } else if (result != MPG123_OK) {
      if (result != MPG123_NEED_MORE) ended_ = true;
      if (result == MPG123_DONE || result == MPG123_ERR) break;
    }
    idle = got == 0 ? idle + 1 : 0;
  }
  if (idle >= 64) ended_ = true;
  return done;
}

bool Mp3Stream::Rewind() {
  if (handle_ == nullptr) return false;
  if (mpg123_seek(handle_, 0, SEEK_SET) < 0) {
    ended_ = true;
    return false;
  }
  ended_ = false;
  return true;
}

std::uint64_t Mp3Stream::Length() {
  if (handle_ == nullptr) return 0;
  // The scan walks the whole stream so that the length is exact rather than estimated. The seek
  // afterwards returns to the first frame, so measuring also moves the read position.
  mpg123_scan(handle_);
  const off_t length = mpg123_length(handle_);
  mpg123_seek(handle_, 0, SEEK_SET);
  return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

Mp3Info ProbeMp3(const SharedBytes& bytes) {
  Mp3Info info;
  Mp3Stream stream(bytes);
  if (!stream.Open(info.problem)) return info;
  info.rate = stream.rate();
  info.channels = stream.channels();
  info.frames = stream.Length();
  if (info.frames == 0) info.problem = "the MP3 data holds no complete frame";
  return info;
}

}  // namespace vistrello::sound
