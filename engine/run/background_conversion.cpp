#include "engine/run/background_conversion.h"

#include <new>

#include "engine/run/run_conversion.h"
#include "engine/work_queue.h"

namespace reelmill {

// Shared with the work on the queue, which may outlive the window's hold on it.
struct BackgroundConversion::State {
  ConversionTarget target;
  ConversionJob job;
  MemoryBudget::Share share;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  ConversionProgress progress;
  PreparedConversion prepared;  // the worker's until `done`, then the window's
};

BackgroundConversion::BackgroundConversion(WorkQueue& queue, ConversionTarget target, ConversionJob job,
                                           MemoryBudget::Share share)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.target = std::move(target);
  s.job = std::move(job);
  s.share = std::move(share);
  s.job.queue = &queue;
  s.job.cancel = &s.cancel;
  s.job.progress = &s.progress;
  queue.Post([state = state_] {
    try {
      state->prepared = PrepareConversion(state->target, state->job);
    } catch (const std::bad_alloc&) {
      // What an encoder could not get is the file's failure, not the window's.
      state->prepared = PreparedConversion();
      state->prepared.outcome.problem = ProblemOf(ProblemCode::OverMemory);
    }
    // What the work held goes back now, not when the window lets go.
    state->share = {};
    state->done = true;
  });
}

BackgroundConversion::~BackgroundConversion() { state_->cancel = true; }

bool BackgroundConversion::Done() const { return state_->done.load(); }

bool BackgroundConversion::Failed() const { return Done() && !state_->prepared.outcome.ok; }

long long BackgroundConversion::FramesTaken() const { return state_->progress.taken.load(); }

double BackgroundConversion::Share() const { return state_->progress.Share(); }

const ConversionOutcome& BackgroundConversion::Commit() {
  if (!committed_ && Done()) {
    committed_ = true;
    outcome_ = CommitConversion(state_->prepared, state_->target, state_->job);
  }
  return outcome_;
}

}  // namespace reelmill
