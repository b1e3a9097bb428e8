#include "tools/progress_bar.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "engine/conversion_job.h"
#include "tools/command_line.h"

namespace reelmill {

namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kNameWidth = 40;

// A file's frames, once it has started: at least one, so a file without any counts.
long long FramesOf(const ConversionProgress* progress) {
  return progress ? std::max<long long>(progress->total.load(), 1) : 1;
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* stream, int total, bool enabled)
    : stream_(stream), total_(total), enabled_(enabled) {
  if (!enabled_) return;
  try {
    redraw_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return closing_; }))
        if (!running_.empty()) Draw();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the bar is drawn as files start and end only.
  }
}

ProgressBar::~ProgressBar() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  if (redraw_.joinable()) redraw_.join();
}

void ProgressBar::SetTotal(int total) {
  std::lock_guard lock(mutex_);
  total_ = total;
}

void ProgressBar::Started(const std::string& file, const ConversionProgress* progress) {
  std::lock_guard lock(mutex_);
  current_ = Printable(file);
  if (progress) running_[progress] = 0;
  Draw();
}

void ProgressBar::Finished(const ConversionProgress* progress) {
  std::lock_guard lock(mutex_);
  ++done_;
  // A file that failed or stopped early is done all the same.
  const long long frames = FramesOf(progress);
  framesDone_ += static_cast<double>(frames);
  framesStarted_ += frames;
  if (progress) running_.erase(progress);
  Draw();
}

double ProgressBar::ShareLocked() const {
  // The frames of the files under way as far as their walks tell, and the
  // files yet to start at the average of those known.
  double done = framesDone_;
  long long known = framesStarted_;
  int knownFiles = done_;
  for (const auto& [progress, unused] : running_) {
    const long long total = progress->total.load();
    if (total <= 0) continue;
    known += total;
    ++knownFiles;
    done += progress->Share() * static_cast<double>(total);
  }
  if (knownFiles == 0) return 0;
  const double perFile = static_cast<double>(known) / knownFiles;
  const double all = static_cast<double>(known) + std::max(0, total_ - knownFiles) * perFile;
  return all > 0 ? std::clamp(done / all, 0.0, 1.0) : 0;
}

double ProgressBar::Share() {
  std::lock_guard lock(mutex_);
  return ShareLocked();
}

void ProgressBar::Message(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (drawn_) std::fputs("\r\033[K", stream_);
  std::fprintf(stream_, "%s\n", Printable(line).c_str());
  if (drawn_) Draw();
  std::fflush(stream_);
}

void ProgressBar::Close() {
  std::lock_guard lock(mutex_);
  if (drawn_) std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  drawn_ = false;
  enabled_ = false;
}

void ProgressBar::Draw() {
  if (!enabled_) return;
  const double share = ShareLocked();
  const int filled = static_cast<int>(share * kBarWidth);
  std::string name = current_;
  if (name.size() > kNameWidth) name = "..." + name.substr(name.size() - (kNameWidth - 3));
  std::fprintf(stream_, "\r\033[K[%s%s] %3d%% %d/%d %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kBarWidth - filled), '.').c_str(),
               static_cast<int>(share * 100), done_, total_, name.c_str());
  std::fflush(stream_);
  drawn_ = true;
}

}  // namespace reelmill
