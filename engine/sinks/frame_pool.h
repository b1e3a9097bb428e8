#pragma once
// Writes frames on the program's workers while the decoder goes on. Each
// frame handed in is copied into one of a few reused buffers (two per
// thread), so the decoder waits for an encoder only when all buffers are
// taken, and meanwhile encodes a frame itself; memory stays at a few frames
// whatever the length of the animation.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/work_queue.h"
#include "imaging/pixel_image.h"

namespace reelmill {

enum class FrameWriteResult { Written, NotScaled, NotWritten };

struct FrameFailures {
  int failures = 0;       // frames not written
  int scaleFailures = 0;  // of those, frames that could not be scaled
  int error = 0;          // the system's error number of the first frame not written
  // Counts `result`; a frame not written takes errno as its writer left it,
  // on the thread that wrote.
  void Add(FrameWriteResult result);
  void Add(const FrameFailures& other);
};

class FramePool {
 public:
  static constexpr int kBuffersPerThread = 2;

  // Writes one frame to `path`; `tag` is the caller's (a position, an index).
  // Each of the `threads` encoders at work has its own writer from
  // `makeWriter`, so encoders keep their state between frames.
  using FrameWriter = std::function<FrameWriteResult(const PixelImage& frame, const std::string& path, long long tag)>;

  FramePool(WorkQueue& queue, int threads, std::function<FrameWriter()> makeWriter);
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Queues a copy of `frame`; while every buffer is in use, writes queued
  // frames on this thread.
  void Submit(const PixelImage& frame, std::string path, long long tag = 0);
  // Waits for every frame submitted.
  FrameFailures Finish();

 private:
  struct Job {
    PixelImage frame;
    std::string path;
    long long tag = 0;
  };
  void Write(Job job);

  const std::size_t capacity_;
  const std::function<FrameWriter()> makeWriter_;
  std::mutex mutex_;
  std::vector<PixelImage> free_;
  std::size_t created_ = 0;
  std::size_t submitted_ = 0;  // by the one thread that submits
  std::vector<FrameWriter> writers_;
  FrameFailures failures_;
  TaskGroup group_;
};

// Copies `frame` into `buffer`, reusing the buffer's memory when the shapes
// agree.
void CopyFrameInto(PixelImage& buffer, const PixelImage& frame);

}  // namespace reelmill
