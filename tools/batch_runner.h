#pragma once
// The worker side of a batch: each task converted on the program's work
// queue within its share of the memory budget, and the count of how each
// input ended.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/plan/conversion_plan.h"
#include "engine/plan/memory_budget.h"
#include "engine/work_queue.h"
#include "tools/batch_report.h"
#include "tools/batch_task.h"
#include "tools/convert_plan.h"
#include "tools/interruption.h"
#include "tools/progress_bar.h"

namespace reelmill {

// How one input ended.
struct TaskEnd {
  Outcome outcome = Outcome::Failed;
  Problem reason;  // why it failed, was skipped or was not done
  // A damaged GIF converts the frames before the damage: what ended them, and
  // the sentence that says how many were converted.
  Problem damage;
  std::string damageText;
  // What the output could not keep of what was asked.
  std::vector<std::string> warnings;
  bool lossy = false;

  static TaskEnd Of(Outcome outcome, Problem reason) {
    TaskEnd end;
    end.outcome = outcome;
    end.reason = std::move(reason);
    return end;
  }
};

// Where each input ends: its report line, its message, and the counts of
// the summary.
class Outcomes {
 public:
  Outcomes(BatchReport& report, ProgressBar& progress) : report_(report), progress_(progress) {}
  // A task waits for a worker, then begins its work: until it ends, a forced
  // exit reports it not done.
  void Wait(Task& task);
  void Begin(Task& task);
  void End(Task& task, const TaskEnd& end);
  // Reports every task under way or waiting as not done (a second signal
  // ends the run at once); their own ends are then not written.
  void EndAllUnderWay();
  void End(Task& task, Outcome outcome, const Problem& reason) { End(task, TaskEnd::Of(outcome, reason)); }
  int Count(Outcome outcome);
  int Damaged();

 private:
  BatchReport& report_;
  ProgressBar& progress_;
  std::mutex mutex_;
  std::map<Outcome, int> counts_;
  // Tasks begun, with when they began, and tasks waiting (no time).
  std::map<Task*, std::optional<std::chrono::steady_clock::time_point>> underWay_;
  bool forced_ = false;
  int damaged_ = 0;
};

// Under --strict, a GIF whose frames end in damage fails before anything is
// written; nullopt when its frames are whole, it is refused outright (the
// conversion says why), or the walk was cancelled.
std::optional<TaskEnd> StrictDamage(const std::string& path, const std::atomic<bool>& cancel);

// How a run of `plan` judges its inputs (dry: without making a folder).
PlanRules RulesOf(const Plan& plan, bool skipExisting, bool dry, std::uint64_t memory);
// Whether `path` is one of `plan`'s inputs: named, or taken by the walk of a
// folder named (one level, or every level with -r).
bool IsInputOf(const Plan& plan, const std::string& path);

// Copies the finished output `path` to the descriptor `fd`; why it could
// not be copied whole (a closed pipe, a full disk, a stop: `cancel` is
// heard while a reader keeps it waiting).
Problem CopyToDescriptor(const std::string& path, int fd, const std::atomic<bool>& cancel);

class BatchRunner {
 public:
  // `strict`: a damaged GIF is a failure, and nothing of it is written.
  BatchRunner(const Plan& plan, bool skipExisting, bool strict, Interruption& interruption, Outcomes& outcomes,
              ProgressBar& progress, MemoryBudget& memory, WorkQueue& queue)
      : plan_(plan),
        skipExisting_(skipExisting),
        strict_(strict),
        interruption_(interruption),
        outcomes_(outcomes),
        progress_(progress),
        memory_(memory),
        queue_(queue),
        tasks_(queue, static_cast<int>(plan.jobs)) {}

  // Hands `task` to the queue; waits (converting a task itself meanwhile)
  // while a few are already waiting, so a list of any length takes little memory.
  void Submit(Task task);
  // Waits for every task handed in.
  void Finish();
  // Submit may keep the first file until a second comes, Release or Finish:
  // for lists known at once, never for lists read as they come.
  void HoldFirst() { holdFirst_ = true; }
  // Starts the file Submit keeps, if any: before an input is ended without
  // being submitted, so that the first is on its way as before.
  void Release();

 private:
  void Start(std::shared_ptr<Task> task);
  void Convert(Task& task);
  TaskEnd Run(Task& task, ConversionProgress& progress);
  // Removes what killed runs left in `folder`, once per folder and run.
  void RemoveLeftoversOnce(const std::string& folder);

  const Plan& plan_;
  bool skipExisting_;
  bool strict_;
  Interruption& interruption_;
  Outcomes& outcomes_;
  ProgressBar& progress_;
  MemoryBudget& memory_;
  WorkQueue& queue_;
  std::mutex cleanedMutex_;
  std::set<std::string> cleaned_;
  std::set<std::string> writable_;  // output folders found writable
  bool holdFirst_ = false;
  bool submitted_ = false;
  std::shared_ptr<Task> held_;
  TaskGroup tasks_;
};

}  // namespace reelmill
