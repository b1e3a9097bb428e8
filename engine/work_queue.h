#pragma once
// The one pool of worker threads a program keeps: the window's add workers,
// the encoders of a conversion and the files of a batch all run on it, so a
// process never has more busy threads than it asked for.
//
// Work that must be waited for runs as a TaskGroup. Whoever waits for a group
// runs the group's own queued tasks meanwhile, so a group always finishes,
// even when every worker is busy elsewhere (a batch whose files each wait for
// their frames, say), and a waiting thread never takes up unrelated work.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace reelmill {

class WorkQueue {
 public:
  // Up to `threads` workers; 0: one per core. A worker starts when a task
  // finds none idle: a run that never posts starts no thread.
  explicit WorkQueue(int threads = 0);
  // Tasks not started are dropped; running ones are waited for.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  int Threads() const { return maxWorkers_; }
  // Runs `task` on a worker, in the order posted; on this thread when no
  // worker is running and none can start.
  void Post(std::function<void()> task);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  int maxWorkers_;
  std::size_t idle_ = 0;
  std::vector<std::thread> workers_;
};

class TaskGroup {
 public:
  // At most `maxRunning` of the group's tasks run at once (the waiting
  // thread counts as one when it runs a task).
  TaskGroup(WorkQueue& queue, int maxRunning);
  // Waits for the group's tasks.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Run(std::function<void()> task);
  // Queues `task` without calling a worker: the thread that waits for the
  // group runs it, or a worker already on the group's tasks. A group given
  // only such a task starts no thread.
  void Queue(std::function<void()> task);
  // Runs one queued task of the group on this thread; false when none is
  // queued or the group already runs as many as it may.
  bool RunOne();
  // Returns once every task given to Run has ended; runs queued ones itself.
  void Wait();
  // Waits until `ready` holds, or runs one of the group's tasks meanwhile.
  // `ready` is read under the group's lock, which Notify() takes too.
  void WaitUntil(const std::function<bool()>& ready);
  // Waits, running the group's tasks meanwhile, until fewer than
  // `maxQueued` of them wait to start.
  void WaitForRoom(std::size_t maxQueued);
  // Wakes WaitUntil to look at its condition again.
  void Notify();

 private:
  struct State;
  WorkQueue& queue_;
  std::shared_ptr<State> state_;
};

}  // namespace reelmill
