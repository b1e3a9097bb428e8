#pragma once
// Runs the add commands: reads the chosen files (or the GIFs of a folder) on
// the window's work queue and hands each row to the UI thread, in order,
// through queued calls. A row comes at once with what the walk of the file's blocks
// gives; a full decode afterwards, in the background, corrects Count and
// Dimension where a damaged file yields fewer frames. The list itself is only
// ever touched by the receiver, on the UI thread. Commands given while one
// runs wait their turn, so rows arrive in the order of the commands and,
// within one, of its files. Paths are the system's bytes.

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/file_probe.h"
#include "engine/work_queue.h"

namespace reelmill {

class FileAdder final : public QObject {
  Q_OBJECT

 public:
  // Files one command takes at most.
  static constexpr int kLimit = 1000;

  // The rows are read on `queue`, on as many of its workers as it has; the
  // background checks leave one of them free.
  explicit FileAdder(WorkQueue& queue, QObject* parent = nullptr);
  ~FileAdder() override;

  // `paths` in the order given.
  void AddFiles(const std::vector<std::string>& paths);
  // The animations of `folder` (one level) as a command-line folder walk
  // takes them (FolderTakes), in name order.
  void AddFolder(const std::string& folder);
  // Rows still to come or to be checked.
  bool Busy() const;
  // Ends every command and check at once; no row or signal of them follows.
  void StopAll();
  const ProbeCache& Cache() const { return cache_; }

  // The GIFs of `folder` as Add Folder takes them (all of them).
  static std::vector<std::string> FolderGifs(const std::string& folder);
  // What a row shows of a file, QuickProbe unless replaced (tests put in
  // one that fails).
  void SetProbe(std::function<FileProbe(const std::string&)> probe) { probe_ = std::move(probe); }

 signals:
  // A new row; `id` names it for RowChecked.
  void RowReady(std::uint64_t id, const std::string& path, const FileProbe& probe);
  // The full decode of row `id` gives other figures, or another reason, than its row shows.
  void RowChecked(std::uint64_t id, const FileProbe& probe);
  // A command's rows are all there; `limitReached` when it took kLimit files
  // and left the rest.
  void CommandFinished(bool fromFolder, bool limitReached);
  void BusyChanged(bool busy);
  // A worker failed (memory ran out, say): its command ended with the rows
  // it had; the window goes on.
  void CommandFailed();

 private:
  struct Job;
  struct Check {
    std::uint64_t id;
    std::string path;
    FileProbe shown;
  };
  void Start(std::shared_ptr<Job> job);
  void Launch(const std::shared_ptr<Job>& job);
  void Finish(Job* job);
  void QueueChecks(std::vector<Check> checks);
  void RunCheck(const Check& check, std::uint64_t generation);
  void SetChecking(bool checking);

  WorkQueue& queue_;
  std::function<FileProbe(const std::string&)> probe_ = QuickProbe;
  ProbeCache cache_;
  std::vector<std::shared_ptr<Job>> jobs_;
  std::uint64_t nextId_ = 1;

  // The background checks, at the lowest priority, one worker left free.
  std::unique_ptr<TaskGroup> checks_;
  std::atomic<std::uint64_t> checkGeneration_{0};  // results of an earlier generation are dropped
  bool checking_ = false;                          // as the UI thread knows it
  std::size_t checksLeft_ = 0;                     // results the UI thread still waits for
};

}  // namespace reelmill
