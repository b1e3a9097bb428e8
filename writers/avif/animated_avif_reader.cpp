/*
 * Decodes an AVIF, still or animated, through libavif into 4-byte-a-pixel BGRA frames, one per
 * call. OpenAvifAnimation sets up and parses the decoder, refuses pictures too large for the
 * memory budget, and times every frame before handing the decoder to the reader. The reader's Next
 * decodes and converts the next image into a buffer it reuses, and keeps the first failure for
 * Ending.
 */
#include "writers/avif/animated_avif_reader.h"

#include <avif/avif.h>

#include <cmath>
#include <string>
#include <vector>

#include "imaging/c_handle.h"

namespace reelmill {

namespace {

using DecoderPtr = CHandle<avifDecoder, avifDecoderDestroy>;

// The decoded planes, the AV1 decoder's own reference frames and the
// converted frame, as canvases of 4 bytes a pixel.
constexpr int kDecoderCanvases = 4;

// Before any frame is decoded, the frame index passed is -1. Every other result carries libavif's
// own text.
Problem AvifProblem(avifResult result, long long frame) {
  if (result == AVIF_RESULT_TRUNCATED_DATA) return ProblemOf(ProblemCode::Truncated, frame);
  return ReaderRefusal(ProblemCode::BadData, std::string("libavif: ") + avifResultToString(result), frame);
}

class AvifAnimationReader final : public AnimationReader {
 public:
  AvifAnimationReader(DecoderPtr decoder, AnimationFacts facts)
      : decoder_(std::move(decoder)), facts_(std::move(facts)) {
    // The buffer is reused for each frame, so the pixels a call returns are overwritten by the
    // next call.
    pixels_.resize(static_cast<std::size_t>(facts_.width) * static_cast<std::size_t>(facts_.height) * 4);
  }
  const AnimationFacts& Facts() const override { return facts_; }
  const std::uint8_t* Next() override {
    // Frames are delivered only as far as durations were timed, even when imageCount is larger.
    // Once an ending is recorded, no further decode is attempted.
    if (ending_ || delivered_ >= static_cast<int>(facts_.durationsMs.size())) return nullptr;
    if (const avifResult result = avifDecoderNextImage(decoder_.get()); result != AVIF_RESULT_OK) {
      ending_ = AvifProblem(result, delivered_);
      return nullptr;
    }
    const avifImage* image = decoder_->image;
    // Every frame of a sequence has the size the file declared; one that
    // does not is damage, not a frame to scale.
    if (static_cast<int>(image->width) != facts_.width || static_cast<int>(image->height) != facts_.height) {
      ending_ = ReaderRefusal(ProblemCode::BadData, "a frame's size differs from the file's", delivered_);
      return nullptr;
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    rgb.pixels = pixels_.data();
    // The buffer is filled with tightly packed rows, at width × 4 bytes each, matching the size
    // allocated in the constructor.
    rgb.rowBytes = static_cast<std::uint32_t>(facts_.width) * 4;
    if (const avifResult result = avifImageYUVToRGB(image, &rgb); result != AVIF_RESULT_OK) {
      ending_ = AvifProblem(result, delivered_);
      return nullptr;
    }
    // delivered_ doubles as the frame index in any later problem.
    ++delivered_;
    return pixels_.data();
  }
  Problem Ending() const override { return ending_; }

 private:
  DecoderPtr decoder_;
  AnimationFacts facts_;
  std::vector<std::uint8_t> pixels_;
  int delivered_ = 0;
  Problem ending_;
};

}  // namespace

std::unique_ptr<AnimationReader> OpenAvifAnimation(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                                   Problem& problem) {
  DecoderPtr decoder(avifDecoderCreate());
  if (!decoder) {
    problem = ProblemOf(ProblemCode::OverMemory);
    return nullptr;
  }
  // The decoder runs on one thread, skips metadata and is capped at the reader's pixel limit
  // before parsing.
  decoder->maxThreads = 1;
  decoder->ignoreExif = decoder->ignoreXMP = AVIF_TRUE;
  decoder->imageSizeLimit = static_cast<std::uint32_t>(kMaxReaderPixels);
  if (avifResult result = avifDecoderSetIOMemory(decoder.get(), data.data(), data.size()); result != AVIF_RESULT_OK) {
    problem = AvifProblem(result, -1);
    return nullptr;
  }
  if (avifResult result = avifDecoderParse(decoder.get()); result != AVIF_RESULT_OK) {
    problem = AvifProblem(result, -1);
    return nullptr;
  }
  AnimationFacts facts;
  facts.width = static_cast<int>(decoder->image->width);
  facts.height = static_cast<int>(decoder->image->height);
  facts.mayShowAlpha = decoder->alphaPresent;
  // The assignment inside the condition returns null whenever a refusal was set.
  if ((problem = ReaderSizeRefusal(facts.width, facts.height, kDecoderCanvases, maxDecodedBytes))) return nullptr;
  if (decoder->imageCount <= 0) {
    problem = ReaderRefusal(ProblemCode::NoImage, "the file holds no picture");
    return nullptr;
  }
  // Times are laid out from the start of the play and rounded there, so
  // that the frames add up to the sequence's own length.
  long long startMs = 0;
  double seconds = 0;
  for (int i = 0; i < decoder->imageCount; ++i) {
    avifImageTiming timing{};
    // A frame whose timing cannot be read ends the list there.
    if (avifDecoderNthImageTiming(decoder.get(), static_cast<std::uint32_t>(i), &timing) != AVIF_RESULT_OK) break;
    seconds += std::isfinite(timing.duration) && timing.duration > 0 ? timing.duration : 0;
    // The sum is clamped to 1e9 seconds so that llround cannot overflow. For durations of 0.0334
    // s, the ends round to 33, 67 and 100 ms, so the frames get 33, 34 and 33 ms and add up to
    // 100.
    const long long endMs = std::llround(std::min(seconds, 1e9) * 1000);
    facts.durationsMs.push_back(ImageFrameMs(endMs - startMs));
    startMs = endMs;
  }
  // The list holds at least one entry, so Next can deliver a frame even when the first timing
  // fails.
  if (facts.durationsMs.empty()) facts.durationsMs.push_back(ImageFrameMs(0));
  // Browsers play a sequence over and over; a still once.
  facts.playCount = decoder->imageCount > 1 ? 0 : 1;
  return std::make_unique<AvifAnimationReader>(std::move(decoder), std::move(facts));
}

}  // namespace reelmill
