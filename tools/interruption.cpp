#include "tools/interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "imaging/file_io.h"

namespace reelmill {

namespace {

// SIGHUP comes when the terminal closes (an SSH session that ends). A
// signal ignored when the program started (nohup, a shell's background job)
// stays ignored.
// Wakes the watcher when the run ends, so the program leaves at once rather
// than at the watcher's next look. Real-time signals are nobody else's.
int WakeSignal() { return SIGRTMIN + 3; }

sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, WakeSignal());
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

Interruption::Interruption(std::function<void(int)> onFirstSignal)
    : watched_(Watched()), onFirst_(std::move(onFirstSignal)) {
  pthread_sigmask(SIG_BLOCK, &watched_, nullptr);
  // A plain thread with a small stack and nothing on the heap: a thread that
  // frees memory gets an arena of its own, and a one-file run pays for both.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWatcherStackBytes);
  watchError_ = pthread_create(
      &watcher_, &attributes,
      [](void* self) -> void* {
        static_cast<Interruption*>(self)->Watch();
        return nullptr;
      },
      this);
  pthread_attr_destroy(&attributes);
  watching_ = watchError_ == 0;
  if (!watching_) pthread_sigmask(SIG_UNBLOCK, &watched_, nullptr);
}

Interruption::~Interruption() {
  if (!watching_) return;
  stopping_ = true;
  pthread_kill(watcher_, WakeSignal());
  pthread_join(watcher_, nullptr);
  // A wake that came after the watcher had seen `stopping_` waits here: it
  // is taken before the signals are given back.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, WakeSignal());
  const timespec now{0, 0};
  while (sigtimedwait(&wake, nullptr, &now) > 0) {
  }
  pthread_sigmask(SIG_UNBLOCK, &watched_, nullptr);
}

void Interruption::Watch() {
  const sigset_t set = watched_;
  // The tick only bounds how long a lost wake could keep the run waiting.
  const timespec tick{1, 0};
  while (!stopping_) {
    const int signal = sigtimedwait(&set, nullptr, &tick);
    if (signal < 0 || signal == WakeSignal()) continue;  // the tick passed, EINTR, or the run ends
    if (!requested_.exchange(true)) {
      signal_ = signal;
      if (onFirst_) onFirst_(signal);
    } else {
      RemoveTrackedAndExit(signal_.load());
    }
  }
}

void Interruption::OnForcedExit(std::function<void()> lastWords) {
  std::lock_guard lock(mutex_);
  lastWords_ = std::move(lastWords);
}

void Interruption::RemoveTrackedAndExit(int signal) {
  // No commit is under way from here on: each is whole or not begun.
  commits_.lock();
  {
    std::function<void()> lastWords;
    {
      std::lock_guard lock(mutex_);
      lastWords = lastWords_;
    }
    if (lastWords) lastWords();
  }
  namespace fs = std::filesystem;
  // The workers are still running: a file they create while a folder is
  // being removed keeps it, so the removal goes on until nothing is left
  // (for a second at most).
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::lock_guard lock(mutex_);
    bool left = false;
    std::error_code ignored;
    for (const Partials& partial : partials_) {
      for (fs::directory_iterator it(partial.folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
        // A writer's own partial file of the output's staged file is the
        // output's too.
        auto target = PartialFileTarget(it->path().filename().string());
        while (target && !partial.isOutput(*target))
          if (auto inner = PartialFileTarget(*target))
            target = std::move(inner);
          else
            break;
        if (target && partial.isOutput(*target)) {
          fs::remove(it->path(), ignored);
          left = true;  // looked at again, in case more came meanwhile
        }
      }
      ignored.clear();
    }
    for (const std::string& folder : folders_) {
      fs::remove_all(folder, ignored);
      left |= fs::exists(folder, ignored);
    }
    if (!left) break;
    ::usleep(10 * 1000);
  }
  // The status a shell reports for a process ended by the signal.
  ::_exit(128 + signal);
}

std::string Interruption::MakeTrackedFolder(std::string pattern) {
  std::lock_guard lock(mutex_);
  if (!::mkdtemp(pattern.data())) return {};
  folders_.push_back(pattern + "/");
  return folders_.back();
}

void Interruption::UntrackFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  if (const auto it = std::find(folders_.begin(), folders_.end(), folder); it != folders_.end()) folders_.erase(it);
}

Interruption::PartialFiles::PartialFiles(Interruption& interruption, std::string folder,
                                         std::function<bool(std::string_view)> isOutput)
    : interruption_(interruption) {
  std::lock_guard lock(interruption_.mutex_);
  id_ = interruption_.nextPartials_++;
  interruption_.partials_.push_back(Partials{id_, std::move(folder), std::move(isOutput)});
}

Interruption::PartialFiles::~PartialFiles() {
  std::lock_guard lock(interruption_.mutex_);
  auto& partials = interruption_.partials_;
  partials.erase(std::remove_if(partials.begin(), partials.end(), [&](const Partials& p) { return p.id == id_; }),
                 partials.end());
}

void Interruption::RemoveLeftoverFoldersOnce(const std::string& base) {
  std::call_once(leftoversRemoved_, [&] { RemoveLeftoverFolders(base, "reelmill-"); });
}

TrackedTempFolder::TrackedTempFolder(Interruption& interruption, bool removeLeftovers) : interruption_(interruption) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) {
    why_ = WritingProblem(error.value(), "the temporary folder");
    return;
  }
  if (removeLeftovers) interruption_.RemoveLeftoverFoldersOnce(base.string());
  path_ = interruption_.MakeTrackedFolder((base / ("reelmill-" + ProcessMark() + "-XXXXXX")).string());
  if (path_.empty()) why_ = WritingProblem(errno, base.string());
}

TrackedTempFolder::~TrackedTempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  interruption_.UntrackFolder(path_);
}

}  // namespace reelmill
