#include "engine/sinks/sequence_sink.h"

#include <algorithm>
#include <cerrno>

#include "engine/plan/memory_models.h"
#include "engine/sinks/recorded_frame.h"
#include "engine/sinks/staged_output.h"
#include "engine/work_paths.h"
#include "imaging/codec_registry.h"
#include "imaging/codecs/jpeg_codec.h"
#include "imaging/file_io.h"
#include "imaging/image_codec.h"
#include "imaging/image_properties.h"
#include "imaging/paths.h"

namespace reelmill {

namespace {

// What an encoder holds beside the frame while it writes one, measured:
// JPEG its output buffer; PNG and TGA the filtered or packed rows and the
// file, three frames' worth; GIF and TIFF a converted copy and the file;
// BMP a frame's worth.
std::uint64_t EncoderBytes(OutputKind kind, int width, int height) {
  if (kind == OutputKind::Jpg) return JpegEncoder::WorkingBytes(width, height, 32);
  const std::uint64_t frame = FrameBytes32(width, height);
  switch (kind) {
    case OutputKind::Png:
    case OutputKind::Tga: return 3 * frame;
    case OutputKind::Bmp: return frame;
    default: return 2 * frame;
  }
}

// Saves frames with one codec, which keeps its buffers between them.
class FrameSaver {
 public:
  FrameSaver(const std::string& samplePath, int quality, int width, int height) : width_(width), height_(height) {
    const CodecRegistry& registry = CodecRegistry::Instance();
    codec_ = registry.CreateCodec(registry.FormatFromPath(samplePath));
    properties_.Set(QualityKey, std::to_string(quality));
  }
  FrameWriteResult Write(const PixelImage& frame, const std::string& path) {
    if (!codec_) return FrameWriteResult::NotWritten;
    if (!NeedsScaling(frame, width_, height_)) {
      const PixelImage* const images[] = {&frame};
      return codec_->SaveFile(path, images, properties_) ? FrameWriteResult::Written : FrameWriteResult::NotWritten;
    }
    const auto scaled = ScaledForRecording(frame, width_, height_);
    if (!scaled) return FrameWriteResult::NotScaled;
    const PixelImage* const images[] = {&*scaled};
    return codec_->SaveFile(path, images, properties_) ? FrameWriteResult::Written : FrameWriteResult::NotWritten;
  }

 private:
  const int width_;
  const int height_;
  std::unique_ptr<ImageCodec> codec_;
  ImageProperties properties_;
};

}  // namespace

std::unique_ptr<OutputSink> MakeSequenceSink(const SinkRequest& request) {
  return std::make_unique<SequenceSink>(request.job, request.target.input, request.target.folder, request.staging);
}

SequenceSink::SequenceSink(const ConversionJob& job, std::string input, std::string folder, StagedOutput& staging)
    : job_(job),
      input_(std::move(input)),
      folder_(std::move(folder)),
      extension_(RowOf(job.kind).extension),
      staging_(staging) {}

// The encoders write into the staged files: they end before those go.
SequenceSink::~SequenceSink() { pool_.reset(); }

std::string SequenceSink::FramePath(long long index) const {
  return SequenceFramePath(folder_, input_, extension_, index);
}

Problem SequenceSink::Open(const SinkFormat&) {
  const std::string folder = SequenceFolderOf(folder_, extension_);
  errno = 0;
  if (!IsDirectory(folder)) CreateFolderPath(folder);
  if (!IsDirectory(folder)) return WritingProblem(errno != 0 ? errno : EIO, folder);
  const int width = job_.width > 0 && job_.height > 0 ? job_.width : 0;
  const int height = width > 0 ? job_.height : 0;
  const auto makeWriter = [sample = FramePath(0), quality = job_.quality, width, height]() -> FramePool::FrameWriter {
    return [saver = std::make_shared<FrameSaver>(sample, quality, width, height)](
               const PixelImage& frame, const std::string& path, long long) { return saver->Write(frame, path); };
  };
  if (job_.queue && job_.threads > 1)
    pool_ = std::make_unique<FramePool>(*job_.queue, job_.threads, makeWriter);
  else
    inline_ = makeWriter();
  return {};
}

Problem SequenceSink::Add(const PixelImage& frame, long long, long long) {
  if (frames_ >= kMaxFrames)
    return Refusal(ProblemCode::TooLong, "a sequence of more than " + std::to_string(kMaxFrames) + " files");
  errno = 0;
  std::string staged = staging_.Reserve(FramePath(frames_));
  if (staged.empty()) return WritingProblem(errno != 0 ? errno : EIO, SequenceFolderOf(folder_, extension_));
  ++frames_;
  // A still's transparency stays in the formats that keep alpha, as an
  // animation's does (BMP and JPEG show none; a GIF keeps its own index).
  const bool alpha = !job_.flatten && AlphaOf(job_.kind, job_.codec) == AlphaRule::Always;
  const std::optional<PixelImage> clear = alpha ? StillWithAlpha(frame) : std::nullopt;
  const PixelImage& written = clear ? *clear : frame;
  if (pool_)
    pool_->Submit(written, std::move(staged));
  else
    failures_.Add(inline_(written, staged, 0));
  return {};
}

Problem SequenceSink::Close(long long) {
  if (pool_) failures_.Add(pool_->Finish());
  pool_.reset();
  if (failures_.failures <= 0) {
    // An older, longer sequence of this GIF would keep its last frames
    // beside the new ones: they go when the new sequence takes its place.
    for (long long frame = frames_; EntryExists(FramePath(frame)); ++frame) staging_.Supersede(FramePath(frame));
    return {};
  }
  if (failures_.scaleFailures > 0)
    return Refusal(ProblemCode::OverMemory, std::to_string(failures_.failures) + " of " + std::to_string(frames_) +
                                                " frames could not be scaled to " + std::to_string(job_.width) +
                                                " x " + std::to_string(job_.height));
  return WritingProblem(failures_.error != 0 ? failures_.error : EIO, SequenceFolderOf(folder_, extension_));
}

JobMemory SequenceMemory(const MemoryQuestion& question) {
  JobMemory memory;
  memory.oneThread = EncoderBytes(question.kind, question.outputWidth, question.outputHeight) + ScalingBytes(question);
  // A pool's encoders keep up with the decoder: one frame waits for each.
  memory.perThread = memory.oneThread + FrameBytes32(question.width, question.height);
  return memory;
}

}  // namespace reelmill
