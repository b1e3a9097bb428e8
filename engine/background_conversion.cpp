/*
 * Runs one conversion as a queued task whose job points at this object's cancel flag and frame
 * counter, so other threads can stop it or read progress.
 */
#include "engine/background_conversion.h"

namespace reelmill {

BackgroundConversion::BackgroundConversion(WorkQueue& queue, ConversionTarget target, ConversionJob job,
                                           std::function<void()> done)
    : group_(queue, 1) {
  job.queue = &queue;
  job.cancel = &cancel_;
  job.framesDone = &framesDone_;
  group_.Run([this, target = std::move(target), job = std::move(job), done = std::move(done)] {
    outcome_ = RunConversion(target, job);
    done_ = true;
    if (done) done();
  });
}

// Raising cancel before waiting lets the task end early.
BackgroundConversion::~BackgroundConversion() {
  cancel_ = true;
  group_.Wait();
}

}  // namespace reelmill
