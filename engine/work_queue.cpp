#include "engine/work_queue.h"

#include <algorithm>
#include <system_error>

namespace reelmill {

WorkQueue::WorkQueue(int threads)
    : maxWorkers_(threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkQueue::Post(std::function<void()> task) {
  std::function<void()> runHere;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && workers_.size() < static_cast<std::size_t>(maxWorkers_)) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // No thread to be had (a process limit): a worker there is takes
        // the task in its turn; with none, the caller runs it now.
        if (workers_.empty()) {
          runHere = std::move(tasks_.back());
          tasks_.pop_back();
        }
      }
    }
  }
  if (runHere) return runHere();
  wake_.notify_one();
}

void WorkQueue::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}

struct TaskGroup::State {
  explicit State(int most) : maxRunning(std::max(1, most)) {}
  const int maxRunning;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> queued;
  int running = 0;

  // Runs the next queued task when there is one and room to run it, the
  // lock let go meanwhile; false when there is none or no room.
  bool RunNext(std::unique_lock<std::mutex>& lock) {
    if (queued.empty() || running >= maxRunning) return false;
    std::function<void()> task = std::move(queued.front());
    queued.pop_front();
    ++running;
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
    --running;
    changed.notify_all();
    return true;
  }
  // Runs queued tasks while there are any and room to run them.
  void Drain(std::unique_lock<std::mutex>& lock) {
    while (RunNext(lock)) {
    }
  }
};

TaskGroup::TaskGroup(WorkQueue& queue, int maxRunning) : queue_(queue), state_(std::make_shared<State>(maxRunning)) {}

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Run(std::function<void()> task) {
  Queue(std::move(task));
  // A worker that finds the task already taken (by the waiter, or by another
  // worker that went on draining) has nothing to do.
  queue_.Post([state = state_] {
    std::unique_lock lock(state->mutex);
    state->Drain(lock);
  });
}

void TaskGroup::Queue(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queued.push_back(std::move(task));
  }
  state_->changed.notify_all();
}

bool TaskGroup::RunOne() {
  std::unique_lock lock(state_->mutex);
  return state_->RunNext(lock);
}

void TaskGroup::WaitUntil(const std::function<bool()>& ready) {
  std::unique_lock lock(state_->mutex);
  while (!ready())
    if (!state_->RunNext(lock)) state_->changed.wait(lock);
}

void TaskGroup::Wait() {
  State& s = *state_;
  WaitUntil([&s] { return s.queued.empty() && s.running == 0; });
}

void TaskGroup::WaitForRoom(std::size_t maxQueued) {
  State& s = *state_;
  WaitUntil([&s, maxQueued] { return s.queued.size() < std::max<std::size_t>(maxQueued, 1); });
}

void TaskGroup::Notify() {
  { std::lock_guard lock(state_->mutex); }
  state_->changed.notify_all();
}

}  // namespace reelmill
