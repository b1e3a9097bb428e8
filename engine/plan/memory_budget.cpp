/*
 * Implements the shared memory budget. Take hands out shares in ticket order under one mutex, and
 * each Share gives its bytes back through Give when it is released, moved over or destroyed, which
 * wakes the waiters. JobMemory turns a conversion's model into bytes for a thread count. The free
 * functions read this process's resident size from /proc, and its memory limits from the control
 * group files, to size the default budget and the guard.
 */
#include "engine/plan/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "imaging/file_io.h"

namespace reelmill {

// Release comes first, so the bytes this share held go back before it takes over the other's;
// clearing other.budget_ keeps them from being given back twice.
MemoryBudget::Share& MemoryBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
  }
  return *this;
}

void MemoryBudget::Share::Release() {
  if (budget_) budget_->Give(bytes_);
  budget_ = nullptr;
}

MemoryBudget::Share MemoryBudget::Take(std::uint64_t least, std::uint64_t most, const std::atomic<bool>* cancel) {
  // A least above the whole budget could never be met, so it is refused at once rather than
  // waiting for ever; the clamp then lifts a most below least, so least 100 with most 50 asks 100.
  if (least > total_) return {};
  most = std::clamp(most, least, total_);
  std::unique_lock lock(mutex_);
  // Shares are handed out in the order asked: a large one is not passed
  // over for ever by small ones that would each fit.
  const std::uint64_t ticket = nextTicket_++;
  waiting_.push_back(ticket);
  // The 50 ms timeout lets a set cancel flag be seen even when no share is given back.
  while (waiting_.front() != ticket || free_ < least) {
    if (cancel && cancel->load()) {
      // Removing its own ticket and notifying lets the taker behind it reach the front.
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      changed_.notify_all();
      return {};
    }
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  waiting_.pop_front();
  // free_ is at least least here, so the share is at least least and at most most.
  const std::uint64_t bytes = std::min(most, free_);
  free_ -= bytes;
  // Wakes the next ticket, now at the front, to check whether its own least fits.
  changed_.notify_all();
  return Share(this, bytes);
}

std::size_t MemoryBudget::Waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void MemoryBudget::Give(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    free_ += bytes;
  }
  changed_.notify_all();
}

std::uint64_t JobMemory::For(int threads) const {
  // For example, base 10, oneThread 6 and perThread 4 give 16 for one thread and 22 for three.
  return base + (threads <= 1 ? oneThread : static_cast<std::uint64_t>(threads) * perThread);
}

int JobMemory::ThreadsWithin(std::uint64_t bytes, int most) const {
  // Counts down from most until the model fits; one thread is the floor once For(1) fits.
  if (For(1) > bytes) return 0;
  int threads = std::max(1, most);
  while (threads > 1 && For(threads) > bytes) --threads;
  return threads;
}

namespace {

std::optional<std::uint64_t> NumberIn(const std::string& path) {
  std::string text = ReadSystemText(path);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The smallest memory limit on the way from this process's control group
// up to the root, in either version of the control group file system.
std::optional<std::uint64_t> ControlGroupLimit() {
  std::istringstream groups(ReadSystemText("/proc/self/cgroup"));
  std::optional<std::uint64_t> limit;
  for (std::string line; std::getline(groups, line);) {
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // Each line reads hierarchy:controllers:path; an empty controllers field is the unified
    // version 2 hierarchy, and a list naming memory is version 1's memory controller.
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string base, file;
    if (controllers.empty()) {
      base = "/sys/fs/cgroup";
      file = "memory.max";
    } else if (controllers == "memory" || controllers.find(",memory") != std::string::npos ||
               controllers.starts_with("memory,")) {
      base = "/sys/fs/cgroup/memory";
      file = "memory.limit_in_bytes";
    } else {
      continue;
    }
    // Walks from the group up to the root, cutting one component each time and keeping the
    // smallest limit met.
    for (;;) {
      if (const auto value = NumberIn(base + path + (path.ends_with('/') ? "" : "/") + file))
        limit = std::min(limit.value_or(*value), *value);
      if (path.empty() || path == "/") break;
      path.resize(path.rfind('/'));
    }
  }
  return limit;
}

}  // namespace

std::uint64_t ResidentBytes() {
  std::istringstream statm(ReadSystemText("/proc/self/statm"));
  std::uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // statm's second field counts resident pages.
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  std::uint64_t available = pages > 0 && pageSize > 0
                                ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                : kDefaultMemoryBudget;
  if (const auto limit = ControlGroupLimit()) available = std::min(available, *limit);
  // With 8 GiB of memory, three quarters is 6 GiB, then capped at kDefaultMemoryBudget.
  return std::min(kDefaultMemoryBudget, available / 4 * 3);
}

}  // namespace reelmill

namespace reelmill {

std::uint64_t MemoryGuard(std::uint64_t budget) { return ResidentBytes() + budget + kProgramAllowance; }

}  // namespace reelmill
