// Writes the frames of a render as PNG files on worker threads while the next frames are
// drawn. At most twice as many frames as workers are held at once (queued or being
// encoded), so memory stays bounded however long the render; Write waits while that many
// are in flight. Each file is written beside its name (NAME.part) and renamed when whole,
// so a file of that name is always a complete picture; the bytes of a file do not depend
// on which worker wrote it or when.
//
// The first frame that cannot be written stops the writer: frames not yet begun are
// dropped, Write answers false from then on and Finish reports the failure with the
// file's name and the system's reason.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/device.h"

namespace vistrello::tool {

class FrameWriter {
 public:
  // `workers` threads (at least 1). With `opaque`, every pixel's alpha is made 255 before
  // encoding (a screen shows no alpha), on the worker.
  FrameWriter(unsigned workers, bool opaque);
  // Waits for the frames in flight (as Finish).
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // The hardware threads the process may run on, less the one that draws; at least 1.
  static unsigned DefaultWorkers();

  // Queues `image` to be written to `path`, waiting while the writer is full. False once a
  // frame has failed (the image is dropped).
  bool Write(std::string path, gfx::Image image);

  // Waits until every queued frame is written or dropped, calling `waiting` with the count
  // written so far about ten times a second meanwhile. True when all were written;
  // otherwise `error` says which file failed and why (the first of them in queue order).
  bool Finish(std::string* error, const std::function<void(std::size_t written)>& waiting = {});

  // Frames written whole so far.
  std::size_t Written() const;
  // The most frames that were ever in flight at once (for tests of the bound).
  std::size_t PeakInFlight() const;
  std::size_t Limit() const { return limit_; }

 private:
  struct Job {
    std::size_t index;
    std::string path;
    gfx::Image image;
  };
  void Work();
  // Writes one frame; false with `failure` saying which file and why.
  bool Encode(Job& job, std::string& failure) const;

  const bool opaque_;
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a job queued or finished, or the writer closed
  std::deque<Job> queue_;
  std::size_t inFlight_ = 0;
  std::size_t peak_ = 0;
  std::size_t queued_ = 0;
  std::size_t written_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  std::size_t failedIndex_ = 0;
  std::string failure_;
  std::vector<std::thread> threads_;
};

}  // namespace vistrello::tool
