#include "writers/encoders/encoder_module.h"

#include "writers/avif/animated_avif_reader.h"
#include "writers/video/video_reader.h"

namespace reelmill {

namespace {

// A writer behind the module's interface.
template <typename Writer, typename Options>
class Encoder final : public FrameEncoder {
 public:
  Problem Open(const std::string& path, int width, int height, const Options& options) {
    return writer_.Open(path, width, height, options);
  }
  Problem Add(const VideoFrame& frame) override { return writer_.Add(frame); }
  Problem Close() override { return writer_.Close(); }

 private:
  Writer writer_;
};

template <typename Writer, typename Options>
std::unique_ptr<FrameEncoder> Open(const std::string& path, int width, int height, const Options& options,
                                   Problem& problem) {
  auto encoder = std::make_unique<Encoder<Writer, Options>>();
  if ((problem = encoder->Open(path, width, height, options))) return nullptr;
  return encoder;
}

const EncoderModule kModule{
    kEncoderModuleVersion,         Open<EncodedVideoWriter, EncodedVideoOptions>, EncodedVideoWriter::SizeRefusal,
    EncodedVideoWriter::AlphaFits, Open<AnimatedAvifWriter, AnimatedAvifOptions>,
    OpenAvifAnimation,             OpenVideoAnimation,
};

}  // namespace

}  // namespace reelmill

extern "C" __attribute__((visibility("default"))) const reelmill::EncoderModule* ReelmillEncoderModule() {
  return &reelmill::kModule;
}
