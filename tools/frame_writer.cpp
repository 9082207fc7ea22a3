/*
 * Hands frames from the drawing thread to worker threads through one queue, with a single mutex
 * and condition variable guarding all the changing state. Write adds a job and counts it in
 * flight, Work takes it and encodes it without holding the lock, then takes it off the count.
 * Finish waits for that count to reach zero before it closes the queue and joins the threads.
 */
#include "tools/frame_writer.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vistrello::tool {

// Zero workers is raised to one in both places, giving one thread and a limit of 2; three workers
// give a limit of 6.
FrameWriter::FrameWriter(unsigned workers, bool opaque)
    : opaque_(opaque), limit_(2 * static_cast<std::size_t>(std::max(workers, 1u))) {
  const unsigned count = std::max(workers, 1u);
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

FrameWriter::~FrameWriter() { Finish(nullptr); }

unsigned FrameWriter::DefaultWorkers() {
  // The threads this process may run on (taskset, a container's share), not every one the
  // machine has.
  unsigned threads = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) threads = static_cast<unsigned>(CPU_COUNT(&set));
  if (threads == 0) threads = std::thread::hardware_concurrency();
  return threads > 1 ? threads - 1 : 1;
}

bool FrameWriter::Write(std::string path, gfx::Image image) {
  std::unique_lock lock(mutex_);
  // Failure and closing also end the wait, so a caller blocked on a full writer is let go with
  // false.
  changed_.wait(lock, [this] { return failed_ || closing_ || inFlight_ < limit_; });
  if (failed_ || closing_) return false;
  queue_.push_back(Job{queued_++, std::move(path), std::move(image)});
  ++inFlight_;
  peak_ = std::max(peak_, inFlight_);
  lock.unlock();
  // Workers, Write and Finish all wait on this one condition, so waking a single thread could pick
  // one that has nothing to do.
  changed_.notify_all();
  return true;
}

bool FrameWriter::Finish(std::string* error,
                         const std::function<void(std::size_t written)>& waiting) {
  {
    std::unique_lock lock(mutex_);
    while (inFlight_ > 0) {
      if (waiting) {
        const std::size_t written = written_;
        // The callback runs unlocked, so workers go on meanwhile and it may call Written, which
        // takes the same mutex.
        lock.unlock();
        waiting(written);
        lock.lock();
      }
      changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return inFlight_ == 0; });
    }
    closing_ = true;
  }
  changed_.notify_all();
  // Threads already joined are skipped, which lets the destructor call Finish again after an
  // explicit call.
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  std::lock_guard lock(mutex_);
  if (failed_ && error != nullptr) *error = failure_;
  return !failed_;
}

std::size_t FrameWriter::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::size_t FrameWriter::PeakInFlight() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void FrameWriter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Once a frame has failed the render is over: the frames after it are dropped.
    std::string failure;
    const bool dropped = failed_;
    lock.unlock();
    const bool ok = !dropped && Encode(job, failure);
    // Freed before inFlight_ goes down, so the limit really bounds the pixels held.
    job.image = {};  // the pixels go before the next frame is taken
    lock.lock();
    --inFlight_;
    if (ok) {
      // Jobs already being encoded when another fails still run to their end, so a lower index may
      // fail later: if frame 7 fails and then frame 5, frame 5 is the one reported.
      ++written_;
    } else if (!dropped && (!failed_ || job.index < failedIndex_)) {
      failed_ = true;
      failedIndex_ = job.index;
      failure_ = std::move(failure);
    }
    changed_.notify_all();
  }
}

bool FrameWriter::Encode(Job& job, std::string& failure) const {
  if (opaque_)
    for (std::size_t i = 3; i < job.image.rgba.size(); i += 4) job.image.rgba[i] = 255;
  const std::string partial = job.path + ".part";
  std::string reason;
  if (!gfx::WritePng(partial, job.image, &reason)) {
    failure = "cannot write " + job.path + ": " + reason;
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, job.path, ec);
  if (ec) {
    // The message is built before the cleanup below, which overwrites ec.
    failure = "cannot write " + job.path + ": " + ec.message();
    std::filesystem::remove(partial, ec);
    return false;
  }
  return true;
}

}  // namespace vistrello::tool
