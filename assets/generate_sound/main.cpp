// vistrello-make-sounds <assets-dir>
// Synthesises the built-in sounds: a soft ocean ambience (the built-in scene's
// music) and bubble sounds (the sound example's layers). WAV files are written
// by this program; the MP3 files are encoded from them with the `lame` encoder
// (Debian package lame) when it is installed.
// The output depends on nothing but this program: fixed seeds, its own random
// sequence, no clock.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sound/wav_writer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A small linear congruential sequence, uniform in [-1, 1).
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  double Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }
  double Uniform(double lo, double hi) { return lo + (Next() + 1.0) * 0.5 * (hi - lo); }

 private:
  std::uint32_t state_;
};

// One-pole low-pass filter.
struct LowPass {
  double a = 0.0, y = 0.0;
  LowPass(double cutoff, double rate) : a(1.0 - std::exp(-2.0 * kPi * cutoff / rate)) {}
  double operator()(double x) { return y += a * (x - y); }
};

std::vector<std::int16_t> ToPcm(const std::vector<double>& samples, double peak) {
  double max = 1e-9;
  for (double s : samples) max = std::max(max, std::abs(s));
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::lround(samples[i] / max * peak * 32767.0));
  return out;
}

// The sea: two channels of filtered noise swelling and ebbing in waves, with
// a hiss of foam at each crest. The end crossfades into the start so it loops.
std::vector<std::int16_t> Ocean(std::uint32_t rate, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  const std::size_t fade = rate * 2;
  std::vector<double> raw((frames + fade) * 2);
  for (int channel = 0; channel < 2; ++channel) {
    Random random(17u + static_cast<std::uint32_t>(channel) * 101u);
    LowPass rumble(180.0, rate), body(700.0, rate), foamLow(2500.0, rate), foamHigh(5000.0, rate);
    for (std::size_t i = 0; i < frames + fade; ++i) {
      const double t = static_cast<double>(i % frames) / rate;
      // Wave swells of 8 and 5.33 s (both divide the loop length of 16 s).
      const double phase = channel * 0.7;
      const double swell = 0.55 + 0.35 * std::sin(2.0 * kPi * t / 8.0 + phase) +
                           0.10 * std::sin(2.0 * kPi * t * 3.0 / 16.0 + 2.0 * phase);
      const double crest = std::pow(std::max(0.0, std::sin(2.0 * kPi * t / 8.0 + phase)), 6.0);
      const double n = random.Next();
      const double low = rumble(n) * 3.0;
      const double mid = body(n) * 1.2;
      const double foam = foamLow(n) - foamHigh(n);
      raw[2 * i + static_cast<std::size_t>(channel)] = swell * (low + mid) + crest * foam * 0.8;
    }
  }
  std::vector<double> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      double s = raw[2 * i + static_cast<std::size_t>(c)];
      if (i < fade) {
        const double w = static_cast<double>(i) / fade;
        s = s * w + raw[2 * (i + frames) + static_cast<std::size_t>(c)] * (1.0 - w);
      }
      out[2 * i + static_cast<std::size_t>(c)] = s;
    }
  }
  return ToPcm(out, 0.5);
}

// One bubble: a sine whose pitch rises quickly as it pops, decaying.
void AddBubble(std::vector<double>& mono, std::uint32_t rate, double at, double pitch,
               double level) {
  const std::size_t start = static_cast<std::size_t>(at * rate);
  const double length = 0.09;
  double phase = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(length * rate); ++i) {
    if (start + i >= mono.size()) break;
    const double t = static_cast<double>(i) / rate;
    const double frequency = pitch * (1.0 + 2.5 * t / length);
    phase += 2.0 * kPi * frequency / rate;
    const double attack = std::min(1.0, t / 0.004);
    mono[start + i] += level * attack * std::exp(-t / 0.025) * std::sin(phase);
  }
}

std::vector<std::int16_t> Bubbles(std::uint32_t rate, double seconds, std::uint32_t seed,
                                  int count) {
  std::vector<double> mono(static_cast<std::size_t>(seconds * rate));
  Random random(seed);
  for (int i = 0; i < count; ++i) {
    const double at = random.Uniform(0.02, seconds - 0.15);
    AddBubble(mono, rate, at, random.Uniform(350.0, 900.0), random.Uniform(0.4, 1.0));
  }
  return ToPcm(mono, 0.7);
}

bool Write(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
           std::uint32_t rate, std::uint16_t channels) {
  const auto bytes = vistrello::sound::MakeWavFile(samples, rate, channels);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

bool Encode(const std::filesystem::path& wav, const std::filesystem::path& mp3, int kbps) {
  const std::string command = "lame --quiet --noreplaygain --resample 44.1 -b " +
                              std::to_string(kbps) + " '" + wav.string() + "' '" + mp3.string() +
                              "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vistrello-make-sounds <assets-dir>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path sounds = fs::path(argv[1]) / "sounds";
  fs::create_directories(sounds);
  const fs::path work = fs::temp_directory_path() / "vistrello-make-sounds";
  fs::create_directories(work);

  bool ok = Write(sounds / "bubble.wav", Bubbles(22050, 1.5, 7, 5), 22050, 1);
  ok = Write(work / "ocean.wav", Ocean(44100, 16.0), 44100, 2) && ok;
  ok = Write(work / "bubbles.wav", Bubbles(44100, 4.0, 23, 14), 44100, 1) && ok;
  ok = Encode(work / "ocean.wav", sounds / "ocean.mp3", 96) && ok;
  ok = Encode(work / "bubbles.wav", sounds / "bubbles.mp3", 64) && ok;
  fs::remove_all(work);
  if (!ok) std::fprintf(stderr, "vistrello-make-sounds: some files could not be written\n");
  return ok ? 0 : 1;
}
