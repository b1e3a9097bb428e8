/*
 * Decodes a GIF on a thread started by the constructor. The thread publishes the announced count
 * and times, then adds frames to a deque under mutex_, decoding each only once its index is at
 * most wanted_ plus lookAhead_. Frame() is the reader's side: it drops frames behind the index
 * asked for, and asking behind what is kept sets restart_, which makes the thread rewind. The
 * destructor sets stop_ and joins, and every wait wakes on stop_.
 */
#include "engine/preview/frame_stream.h"

#include <algorithm>

#include "engine/source/frame_source.h"
#include "engine/source/frame_timing.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"

namespace reelmill {

FrameStream::FrameStream(std::string path, std::function<void()> changed, std::uint64_t memoryLimit)
    : path_(std::move(path)), changed_(std::move(changed)), memoryLimit_(memoryLimit) {
  thread_ = std::thread([this] { Run(); });
}

FrameStream::~FrameStream() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so a waiting predicate sees it; the notify then releases any wait before
    // the join.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

FrameStream::Info FrameStream::Current() const {
  std::lock_guard lock(mutex_);
  return info_;
}

std::shared_ptr<const PixelImage> FrameStream::Frame(int index) {
  std::shared_ptr<const PixelImage> frame;
  {
    std::lock_guard lock(mutex_);
    // With wanted_ = 5 and frames 5 to 8 kept, Frame(0) finds front 5 > 0 and restarts; Frame(5)
    // again is not behind and restarts nothing.
    if (index < wanted_ && (frames_.empty() || frames_.front().first > index)) {
      // Gone already: decode from the start again.
      restart_ = true;
      frames_.clear();
    }
    wanted_ = index;
    while (!frames_.empty() && frames_.front().first < index) frames_.pop_front();
    if (!frames_.empty() && frames_.front().first == index) frame = frames_.front().second;
  }
  // Notified after unlocking, so the decoder re-checks its demand against the new wanted_.
  wake_.notify_all();
  return frame;
}

bool FrameStream::Ready(int index) const {
  std::lock_guard lock(mutex_);
  // A finished stream is ready past its count, so a pass can end on it.
  if (info_.finished && index >= info_.frameCount) return true;
  return std::any_of(frames_.begin(), frames_.end(), [index](const auto& frame) { return frame.first == index; });
}

void FrameStream::Publish(const std::function<void(Info&)>& change) {
  {
    std::lock_guard lock(mutex_);
    change(info_);
  }
  // The handler runs after the lock is released.
  if (changed_) changed_();
}

bool FrameStream::WaitForDemand(int index) {
  std::unique_lock lock(mutex_);
  // With wanted_ = 2 and lookAhead_ = 3, frames up to 5 are decoded and frame 6 waits.
  wake_.wait(lock, [&] { return stop_ || restart_ || index <= wanted_ + lookAhead_; });
  return !stop_ && !restart_;
}

void FrameStream::Run() {
  FrameSource source(GifCodec::kMaxDecodedBytes);
  if (Problem unreadable = source.Open(path_)) {
    Publish([&](Info& info) {
      // All three flags are set at once, so a pending player stops waiting and no pass begins.
      info.known = info.finished = info.refused = true;
      info.problem = unreadable;
    });
    return;
  }
  // The walk of the blocks gives the count and the times at once; the
  // decoder has the last word on both.
  FrameTimeline& timeline = source.Timeline();
  const int announced = timeline.Announced();
  std::vector<int> times;
  for (int i = 0; i < announced; ++i) times.push_back(timeline.WindowMs(i));
  Publish([&](Info& info) {
    info.known = true;
    info.frameCount = announced;
    info.displayMs = std::move(times);
  });

  for (bool first = true;; first = false) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // Cleared before rewinding; a restart asked for after this interrupts the new pass.
      restart_ = false;
    }
    if (!first) source.Rewind();
    int index = 0;
    bool interrupted = false;
    while (!(interrupted = !WaitForDemand(index))) {
      const PixelImage* frame = source.Next(nullptr);
      if (!frame) break;
      // Judged on the first frame of the first pass only. With fixed = 10, frameBytes = 20 and a
      // limit of 90, least = 50 and lookAhead_ = min(kLookAhead, 2); a limit of 45 refuses the
      // file.
      if (index == 0 && first) {
        // The file, the decoder's canvases, the frame shown and one waiting
        // at least; as many more ahead as the limit leaves room for.
        const std::uint64_t frameBytes = GifDecoder::KeptFrameBytes(*frame);
        const std::uint64_t fixed = source.Data().size() + GifDecoder::WorkingBytes(frame->Width(), frame->Height());
        const std::uint64_t least = fixed + 2 * frameBytes;
        if (least > memoryLimit_) {
          Publish([&](Info& info) {
            info.finished = info.refused = true;
            info.problem = ProblemOf(ProblemCode::OverMemory);
            info.problem.needed = least;
            info.problem.limit = memoryLimit_;
          });
          return;
        }
        std::lock_guard lock(mutex_);
        lookAhead_ = static_cast<int>(std::min<std::uint64_t>(kLookAhead, (memoryLimit_ - least) / frameBytes));
      }
      auto copy = std::make_shared<const PixelImage>(*frame);
      const int width = frame->Width(), height = frame->Height();
      {
        std::lock_guard lock(mutex_);
        // Checked again because the copy is made outside the lock; a stop or restart in between
        // drops it.
        if (restart_ || stop_) break;
        frames_.emplace_back(index, std::move(copy));
      }
      // Frame 0 also publishes its size; later frames only signal a change.
      if (index == 0)
        Publish([&](Info& info) {
          info.width = width;
          info.height = height;
        });
      else if (changed_)
        changed_();
      ++index;
    }
    // Only a pass that reached the decoder's end without interruption settles the info; frameCount
    // becomes the number of frames delivered.
    if (!interrupted && source.Finished()) {
      // A damaged file gives fewer frames, and times from decoding each of
      // them on its own where the walk cannot vouch for its table.
      const bool refused = source.Refused();
      if (!refused) timeline.Settle(index, index);
      std::vector<int> settled;
      for (int i = 0; i < index; ++i) settled.push_back(timeline.WindowMs(i));
      Publish([&](Info& info) {
        info.finished = true;
        info.refused = refused;
        info.problem = source.Ending();
        info.frameCount = index;
        if (!refused) info.displayMs = std::move(settled);
        // Pads with kStepMs or trims, so 10 announced times with 7 frames delivered become 7.
        info.displayMs.resize(static_cast<std::size_t>(index), kStepMs);
      });
    }
    // Wait for a new pass or the end.
    std::unique_lock lock(mutex_);
    // After a pass the thread sleeps until a restart, which loops back and rewinds, or a stop.
    wake_.wait(lock, [&] { return stop_ || restart_; });
    if (stop_) return;
  }
}

}  // namespace reelmill
