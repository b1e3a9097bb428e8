// The one pool of threads: workers start only when work finds none idle, and
// a group's task given with Queue runs on the thread that waits for it.

#include "engine/work_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <latch>
#include <thread>

namespace reelmill {
namespace {

long ThreadsOfThisProcess() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
}

TEST(WorkQueue, StartsWorkersOnlyAsWorkFindsNoneIdle) {
  const long before = ThreadsOfThisProcess();
  WorkQueue queue(2);
  EXPECT_EQ(queue.Threads(), 2);
  {
    // What is only queued runs where the group is waited for: no thread.
    TaskGroup group(queue, 2);
    std::thread::id ranOn;
    group.Queue([&] { ranOn = std::this_thread::get_id(); });
    group.Wait();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
  }
  EXPECT_EQ(ThreadsOfThisProcess(), before) << "a queue given nothing to do started a thread";

  // Three tasks that each wait for the other two finish only if the two
  // workers start beside the waiting thread.
  TaskGroup group(queue, 3);
  std::latch all(3);
  for (int i = 0; i < 3; ++i) group.Run([&] { all.arrive_and_wait(); });
  group.Wait();
  EXPECT_EQ(ThreadsOfThisProcess(), before + 2);
}

}  // namespace
}  // namespace reelmill
