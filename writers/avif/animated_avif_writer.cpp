#include "writers/avif/animated_avif_writer.h"

#include <avif/avif.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "imaging/c_handle.h"
#include "imaging/file_io.h"
#include "writers/avif/hidden_pixels.h"

namespace reelmill {

namespace {

using EncoderPtr = CHandle<avifEncoder, avifEncoderDestroy>;
using ImagePtr = CHandle<avifImage, avifImageDestroy>;

avifCodecChoice ChoiceOf(AvifCodec codec) {
  switch (codec) {
    case AvifCodec::Aom: return AVIF_CODEC_CHOICE_AOM;
    case AvifCodec::Svt: return AVIF_CODEC_CHOICE_SVT;
    case AvifCodec::Rav1e: return AVIF_CODEC_CHOICE_RAV1E;
  }
  return AVIF_CODEC_CHOICE_AOM;
}

const char* NameOf(AvifCodec codec) {
  switch (codec) {
    case AvifCodec::Aom: return "libaom";
    case AvifCodec::Svt: return "SVT-AV1";
    case AvifCodec::Rav1e: return "rav1e";
  }
  return "libaom";
}

}  // namespace

struct AnimatedAvifWriter::State {
  explicit State(const std::string& path) : file(path) {}

  AtomicFileWriter file;  // reserved at Open, so an unwritable folder fails before any encoding
  EncoderPtr encoder;
  ImagePtr image;  // the frame waiting for the next, as YUV
  avifRGBImage rgb{};                         // its pixels, top down, BGRA
  std::vector<std::uint8_t> rows;
  int width = 0, height = 0;
  bool alpha = false;
  HiddenPixelFill hidden;
  bool pending = false;  // `image` holds a frame not yet encoded
  std::uint64_t pendingMs = 0;
  long long frames = 0;
  bool failed = false;
  const std::atomic<bool>* cancel = nullptr;

  bool Cancelled() {
    if (!cancel || !cancel->load()) return false;
    failed = true;
    return true;
  }

  Problem Failure(avifResult result, const std::string& what) {
    failed = true;
    std::string text = "libavif " + what + ": " + avifResultToString(result);
    if (encoder && encoder->diag.error[0] != '\0') text += std::string(" (") + encoder->diag.error + ")";
    Problem problem = Refusal(ProblemCode::CannotWrite, text);
    problem.path = file.TargetPath();
    return problem;
  }

  // Encodes the waiting frame; `single` makes it a still picture.
  Problem EncodePending(bool single) {
    const avifAddImageFlags flags = single ? AVIF_ADD_IMAGE_FLAG_SINGLE : AVIF_ADD_IMAGE_FLAG_NONE;
    const avifResult result = avifEncoderAddImage(encoder.get(), image.get(), pendingMs, flags);
    if (result != AVIF_RESULT_OK) return Failure(result, "could not encode frame " + std::to_string(frames));
    pending = false;
    return {};
  }
};

AnimatedAvifWriter::AnimatedAvifWriter() = default;
AnimatedAvifWriter::~AnimatedAvifWriter() = default;

Problem AnimatedAvifWriter::SizeRefusal(int width, int height, AvifCodec codec) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight ||
      static_cast<long long>(width) * height > kMaxPixels)
    return Refusal(ProblemCode::Settings, "AVIF takes frames of at most " + std::to_string(kMaxWidth) + " x " +
                                              std::to_string(kMaxHeight) + " pixels, " + std::to_string(kMaxPixels) +
                                              " in all, and these are " + size);
  if (codec == AvifCodec::Svt && (width < 64 || height < 64 || width % 2 != 0 || height % 2 != 0))
    return Refusal(ProblemCode::Settings, "SVT-AV1 takes even sides of at least 64 pixels, and these are " + size);
  if (codec == AvifCodec::Rav1e && (width < 16 || height < 16))
    return Refusal(ProblemCode::Settings, "rav1e takes sides of at least 16 pixels, and these are " + size);
  return {};
}

Problem AnimatedAvifWriter::Open(const std::string& path, int width, int height, const AnimatedAvifOptions& options) {
  if (Problem refused = SizeRefusal(width, height, options.codec)) return refused;
  if (options.quantizer < 1 || options.quantizer > AVIF_QUANTIZER_WORST_QUALITY)
    return Refusal(ProblemCode::Settings,
                   "AVIF takes a quantizer of 1 to 63, not " + std::to_string(options.quantizer));
  if (options.speed < AVIF_SPEED_SLOWEST || options.speed > AVIF_SPEED_FASTEST)
    return Refusal(ProblemCode::Settings, "libavif takes a speed of 0 to 10, not " + std::to_string(options.speed));
  if (!avifCodecName(ChoiceOf(options.codec), AVIF_CODEC_FLAG_CAN_ENCODE))
    return Refusal(ProblemCode::CannotWrite, std::string("libavif was built without ") + NameOf(options.codec));
  auto state = std::make_unique<State>(path);
  State& s = *state;
  if (!s.file.Open()) return WritingProblem(errno != 0 ? errno : EIO, path);
  s.width = width;
  s.height = height;
  s.alpha = options.alpha;
  s.cancel = options.cancel;

  s.encoder.reset(avifEncoderCreate());
  s.image.reset(avifImageCreate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 8,
                                AVIF_PIXEL_FORMAT_YUV420));
  if (!s.encoder || !s.image) return s.Failure(AVIF_RESULT_OUT_OF_MEMORY, "could not start");
  avifEncoder& e = *s.encoder;
  e.codecChoice = ChoiceOf(options.codec);
  e.maxThreads = std::max(1, options.threads);
  e.speed = options.speed;
  e.timescale = 1000;  // durations in milliseconds, as the frames come
  // libaom in its constant-quality mode, as FFmpeg's crf drives it: each
  // frame's quantizer varies around the level asked (finer for the frames
  // others refer to), which on real GIFs is smaller at equal fidelity than
  // one quantizer for every frame (bench/convert/compare_avif.sh). Never 0,
  // which would be lossless.
  e.minQuantizer = 1;
  e.maxQuantizer = AVIF_QUANTIZER_WORST_QUALITY;
  if (options.codec == AvifCodec::Aom) {
    avifEncoderSetCodecSpecificOption(&e, "end-usage", "q");
    avifEncoderSetCodecSpecificOption(&e, "cq-level", std::to_string(options.quantizer).c_str());
  } else {
    e.minQuantizer = e.maxQuantizer = options.quantizer;
  }
  // A GIF's alpha is all or nothing: kept exactly it costs little and
  // leaves no fringes.
  e.minQuantizerAlpha = e.maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;

  avifImage& im = *s.image;
  // Full range: as small as limited range at equal fidelity on real GIFs
  // (1 % smaller), and GIF colours one step apart stay apart. SVT-AV1
  // marks its stream limited range whatever it is told, so its files are.
  im.yuvRange = options.codec == AvifCodec::Svt ? AVIF_RANGE_LIMITED : AVIF_RANGE_FULL;
  im.matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  im.transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;  // GIF colours are sRGB
  im.colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;

  avifRGBImageSetDefaults(&s.rgb, &im);
  s.rgb.format = AVIF_RGB_FORMAT_BGRA;
  // Without it the alpha channel is read as opaque and no alpha plane is made.
  s.rgb.ignoreAlpha = options.alpha ? AVIF_FALSE : AVIF_TRUE;
  // Chroma averaged over each pixel's area, by libavif's exact arithmetic
  // rather than libyuv's faster rounding.
  s.rgb.chromaDownsampling = AVIF_CHROMA_DOWNSAMPLING_AVERAGE;
  s.rgb.avoidLibYUV = AVIF_TRUE;
  s.rows.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  s.rgb.pixels = s.rows.data();
  s.rgb.rowBytes = static_cast<std::uint32_t>(width) * 4;
  state_ = std::move(state);
  return {};
}

Problem AnimatedAvifWriter::Add(const VideoFrame& frame) {
  if (!state_ || state_->failed) return Refusal(ProblemCode::CannotWrite, "the animation is not open");
  State& s = *state_;
  if (frame.width != s.width || frame.height != s.height || !frame.pixels)
    return Refusal(ProblemCode::CannotWrite, "a frame changed size");
  if (s.frames >= kMaxFrames)
    return Refusal(ProblemCode::TooLong, "an AVIF holds at most " + std::to_string(kMaxFrames) +
                                             " frames that readers take, and this GIF has more");
  if (s.Cancelled()) return ProblemOf(ProblemCode::Interrupted);
  // The frame before goes to the encoder now that it is not the only one.
  if (s.pending)
    if (Problem problem = s.EncodePending(false)) return problem;
  const std::size_t row = static_cast<std::size_t>(s.width) * 4;
  for (int y = 0; y < s.height; ++y) std::memcpy(s.rows.data() + y * row, frame.pixels + y * frame.stride, row);
  if (s.alpha) s.hidden.Fill(s.rows.data(), s.width, s.height, row);
  const avifResult result = avifImageRGBToYUV(s.image.get(), &s.rgb);
  if (result != AVIF_RESULT_OK) return s.Failure(result, "could not convert frame " + std::to_string(s.frames));
  s.pendingMs = static_cast<std::uint64_t>(std::max(1LL, frame.durationMs));
  s.pending = true;
  ++s.frames;
  return {};
}

Problem AnimatedAvifWriter::Close() {
  if (!state_ || state_->failed) return Refusal(ProblemCode::CannotWrite, "the animation is not open");
  std::unique_ptr<State> state = std::move(state_);
  State& s = *state;
  if (!s.pending) return Refusal(ProblemCode::CannotWrite, "the animation has no frame");
  if (s.Cancelled()) return ProblemOf(ProblemCode::Interrupted);
  // A single frame is written as a still picture, which every AVIF reader takes.
  if (Problem problem = s.EncodePending(s.frames == 1)) return problem;
  if (s.Cancelled()) return ProblemOf(ProblemCode::Interrupted);
  // libaom codes most of a sequence as it finishes, for many seconds on
  // large frames: the finish runs apart, and a stop lets go of it.
  struct Finish {
    EncoderPtr encoder;
    avifRWData output = AVIF_DATA_EMPTY;
    avifResult result = AVIF_RESULT_OK;
    std::atomic<bool> done{false};
    ~Finish() { avifRWDataFree(&output); }
  };
  auto finish = std::make_shared<Finish>();
  finish->encoder = std::move(s.encoder);
  const auto run = [finish] {
    finish->result = avifEncoderFinish(finish->encoder.get(), &finish->output);
    finish->done = true;
  };
  std::thread worker;
  try {
    worker = std::thread(run);
  } catch (const std::system_error&) {
    run();  // no thread to be had: the finish runs here, and a stop waits for it
  }
  while (!finish->done.load()) {
    if (s.cancel && s.cancel->load()) {
      worker.detach();  // it holds what it needs, and frees it when it ends
      return ProblemOf(ProblemCode::Interrupted);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (worker.joinable()) worker.join();
  const avifResult result = finish->result;
  if (result != AVIF_RESULT_OK) {
    s.encoder = std::move(finish->encoder);
    return s.Failure(result, "could not finish the file");
  }
  avifRWData& output = finish->output;
  // The encoder's memory goes before the file is written.
  finish->encoder.reset();
  s.image.reset();
  if (s.Cancelled()) return ProblemOf(ProblemCode::Interrupted);
  errno = 0;
  if (!s.file.Write(output.data, output.size) || !s.file.Commit())
    return WritingProblem(errno != 0 ? errno : EIO, s.file.TargetPath());
  return {};
}

}  // namespace reelmill
