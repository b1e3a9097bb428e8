#include "engine/sinks/jpeg_movie_sink.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "engine/sinks/frame_pack.h"
#include "engine/plan/memory_models.h"
#include "engine/sinks/recorded_frame.h"
#include "engine/sinks/sink_frames.h"
#include "engine/work_paths.h"
#include "imaging/codecs/jpeg_codec.h"
#include "imaging/image_properties.h"
#include "imaging/file_io.h"
#include "imaging/null_stream.h"
#include "imaging/paths.h"
#include "writers/avi/avi_writer.h"
#include "writers/swf/swf_movie.h"
#include "writers/swf/swf_movie_composition.h"

namespace reelmill {

namespace {

std::string SizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

// Why the AVI writer's `code` came back, `error` being errno as it left it.
Problem AviProblem(int code, int error, const std::string& outputPath) {
  switch (code) {
    case AviWriter::kPreparationFailed:
      return Refusal(ProblemCode::OutputTooLarge, "no frames were recorded, or the video would exceed 2 GB");
    case AviWriter::kCannotWriteOutput: return WritingProblem(error != 0 ? error : EIO, outputPath);
    case AviWriter::kCannotOpenFrame: return Refusal(ProblemCode::CannotWrite, "a recorded frame could not be opened");
    case AviWriter::kFrameReadError: return Refusal(ProblemCode::CannotWrite, "a recorded frame could not be read");
    case AviWriter::kCancelled: return ProblemOf(ProblemCode::Interrupted);
    default: return Refusal(ProblemCode::CannotWrite, "a recorded frame changed while it was written");
  }
}

// Encodes frames as the recorded JPEG frames, into the pack by position.
// One per encoder: it keeps its compressor and buffer between frames.
class FrameEncoder {
 public:
  FrameEncoder(FramePack& pack, int quality, int width, int height)
      : pack_(pack), quality_(quality), width_(width), height_(height) {}
  FrameWriteResult Write(const PixelImage& frame, long long position) {
    std::span<const std::uint8_t> jpeg;
    if (NeedsScaling(frame, width_, height_)) {
      const auto scaled = ScaledForRecording(frame, width_, height_);
      if (!scaled) return FrameWriteResult::NotScaled;
      jpeg = encoder_.Encode(*scaled, quality_);
    } else {
      jpeg = encoder_.Encode(frame, quality_);
    }
    if (jpeg.empty()) return FrameWriteResult::NotWritten;
    return pack_.Add(position, jpeg) ? FrameWriteResult::Written : FrameWriteResult::NotWritten;
  }

 private:
  FramePack& pack_;
  const int quality_;
  const int width_;
  const int height_;
  JpegEncoder encoder_;
};

// Where an AVI's or SWF's JPEG frames wait: the work folder's temporary
// folder, or the system's when there is none. The pack's file has no name
// there (FramePack); the name is for file systems without nameless files,
// numbered for files of one name converted at once.
// The file is made only when a pack outgrows its memory, so the small files
// of a batch touch no folder at all.
std::string PackPathFor(const ConversionJob& job, const std::string& input) {
  static std::atomic<unsigned> next{0};
  if (!job.workFolder.empty())
    return TempFolderOf(job.workFolder) + FileNameOf(input) + "." + std::to_string(next++) + ".frames";
  std::error_code ignored;
  return (std::filesystem::temp_directory_path(ignored) /
          ("reelmill-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".frames"))
      .string();
}

}  // namespace

std::unique_ptr<OutputSink> MakeJpegMovieSink(const SinkRequest& request) {
  return std::make_unique<JpegMovieSink>(request.job, request.file, PackPathFor(request.job, request.target.input));
}

JpegMovieSink::JpegMovieSink(const ConversionJob& job, std::string outputPath, std::string packPath,
                             std::uint64_t packMemory)
    : job_(job), outputPath_(std::move(outputPath)), packPath_(std::move(packPath)), packMemory_(packMemory) {}

JpegMovieSink::~JpegMovieSink() {
  // The encoders write into the pack: they end first.
  pool_.reset();
}

Problem JpegMovieSink::Open(const SinkFormat& format) {
  format_ = format;
  const bool declared = job_.width > 0 && job_.height > 0;
  width_ = WrittenSize(job_, format).width;
  height_ = WrittenSize(job_, format).height;
  errno = 0;
  pack_ = std::make_unique<FramePack>(packPath_, packMemory_);
  if (!pack_->Ok()) return WritingProblem(errno != 0 ? errno : EIO, packPath_);
  const int quality = JpegQualityFrom(RecordingProperties(job_.quality > 0 ? job_.quality : 100));
  const int width = declared ? job_.width : 0, height = declared ? job_.height : 0;
  const auto makeWriter = [this, quality, width, height]() -> FramePool::FrameWriter {
    return [encoder = std::make_shared<FrameEncoder>(*pack_, quality, width, height)](
               const PixelImage& frame, const std::string&, long long position) {
      return encoder->Write(frame, position);
    };
  };
  if (job_.queue && job_.threads > 1)
    pool_ = std::make_unique<FramePool>(*job_.queue, job_.threads, makeWriter);
  else
    inline_ = makeWriter();
  return {};
}

Problem JpegMovieSink::Add(const PixelImage& frame, long long start, long long duration) {
  // A SWF frame past what a movie holds is never shown: either it lies past
  // the end, or the movie is refused as too long.
  const long long longest = RowOf(job_.kind).maxOutputFrames;
  if (longest > 0 && start >= longest) return {};
  if (static_cast<long long>(placed_.size()) >= kMaxFrames)
    return Refusal(ProblemCode::TooLong, "it has more frames than the " + std::to_string(kMaxFrames) +
                                             " one pass may record within the memory limit");
  // Every frame of an AVI is in it: once they pass its size, it cannot be made.
  if (job_.kind == OutputKind::Avi && pack_->Bytes() > AviWriter::kMaxRiffSize)
    return Refusal(ProblemCode::OutputTooLarge, "the video would exceed 2 GB");
  const long long position = static_cast<long long>(placed_.size());
  placed_.push_back(Placed{start, duration});
  if (pool_) {
    pool_->Submit(frame, {}, position);
    return {};
  }
  failures_.Add(inline_(frame, {}, position));
  return {};
}

Problem JpegMovieSink::RecordingProblem(const FrameFailures& failed) const {
  if (failed.failures <= 0) return {};
  if (failed.scaleFailures > 0)
    return Refusal(ProblemCode::OverMemory, std::to_string(failed.failures) + " of " + std::to_string(placed_.size()) +
                                                " frames could not be scaled to " + SizeText(job_.width, job_.height));
  return WritingProblem(failed.error != 0 ? failed.error : EIO, packPath_);
}

Problem JpegMovieSink::Close(long long end) {
  if (pool_) failures_.Add(pool_->Finish());
  pool_.reset();
  if (Problem problem = RecordingProblem(failures_)) return problem;
  return job_.kind == OutputKind::Avi ? WriteAvi(end) : WriteSwf(end);
}

Problem JpegMovieSink::WriteAvi(long long end) {
  NullStream quiet;
  AviWriter writer(quiet, quiet);
  writer.SetCancel(job_.cancel);
  const auto frames = pack_->Frames();
  for (const auto& [position, entry] : frames) {
    const Placed& placed = placed_[static_cast<std::size_t>(position)];
    const long long times = std::min(placed.duration, end - placed.start);
    if (times <= 0) continue;
    writer.AddFrameData(entry.path, entry.offset, entry.size, static_cast<std::uint64_t>(times));
    frames_ += times;
  }
  writer.SetOutputPath(outputPath_);
  // A whole rate keeps the header it always had; a fraction is kept exactly.
  if (format_.fpsDivisor > 1)
    writer.SetFrameRate(static_cast<std::uint32_t>(EffectiveFrameRate(format_.fps)),
                        static_cast<std::uint32_t>(format_.fpsDivisor));
  else
    writer.SetFrameRate(EffectiveFrameRate(format_.fps));
  writer.SetFrameSize(width_, height_);
  errno = 0;
  const int result = writer.Write();
  if (result != AviWriter::kOk) return AviProblem(result, errno, outputPath_);
  return {};
}

Problem JpegMovieSink::WriteSwf(long long end) {
  if (end > static_cast<long long>(kMaxJpegMovieFrames))
    return Refusal(ProblemCode::TooLong, "a SWF movie holds at most " + std::to_string(kMaxJpegMovieFrames) +
                                             " frames, and at " +
                                             RateText(EffectiveFrameRate(format_.fps), format_.fpsDivisor) +
                                             " frames per second this GIF needs " + std::to_string(end));
  std::vector<JpegFramePiece> pieces(static_cast<std::size_t>(std::max(end, 0LL)));
  for (const auto& [position, entry] : pack_->Frames()) {
    const Placed& placed = placed_[static_cast<std::size_t>(position)];
    if (placed.start < 0 || placed.start >= end) continue;
    pieces[static_cast<std::size_t>(placed.start)] = JpegFramePiece{entry.path, entry.offset, entry.size};
  }
  errno = 0;
  // The plan refused rates the header cannot say (JobRefusal).
  const int divisor = std::max(format_.fpsDivisor, 1);
  const SwfFrameRate rate =
      divisor > 1 ? SwfFrameRate{static_cast<std::uint16_t>(EffectiveFrameRate(format_.fps) * 256LL / divisor)}
                  : SwfFrameRate::Whole(EffectiveFrameRate(format_.fps));
  if (!WriteJpegFrameMovie(outputPath_, static_cast<float>(width_), static_cast<float>(height_), rate, pieces,
                           job_.cancel))
    return WritingProblem(errno != 0 ? errno : EIO, outputPath_);
  frames_ = end;
  return {};
}

JobMemory JpegMovieMemory(const MemoryQuestion& question) {
  JobMemory memory;
  // The pack keeps the frames' JPEGs in memory up to its limit; for the
  // frames a rate takes of a GIF they come to a fraction of the GIF's size.
  memory.base = std::min<std::uint64_t>(JpegMovieSink::kPackMemory, question.fileBytes / 4);
  memory.oneThread =
      JpegEncoder::WorkingBytes(question.outputWidth, question.outputHeight, 32) + ScalingBytes(question);
  // A pool's encoders keep up with the decoder: one frame waits for each.
  memory.perThread = memory.oneThread + FrameBytes32(question.width, question.height);
  return memory;
}

}  // namespace reelmill
