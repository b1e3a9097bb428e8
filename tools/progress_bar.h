#pragma once
// One-line progress on a terminal: the share of the batch's frames done, as
// the window's bar counts it, the files done of the total, and the file at
// work. The frames of a file are known once it starts (the walk of its
// blocks); files not started yet count as many as the started ones on
// average, so the share only settles as the list is read.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace reelmill {

struct ConversionProgress;

class ProgressBar {
 public:
  // Draws only when `enabled` (stderr is a terminal and --quiet is not
  // given), again every fifth of a second while files are under way.
  ProgressBar(std::FILE* stream, int total, bool enabled);
  ~ProgressBar();
  // The number of files, as far as it is known (lists are read as they go).
  void SetTotal(int total);
  // A file starts; `progress` (which outlives Finished) tells how far it has come.
  void Started(const std::string& file, const ConversionProgress* progress = nullptr);
  void Finished(const ConversionProgress* progress = nullptr);
  // Writes a message on its own line without breaking the bar.
  void Message(const std::string& line);
  void Close();

  // The share of the batch done, 0 to 1, as the bar shows it.
  double Share();

 private:
  void Draw();
  double ShareLocked() const;

  std::mutex mutex_;
  std::FILE* stream_;
  int total_;
  int done_ = 0;
  // Frames of the files done and of those started; the files under way.
  double framesDone_ = 0;
  long long framesStarted_ = 0;
  std::map<const ConversionProgress*, long long> running_;
  std::string current_;
  bool enabled_;
  bool drawn_ = false;
  bool closing_ = false;
  std::condition_variable wake_;
  std::thread redraw_;
};

}  // namespace reelmill
