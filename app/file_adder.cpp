#include "app/file_adder.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>

#include "app/ui_thread.h"
#include "engine/output_kind.h"

namespace reelmill {

struct FileAdder::Job {
  bool fromFolder = false;
  std::string folder;
  std::vector<std::string> paths;
  bool limitReached = false;
  std::atomic<bool> stop{false};
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<std::optional<FileProbe>> results;
  std::uint64_t firstId = 0;  // rows take the ids firstId, firstId + 1, ...
  std::atomic<bool> failed{false};
  int delivered = 0;
  std::unique_ptr<TaskGroup> work;  // its readers on the work queue
  std::weak_ptr<Job> self;          // what the queued rows hold: a stopped command's rows are dropped
};

FileAdder::FileAdder(WorkQueue& queue, QObject* parent) : QObject(parent), queue_(queue) {}

FileAdder::~FileAdder() {
  StopAll();
  checks_.reset();
}

std::vector<std::string> FileAdder::FolderGifs(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries, names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) entries.push_back(it->path().filename().string());
  }
  for (const std::string& name : entries)
    if (FolderTakes(name, entries)) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back(folder + name);
  return paths;
}

bool FileAdder::Busy() const { return !jobs_.empty() || checking_; }

void FileAdder::AddFiles(const std::vector<std::string>& paths) {
  auto job = std::make_shared<Job>();
  job->paths = paths;
  Start(std::move(job));
}

void FileAdder::AddFolder(const std::string& folder) {
  auto job = std::make_shared<Job>();
  job->fromFolder = true;
  job->folder = folder;
  Start(std::move(job));
}

void FileAdder::Start(std::shared_ptr<Job> job) {
  job->self = job;
  job->firstId = nextId_;
  nextId_ += kLimit;
  const bool wasBusy = Busy();
  jobs_.push_back(job);
  if (!wasBusy) emit BusyChanged(true);
  // Commands run one after the other, so that each one's rows come after
  // those of the commands before it; each uses every worker on its own.
  if (jobs_.size() == 1) Launch(jobs_.front());
}

void FileAdder::Launch(const std::shared_ptr<Job>& job) {
  // Each row is posted as soon as it and every row before it are known, so
  // rows arrive in order however the workers finish.
  auto deliverReady = [this](Job& pending) {
    while (pending.delivered < static_cast<int>(pending.results.size()) &&
           pending.results[static_cast<std::size_t>(pending.delivered)]) {
      const FileProbe probe = *pending.results[static_cast<std::size_t>(pending.delivered)];
      const std::string path = pending.paths[static_cast<std::size_t>(pending.delivered)];
      const std::uint64_t id = pending.firstId + static_cast<std::uint64_t>(pending.delivered++);
      PostToUi(this, [this, job = pending.self, id, path, probe] {
        if (!job.expired()) emit RowReady(id, path, probe);
      });
    }
    if (pending.delivered == static_cast<int>(pending.results.size()) && !pending.stop) {
      pending.stop = true;  // once: the other readers find nothing left to do
      PostToUi(this, [this, job = pending.self] {
        if (auto alive = job.lock()) Finish(alive.get());
      });
    }
  };
  // A reader that fails ends its command with the rows it had, as if at its
  // end; the window says so and goes on.
  auto fail = [this](Job& failing) {
    if (failing.failed.exchange(true)) return;
    failing.stop = true;
    PostToUi(this, [this, job = failing.self] {
      if (auto alive = job.lock()) {
        emit CommandFailed();
        Finish(alive.get());
      }
    });
  };
  auto probeLoop = [this, deliverReady, fail](Job& work) {
    try {
      for (int i; !work.stop && (i = work.next++) < static_cast<int>(work.results.size());) {
        const FileProbe probe = probe_(work.paths[static_cast<std::size_t>(i)]);
        std::lock_guard lock(work.mutex);
        work.results[static_cast<std::size_t>(i)] = probe;
        deliverReady(work);
      }
    } catch (...) {
      fail(work);
    }
  };
  Job& j = *job;
  j.work = std::make_unique<TaskGroup>(queue_, queue_.Threads());
  TaskGroup& group = *j.work;
  group.Run([this, &j, &group, probeLoop, deliverReady, fail] {
    try {
      if (j.fromFolder) j.paths = FolderGifs(j.folder);
      if (j.paths.size() >= static_cast<std::size_t>(kLimit)) {
        j.limitReached = true;
        j.paths.resize(kLimit);
      }
      std::lock_guard lock(j.mutex);
      j.results.resize(j.paths.size());
      if (j.paths.empty()) deliverReady(j);
    } catch (...) {
      return fail(j);
    }
    for (int t = 1; t < queue_.Threads() && t < static_cast<int>(j.paths.size()); ++t)
      group.Run([&j, probeLoop] { probeLoop(j); });
    probeLoop(j);
  });
}

void FileAdder::Finish(Job* job) {
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [job](const auto& j) { return j.get() == job; });
  if (found == jobs_.end()) return;
  const std::shared_ptr<Job> done = *found;
  jobs_.erase(found);
  done->work.reset();  // its readers have ended: they posted the last row
  std::vector<Check> checks;
  for (std::size_t i = 0; i < done->paths.size() && i < done->results.size(); ++i)
    if (done->results[i]) checks.push_back(Check{done->firstId + i, done->paths[i], *done->results[i]});
  QueueChecks(std::move(checks));
  emit CommandFinished(done->fromFolder, done->limitReached);
  if (!jobs_.empty()) {
    Launch(jobs_.front());
  } else if (!Busy()) {
    emit BusyChanged(false);
  }
}

void FileAdder::QueueChecks(std::vector<Check> checks) {
  if (checks.empty()) return;
  checksLeft_ += checks.size();
  checking_ = true;
  // One worker stays free for the window's own work.
  if (!checks_) checks_ = std::make_unique<TaskGroup>(queue_, std::max(1, queue_.Threads() - 1));
  const std::uint64_t generation = checkGeneration_;
  for (Check& check : checks)
    checks_->Run([this, check = std::move(check), generation] { RunCheck(check, generation); });
}

void FileAdder::RunCheck(const Check& check, std::uint64_t generation) {
  if (generation != checkGeneration_) return;
  // Checks only fill time the window and the other work leave: the user is
  // not waiting for them. The worker gets its priority back afterwards.
  int policy = SCHED_OTHER;
  sched_param before{};
  pthread_getschedparam(pthread_self(), &policy, &before);
  sched_param lowest{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
  // A check that fails leaves the row as the walk gave it.
  FileProbe exact = check.shown;
  try {
    exact = cache_.Probe(check.path);
  } catch (...) {
  }
  pthread_setschedparam(pthread_self(), policy, &before);
  // The UI thread counts the results in.
  PostToUi(this, [this, check, exact, generation] {
    if (generation != checkGeneration_) return;
    if (!(exact == check.shown)) emit RowChecked(check.id, exact);
    if (--checksLeft_ == 0) SetChecking(false);
  });
}

void FileAdder::SetChecking(bool checking) {
  const bool wasBusy = Busy();
  checking_ = checking;
  if (wasBusy != Busy()) emit BusyChanged(Busy());
}

void FileAdder::StopAll() {
  for (const auto& job : jobs_) job->stop = true;
  for (const auto& job : jobs_)
    if (job->work) job->work->Wait();
  const bool wasBusy = Busy();
  jobs_.clear();
  // Checks not started do nothing, and what those under way find is dropped.
  ++checkGeneration_;
  checksLeft_ = 0;
  checking_ = false;
  if (wasBusy) emit BusyChanged(false);
}

}  // namespace reelmill
