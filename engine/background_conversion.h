#pragma once
// One conversion run on the program's work queue, so a window goes on
// painting and answering while the frames are encoded; the output is what
// reelmill-convert writes for the same job.

#include <atomic>
#include <functional>

#include "engine/conversion.h"
#include "engine/work_queue.h"

namespace reelmill {

class BackgroundConversion {
 public:
  // Converts `target` with `job` (its queue, cancel and progress are set
  // here); `done` runs on the worker when it ends.
  BackgroundConversion(WorkQueue& queue, ConversionTarget target, ConversionJob job, std::function<void()> done = {});
  // Cancels a conversion under way and waits for it to stop: nothing of it is written.
  ~BackgroundConversion();
  BackgroundConversion(const BackgroundConversion&) = delete;
  BackgroundConversion& operator=(const BackgroundConversion&) = delete;

  bool Done() const { return done_.load(); }
  // GIF frames taken so far.
  long long FramesDone() const { return framesDone_.load(); }
  // The result, once Done().
  const ConversionOutcome& Outcome() const { return outcome_; }

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<bool> done_{false};
  std::atomic<long long> framesDone_{0};
  ConversionOutcome outcome_;
  TaskGroup group_;
};

}  // namespace reelmill
