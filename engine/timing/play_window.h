#pragma once
// The part of a GIF's play an output shows and how fast: each frame's time
// on one play (as browsers play it) becomes its place on the output's time
// line, cut to the part asked for and scaled by the speed. The timing stages
// place frames through it, so a cut or a speed reaches every kind alike.
//
// Output times are counted in ticks of 1 / speed.num milliseconds, so that a
// speed such as 3/1 or 2/3 loses nothing to rounding until a stage turns
// ticks into its own unit.

#include "engine/conversion_job.h"
#include "engine/source/frame_timing.h"

namespace reelmill {

class PlayWindow {
 public:
  struct Span {
    long long start = 0;  // ticks from the output's start
    long long end = 0;
    bool Empty() const { return end <= start; }
  };

  PlayWindow(const PlayCut& cut, Fraction speed);

  // GIF frame `index` plays for `ms` after the frames before it: where it
  // shows on the output, or an empty span when it does not.
  Span Place(int index, long long ms);
  // No frame after those placed can show: the rest of the GIF need not be decoded.
  bool Over() const;
  // Whether any frame placed so far shows.
  bool ShowedAny() const { return shown_; }
  // Where the output ends after the frames placed so far (ticks).
  long long End() const { return end_; }
  // The GIF's play so far (milliseconds), shown or not.
  long long PlayedMs() const { return playedMs_; }
  int Placed() const { return placed_; }

  // Ticks as whole milliseconds, the nearest.
  long long Ms(long long ticks) const;
  // How many frames of a rate of fps / divisor fall in `span`: frame k of
  // the output at k * divisor / fps seconds.
  long long FramesIn(const Span& span, long long fps, long long divisor) const;

 private:
  long long Ticks(long long ms) const;

  const PlayCut cut_;
  const Fraction speed_;
  long long playedMs_ = 0;
  long long originMs_ = -1;  // the play's time at the output's start; -1 until known
  long long end_ = 0;
  int placed_ = 0;
  bool shown_ = false;
};

}  // namespace reelmill
