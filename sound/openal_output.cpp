#include "sound/openal_output.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vistrello::sound {
namespace {

// 10 buffers of 1024 frames: about 0.23 s queued ahead of the device.
constexpr int kBufferCount = 10;
constexpr std::size_t kBufferFrames = 1024;

void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Without a sound device ALSA prints a line for every step of its configuration that fails
// and OpenAL Soft one more, before the player's own one-line notice says the same. Both are
// told to keep quiet before the first device is opened: OpenAL Soft through its log level
// (read once, at its first call; a user's own ALSOFT_LOGLEVEL is kept, for finding out why),
// ALSA through the one handler all its messages go to, in the libasound that OpenAL Soft
// loads (kept loaded here, so the handler stays in place).
void QuietSoundLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
      set(IgnoreAlsaMessage);
  });
}

}  // namespace

struct OpenAlOutput::State {
  std::shared_ptr<Mixer> mixer;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  ALuint source = 0;
  std::array<ALuint, kBufferCount> buffers{};
  // These flags record which objects were really generated, so the destructor deletes only those.
  bool haveSource = false;
  bool haveBuffers = false;
  bool failed = false;
  std::vector<std::int16_t> samples = std::vector<std::int16_t>(kBufferFrames * 2);

  // The order matters: OpenAL calls need a current context, a buffer cannot be deleted while the
  // source holds it, and the device can close only once its context is gone.
  ~State() {
    if (context != nullptr) {
      alcMakeContextCurrent(context);
      if (haveSource) {
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
        alDeleteSources(1, &source);
      }
      if (haveBuffers) alDeleteBuffers(kBufferCount, buffers.data());
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context);
    }
    if (device != nullptr) alcCloseDevice(device);
  }

  // Advances the mixer by 1024 frames, or 1024 x 2 x 2 = 4096 bytes. alBufferData copies them, so
  // one sample vector serves all the buffers.
  void Fill(ALuint buffer) {
    mixer->Mix(samples.data(), kBufferFrames);
    alBufferData(buffer, AL_FORMAT_STEREO16, samples.data(),
                 static_cast<ALsizei>(samples.size() * sizeof(std::int16_t)),
                 static_cast<ALsizei>(kMixRate));
  }
};

std::unique_ptr<OpenAlOutput> OpenAlOutput::Open(std::shared_ptr<Mixer> mixer) {
  auto state = std::make_unique<State>();
  state->mixer = std::move(mixer);
  QuietSoundLibraries();
  state->device = alcOpenDevice(nullptr);
  if (state->device == nullptr) return nullptr;
  const ALCint attributes[] = {ALC_FREQUENCY, static_cast<ALCint>(kMixRate), 0};
  state->context = alcCreateContext(state->device, attributes);
  if (state->context == nullptr || alcMakeContextCurrent(state->context) != ALC_TRUE)
    return nullptr;
  alGetError();
  alGenSources(1, &state->source);
  if (alGetError() != AL_NO_ERROR) return nullptr;
  state->haveSource = true;
  alGenBuffers(kBufferCount, state->buffers.data());
  if (alGetError() != AL_NO_ERROR) return nullptr;
  state->haveBuffers = true;
  // The mix is already placed left and right: no 3D placement on top.
  alSourcei(state->source, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(state->source, AL_POSITION, 0.0f, 0.0f, 0.0f);
  for (const ALuint buffer : state->buffers) state->Fill(buffer);
  alSourceQueueBuffers(state->source, kBufferCount, state->buffers.data());
  alSourcePlay(state->source);
  if (alGetError() != AL_NO_ERROR) return nullptr;
  std::unique_ptr<OpenAlOutput> output(new OpenAlOutput());
  output->state_ = std::move(state);
  return output;
}

OpenAlOutput::~OpenAlOutput() = default;

void OpenAlOutput::Pump() {
  State& s = *state_;
  if (s.failed) return;
  // The calls below act on whichever context is current, so it is set on each pump.
  alcMakeContextCurrent(s.context);
  alGetError();
  ALint processed = 0;
  alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed; ++i) {
    ALuint buffer = 0;
    // A buffer must leave the queue before it can be refilled. It comes back at the tail, which
    // keeps the sound in order.
    alSourceUnqueueBuffers(s.source, 1, &buffer);
    s.Fill(buffer);
    alSourceQueueBuffers(s.source, 1, &buffer);
  }
  // Starts as playing, so a query that fails does not trigger a restart.
  ALint state = AL_PLAYING;
  alGetSourcei(s.source, AL_SOURCE_STATE, &state);
  // A source that ran out of queued buffers stops by itself and stays stopped until played again.
  if (state != AL_PLAYING) alSourcePlay(s.source);
  // A device that keeps failing is left alone from then on.
  if (alGetError() != AL_NO_ERROR) s.failed = true;
}

}  // namespace vistrello::sound
