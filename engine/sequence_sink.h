#pragma once
// Image sequences: every frame given becomes one numbered still image,
// <folder>varnle_reelmill/<ext>/<gif name><5 digits>.<ext>, encoded on the
// encoders. The files are written aside under hidden names and take their
// own names only when the whole sequence is there, so a sequence is complete
// or absent, like every other output, and the frames that were there before
// stay until then.

#include <memory>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/frame_pool.h"
#include "engine/output_sink.h"

namespace reelmill {

class SequenceSink final : public OutputSink {
 public:
  // The files of a sequence are named and kept while it is written.
  static constexpr long long kMaxFrames = 2 << 20;

  SequenceSink(const ConversionJob& job, std::string input, std::string folder);
  // What was written aside and not put in place is removed.
  ~SequenceSink() override;

  Problem Open(const SinkFormat& format) override;
  Problem Add(const PixelImage& frame, long long start, long long duration) override;
  Problem Close(long long end) override;
  long long Frames() const override { return static_cast<long long>(staged_.size()); }

 private:
  std::string FramePath(long long index) const;
  void RemoveStaged();

  const ConversionJob job_;
  const std::string input_;
  const std::string folder_;
  std::string extension_;
  std::unique_ptr<FramePool> pool_;
  FramePool::FrameWriter inline_;
  FrameFailures failures_;
  std::vector<std::string> staged_;  // by frame
};

// What the sink holds beside the decoder: per encoder its working copies and
// the frames waiting for it.
JobMemory SequenceMemory(const MemoryQuestion& question);

}  // namespace reelmill
