#pragma once
// Gives a WebM's last frame its duration. FFmpeg's Matroska muxer writes
// video frames as SimpleBlocks, which carry none: a player then guesses the
// last frame's time from the frames before it, and Chromium ends a video
// whose last frame shows long (a GIF's closing pause) an average frame after
// that frame starts. The last block becomes a BlockGroup holding its
// BlockDuration (a BlockGroup already there, as with alpha, gains one); what
// follows its cluster moves up, and the SeekHead and the Segment's size
// follow it.

#include <string>

#include "imaging/problem.h"

namespace reelmill {

// Rewrites the WebM at `path` (as FFmpeg's muxer leaves it) so that its last
// block lasts `durationMs`. A file whose positions would no longer fit their
// fields is left as it is (it stays valid). Problems name `reportedPath`.
Problem GiveWebmLastBlockItsDuration(const std::string& path, long long durationMs, const std::string& reportedPath);

}  // namespace reelmill
