#include "writers/video/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/c_handle.h"

namespace reelmill {

namespace {

// Only the containers and codecs a clip or an animated image comes in are
// opened: FFmpeg's many other demuxers and decoders never see the bytes.
constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,apng,png_pipe";
constexpr AVCodecID kCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_VP8, AV_CODEC_ID_VP9,
                                 AV_CODEC_ID_AV1,  AV_CODEC_ID_PNG,  AV_CODEC_ID_APNG};
// A decoder holds its reference frames, the frame it gives and the
// converted frame; counted as canvases of 4 bytes a pixel, generously.
constexpr int kDecoderCanvases = 8;
constexpr int kIoBufferBytes = 64 * 1024;
// No one allocation of FFmpeg's may take more: a frame of the most pixels
// fits, a sample table that a file of a few bytes claims holds millions of
// entries does not.
constexpr std::size_t kMaxFfmpegAllocation = std::size_t{512} << 20;
// A frame may grow mid-clip to this many times the first one's pixels,
// never past the pixel limit; more is damage.
constexpr std::int64_t kMostGrowth = 4;
// Accurate rounding keeps the scaler off its fast YUV-to-RGB loops, which
// leave the last columns of a frame whose width is no multiple of 8
// unwritten. Chroma is taken as those loops and browsers take it, each
// sample for the pixels it covers; only a frame of another size is scaled.
constexpr int kConvertFlags = SWS_POINT | SWS_ACCURATE_RND;
constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND;

void FreeIo(AVIOContext** io) {
  if (*io) av_freep(&(*io)->buffer);
  avio_context_free(io);
}
using FormatContext = CHandle<AVFormatContext, avformat_close_input>;
using IoContext = CHandle<AVIOContext, FreeIo>;
using CodecContext = CHandle<AVCodecContext, avcodec_free_context>;
using Frame = CHandle<AVFrame, av_frame_free>;
using Packet = CHandle<AVPacket, av_packet_free>;
using Scaler = CHandle<SwsContext, sws_freeContext>;

// The file's bytes as FFmpeg reads them: from memory, never past the end.
struct MemoryFile {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;

  static int Read(void* opaque, std::uint8_t* buffer, int size) {
    auto* file = static_cast<MemoryFile*>(opaque);
    const std::size_t left = file->data.size() - file->at;
    const std::size_t n = std::min(left, static_cast<std::size_t>(std::max(size, 0)));
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buffer, file->data.data() + file->at, n);
    file->at += n;
    return static_cast<int>(n);
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(opaque);
    const auto size = static_cast<std::int64_t>(file->data.size());
    std::int64_t to = -1;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: to = offset; break;
      case SEEK_CUR: to = static_cast<std::int64_t>(file->at) + offset; break;
      case SEEK_END: to = size + offset; break;
      default: return -1;
    }
    if (to < 0 || to > size) return -1;
    file->at = static_cast<std::size_t>(to);
    return to;
  }
};

// One opening of the file: its own reading position, demuxer and stream.
// FFmpeg holds the address of its reading position: it never moves.
struct Demuxer {
  Demuxer() = default;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  MemoryFile file;
  IoContext io;
  FormatContext format;
  int stream = -1;
};

std::string FfmpegError(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

Problem Refused(const std::string& what, int error = 0) {
  if (error == AVERROR_EOF) return ProblemOf(ProblemCode::Truncated);
  // Memory or threads that ran out say nothing of the file.
  if (error == AVERROR(ENOMEM)) return ProblemOf(ProblemCode::OverMemory);
  if (error == AVERROR(EAGAIN)) return ReadingProblem(EAGAIN);  // no thread to be had
  return ReaderRefusal(ProblemCode::BadData, error ? what + ": " + FfmpegError(error) : what);
}

Problem Open(std::span<const std::uint8_t> data, Demuxer& demuxer) {
  demuxer.file.data = data;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return ProblemOf(ProblemCode::OverMemory);
  demuxer.io.reset(avio_alloc_context(buffer, kIoBufferBytes, 0, &demuxer.file, MemoryFile::Read, nullptr,
                                      MemoryFile::Seek));
  if (!demuxer.io) {
    av_free(buffer);
    return ProblemOf(ProblemCode::OverMemory);
  }
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return ProblemOf(ProblemCode::OverMemory);
  format->pb = demuxer.io.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kFormats, 0);
  const int opened = avformat_open_input(&format, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return Refused("FFmpeg does not take it as a clip", opened);
  demuxer.format.reset(format);
  if (const int found = avformat_find_stream_info(format, nullptr); found < 0)
    return Refused("FFmpeg cannot read its streams", found);
  demuxer.stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (demuxer.stream < 0) return ReaderRefusal(ProblemCode::NoImage, "the file holds no picture");
  const AVCodecID codec = format->streams[demuxer.stream]->codecpar->codec_id;
  if (std::find(std::begin(kCodecs), std::end(kCodecs), codec) == std::end(kCodecs))
    return Refused(std::string("its pictures are ") + avcodec_get_name(codec) +
                   ", which is read only as H.264, HEVC, VP8, VP9, AV1 or PNG");
  return {};
}

// What an APNG's chunks say: its frames and how often it plays (0 for
// ever), and each frame's time from its frame control chunk, which FFmpeg
// does not give the last frame; one frame played once for a plain PNG.
struct PngControl {
  std::uint32_t frames = 1;
  int plays = 1;
  std::vector<int> ms;
};
PngControl PngControlOf(std::span<const std::uint8_t> data) {
  PngControl control;
  ByteReader reader(data);
  if (!reader.Skip(8)) return control;
  for (;;) {
    const auto length = reader.U32be();
    const auto type = reader.U32be();
    if (!length || !type || *type == 0x49454E44u /* IEND */) break;
    auto body = reader.Bytes(*length);
    if (!body || !reader.Skip(4)) break;  // and its check value
    ByteReader chunk(*body);
    if (*type == 0x6163544Cu /* acTL */) {
      const auto frames = chunk.U32be();
      const auto plays = chunk.U32be();
      if (!frames || !plays) break;
      control.frames = *frames;
      control.plays = *plays > 65535 ? 0 : static_cast<int>(*plays);
    } else if (*type == 0x6663544Cu /* fcTL */ && chunk.Skip(20)) {
      const auto numerator = chunk.U16le(), denominator = chunk.U16le();
      if (!numerator || !denominator) break;
      // Big-endian, as every PNG number; a denominator of 0 means 100.
      const int num = (*numerator >> 8) | (*numerator & 0xFF) << 8;
      const int den = (*denominator >> 8) | (*denominator & 0xFF) << 8;
      control.ms.push_back(ImageFrameMs((1000LL * num + (den ? den : 100) / 2) / (den ? den : 100)));
    }
  }
  return control;
}

// A Matroska or WebM file shorter than its segment says: cut. The demuxer
// ends such a file quietly, and a WebM has no frame count to miss.
bool MatroskaCut(std::span<const std::uint8_t> data) {
  ByteReader reader(data);
  // An element's number, or its size without its length marker; all ones
  // is a size left unknown.
  const auto number = [&reader](bool size, bool& unknown) -> std::optional<std::uint64_t> {
    const auto first = reader.U8();
    if (!first || *first == 0) return std::nullopt;
    int length = 1;
    while (!(*first & (0x80 >> (length - 1)))) ++length;
    std::uint64_t value = size ? (*first & (0xFF >> length)) : *first;
    bool ones = value == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
      const auto next = reader.U8();
      if (!next) return std::nullopt;
      value = value << 8 | *next;
      ones = ones && *next == 0xFF;
    }
    unknown = size && ones;
    return value;
  };
  bool unknown = false;
  const auto header = number(false, unknown);
  const auto headerSize = number(true, unknown);
  if (header != 0x1A45DFA3u || !headerSize || unknown || !reader.Skip(*headerSize)) return false;
  const auto segment = number(false, unknown);
  const auto segmentSize = number(true, unknown);
  return segment == 0x18538067u && segmentSize && !unknown && *segmentSize > reader.Remaining();
}

// The turn a phone's clip asks for, clockwise, in quarter turns.
int QuarterTurns(const AVStream& stream) {
  const auto* matrix =
      reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (!matrix) return 0;
  const double degrees = -av_display_rotation_get(matrix);
  if (!std::isfinite(degrees)) return 0;
  const long turns = std::lround(degrees / 90);
  return static_cast<int>(((turns % 4) + 4) % 4);
}

// Every frame's time from the packets' presentation times: each frame
// lasts until the next starts, laid out from the first and rounded there,
// so the frames add up to the clip's length; the last lasts what its packet
// says or, without that, what the one before it lasted.
std::vector<int> FrameTimes(Demuxer& demuxer, bool image) {
  const AVStream* stream = demuxer.format->streams[demuxer.stream];
  std::vector<std::int64_t> starts;
  std::int64_t lastStart = INT64_MIN, lastDuration = 0;  // of the packet shown last
  Packet packet(av_packet_alloc());
  while (packet && av_read_frame(demuxer.format.get(), packet.get()) >= 0) {
    if (packet->stream_index == demuxer.stream) {
      const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (at != AV_NOPTS_VALUE) starts.push_back(at);
      if (at != AV_NOPTS_VALUE && at >= lastStart) {
        lastStart = at;
        lastDuration = packet->duration;
      }
    }
    av_packet_unref(packet.get());
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  const double msPerTick = 1000.0 * av_q2d(stream->time_base);
  std::vector<int> times;
  // Starts round down to the millisecond: a frame then starts no later than
  // it does, and an output at the clip's own rate shows each frame at its
  // very start, never the one before.
  const AVRational base = stream->time_base;
  const auto ms = [&](std::int64_t ticks) {
    return static_cast<long long>(av_rescale_rnd(ticks - starts[0], 1000LL * base.num, base.den, AV_ROUND_DOWN));
  };
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const long long span = ms(starts[i + 1]) - ms(starts[i]);
    times.push_back(image ? ImageFrameMs(span) : static_cast<int>(std::clamp<long long>(span, 1, 1 << 30)));
  }
  long long last = lastDuration > 0 ? std::llround(static_cast<double>(lastDuration) * msPerTick)
                                    : (times.empty() ? 100 : times.back());
  times.push_back(image ? ImageFrameMs(last) : static_cast<int>(std::clamp<long long>(last, 1, 1 << 30)));
  return times;
}

class VideoAnimationReader final : public AnimationReader {
 public:
  // `announced`: the frames the container counts, of which fewer is damage.
  // `turns`: quarter turns clockwise, which `facts` already counts in.
  VideoAnimationReader(std::unique_ptr<Demuxer> demuxer, CodecContext codec, AnimationFacts facts,
                       std::int64_t announced, int turns)
      : demuxer_(std::move(demuxer)), codec_(std::move(codec)), facts_(std::move(facts)), announced_(announced),
        turns_(turns), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {
    codedWidth_ = turns_ % 2 ? facts_.height : facts_.width;
    codedHeight_ = turns_ % 2 ? facts_.width : facts_.height;
    pixels_.resize(static_cast<std::size_t>(facts_.width) * static_cast<std::size_t>(facts_.height) * 4);
    if (turns_) coded_.resize(pixels_.size());
    if (!frame_ || !packet_) ending_ = ProblemOf(ProblemCode::OverMemory);
  }
  const AnimationFacts& Facts() const override { return facts_; }

  const std::uint8_t* Next() override {
    while (!ending_ && !drained_) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received >= 0) return Converted();
      if (received == AVERROR_EOF) {
        drained_ = true;
        // Fewer frames than the file counts: it was cut, or the reading met
        // what it could not take.
        if (delivered_ < announced_) {
          ending_ = readError_ == AVERROR_EOF ? ProblemOf(ProblemCode::Truncated, delivered_)
                                              : Refused("FFmpeg could not read it", readError_);
          ending_.frame = delivered_;
        }
        break;
      }
      if (received != AVERROR(EAGAIN)) {
        ending_ = Refused("FFmpeg could not decode it", received);
        ending_.frame = delivered_;
        break;
      }
      Feed();
    }
    return nullptr;
  }
  Problem Ending() const override { return ending_; }

 private:
  // The next packet of the picture stream to the decoder; at the end of
  // the file, the signal to give what it still holds.
  void Feed() {
    for (;;) {
      const int read = av_read_frame(demuxer_->format.get(), packet_.get());
      if (read < 0) {
        readError_ = read;
        avcodec_send_packet(codec_.get(), nullptr);
        return;
      }
      const bool ours = packet_->stream_index == demuxer_->stream;
      const int sent = ours ? avcodec_send_packet(codec_.get(), packet_.get()) : 0;
      av_packet_unref(packet_.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        ending_ = Refused("FFmpeg could not decode it", sent);
        ending_.frame = delivered_;
      }
      if (ours) return;
    }
  }

  const std::uint8_t* Converted() {
    const AVFrame& frame = *frame_;
    const bool sameSize = frame.width == codedWidth_ && frame.height == codedHeight_;
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                       static_cast<AVPixelFormat>(frame.format), codedWidth_, codedHeight_,
                                       AV_PIX_FMT_BGRA, sameSize ? kConvertFlags : kScaleFlags, nullptr, nullptr,
                                       nullptr));
    if (!scaler_) {
      ending_ = Refused("its pictures cannot be converted");
      return nullptr;
    }
    // The clip's own colour matrix and range, not the scaler's default.
    const int matrix = frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(matrix), frame.color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* planes[4] = {turns_ ? coded_.data() : pixels_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {codedWidth_ * 4, 0, 0, 0};
    sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    av_frame_unref(frame_.get());
    if (turns_) Turn();
    ++delivered_;
    return pixels_.data();
  }

  // The coded picture turned as the clip asks, into the frame.
  void Turn() {
    const auto* in = reinterpret_cast<const std::uint32_t*>(coded_.data());
    auto* out = reinterpret_cast<std::uint32_t*>(pixels_.data());
    const int w = codedWidth_, h = codedHeight_;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t pixel = in[static_cast<std::size_t>(y) * w + x];
        int tx = x, ty = y;
        if (turns_ == 1) tx = h - 1 - y, ty = x;
        if (turns_ == 2) tx = w - 1 - x, ty = h - 1 - y;
        if (turns_ == 3) tx = y, ty = w - 1 - x;
        out[static_cast<std::size_t>(ty) * facts_.width + tx] = pixel;
      }
  }

  std::unique_ptr<Demuxer> demuxer_;
  CodecContext codec_;
  AnimationFacts facts_;
  std::int64_t announced_;
  int turns_ = 0;
  int codedWidth_ = 0, codedHeight_ = 0;  // the picture before its turn
  std::vector<std::uint8_t> coded_;      // the picture converted, before its turn
  int readError_ = AVERROR_EOF;
  Frame frame_;
  Packet packet_;
  Scaler scaler_;
  std::vector<std::uint8_t> pixels_;
  int delivered_ = 0;
  bool drained_ = false;
  Problem ending_;
};

}  // namespace

std::unique_ptr<AnimationReader> OpenVideoAnimation(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                                    Problem& problem) {
  av_log_set_level(AV_LOG_QUIET);
  av_max_alloc(kMaxFfmpegAllocation);
  AnimationFacts facts;
  std::int64_t announced = 0;
  {
    // Opened twice: once to read every packet's time, once to decode; the
    // first is gone before the second is made.
    Demuxer scan;
    if ((problem = Open(data, scan))) return nullptr;
    const AVCodecParameters& parameters = *scan.format->streams[scan.stream]->codecpar;
    facts.width = parameters.width;
    facts.height = parameters.height;
    if ((problem = ReaderSizeRefusal(facts.width, facts.height, kDecoderCanvases, maxDecodedBytes))) return nullptr;
    const bool image = parameters.codec_id == AV_CODEC_ID_PNG || parameters.codec_id == AV_CODEC_ID_APNG;
    const PngControl png = image ? PngControlOf(data) : PngControl{};
    facts.playCount = png.plays;
    facts.durationsMs = FrameTimes(scan, image);
    if (png.ms.size() == facts.durationsMs.size()) facts.durationsMs = png.ms;
    const std::int64_t counted = scan.format->streams[scan.stream]->nb_frames;
    announced = std::max<std::int64_t>({static_cast<std::int64_t>(facts.durationsMs.size()), counted,
                                        image ? static_cast<std::int64_t>(std::min<std::uint32_t>(png.frames, 1u << 30))
                                              : 0});
    // A cut Matroska file counts one frame more than it holds: its end is missed.
    if (MatroskaCut(data)) ++announced;
  }

  auto demuxer = std::make_unique<Demuxer>();
  if ((problem = Open(data, *demuxer))) return nullptr;
  const AVStream& stream = *demuxer->format->streams[demuxer->stream];
  const AVCodecParameters& parameters = *stream.codecpar;
  // FFmpeg's own VP8 and VP9 decoders drop a WebM's alpha; libvpx's keep it.
  const AVDictionaryEntry* alphaMode = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
  const bool alpha = alphaMode && std::string_view(alphaMode->value) == "1" &&
                     (parameters.codec_id == AV_CODEC_ID_VP9 || parameters.codec_id == AV_CODEC_ID_VP8);
  const AVCodec* decoder =
      alpha ? avcodec_find_decoder_by_name(parameters.codec_id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx") : nullptr;
  if (!decoder) decoder = avcodec_find_decoder(parameters.codec_id);
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format));
  facts.mayShowAlpha = alpha || (pixels && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA));
  CodecContext codec(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  if (!codec) {
    problem = Refused(std::string("no decoder for ") + avcodec_get_name(parameters.codec_id) + " is installed");
    return nullptr;
  }
  avcodec_parameters_to_context(codec.get(), &parameters);
  // A frame that grows mid-clip past a few times the first is refused as
  // damage, before its memory is taken.
  codec->max_pixels = std::min<std::int64_t>(static_cast<std::int64_t>(kMaxReaderPixels),
                                             kMostGrowth * facts.width * static_cast<std::int64_t>(facts.height));
  codec->thread_count = 2;
  if (const int opened = avcodec_open2(codec.get(), decoder, nullptr); opened < 0) {
    problem = Refused("FFmpeg cannot open its decoder", opened);
    return nullptr;
  }
  const int turns = QuarterTurns(stream);
  if (turns % 2) std::swap(facts.width, facts.height);
  return std::make_unique<VideoAnimationReader>(std::move(demuxer), std::move(codec), std::move(facts), announced,
                                                turns);
}

}  // namespace reelmill
