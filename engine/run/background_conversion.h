#pragma once
// One conversion run on the program's work queue, so a window goes on
// painting and answering while the frames are encoded; the output is what
// reelmill-convert writes for the same job. It is prepared aside and put in
// place only when the window says so (Commit), once whatever it waits for
// (the preview's pass) has ended; a conversion given up before that leaves
// nothing, and giving it up never makes the window wait.

#include <atomic>
#include <memory>

#include "engine/conversion_job.h"
#include "engine/plan/memory_budget.h"

namespace reelmill {

class WorkQueue;

class BackgroundConversion {
 public:
  // Converts `target` with `job` (its queue, cancel and progress are set
  // here), holding `share` of the memory budget until the work ends.
  BackgroundConversion(WorkQueue& queue, ConversionTarget target, ConversionJob job, MemoryBudget::Share share = {});
  // Stops a conversion under way without waiting for it: it ends on its
  // own, at its next frame or packet, and nothing of it is put in place.
  ~BackgroundConversion();
  BackgroundConversion(const BackgroundConversion&) = delete;
  BackgroundConversion& operator=(const BackgroundConversion&) = delete;

  bool Done() const;
  // Done, and the output could not be made: nothing waits to be put in place.
  bool Failed() const;
  // GIF frames taken so far, and the share of the file done (0 to 1).
  long long FramesTaken() const;
  double Share() const;
  // Once Done(): puts the output in place, unless stopped, and says how it
  // ended. Once only; later calls say the same.
  const ConversionOutcome& Commit();

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool committed_ = false;
  ConversionOutcome outcome_;
};

}  // namespace reelmill
