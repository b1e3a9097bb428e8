#include "engine/sinks/animated_gif_sink.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/source/frame_source.h"
#include "engine/plan/memory_models.h"
#include "engine/sinks/recorded_frame.h"
#include "engine/sinks/sink_frames.h"
#include "engine/source/scale_image.h"
#include "engine/work_queue.h"
#include "writers/gif/animated_gif_writer.h"

namespace reelmill {

namespace {

constexpr int kCentisecondRate = 100;

// The folder of `path` ("" for the working folder's files).
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}


// The least change in a channel a clip's coding makes on its own: pixels
// within it of what shows are left, and within more where a frame's noise
// is more (bench/convert/compare_video_gifs.sh).
constexpr int kClipTolerance = 1;

}  // namespace

bool AnimatedGifLossless(const ConversionJob& job, int width, int height) {
  const bool scaled = job.width > 0 && job.height > 0 && (job.width != width || job.height != height);
  return !scaled && job.fps <= 0 && (job.quality < 10 || job.quality >= 100);
}

std::unique_ptr<OutputSink> MakeAnimatedGifSink(const SinkRequest& request) {
  return std::make_unique<AnimatedGifSink>(request.job, request.file, request.source);
}

AnimatedGifSink::AnimatedGifSink(const ConversionJob& job, std::string outputPath, const FrameSource& source)
    : job_(job), outputPath_(std::move(outputPath)), source_(source) {}

AnimatedGifSink::~AnimatedGifSink() = default;

Problem AnimatedGifSink::Open(const SinkFormat& format) {
  format_ = format;
  width_ = WrittenSize(job_, format).width;
  height_ = WrittenSize(job_, format).height;
  if (Problem refused = SizeRefusal(job_.kind, width_, height_)) return refused;
  ownFrames_ = width_ == format.frameWidth && height_ == format.frameHeight && job_.fps <= 0 &&
               format.fps == kCentisecondRate && !job_.flatten && !job_.crop.Any();
  AnimatedGifOptions options;
  options.playCount = format.playCount;
  options.lossless = AnimatedGifLossless(job_, format.frameWidth, format.frameHeight);
  options.quality = job_.quality >= 10 ? job_.quality : 100;
  // A clip has no palette to keep: unless a quality is asked, its frames are
  // quantised at the best, and what its grain and coding alone change from
  // one frame to the next stays as it showed, so still areas do not shimmer.
  if (source_.Container() == AnimationContainer::Video && job_.quality < 10) {
    fromClip_ = true;
    options.lossless = false;
    options.tolerance = kClipTolerance;
    options.toleranceFollowsNoise = true;
  }
  options.spoolFolder = FolderOf(outputPath_);
  options.threads = std::max(job_.threads, 1);
  options.cancel = job_.cancel;
  // The file is coded once every frame is in: half the progress.
  if (job_.progress) {
    job_.progress->closingPermille = 0;
    options.codedPermille = &job_.progress->closingPermille;
  }
  // The frames are coded on the program's pool, where a stop reaches them.
  if (WorkQueue* queue = job_.queue; queue && options.threads > 1)
    options.runTasks = [queue, threads = options.threads](std::span<const std::function<void()>> tasks) {
      TaskGroup group(*queue, threads);
      for (const std::function<void()>& task : tasks) group.Run(task);
      group.Wait();
    };
  writer_ = std::make_unique<AnimatedGifWriter>();
  return writer_->Open(outputPath_, width_, height_, options);
}

long long AnimatedGifSink::Centiseconds(long long time) const {
  // Milliseconds round to the nearest hundredth, from the start of the play,
  // so the frames' delays add up to the play's.
  return format_.fps == kCentisecondRate ? time : (time + 5) / 10;
}

Problem AnimatedGifSink::Add(const PixelImage& frame, long long start, long long) {
  if (Problem problem = ToBgraAtSize(frame, job_, scratch_)) return problem;
  const GifFramePixels pixels{scratch_.Row(0), -static_cast<std::ptrdiff_t>(scratch_.Stride()), scratch_.Width(),
                              scratch_.Height()};
  return writer_->Add(pixels, Centiseconds(start));
}

Problem AnimatedGifSink::Close(long long end) {
  // The GIF itself stands for frames that are its own, all of them.
  const bool whole = ownFrames_ && source_.Finished() && !source_.Ending() && IsPlainGif(source_.Data());
  if (!whole) return writer_->Close(Centiseconds(end));
  if (job_.loop < 0) return writer_->Close(Centiseconds(end), source_.Data());
  // Played as often as asked: the GIF itself with its loop count changed.
  const std::vector<std::uint8_t> looped = WithPlayCount(source_.Data(), format_.playCount);
  return writer_->Close(Centiseconds(end), looped);
}

long long AnimatedGifSink::Frames() const { return writer_ ? writer_->Images() : 0; }

OutputSink::Notes AnimatedGifSink::Closed() const {
  // A clip's GIF is lossy as asked for: said in the report, not warned of.
  if (writer_ && fromClip_) return {{}, true};
  if (!writer_ || !writer_->LostColours()) return {};
  return {{"not lossless: a frame showed more than 256 colours, which a GIF frame cannot hold, and was quantised"}, true};
}

JobMemory AnimatedGifMemory(const MemoryQuestion& question) {
  JobMemory memory;
  // The writer's canvases, a true-colour copy of the frame and what scaling
  // holds.
  memory.base = AnimatedGifWriter::WorkingBytes(question.outputWidth, question.outputHeight, question.lossless) +
                FrameBytes32(question.width, question.height) + ScalingBytes(question);
  // A frame's coding, as large as the rectangle that changed: on real GIFs
  // far less than a whole frame's, which noise takes on every thread.
  memory.oneThread = memory.perThread = AnimatedGifWriter::CodingBytes(question.outputWidth, question.outputHeight) / 2;
  return memory;
}

}  // namespace reelmill
