/*
 * Builds a complete WAV image in memory, a 44-byte header followed by the samples, and writes it
 * to disk in one call. MakeWavFile does not check the length itself; WriteWavFile does so before
 * calling it.
 */
#include "sound/wav_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vistrello::sound {
namespace {

// Low byte first, whatever the host's byte order.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutId(std::vector<std::uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

}  // namespace

std::vector<std::uint8_t> MakeWavFile(std::span<const std::int16_t> samples, std::uint32_t rate,
                                      std::uint16_t channels) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + dataBytes);
  PutId(out, "RIFF");
  // The 36 is 4 for the form, 24 for the format chunk and 8 for the data header; 8 sample bytes
  // give 44 here and a 52-byte file.
  Put32(out, 36 + dataBytes);
  PutId(out, "WAVE");
  PutId(out, "fmt ");
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, channels);
  Put32(out, rate);
  Put32(out, rate * channels * 2u);
  Put16(out, static_cast<std::uint16_t>(channels * 2));
  Put16(out, 16);
  PutId(out, "data");
  Put32(out, dataBytes);
  for (const std::int16_t s : samples) Put16(out, static_cast<std::uint16_t>(s));
  return out;
}

bool WriteWavFile(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                  std::uint32_t rate, std::string& error) {
  // Leaves room for the 36 header bytes that the RIFF size also counts, so that size still fits in
  // 32 bits.
  if (samples.size() * 2 > 0xFFFFFFFFu - 36) {
    error = "the sound is too long for a WAV file";
    return false;
  }
  const std::vector<std::uint8_t> bytes = MakeWavFile(samples, rate);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so a late write error is seen by the check below.
  out.close();
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vistrello::sound
