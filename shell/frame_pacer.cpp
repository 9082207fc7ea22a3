/*
 * Keeps a frame schedule against a caller-supplied clock, chooses the limit that applies, and
 * takes the frame-rate options out of argv. The pacer's state is the limit and the next deadline:
 * WaitBefore only reads the deadline, and FrameStarted moves it on, so it has to be called for
 * each frame.
 */
#include "shell/frame_pacer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vistrello {

void FramePacer::SetLimit(double framesPerSecond) {
  const double limit = std::isfinite(framesPerSecond) && framesPerSecond > 0 ? framesPerSecond : 0;
  // Setting the same limit again keeps the schedule; a different one drops the old deadline, so
  // the next frame is due at once.
  if (limit != limit_) due_.reset();
  limit_ = limit;
}

double FramePacer::WaitBefore(double now) const {
  if (!limited() || !due_) return 0;
  // A frame due within a microsecond is due: the clock's rounding is no reason to wait.
  const double wait = *due_ - now;
  return wait < 1e-6 ? 0 : wait;
}

void FramePacer::FrameStarted(double now) {
  if (!limited()) return;
  const double period = 1.0 / limit_;
  // At 50 frames per second the period is 0.02 s. With a deadline of 1.00, a start at 1.005 makes
  // the next 1.02, while a start at 1.03 makes it 1.05.
  if (!due_ || now - *due_ > period) {
    due_ = now + period;
  } else {
    due_ = *due_ + period;
  }
}

double EffectiveFrameLimit(double normal, double onBattery, bool runningOnBattery) {
  if (!runningOnBattery || onBattery <= 0) return std::max(0.0, normal);
  return normal > 0 ? std::min(normal, onBattery) : onBattery;
}

namespace {

std::optional<double> FrameRate(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "nan", and the negated range test refuses it, since every comparison with
  // NaN is false.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !(value >= 0 && value <= 1000))
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> TakeFrameRateOptions(std::vector<char*>& args,
                                                FrameRateOptions& options) {
  // The index moves on only when nothing was removed, because an erase brings the next argument to
  // the same place.
  for (std::size_t i = 1; i < args.size();) {
    std::string_view arg = args[i] != nullptr ? args[i] : "";
    if (arg == "-fps" || arg == "--fps" || arg == "--show-fps" || arg == "-show-fps") {
      options.showFps = true;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg == "-max-fps" || arg.starts_with("-max-fps=")) {
      // "-max-fps" has 8 characters, so a joined value starts at 9, after the "=".
      const bool joined = arg.size() > 8;
      if (!joined && i + 1 >= args.size()) return "--max-fps needs a number of frames per second";
      const std::string_view value = joined ? arg.substr(9) : std::string_view(args[i + 1]);
      const std::optional<double> rate = FrameRate(value);
      if (!rate) {
        return "--max-fps needs a number of frames per second from 0 to 1000, not \"" +
               std::string(value) + "\"";
      }
      options.maxFps = *rate;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i + (joined ? 1 : 2)));
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace vistrello
