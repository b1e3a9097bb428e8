/*
 * Puts the AVIF and video writers and the AVIF and video readers behind the module's plain table
 * of functions, so every call from the engine ends in a Problem or a null, never an exception.
 * Encoder adapts a writer to FrameEncoder. Open and OpenGuarded build the objects and report
 * failure through the caller's `problem`. GuardedReader keeps the first failure, after which the
 * wrapped reader is not called again. ReelmillEncoderModule hands out the one static table.
 */
#include "writers/encoders/encoder_module.h"

#include <new>
#include <string>
#include <system_error>

#include "writers/avif/animated_avif_reader.h"
#include "writers/video/video_reader.h"

namespace reelmill {

namespace {

// Nothing is thrown across the module's edge: a program may carry a C++
// runtime of its own, and an exception thrown by one runtime and caught by
// the other is not safe. Every call ends in a value; running out of memory
// is the file's OverMemory, anything else its failure.
template <typename Call, typename Failed>
auto Guarded(Call&& call, Failed&& failed) noexcept -> decltype(call()) {
  // `failed` turns the Problem of a caught exception into the call's own return type: the Problem
  // itself through AsIs, or a null with the caller's `problem` set.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return failed(ProblemOf(ProblemCode::OverMemory));
  } catch (const std::system_error& error) {
    return failed(Refusal(ProblemCode::CannotWrite, std::string("the encoder failed: ") + error.what()));
  } catch (...) {
    return failed(Refusal(ProblemCode::CannotWrite, "the encoder failed"));
  }
}

Problem AsIs(Problem problem) { return problem; }

// A writer behind the module's interface.
template <typename Writer, typename Options>
class Encoder final : public FrameEncoder {
 public:
  Problem Open(const std::string& path, int width, int height, const Options& options) {
    // Left unguarded here because the outer Open's Guarded already wraps this call.
    return writer_.Open(path, width, height, options);
  }
  Problem Add(const VideoFrame& frame) override {
    return Guarded([&] { return writer_.Add(frame); }, AsIs);
  }
  Problem Close() override {
    return Guarded([&] { return writer_.Close(); }, AsIs);
  }

 private:
  Writer writer_;
};

template <typename Writer, typename Options>
std::unique_ptr<FrameEncoder> Open(const std::string& path, int width, int height, const Options& options,
                                   Problem& problem) {
  return Guarded(
      [&]() -> std::unique_ptr<FrameEncoder> {
        auto encoder = std::make_unique<Encoder<Writer, Options>>();
        // A Problem that tests true is a refusal: it stays in `problem`, and the half-opened
        // encoder is destroyed on return.
        if ((problem = encoder->Open(path, width, height, options))) return nullptr;
        return encoder;
      },
      [&](Problem why) -> std::unique_ptr<FrameEncoder> {
        problem = why;
        return nullptr;
      });
}

// A reader behind the module's interface.
class GuardedReader final : public AnimationReader {
 public:
  explicit GuardedReader(std::unique_ptr<AnimationReader> reader) : reader_(std::move(reader)) {}
  const AnimationFacts& Facts() const override { return reader_->Facts(); }
  const std::uint8_t* Next() override {
    // After one failure, Next keeps returning null without calling the wrapped reader, and Ending
    // reports that failure instead of asking the reader.
    if (failed_) return nullptr;
    return Guarded([&] { return reader_->Next(); },
                   [&](Problem why) -> const std::uint8_t* {
                     failed_ = why;
                     return nullptr;
                   });
  }
  Problem Ending() const override {
    return failed_ ? failed_ : Guarded([&] { return reader_->Ending(); }, AsIs);
  }

 private:
  std::unique_ptr<AnimationReader> reader_;
  Problem failed_;
};

template <auto OpenReader>
std::unique_ptr<AnimationReader> OpenGuarded(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                             Problem& problem) {
  return Guarded(
      [&]() -> std::unique_ptr<AnimationReader> {
        // When OpenReader returns null it has already set `problem` itself.
        auto reader = OpenReader(data, maxDecodedBytes, problem);
        if (!reader) return nullptr;
        return std::make_unique<GuardedReader>(std::move(reader));
      },
      [&](Problem why) -> std::unique_ptr<AnimationReader> {
        problem = why;
        return nullptr;
      });
}

Problem VideoSizeRefusal(VideoFormat format, int width, int height) {
  return Guarded([&] { return EncodedVideoWriter::SizeRefusal(format, width, height); }, AsIs);
}

// The values are matched to EncoderModule's fields by position, so their order must follow the
// struct, and kEncoderModuleVersion must rise when either changes.
const EncoderModule kModule{
    kEncoderModuleVersion,         Open<EncodedVideoWriter, EncodedVideoOptions>, VideoSizeRefusal,
    EncodedVideoWriter::AlphaFits, Open<AnimatedAvifWriter, AnimatedAvifOptions>,
    OpenGuarded<OpenAvifAnimation>, OpenGuarded<OpenVideoAnimation>,
};

}  // namespace

}  // namespace reelmill

// extern "C" gives the entry point an unmangled name, and default visibility keeps it exported
// even when the module's other symbols are hidden.
extern "C" __attribute__((visibility("default"))) const reelmill::EncoderModule* ReelmillEncoderModule() {
  return &reelmill::kModule;
}
