// A progress line for the long commands (render, thumbnail, bundle): rewritten in place on
// stderr, at most ten times a second, and cleared when the work is done. It says how much is
// done, how fast it goes and how long the rest will take. Quiet when stderr is not a
// terminal, so logs and pipes get only the commands' own lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace vistrello::tool {

class Progress {
 public:
  // `command` leads the line; `unit` names what is counted ("frames", "MB"). `total` is
  // the count when all is done.
  Progress(std::string command, std::string unit, double total);
  Progress(std::string command, std::string unit, double total, std::FILE* out, bool shown);
  ~Progress() { Finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` of the total so far; `stage` says what is going on ("playing up to 60 s").
  void Update(double done, const std::string& stage = {});
  // The rate is measured from now on (work that starts later than the object).
  void Restart() { start_ = last_ = std::chrono::steady_clock::now(); }
  // Clears the line (once).
  void Finish();

  // The line itself, for a count done after `seconds` (tests).
  static std::string Line(const std::string& command, const std::string& stage,
                          const std::string& unit, double done, double total, double seconds);

 private:
  std::string command_;
  std::string unit_;
  double total_;
  std::FILE* out_;
  bool shown_;
  bool written_ = false;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vistrello::tool
