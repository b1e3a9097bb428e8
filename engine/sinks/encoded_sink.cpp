#include "engine/sinks/encoded_sink.h"

#include <algorithm>
#include <cstring>

#include "engine/encoder_loader.h"
#include "engine/sinks/frame_pool.h"
#include "engine/plan/memory_models.h"
#include "engine/sinks/recorded_frame.h"
#include "engine/sinks/sink_frames.h"
#include "engine/source/scale_image.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "writers/encoders/encoder_module.h"
#include "writers/webp/animated_webp_writer.h"

namespace reelmill {

namespace {

// libavif's speed for each of x264's preset names, so one --preset serves
// every kind; "slow", the default, gives the measured default speed.
int AvifSpeed(const std::string& preset) {
  static const std::pair<const char*, int> kSpeeds[] = {{"ultrafast", 10}, {"superfast", 9}, {"veryfast", 8},
                                                        {"faster", 7},     {"fast", 7},      {"medium", 6},
                                                        {"slow", 6},       {"slower", 4},    {"veryslow", 2}};
  for (const auto& [name, speed] : kSpeeds)
    if (preset == name) return speed;
  return AnimatedAvifWriter::kDefaultSpeed;
}

// The constant-quality level of `job`'s codec: --crf, else a quality below
// 100 as the window's slider gives it (100 the default level, each step
// below a little coarser, 10 near the codec's worst), else the default.
int CrfOf(const ConversionJob& job) {
  const CodecRow& codec = *CodecRowOf(job.kind, job.codec);
  if (job.crf >= 0) return job.crf;
  if (job.quality > 0 && job.quality < 100)
    return codec.crfDefault + (100 - job.quality) * (codec.crfAtQuality10 - codec.crfDefault) / 90;
  return codec.crfDefault;
}

}  // namespace

// The writers, WebP's our own and the videos' from the encoders module:
// open, add, close.
class EncodedSink::Writer {
  struct Webp final : FrameEncoder {
    Problem Add(const VideoFrame& frame) override { return writer.Add(frame); }
    Problem Close() override { return writer.Close(); }
    AnimatedWebpWriter writer;
  };

 public:
  Problem Open(const std::string& path, int width, int height, const ConversionJob& job, bool alpha, int playCount) {
    Problem problem;
    if (job.kind == OutputKind::Webp) {
      AnimatedWebpOptions webp;
      webp.quality = job.quality > 0 && job.quality < 100 ? job.quality : -1;  // 100: lossless
      webp.loopCount = playCount;
      webp.threads = job.threads;
      webp.cancel = job.cancel;
      auto writer = std::make_unique<Webp>();
      if ((problem = writer->writer.Open(path, width, height, webp))) return problem;
      encoder_ = std::move(writer);
      return problem;
    }
    const EncoderModule* module = LoadEncoderModule(&problem);
    if (!module) return problem;
    if (job.kind == OutputKind::Avif) {
      AnimatedAvifOptions avif;
      // --crf is AV1's quantizer, as FFmpeg's AV1 encoders take it.
      avif.quantizer = CrfOf(job);
      avif.speed = AvifSpeed(job.preset);
      avif.alpha = alpha;
      avif.threads = job.threads;
      avif.cancel = job.cancel;
      encoder_ = module->openAvif(path, width, height, avif, problem);
      return problem;
    }
    EncodedVideoOptions video;
    video.format = VideoFormatOf(job.kind, job.codec);
    video.crf = CrfOf(job);
    video.preset = job.preset;
    video.alpha = alpha;
    video.threads = job.threads;
    video.cancel = job.cancel;
    video.rateNum = job.fps > 0 ? job.fps : 0;
    video.rateDen = std::max(job.fpsDivisor, 1);
    encoder_ = module->openVideo(path, width, height, video, problem);
    return problem;
  }
  Problem Add(const VideoFrame& frame) {
    return encoder_ ? encoder_->Add(frame) : Refusal(ProblemCode::CannotWrite, "the output is not open");
  }
  Problem Close() { return encoder_ ? encoder_->Close() : Refusal(ProblemCode::CannotWrite, "the output is not open"); }

 private:
  std::unique_ptr<FrameEncoder> encoder_;
};

namespace {

VideoFrame FrameOf(const PixelImage& image, long long startMs, long long durationMs) {
  return VideoFrame{image.Row(0), -static_cast<std::ptrdiff_t>(image.Stride()), image.Width(), image.Height(), startMs,
                    durationMs};
}

}  // namespace

std::unique_ptr<OutputSink> MakeEncodedSink(const SinkRequest& request) {
  return std::make_unique<EncodedSink>(request.job, request.file);
}

EncodedSink::EncodedSink(const ConversionJob& job, std::string outputPath)
    : job_(job), outputPath_(std::move(outputPath)) {}

EncodedSink::~EncodedSink() = default;

Problem EncodedSink::Open(const SinkFormat& format) {
  format_ = format;
  width_ = WrittenSize(job_, format).width;
  height_ = WrittenSize(job_, format).height;
  if (Problem refused = SizeRefusal(job_.kind, width_, height_, job_.codec)) return refused;
  // Transparency is kept as the kind's codec keeps it, and never when asked
  // to flatten it; what is not kept shows the background.
  const AlphaRule alpha = AlphaOf(job_.kind, job_.codec);
  keepAlpha_ = !job_.flatten && (alpha == AlphaRule::Always || (alpha == AlphaRule::WhenShown && format.transparency));
  const CodecRow* codec = CodecRowOf(job_.kind, job_.codec);
  if (keepAlpha_ && codec && codec->codec == VideoCodec::Vp9) {
    // The VP9 encoder cannot keep it at every size.
    Problem unloaded;
    const EncoderModule* module = LoadEncoderModule(&unloaded);
    if (!module) return unloaded;
    keepAlpha_ = module->videoAlphaFits(width_, height_);
  }
  writer_ = std::make_unique<Writer>();
  return writer_->Open(outputPath_, width_, height_, job_, keepAlpha_, format.playCount);
}

const PixelImage& EncodedSink::Prepared(const PixelImage& frame, Problem& problem) {
  if ((problem = ToBgraAtSize(frame, job_, scratch_))) return frame;
  // A codec that keeps alpha always keeps the pixels as they are; one that
  // keeps a plane of it shows the background where a player ignores it.
  if (keepAlpha_ && AlphaOf(job_.kind, job_.codec) == AlphaRule::Always) return scratch_;
  const int red = job_.background >> 16 & 0xFF, green = job_.background >> 8 & 0xFF, blue = job_.background & 0xFF;
  for (int y = 0; y < scratch_.Height(); ++y) {
    std::uint8_t* p = scratch_.Row(y);
    for (int x = 0; x < scratch_.Width(); ++x, p += 4) {
      const int a = p[3];
      if (a == 255) continue;
      if (keepAlpha_) {
        if (a == 0)
          p[0] = static_cast<std::uint8_t>(blue), p[1] = static_cast<std::uint8_t>(green),
          p[2] = static_cast<std::uint8_t>(red);
        continue;
      }
      p[0] = static_cast<std::uint8_t>((p[0] * a + blue * (255 - a) + 127) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * a + green * (255 - a) + 127) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * a + red * (255 - a) + 127) / 255);
      p[3] = 255;
    }
  }
  return scratch_;
}

Problem EncodedSink::Add(const PixelImage& frame, long long start, long long duration) {
  Problem problem;
  const PixelImage& ready = Prepared(frame, problem);
  if (problem) return problem;
  ++frames_;
  if (!format_.lastEndsAtEnd) return writer_->Add(FrameOf(ready, start, duration));
  if (pendingFrame_.pixels)
    if (Problem sent = writer_->Add(pendingFrame_)) return sent;
  CopyFrameInto(pending_, ready);
  pendingFrame_ = FrameOf(pending_, start, duration);
  return {};
}

Problem EncodedSink::Close(long long end) {
  if (pendingFrame_.pixels) {
    pendingFrame_.durationMs = std::max(1LL, end - pendingFrame_.startMs);
    if (Problem problem = writer_->Add(pendingFrame_)) return problem;
  }
  return writer_->Close();
}

JobMemory EncodedMemory(const MemoryQuestion& question) {
  const std::uint64_t outputPixels =
      static_cast<std::uint64_t>(question.outputWidth) * static_cast<std::uint64_t>(question.outputHeight);
  const std::uint64_t framePixels =
      static_cast<std::uint64_t>(question.width) * static_cast<std::uint64_t>(question.height);
  // What each encoder keeps, in bytes per pixel of its frames, measured on
  // this program's own settings (bench/convert/memory_models.cpp): x264 by
  // its preset (its look-ahead, references and B-frames), libvpx with its 25
  // frames of lag (more for the alpha plane's own encoder), libaom its
  // look-ahead, libwebp its canvases and candidates; and what each of their
  // threads adds. An animated WebP keeps every frame it has encoded until the
  // end, about as much as the GIF for lossless frames; an AVIF far less. The
  // run's memory guard stops one that grows past the budget.
  std::uint64_t fixed = 8ull << 20, perPixel = 24, perThreadPixel = 4;
  if (question.codec == VideoCodec::Av1) {
    // SVT-AV1 takes some 200 MiB whatever the size, then 100 bytes a pixel;
    // libaom, for the sizes SVT-AV1 refuses, less.
    fixed = 220ull << 20;
    perPixel = 100;
    perThreadPixel = 10;
  } else if (question.kind == OutputKind::Mp4) {
    static const std::pair<std::string_view, std::uint64_t> kPresets[] = {
        {"ultrafast", 30}, {"superfast", 50}, {"veryfast", 95}, {"faster", 150},  {"fast", 190},
        {"medium", 215},   {"slow", 260},     {"slower", 320},  {"veryslow", 410}};
    perPixel = 95;  // the default, veryfast
    for (const auto& [name, bytes] : kPresets)
      if (question.preset == name) perPixel = bytes;
    perThreadPixel = 20;  // x264 runs half as many threads again as it is given
  } else if (question.kind == OutputKind::WebM) {
    fixed = 24ull << 20;
    perPixel = 120;
    perThreadPixel = 8;
  } else if (question.kind == OutputKind::Avif) {
    // libaom at libavif's settings, with two threads: 127 MB at 640x360 and
    // 262 MB at 1280x720 (36 MB for a 1x1 GIF), some 200 bytes a pixel;
    // and libavif keeps the coded frames, a share of the GIF's size on noise.
    fixed = (48ull << 20) + question.fileBytes / 4;
    perPixel = 170;
    perThreadPixel = 8;
  } else {
    fixed += question.fileBytes;  // WebP: the frames encoded so far
  }
  JobMemory memory;
  // The sink's true-colour copy, the scaled one, the frame waiting for the
  // next and the writer's own rows, once whatever the encoder's threads.
  memory.base = fixed + perPixel * outputPixels + framePixels * 4 + outputPixels * 12;
  memory.oneThread = memory.perThread = perThreadPixel * outputPixels;
  return memory;
}

}  // namespace reelmill
