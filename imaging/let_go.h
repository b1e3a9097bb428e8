#pragma once
// Work a stop must not wait for: an encoder told to stop may take seconds
// to let go of the frames it holds (SVT-AV1's threads, libaom's finish),
// and whoever stopped it goes on at once. The work runs to its end on a
// thread of its own; it must own everything it touches.

#include <functional>
#include <system_error>
#include <thread>

namespace reelmill {

inline void LetGoInBackground(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the stop waits after all.
    work();
  }
}

}  // namespace reelmill
