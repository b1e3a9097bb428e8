#pragma once
// Puts an MP4's index (its moov box) before its media data, so that a player
// can start while the file downloads. FFmpeg's muxer does this itself when
// asked, but says so on the terminal; this does it quietly, the same way: the
// media data moves up in place by the index's size, and the index's chunk
// offsets grow by as much.

#include <string>

#include "imaging/problem.h"

namespace reelmill {

// Rewrites the file at `path` (an MP4 as FFmpeg's muxer leaves it: the index
// after the media data) with the index first. A file whose index already
// comes first is left as it is, and so is one whose 32-bit chunk offsets
// would overflow (it stays valid, the index at its end). Problems name
// `reportedPath`.
Problem MoveMp4IndexToFront(const std::string& path, const std::string& reportedPath);

}  // namespace reelmill
