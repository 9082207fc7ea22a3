// Writing the mix as a WAV file: 16-bit PCM stereo at the mixer's rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vistrello::sound {

// The bytes of a WAV file holding `samples` (interleaved left, right).
std::vector<std::uint8_t> MakeWavFile(std::span<const std::int16_t> samples, std::uint32_t rate,
                                      std::uint16_t channels = 2);

// Writes the file; false with `error` when it cannot.
bool WriteWavFile(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                  std::uint32_t rate, std::string& error);

}  // namespace vistrello::sound
