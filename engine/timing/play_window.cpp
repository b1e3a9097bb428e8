#include "engine/timing/play_window.h"

#include <algorithm>

namespace reelmill {

namespace {

// 2 GB of one-byte-delay frames at a speed's largest denominator times a
// rate's largest numerator passes 64 bits; their products are taken wider.
using Wide = __int128;

// The first output frame at or after `ticks`: ceil(ticks * fps / (1000 * divisor * perMs)).
long long FirstFrameAtOrAfter(long long ticks, long long fps, long long divisor, long long perMs) {
  const Wide numerator = static_cast<Wide>(ticks) * fps;
  const Wide denominator = static_cast<Wide>(1000) * divisor * perMs;
  return static_cast<long long>((numerator + denominator - 1) / denominator);
}

}  // namespace

PlayWindow::PlayWindow(const PlayCut& cut, Fraction speed)
    : cut_(cut), speed_(speed.num > 0 && speed.den > 0 && speed.den <= kMaxSpeedDivisor ? speed : Fraction{}) {
  // A cut by frame starts wherever its first frame does.
  if (!cut_.ByFrame()) originMs_ = std::max(cut_.startMs, 0LL);
}

long long PlayWindow::Ticks(long long ms) const { return ms * speed_.den; }

long long PlayWindow::Ms(long long ticks) const { return (2 * ticks + speed_.num) / (2 * speed_.num); }

long long PlayWindow::FramesIn(const Span& span, long long fps, long long divisor) const {
  if (span.Empty()) return 0;
  fps = std::max(fps, 1LL);
  divisor = std::max(divisor, 1LL);
  return FirstFrameAtOrAfter(span.end, fps, divisor, speed_.num) -
         FirstFrameAtOrAfter(span.start, fps, divisor, speed_.num);
}

PlayWindow::Span PlayWindow::Place(int index, long long ms) {
  const long long from = playedMs_, to = playedMs_ + std::max(ms, 0LL);
  playedMs_ = to;
  ++placed_;
  long long begin = from, finish = to;
  if (cut_.ByFrame()) {
    if (index < cut_.firstFrame || (cut_.lastFrame >= 0 && index > cut_.lastFrame)) return {};
    if (originMs_ < 0) originMs_ = from;
  } else {
    begin = std::max(from, originMs_);
    if (cut_.endMs >= 0) finish = std::min(to, cut_.endMs);
  }
  if (finish <= begin) return {};
  const Span span{Ticks(begin - originMs_), Ticks(finish - originMs_)};
  shown_ = true;
  end_ = span.end;
  return span;
}

bool PlayWindow::Over() const {
  if (cut_.ByFrame()) return cut_.lastFrame >= 0 && placed_ > cut_.lastFrame;
  return cut_.endMs >= 0 && playedMs_ >= cut_.endMs;
}

}  // namespace reelmill
