#pragma once
// SIGINT, SIGTERM and SIGHUP during a batch. The first asks the batch to stop: files
// under way are abandoned and the rest are not started. The second ends the
// process at once, after removing the temporary files and folders of the
// work under way, so no partial file is left behind either way.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/problem.h"

namespace reelmill {

class Interruption {
 public:
  // Takes SIGINT, SIGTERM and SIGHUP away from every thread created after it (the
  // constructor must run before the workers start) and watches for them;
  // `onFirstSignal` runs on the watcher's thread when the first one comes.
  explicit Interruption(std::function<void(int)> onFirstSignal = {});
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // The system's reason when no thread could be started to watch (a process
  // limit); 0 when it watches. Without a watcher the signals keep their
  // default actions, and a run should not start.
  int WatchError() const { return watchError_; }
  // Set by the first signal.
  const std::atomic<bool>& Requested() const { return requested_; }
  // Runs `lastWords` on a second signal, before the process ends at once:
  // what is under way can still be said to be not done.
  void OnForcedExit(std::function<void()> lastWords);
  // What conversions hold while they put an output in place: a second
  // signal waits for such a commit to end, so none is left half done.
  std::shared_mutex& CommitGate() { return commits_; }
  // The first signal's number, 0 without one.
  int Signal() const { return signal_.load(); }

  // What a forced exit removes: folders with everything in them, and the
  // partial files of the outputs under way.
  // Creates a folder from a mkdtemp pattern and tracks it, with no moment in
  // between that a forced exit could miss; its path with a final '/', or
  // empty text (errno set).
  std::string MakeTrackedFolder(std::string pattern);
  // Removes, the first time this run makes a folder in `base`, the folders
  // there that killed runs left (never one of a run that still runs): a run
  // that makes none there never scans it.
  void RemoveLeftoverFoldersOnce(const std::string& base);
  void UntrackFolder(const std::string& folder);
  // The atomic writer's partial files in `folder` whose targets `isOutput`
  // names, tracked while the handle lives.
  class PartialFiles {
   public:
    PartialFiles(Interruption& interruption, std::string folder, std::function<bool(std::string_view)> isOutput);
    ~PartialFiles();
    PartialFiles(const PartialFiles&) = delete;
    PartialFiles& operator=(const PartialFiles&) = delete;

   private:
    Interruption& interruption_;
    std::size_t id_;
  };

 private:
  void Watch();
  void RemoveTrackedAndExit(int signal);

  const sigset_t watched_;
  std::atomic<bool> requested_{false};
  std::atomic<int> signal_{0};
  std::atomic<bool> stopping_{false};
  std::function<void(int)> onFirst_;
  std::function<void()> lastWords_;  // under mutex_
  std::mutex mutex_;
  std::once_flag leftoversRemoved_;
  std::shared_mutex commits_;
  std::vector<std::string> folders_;
  struct Partials {
    std::size_t id;
    std::string folder;
    std::function<bool(std::string_view)> isOutput;
  };
  std::vector<Partials> partials_;
  std::size_t nextPartials_ = 0;
  // Room for the report's last words and the removals of a forced exit.
  static constexpr std::size_t kWatcherStackBytes = 512 * 1024;
  pthread_t watcher_{};
  bool watching_ = false;
  int watchError_ = 0;
};

// A private folder of this run's in the system's temporary folder (the
// GIF read from standard input, an output made before it is copied to
// standard output), marked as this run's so a later
// run removes what a killed one left, removed with all it holds when it
// goes, and by a second signal.
class TrackedTempFolder {
 public:
  // A dry run removes nothing: `removeLeftovers` false.
  explicit TrackedTempFolder(Interruption& interruption, bool removeLeftovers = true);
  ~TrackedTempFolder();
  TrackedTempFolder(const TrackedTempFolder&) = delete;
  TrackedTempFolder& operator=(const TrackedTempFolder&) = delete;

  // Ends in '/'; empty when it could not be made (Why says why).
  const std::string& Path() const { return path_; }
  const Problem& Why() const { return why_; }

 private:
  Interruption& interruption_;
  std::string path_;
  Problem why_;
};

}  // namespace reelmill
