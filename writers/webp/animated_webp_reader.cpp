#include "writers/webp/animated_webp_reader.h"

#include <webp/demux.h>

#include <string>

#include "imaging/c_handle.h"
#include "imaging/lazy_library.h"

namespace reelmill {

namespace {

// libwebpdemux, loaded the first time a WebP is read. As for the writer,
// the header's inline openers name the versioned functions called here.
#define REELMILL_WEBPDEMUX_FUNCTIONS(X, a)                                                                    \
  X(a, WebPDemuxInternal) X(a, WebPDemuxGetI) X(a, WebPDemuxGetFrame) X(a, WebPDemuxNextFrame) X(a, WebPDemuxReleaseIterator)          \
  X(a, WebPDemuxDelete) X(a, WebPAnimDecoderOptionsInitInternal) X(a, WebPAnimDecoderNewInternal)             \
  X(a, WebPAnimDecoderGetNext) X(a, WebPAnimDecoderHasMoreFrames) X(a, WebPAnimDecoderDelete)
REELMILL_LAZY_LIBRARY(WebpDemuxApi, WebpDemuxLibrary, REELMILL_WEBPDEMUX_SONAME, REELMILL_WEBPDEMUX_FUNCTIONS)

void DeleteDemux(WebPDemuxer* demux) { WebPDemuxDelete(demux); }
void DeleteDecoder(WebPAnimDecoder* decoder) { WebPAnimDecoderDelete(decoder); }
using Demuxer = CHandle<WebPDemuxer, DeleteDemux>;
using AnimDecoder = CHandle<WebPAnimDecoder, DeleteDecoder>;

// The animation decoder holds the canvas it draws on and the one it
// restores from.
constexpr int kDecoderCanvases = 2;

class WebpAnimationReader final : public AnimationReader {
 public:
  WebpAnimationReader(AnimDecoder decoder, AnimationFacts facts)
      : decoder_(std::move(decoder)), facts_(std::move(facts)) {}
  const AnimationFacts& Facts() const override { return facts_; }
  const std::uint8_t* Next() override {
    if (!WebPAnimDecoderHasMoreFrames(decoder_.get())) {
      if (delivered_ < static_cast<int>(facts_.durationsMs.size()) && !ending_)
        ending_ = ReaderRefusal(ProblemCode::BadData, "libwebp could not decode it", delivered_);
      return nullptr;
    }
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder_.get(), &pixels, &timestamp)) {
      ending_ = ReaderRefusal(ProblemCode::BadData, "libwebp could not decode it", delivered_);
      return nullptr;
    }
    ++delivered_;
    return pixels;
  }
  Problem Ending() const override { return ending_; }

 private:
  AnimDecoder decoder_;
  AnimationFacts facts_;
  int delivered_ = 0;
  Problem ending_;
};

}  // namespace

std::unique_ptr<AnimationReader> OpenWebpAnimation(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                                   Problem& problem) {
  if (!WebpDemuxLibrary()) {
    problem = ReaderRefusal(ProblemCode::CannotRead, "WebP files are read with " REELMILL_WEBPDEMUX_SONAME
                                                     ", which cannot be loaded");
    return nullptr;
  }
  const WebPData bytes{data.data(), data.size()};
  // The demuxer reads the file's chunks, no pixels: the canvas and every
  // frame's time are known before anything is decoded.
  // Parsed as far as it goes, so that a file cut short is told from one
  // that is no WebP.
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  const Demuxer demux(WebPDemuxInternal(&bytes, 1, &state, WEBP_DEMUX_ABI_VERSION));
  if (!demux || state != WEBP_DEMUX_DONE) {
    problem = demux || state != WEBP_DEMUX_PARSE_ERROR
                  ? ProblemOf(ProblemCode::Truncated)
                  : ReaderRefusal(ProblemCode::BadData, "libwebp does not take it as a WebP");
    return nullptr;
  }
  AnimationFacts facts;
  facts.width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  facts.height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  facts.mayShowAlpha = (flags & ALPHA_FLAG) != 0;
  // A still has no loop count: it plays once, as a GIF without one.
  facts.playCount = (flags & ANIMATION_FLAG) ? static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT)) : 1;
  if ((problem = ReaderSizeRefusal(facts.width, facts.height, kDecoderCanvases, maxDecodedBytes))) return nullptr;
  WebPIterator frame;
  if (WebPDemuxGetFrame(demux.get(), 1, &frame)) {
    do facts.durationsMs.push_back(ImageFrameMs(frame.duration));
    while (WebPDemuxNextFrame(&frame));
    WebPDemuxReleaseIterator(&frame);
  }
  if (facts.durationsMs.empty()) {
    problem = ReaderRefusal(ProblemCode::NoImage, "the file holds no picture");
    return nullptr;
  }
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION);
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  AnimDecoder decoder(WebPAnimDecoderNewInternal(&bytes, &options, WEBP_DEMUX_ABI_VERSION));
  if (!decoder) {
    problem = ReaderRefusal(ProblemCode::BadData, "libwebp does not take it as a WebP");
    return nullptr;
  }
  return std::make_unique<WebpAnimationReader>(std::move(decoder), std::move(facts));
}

}  // namespace reelmill
