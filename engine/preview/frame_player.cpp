/*
 * Plays one pass of a FrameStream on the clock's ticks. StartPlayback only marks a pass pending;
 * Refresh, which the owner calls after each stream change, starts it through Begin once the frame
 * count is known and, while decoding still runs, frame 0 is in. Each Step then shows the next
 * frame and schedules the following Step for that frame's display time. StopPlayback cancels the
 * clock before clearing the flags, so no queued Step runs after it.
 */
#include "engine/preview/frame_player.h"

#include <algorithm>

#include "engine/source/frame_timing.h"
#include "engine/preview/playback_clock.h"

namespace reelmill {

FramePlayer::FramePlayer(PlaybackClock& clock) : clock_(clock) {}

FramePlayer::~FramePlayer() {
  StopPlayback();
  stream_.reset();  // its thread stops before the handlers go
}

void FramePlayer::Load(const std::string& path) {
  // Stopping comes before the stream is reset, so no scheduled Step can reach a stream that is
  // gone.
  StopPlayback();
  currentFrame_ = 0;
  stream_.reset();
  current_.reset();
  path_ = path;
  if (path.empty()) return;  // nothing to show
  stream_ = std::make_unique<FrameStream>(
      path,
      [this] {
        if (onStreamChanged_) onStreamChanged_();
      },
      memoryLimit_);
}

FrameStream::Info FramePlayer::Info() const { return stream_ ? stream_->Current() : FrameStream::Info{}; }

bool FramePlayer::Ready() const {
  // With no pass running or pending, there is nothing to wait for.
  if (!playing_ && !pending_) return true;
  if (!stream_) return true;
  if (pending_) return false;
  // The stream also answers true past the end of a finished file: at frame 4 of a finished 5-frame
  // GIF, Ready(5) holds, so the pass can end.
  return stream_->Ready(currentFrame_ + 1);
}

void FramePlayer::Show(std::shared_ptr<const PixelImage> frame) {
  // A null frame leaves the last image shown instead of blanking it.
  if (frame) current_ = std::move(frame);
}

void FramePlayer::Refresh() {
  if (!stream_) return;
  // Asking for the frame also tells the stream which index is wanted, which lets its decoder go
  // on.
  if (!playing_) Show(stream_->Frame(currentFrame_));
  if (!pending_) return;
  const FrameStream::Info info = stream_->Current();
  // A finished file or one whose frame count is 1 or less stops waiting here; only a count above 1
  // begins a pass.
  if (!info.known || (!info.finished && info.frameCount > 1 && !stream_->Frame(0))) return;
  pending_ = false;
  if (info.frameCount > 1) Begin();
}

void FramePlayer::StartPlayback() {
  if (playing_ || pending_ || !stream_) return;
  const FrameStream::Info info = stream_->Current();
  // An unknown count still goes pending; Refresh decides once the count is known.
  if (info.known && info.frameCount <= 1) return;
  pending_ = true;
  Refresh();
}

void FramePlayer::StopPlayback() {
  clock_.Cancel();
  playing_ = pending_ = false;
}

void FramePlayer::ResetPosition() {
  currentFrame_ = 0;
  if (stream_ && !playing_) Show(stream_->Frame(0));
}

void FramePlayer::Begin() {
  playing_ = true;
  currentFrame_ = 0;
  Show(stream_->Frame(0));
  if (onFrameShown_) onFrameShown_();
  const FrameStream::Info info = stream_->Current();
  // The display time is floored at kStepMs, and an empty time list falls back to kStepMs.
  Schedule(std::max(kStepMs, info.displayMs.empty() ? kStepMs : info.displayMs.front()));
}

void FramePlayer::Schedule(int milliseconds) {
  clock_.After(milliseconds, [this] { Step(); });
}

void FramePlayer::Step() {
  if (!playing_) return;
  const FrameStream::Info info = stream_->Current();
  const int next = currentFrame_ + 1;
  auto frame = next < info.frameCount ? stream_->Frame(next) : nullptr;
  // Not decoded yet: the frame shown stays a little longer.
  if (!frame && next < info.frameCount && !info.finished) return Schedule(kWaitMs);
  if (!frame) {
    // The last frame has shown for its whole time (a damaged file may end
    // before the frames its blocks announced).
    currentFrame_ = 0;
    playing_ = false;
    if (onPassEnded_) onPassEnded_();
    return;
  }
  currentFrame_ = next;
  Show(std::move(frame));
  if (onFrameShown_) onFrameShown_();
  const auto at = static_cast<std::size_t>(next);
  // A frame whose index lies past the list of times shows for kStepMs.
  Schedule(std::max(kStepMs, at < info.displayMs.size() ? info.displayMs[at] : kStepMs));
}

}  // namespace reelmill
