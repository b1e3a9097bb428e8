#pragma once
// Where a play loop takes its time from: the preview's FramePlayer (and the
// tests' reference recorder). The window uses a real-time clock driven by its
// event loop; tests use ImmediateClock, which runs a pass as fast as it can.

#include <deque>
#include <functional>

namespace reelmill {

class PlaybackClock {
 public:
  virtual ~PlaybackClock() = default;
  // Runs `tick` once, `milliseconds` from now, on the player's thread.
  virtual void After(int milliseconds, std::function<void()> tick) = 0;
  // Drops pending ticks: once Cancel returns, none of them will run.
  virtual void Cancel() = 0;
};

// Runs each tick at once, without waiting, in the order scheduled. A tick
// scheduled from inside a tick runs after it returns, so a pass of any
// length uses constant stack.
class ImmediateClock final : public PlaybackClock {
 public:
  void After(int milliseconds, std::function<void()> tick) override;
  void Cancel() override { pending_.clear(); }
  // Milliseconds the ticks would have waited in real time.
  long long ElapsedMs() const { return elapsedMs_; }

 private:
  std::deque<std::function<void()>> pending_;
  bool running_ = false;
  long long elapsedMs_ = 0;
};

}  // namespace reelmill
