/*
 * Writes an animated WebP in three steps that must come in order: Open checks the size, loads
 * libwebp and libwebpmux, and builds the encoder, its config and a packed BGRA buffer. Each Add
 * copies a frame into that buffer, imports it into a WebPPicture and hands it to the encoder at
 * its start time. Close adds a closing timestamp so the last frame has a duration, assembles the
 * file and writes it atomically. Any failure goes through Fail, which drops the state and stores
 * the failure so every later call returns it.
 */
#include "writers/webp/animated_webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "imaging/c_handle.h"
#include "imaging/file_io.h"
#include "imaging/lazy_library.h"

namespace reelmill {

namespace {

// libwebp and libwebpmux, loaded the first time a WebP is written. The
// headers' inline initialisers name the versioned functions they call, so
// their counterparts here call those through the loaded libraries.
#define REELMILL_WEBP_FUNCTIONS(X, a)                                                                     \
  X(a, WebPConfigInitInternal) X(a, WebPValidateConfig) X(a, WebPPictureInitInternal) X(a, WebPPictureFree) \
  X(a, WebPPictureImportBGRA) X(a, WebPFree)
#define REELMILL_WEBPMUX_FUNCTIONS(X, a)                                                                    \
  X(a, WebPAnimEncoderOptionsInitInternal) X(a, WebPAnimEncoderNewInternal) X(a, WebPAnimEncoderAdd)          \
  X(a, WebPAnimEncoderAssemble) X(a, WebPAnimEncoderGetError) X(a, WebPAnimEncoderDelete)
// Open checks WebpLibrary() and WebpMuxLibrary() before any function listed here is called through
// them.
REELMILL_LAZY_LIBRARY(WebpApi, WebpLibrary, REELMILL_WEBP_SONAME, REELMILL_WEBP_FUNCTIONS)
REELMILL_LAZY_LIBRARY(WebpMuxApi, WebpMuxLibrary, REELMILL_WEBPMUX_SONAME, REELMILL_WEBPMUX_FUNCTIONS)

int InitConfig(WebPConfig* config) {
  // The 75 quality is only the preset's starting value; Open overwrites quality and lossless from
  // the options afterwards.
  return WebPConfigInitInternal(config, WEBP_PRESET_DEFAULT, 75.0f, WEBP_ENCODER_ABI_VERSION);
}
int InitPicture(WebPPicture* picture) { return WebPPictureInitInternal(picture, WEBP_ENCODER_ABI_VERSION); }
int InitAnimationOptions(WebPAnimEncoderOptions* options) {
  return WebPAnimEncoderOptionsInitInternal(options, WEBP_MUX_ABI_VERSION);
}
WebPAnimEncoder* NewAnimation(int width, int height, const WebPAnimEncoderOptions* options) {
  return WebPAnimEncoderNewInternal(width, height, options, WEBP_MUX_ABI_VERSION);
}
void DeleteAnimation(WebPAnimEncoder* encoder) { WebPAnimEncoderDelete(encoder); }
void FreePicture(WebPPicture* picture) { WebPPictureFree(picture); }
// Resetting with WebPDataInit after the free leaves the struct empty rather than pointing at
// released bytes.
void ClearData(WebPData* data) {
  WebPFree(const_cast<std::uint8_t*>(data->bytes));
  WebPDataInit(data);
}

// libwebp's objects, freed (or cleared) by libwebp's own functions.
using AnimEncoder = CHandle<WebPAnimEncoder, DeleteAnimation>;
// A picture or an assembled file lives on the stack; these free what
// libwebp allocated inside it.
using PictureBuffers = CHandle<WebPPicture, FreePicture>;
using DataBuffer = CHandle<WebPData, ClearData>;

// Callers evaluate this before Fail resets the state that owns the encoder, so the error text is
// read while the encoder still exists.
Problem LibwebpFailure(WebPAnimEncoder* encoder) {
  return Refusal(ProblemCode::CannotWrite, std::string("libwebp failed: ") + WebPAnimEncoderGetError(encoder));
}

}  // namespace

struct AnimatedWebpWriter::State {
  std::string path;
  const std::atomic<bool>* cancel = nullptr;
  AnimEncoder encoder;
  WebPConfig config{};
  int width = 0, height = 0;
  // Starting at -1 lets a first frame at 0 ms pass Add's overlap check.
  long long endMs = -1;            // of the last frame added
  std::vector<std::uint8_t> rows;  // the frame top down, BGRA
};

AnimatedWebpWriter::AnimatedWebpWriter() = default;
AnimatedWebpWriter::~AnimatedWebpWriter() = default;

Problem AnimatedWebpWriter::SizeRefusal(int width, int height) {
  // Both sides must lie in 1 to kMaxSide: 16383 x 1 passes, while 0 x 10 and 16384 x 10 are
  // refused.
  if (width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide) return {};
  return Refusal(ProblemCode::Settings, "WebP takes frames of at most 16383 x 16383 pixels, and these are " +
                                            std::to_string(width) + " x " + std::to_string(height));
}

Problem AnimatedWebpWriter::Fail(Problem problem) {
  // The state goes before the failure is stored, so the encoder is freed on every failure path.
  state_.reset();
  failure_ = problem;
  return problem;
}

Problem AnimatedWebpWriter::Open(const std::string& path, int width, int height, const AnimatedWebpOptions& options) {
  // Clearing both lets one writer be opened again after a failure or a finished Close.
  state_.reset();
  failure_ = {};
  if (Problem refused = SizeRefusal(width, height)) return Fail(refused);
  if (!WebpLibrary() || !WebpMuxLibrary())
    return Fail(Refusal(ProblemCode::CannotWrite,
                        "the WebP encoder (" REELMILL_WEBP_SONAME ", " REELMILL_WEBPMUX_SONAME ") could not be loaded"));
  auto state = std::make_unique<State>();
  state->path = path;
  state->cancel = options.cancel;
  state->width = width;
  state->height = height;
  WebPAnimEncoderOptions animation;
  if (!InitAnimationOptions(&animation))
    return Fail(Refusal(ProblemCode::CannotWrite, "libwebp is not the version this program was built with"));
  animation.anim_params.loop_count = options.loopCount;
  animation.anim_params.bgcolor = 0x00000000;  // transparent, as a GIF's first canvas
  state->encoder.reset(NewAnimation(width, height, &animation));
  if (!state->encoder) return Fail(Refusal(ProblemCode::OverMemory, "libwebp could not start an animation"));
  WebPConfig& config = state->config;
  if (!InitConfig(&config))
    return Fail(Refusal(ProblemCode::CannotWrite, "libwebp is not the version this program was built with"));
  // A negative quality selects lossless, and the config then keeps 75 as its quality value.
  config.lossless = options.quality < 0 ? 1 : 0;
  config.quality = options.quality < 0 ? 75.0f : static_cast<float>(options.quality);
  config.method = options.method;
  // Any threads value above 1 only switches libwebp's threading on; the count itself is not passed
  // on.
  config.thread_level = options.threads > 1 ? 1 : 0;
  if (!WebPValidateConfig(&config))
    return Fail(Refusal(ProblemCode::Settings, "libwebp refused quality " + std::to_string(options.quality) +
                                                   " at method " + std::to_string(options.method)));
  state->rows.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // State is kept only once every step has succeeded, so a failed Open leaves the writer closed.
  state_ = std::move(state);
  return {};
}

Problem AnimatedWebpWriter::Add(const VideoFrame& frame) {
  if (failure_) return failure_;
  if (!state_) return Refusal(ProblemCode::CannotWrite, "the animation is not open");
  State& s = *state_;
  if (frame.width != s.width || frame.height != s.height || !frame.pixels)
    return Fail(Refusal(ProblemCode::CannotWrite, "a frame changed size"));
  // A frame's duration is at least 1 ms: start 100 with duration 0 ends at 101.
  const long long endMs = frame.startMs + std::max(1LL, frame.durationMs);
  // A frame may start exactly when the previous one ends but never earlier: after a frame ending
  // at 120, a start of 120 passes and a start of 100 is refused.
  if (frame.startMs < 0 || frame.startMs < s.endMs)
    return Fail(Refusal(ProblemCode::CannotWrite, "a frame starts at " + std::to_string(frame.startMs) +
                                                      " ms, before the one before it ends (" + std::to_string(s.endMs) +
                                                      " ms)"));
  // libwebp counts milliseconds in an int.
  if (endMs > INT_MAX)
    return Fail(Refusal(ProblemCode::CannotWrite, "WebP times end at " + std::to_string(INT_MAX) +
                                                      " ms, and a frame ends at " + std::to_string(endMs) + " ms"));
  const std::size_t row = static_cast<std::size_t>(s.width) * 4;
  // Copying row by row drops any padding in the frame's stride, leaving rows of exactly width * 4
  // bytes, the stride given to the import below.
  for (int y = 0; y < s.height; ++y) std::memcpy(s.rows.data() + y * row, frame.pixels + y * frame.stride, row);
  WebPPicture picture;
  if (!InitPicture(&picture))
    return Fail(Refusal(ProblemCode::CannotWrite, "libwebp is not the version this program was built with"));
  // From here on every return frees whatever the import allocated inside the picture.
  const PictureBuffers buffers(&picture);
  picture.use_argb = 1;
  picture.width = s.width;
  picture.height = s.height;
  if (!WebPPictureImportBGRA(&picture, s.rows.data(), static_cast<int>(row)))
    return Fail(Refusal(ProblemCode::OverMemory, "libwebp had no memory for a frame"));
  if (!WebPAnimEncoderAdd(s.encoder.get(), &picture, static_cast<int>(frame.startMs), &s.config))
    return Fail(LibwebpFailure(s.encoder.get()));
  // The end is recorded only after libwebp accepts the frame, so a refused frame does not move the
  // overlap check.
  s.endMs = endMs;
  return {};
}

Problem AnimatedWebpWriter::Close() {
  if (failure_) return failure_;
  if (!state_) return Refusal(ProblemCode::CannotWrite, "the animation is not open");
  State& s = *state_;
  // Cancellation is checked both before and after assembly, so a cancel that arrives during
  // assembly still leaves no file.
  if (s.cancel && s.cancel->load()) return Fail(ProblemOf(ProblemCode::Interrupted));
  // The end's time gives the last frame its duration.
  WebPData assembled;
  WebPDataInit(&assembled);
  const DataBuffer buffer(&assembled);
  // Frames starting at 0 and 100 with the last lasting 250 ms give an end of 350 here, so the last
  // frame shows for 250 ms; with no frames added, -1 becomes 0.
  if (!WebPAnimEncoderAdd(s.encoder.get(), nullptr, static_cast<int>(std::max(0LL, s.endMs)), nullptr) ||
      !WebPAnimEncoderAssemble(s.encoder.get(), &assembled))
    return Fail(LibwebpFailure(s.encoder.get()));
  if (s.cancel && s.cancel->load()) return Fail(ProblemOf(ProblemCode::Interrupted));
  // errno is cleared first so that a write failure which sets none is reported as EIO.
  errno = 0;
  if (!WriteFileAtomically(s.path, std::span<const std::uint8_t>(assembled.bytes, assembled.size)))
    return Fail(WritingProblem(errno != 0 ? errno : EIO, s.path));
  // Dropping the state after success makes a later Add or Close report that the animation is not
  // open.
  state_.reset();
  return {};
}

}  // namespace reelmill
