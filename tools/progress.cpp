/*
 * Keeps one status line up to date on a stream by returning to its start and writing over it.
 * Update limits how often that happens and has Line compose the text from the count and the time
 * since start_, and Finish blanks it. The two share written_ (a line is on screen) and width_ (its
 * length).
 */
#include "tools/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vistrello::tool {
namespace {

std::string Amount(double value, const std::string& unit) {
  char text[32];
  std::snprintf(text, sizeof text, unit == "frames" ? "%.0f" : "%.1f", value);
  return text;
}

// Rounds up, so time left reads 0:00 only when nothing remains: 75.3 s gives 1:16, and 3599.2 s
// gives 1:00:00.
std::string Duration(double seconds) {
  const auto whole = static_cast<long>(std::ceil(std::max(seconds, 0.0)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

Progress::Progress(std::string command, std::string unit, double total)
    : Progress(std::move(command), std::move(unit), total, stderr, isatty(STDERR_FILENO) == 1) {}

Progress::Progress(std::string command, std::string unit, double total, std::FILE* out, bool shown)
    : command_(std::move(command)),
      unit_(std::move(unit)),
      total_(total),
      out_(out),
      shown_(shown),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

std::string Progress::Line(const std::string& command, const std::string& stage,
                           const std::string& unit, double done, double total, double seconds) {
  std::string line = command + ": ";
  if (!stage.empty()) line += stage + ", ";
  line += Amount(done, unit) + "/" + Amount(total, unit) + " " + unit;
  // Without progress or elapsed time there is no rate to divide by, so speed and time left are
  // omitted. With 30 of 120 frames done in 2 s the rate is 15 fps, and the 90 remaining give 0:06
  // left.
  if (seconds > 0 && done > 0) {
    const double rate = done / seconds;
    const std::string per = unit == "frames" ? "fps" : unit + "/s";
    char text[64];
    std::snprintf(text, sizeof text, rate >= 10 ? ", %.0f %s" : ", %.1f %s", rate, per.c_str());
    line += text;
    line += ", " + Duration((total - done) / rate) + " left";
  }
  return line;
}

void Progress::Update(double done, const std::string& stage) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first update and one that reaches the total get past the 100 ms limit, so the line appears
  // at once and its last count is not skipped.
  if (written_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
  last_ = now;
  const std::string line = Line(command_, stage, unit_, done, total_,
                                std::chrono::duration<double>(now - start_).count());
  // Spaces over what a longer line before left behind.
  const std::size_t pad = width_ > line.size() ? width_ - line.size() : 0;
  std::fprintf(out_, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
  std::fflush(out_);
  // The length without padding is enough: after a 50-character line, one of 40 is padded by 10,
  // and the screen beyond 40 is then blank.
  width_ = line.size();
  written_ = true;
}

void Progress::Finish() {
  if (!written_) return;
  std::fprintf(out_, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(out_);
  // Makes further calls do nothing, such as the destructor's after an explicit Finish; a later
  // Update starts a line again.
  written_ = false;
}

}  // namespace vistrello::tool
