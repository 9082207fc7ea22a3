// The sound device: OpenAL Soft playing the mixer's output through one
// streaming source. Every OpenAL failure is quiet: the output gives up and
// the mixer simply is not heard.
#pragma once

#include <memory>

#include "sound/mixer.h"

namespace vistrello::sound {

class OpenAlOutput {
 public:
  // Null when no device can be opened or set up.
  static std::unique_ptr<OpenAlOutput> Open(std::shared_ptr<Mixer> mixer);
  ~OpenAlOutput();
  OpenAlOutput(const OpenAlOutput&) = delete;
  OpenAlOutput& operator=(const OpenAlOutput&) = delete;

  // Refills the buffers the device has played; restarts the source after an
  // underrun.
  void Pump();

 private:
  OpenAlOutput() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vistrello::sound
