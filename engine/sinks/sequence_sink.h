#pragma once
// Image sequences: every frame given becomes one numbered still image,
// <folder>varnle_reelmill/<ext>/<gif name><5 digits>.<ext>, encoded on the
// encoders. The files are written aside under hidden names (StagedOutput),
// which the pipeline puts in place only when the whole sequence is there, so
// a sequence is complete or absent, like every other output, and the frames
// that were there before stay until then.

#include <memory>
#include <string>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/sinks/frame_pool.h"
#include "engine/sinks/output_sink.h"

namespace reelmill {

class SequenceSink final : public OutputSink {
 public:
  // The files of a sequence are named and kept while it is written.
  static constexpr long long kMaxFrames = 2 << 20;

  SequenceSink(const ConversionJob& job, std::string input, std::string folder, StagedOutput& staging);
  ~SequenceSink() override;

  Problem Open(const SinkFormat& format) override;
  Problem Add(const PixelImage& frame, long long start, long long duration) override;
  Problem Close(long long end) override;
  long long Frames() const override { return frames_; }

 private:
  std::string FramePath(long long index) const;

  const ConversionJob job_;
  const std::string input_;
  const std::string folder_;
  std::string extension_;
  StagedOutput& staging_;
  std::unique_ptr<FramePool> pool_;
  FramePool::FrameWriter inline_;
  FrameFailures failures_;
  long long frames_ = 0;
};

}  // namespace reelmill
