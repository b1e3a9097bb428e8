/*
 * Counts failed frame writes and runs a pool that copies frames into recycled buffers and writes
 * them on a task group. Submit waits for a buffer, copies the frame into it and queues a job.
 * Write borrows a pooled writer, then returns the buffer and writer under the mutex and notifies
 * the group. Finish waits for the group and hands back the tally.
 */
#include "engine/sinks/frame_pool.h"

#include <new>

#include <algorithm>
#include <cerrno>

namespace reelmill {

void FrameFailures::Add(FrameWriteResult result) {
  if (result == FrameWriteResult::Written) return;
  // errno is kept only when the very first failure is NotWritten, so a run that starts with a
  // NotScaled frame keeps error at 0.
  if (failures == 0 && result == FrameWriteResult::NotWritten) error = errno;
  ++failures;
  if (result == FrameWriteResult::NotScaled) ++scaleFailures;
}

void FrameFailures::Add(const FrameFailures& other) {
  // An error already set is kept, so the earliest error merged wins.
  if (error == 0) error = other.error;
  failures += other.failures;
  scaleFailures += other.scaleFailures;
}

void CopyFrameInto(PixelImage& buffer, const PixelImage& frame) {
  const bool sameShape = !buffer.IsEmpty() && buffer.Width() == frame.Width() && buffer.Height() == frame.Height() &&
                         buffer.BitCount() == frame.BitCount();
  if (!sameShape) {
    buffer = frame;
    return;
  }
  // Equal size and bit count mean equal buffers, so the pixels are copied into the existing memory
  // without reallocating.
  std::copy_n(frame.Bits(), frame.BufferSize(), buffer.Bits());
  if (!frame.Palette().empty()) std::ranges::copy(frame.Palette(), buffer.Palette().begin());
}

// A thread count below 1 counts as 1; for example, 4 threads give a capacity of 8 buffers.
FramePool::FramePool(WorkQueue& queue, int threads, std::function<FrameWriter()> makeWriter)
    : capacity_(static_cast<std::size_t>(std::max(threads, 1)) * kBuffersPerThread),
      makeWriter_(std::move(makeWriter)),
      group_(queue, std::max(threads, 1)) {}

FramePool::~FramePool() { group_.Wait(); }

void FramePool::Submit(const PixelImage& frame, std::string path, long long tag) {
  // Proceeds once a buffer is back from Write, or while fewer than capacity buffers have been
  // made.
  group_.WaitUntil([this] {
    std::lock_guard lock(mutex_);
    return !free_.empty() || created_ < capacity_;
  });
  PixelImage buffer;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    } else {
      ++created_;
    }
  }
  CopyFrameInto(buffer, frame);
  auto write = [this, job = std::make_shared<Job>(Job{std::move(buffer), std::move(path), tag})] {
    Write(std::move(*job));
  };
  // The first frame waits for a second to call a worker: a still is
  // written by the thread that finishes it, and starts no thread.
  if (submitted_++ == 0)
    group_.Queue(std::move(write));
  else
    group_.Run(std::move(write));
}

void FramePool::Write(Job job) {
  FrameWriter writer;
  {
    std::lock_guard lock(mutex_);
    if (!writers_.empty()) {
      writer = std::move(writers_.back());
      writers_.pop_back();
    }
  }
  // Starting as NotScaled makes a bad_alloc, whether in making the writer or in writing, count as
  // a scale failure.
  FrameWriteResult result = FrameWriteResult::NotScaled;
  try {
    if (!writer) writer = makeWriter_();
    result = writer(job.frame, job.path, job.tag);
  } catch (const std::bad_alloc&) {
    // An encoder that found no memory fails its frame, and so its file,
    // as a frame that cannot be scaled does: never the batch.
  }
  // errno is saved before locking and restored under the lock, so FrameFailures::Add reads the
  // writer's value.
  const int error = errno;
  {
    std::lock_guard lock(mutex_);
    errno = error;
    failures_.Add(result);
    free_.push_back(std::move(job.frame));
    if (writer) writers_.push_back(std::move(writer));
  }
  group_.Notify();
}

FrameFailures FramePool::Finish() {
  group_.Wait();
  std::lock_guard lock(mutex_);
  return failures_;
}

}  // namespace reelmill
