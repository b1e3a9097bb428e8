#pragma once
// AVI and SWF: each frame given is encoded as a JPEG on the encoders (scaled
// to the declared size first), kept in a frame pack, and the container is
// written from the pack once the output's end is known. Starts count output
// frames: an AVI shows each picture for its duration, a SWF shows it from its
// start until the next one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/sinks/frame_pack.h"
#include "engine/sinks/frame_pool.h"
#include "engine/sinks/output_sink.h"
#include "imaging/codecs/gif_codec.h"

namespace reelmill {

class JpegMovieSink final : public OutputSink {
 public:
  static constexpr std::uint64_t kPackMemory = FramePack::kMemoryBytes;
  // A pass may record at most this many frames: the pack and the writers
  // keep a little for each, and a hostile file of millions of tiny frames
  // would otherwise exhaust memory.
  static constexpr long long kMaxFrames = static_cast<long long>(GifCodec::kMaxDecodedBytes / 1024);

  // The frames wait in memory, up to `packMemory` bytes, then in the file
  // `packPath`.
  JpegMovieSink(const ConversionJob& job, std::string outputPath, std::string packPath,
                std::uint64_t packMemory = kPackMemory);
  ~JpegMovieSink() override;

  Problem Open(const SinkFormat& format) override;
  Problem Add(const PixelImage& frame, long long start, long long duration) override;
  Problem Close(long long end) override;
  long long Frames() const override { return frames_; }

 private:
  struct Placed {
    long long start;
    long long duration;
  };
  Problem RecordingProblem(const FrameFailures& failed) const;
  Problem WriteAvi(long long end);
  Problem WriteSwf(long long end);

  const ConversionJob job_;
  const std::string outputPath_;
  const std::string packPath_;
  const std::uint64_t packMemory_;
  SinkFormat format_;
  int width_ = 0;  // declared in the headers
  int height_ = 0;
  std::unique_ptr<FramePack> pack_;
  std::unique_ptr<FramePool> pool_;
  FramePool::FrameWriter inline_;  // on the decoding thread, without a pool
  FrameFailures failures_;
  std::vector<Placed> placed_;  // by the position the frame was given at
  long long frames_ = 0;
};

}  // namespace reelmill
