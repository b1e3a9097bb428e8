#include "writers/video/encoded_video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/c_handle.h"
#include "imaging/file_io.h"
#include "imaging/let_go.h"
#include "writers/video/mp4_index.h"
#include "writers/video/webm_last_block.h"

namespace reelmill {

namespace {

constexpr AVRational kMilliseconds{1, 1000};

// x264 takes its frames 40 ms apart, one step of its reference rate (where
// its rate control weighs a frame as it is), so that a frame's neighbours
// never inherit its weight; how long each frame really shows reaches it as a
// quality offset of its own (QpOffsetForTime). Its time base stays the
// millisecond, which is all its headers say of timing (no frame rate for
// readers to guess durations from); the file keeps the frames' own times.
constexpr long long kX264StepMs = 40;
constexpr AVRational kX264Rate{25, 1};

// A frame that shows longer than this is coded as a P-frame, and so is the
// one before it: a long frame is worth a reference's quality, and it is
// never decoded ahead of frames shown before it. Only such short frames are,
// at most one per frame of reordering, so every frame's decode time can be
// this much per reordered frame before its presentation time (see Write).
constexpr long long kLongFrameMs = 500;

// Times past this (some 35 years) are no GIF's; refusing them keeps every
// sum of times far from overflowing.
constexpr long long kLatestMs = 1LL << 40;

// Pushes every message of a codec context past the most verbose level a
// program can ask for: the encoders' chatter is not for the user, and
// failures come back as problems.
constexpr int kSilentLogOffset = AV_LOG_TRACE + AV_LOG_FATAL;

// x264's "veryfast" unless the user names one: on a batch of real GIFs
// (bench/convert/bench_video_batch.sh) it is smaller and 2 dB closer to
// them than ffmpeg's defaults and some three times as fast; "slow" gains
// 0.6 dB for nine times the time. VP9 and AV1 keep their own defaults.
constexpr char kDefaultX264Preset[] = "veryfast";

// VP9's speed for each of x264's preset names, so one --preset serves both.
// Speed 1 ("medium" and "slow") matches ffmpeg's default VP9 in size and
// fidelity on GIFs and takes less time.
int Vp9Speed(const std::string& preset) {
  static const std::pair<const char*, int> kSpeeds[] = {{"ultrafast", 6}, {"superfast", 5}, {"veryfast", 4},
                                                        {"faster", 3},    {"fast", 2},      {"medium", 1},
                                                        {"slow", 1},      {"slower", 0},    {"veryslow", 0}};
  for (const auto& [name, speed] : kSpeeds)
    if (preset == name) return speed;
  return 1;
}

// The QP offset that gives a frame shown `ms` the weight a constant-rate
// encode gives it, as ffmpeg makes one of a GIF. First x264's own weighting
// of frames by their time: complexity scaled by 40 ms over the time
// (clipped to 10 ms ... 1 s), raised to 1 - qcomp (0.4), so 2.4 QP less for
// each doubling; a still is then coded as ffmpeg codes it. Then what
// repeating a frame at a constant rate earns it in x264's macroblock tree,
// which no single frame of ours can: the same again for each doubling past
// a second and past the animation's shortest frame (`shortestMs`), up to two
// seconds, so that a pause is worth as much as ffmpeg's repeated frames and
// a slideshow of long frames no more than ffmpeg's.
double QpOffsetForTime(long long ms, long long shortestMs) {
  const double slope = 6 * (1 - 0.6);
  const double time = static_cast<double>(ms);
  const double own = std::log2(std::clamp(time, 10.0, 1000.0) / static_cast<double>(kX264StepMs));
  const double repeated = std::log2(std::min(time, 2000.0) / std::max(1000.0, static_cast<double>(shortestMs)));
  return -slope * (own + std::max(0.0, repeated));
}

enum class Codec { H264, Vp9, Av1 };

Codec CodecOf(VideoFormat format) {
  switch (format) {
    case VideoFormat::Mp4H264: return Codec::H264;
    case VideoFormat::WebMVp9: return Codec::Vp9;
    case VideoFormat::Mp4Av1:
    case VideoFormat::WebMAv1: return Codec::Av1;
  }
  return Codec::H264;
}

bool InMp4(VideoFormat format) { return format == VideoFormat::Mp4H264 || format == VideoFormat::Mp4Av1; }

const char* CodecName(Codec codec) { return codec == Codec::H264 ? "H.264" : codec == Codec::Vp9 ? "VP9" : "AV1"; }

int MaxSide(Codec codec) {
  return codec == Codec::H264  ? EncodedVideoWriter::kMaxH264Side
         : codec == Codec::Vp9 ? EncodedVideoWriter::kMaxVp9Side
                               : EncodedVideoWriter::kMaxAv1Side;
}

// SVT-AV1 takes 4:2:0 frames of even sides from 64 pixels up (and heights
// to 8704); libaom takes every other size, exactly, only slower.
bool SvtTakes(int width, int height) {
  return width % 2 == 0 && height % 2 == 0 && width >= 64 && height >= 64 && height <= 8704;
}

// SVT-AV1's own messages go to standard error unless its log level says
// otherwise; it reads the level once, from the environment, when the first
// encoder starts. Set as the module loads, before any encoder runs, and only
// when the user has not set one.
[[maybe_unused]] const bool kSvtQuiet = ::setenv("SVT_LOG", "0", 0) == 0;

// SVT-AV1's preset for each of x264's names. Preset 10 at the default
// ("medium" and "slow"): on eight real GIFs (bench/convert/compare_codecs.sh)
// 0.87 of our H.264's bytes at the same closeness to the GIF, at about its
// speed; preset 8 ("slower") is 0.69 of them and four times as slow.
int SvtPreset(const std::string& preset) {
  static const std::pair<const char*, int> kPresets[] = {{"ultrafast", 12}, {"superfast", 12}, {"veryfast", 11},
                                                         {"faster", 11},    {"fast", 10},      {"medium", 10},
                                                         {"slow", 10},      {"slower", 8},     {"veryslow", 6}};
  for (const auto& [name, value] : kPresets)
    if (preset == name) return value;
  return 10;
}

// libaom, for the sizes SVT-AV1 refuses: its real-time mode at speed 6 is
// as fast as x264's "slow" on GIFs, where its "good" mode takes eight times
// as long; the slower presets take that.
struct AomSpeed {
  bool realtime;
  int cpuUsed;
};
AomSpeed AomSpeedOf(const std::string& preset) {
  if (preset == "veryslow") return {false, 4};
  if (preset == "slower") return {false, 6};
  if (preset == "ultrafast" || preset == "superfast") return {true, 8};
  if (preset == "veryfast" || preset == "faster") return {true, 7};
  return {true, 6};
}

// Constant quality (0 to 63) of AV1 at the default, chosen so that the
// video is on average as close to the GIF as our H.264.
constexpr int kAv1Crf = EncodedVideoWriter::kAv1Crf;

using OutputContext = CHandle<AVFormatContext, avformat_free_context>;
using OutputIo = CHandle<AVIOContext, avio_closep>;
using CodecContext = CHandle<AVCodecContext, avcodec_free_context>;
using Scaler = CHandle<SwsContext, sws_freeContext>;
using Frame = CHandle<AVFrame, av_frame_free>;
using Packet = CHandle<AVPacket, av_packet_free>;

// The largest padded picture FFmpeg's encoders take: (width + 128) x
// (height + 128) under 2^28 pixels (av_image_check_size2).
bool FfmpegTakesPicture(int width, int height) {
  return static_cast<std::uint64_t>(width + 128) * static_cast<std::uint64_t>(height + 128) < (1ull << 28);
}

}  // namespace

std::string FfmpegErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

struct EncodedVideoWriter::State {
  explicit State(const std::string& path) : partial(path), target(path) {}

  // When a frame shows and for how long.
  struct Showing {
    long long startMs = 0;
    long long durationMs = 0;
  };

  // Declared first, destroyed last: the hidden file outlives FFmpeg's use of it.
  AtomicFileWriter partial;  // reserves the hidden name; FFmpeg writes that path
  std::string target;
  const std::atomic<bool>* cancel = nullptr;
  bool h264 = false;
  bool mp4 = false;
  OutputIo io;  // outlives the muxer that writes through it
  OutputContext format;
  AVStream* stream = nullptr;  // the muxer's
  CodecContext codec;
  Scaler scaler;
  // A converted frame waits for the next one, which decides its type.
  Frame waiting;
  Frame incoming;  // the next frame, being converted
  bool hasWaiting = false;
  Showing held;  // the waiting frame's time
  Packet packet;
  int width = 0, height = 0;            // shown
  int codedWidth = 0, codedHeight = 0;  // encoded
  // The frame converted at even sides (those of the encoder or one more
  // pixel, a copy of the edge), BGRA, and in 4:2:0 when the encoder takes
  // odd sides: swscale would otherwise scale the chroma by 101/201 rather
  // than a half, sliding it up to a pixel off by the far edge.
  int evenWidth = 0, evenHeight = 0;
  std::vector<std::uint8_t> coded;
  Frame even;
  long long framesSent = 0;
  long long shortestMs = 0;              // of the frames added so far
  long long endMs = -1;                  // of the last frame added
  std::map<long long, Showing> showing;  // by codec timestamp, until its packet comes out
  long long packetsWritten = 0;
  long long lastDurationMs = 0;  // of the last packet written
  long long nextDtsMs = 0;
  long long leadMs = 0;  // how far decode times may run ahead of presentation
  std::int64_t lastRateDts = AV_NOPTS_VALUE;  // at a constant rate, the last decode time in its frames
  AVRational rate{0, 1};  // a frame's time at a constant rate; 0: none

  Problem Failure(int error, const std::string& what) const {
    if (error == AVERROR(ENOSPC) || error == AVERROR(EROFS) || error == AVERROR(EACCES) || error == AVERROR(EIO) ||
        error == AVERROR(EDQUOT))
      return WritingProblem(AVUNERROR(error), target);
    return Refusal(ProblemCode::CannotWrite, what + ": " + FfmpegErrorText(error));
  }

  // Sets an encoder option; one the encoder does not know is a failure, as
  // the stream would not be the one asked for.
  Problem Option(const char* name, const std::string& value) const {
    const int result = av_opt_set(codec->priv_data, name, value.c_str(), 0);
    if (result < 0) return Failure(result, std::string(codec->codec->name) + " refused " + name + "=" + value);
    return {};
  }

  // `frame` (BGRA rows from the top) as the encoder's picture in `to`.
  Problem Convert(const VideoFrame& frame, AVFrame* to) {
    // Rows top down at the coded size, the extra column and row repeating
    // the edge so nothing smears into the picture.
    const std::size_t row = static_cast<std::size_t>(evenWidth) * 4;
    for (int y = 0; y < evenHeight; ++y) {
      const std::uint8_t* from = frame.pixels + std::min(y, height - 1) * frame.stride;
      std::uint8_t* line = coded.data() + static_cast<std::size_t>(y) * row;
      std::memcpy(line, from, static_cast<std::size_t>(width) * 4);
      if (evenWidth > width) std::memcpy(line + width * 4, from + (width - 1) * 4, 4);
    }
    // The encoder may still hold the last picture sent from this frame.
    if (const int result = av_frame_make_writable(to); result < 0) return Failure(result, "no memory for a frame");
    AVFrame* picture = even ? even.get() : to;
    const std::uint8_t* planes[1] = {coded.data()};
    const int strides[1] = {static_cast<int>(row)};
    const int rows = sws_scale(scaler.get(), planes, strides, 0, evenHeight, picture->data, picture->linesize);
    if (rows != evenHeight) return Failure(rows < 0 ? rows : AVERROR_EXTERNAL, "the colour conversion failed");
    // Odd sides keep the chroma of the even picture, a half-pixel each.
    if (even)
      av_image_copy(to->data, to->linesize, const_cast<const std::uint8_t**>(even->data), even->linesize,
                    static_cast<AVPixelFormat>(to->format), to->width, to->height);
    return {};
  }

  // Sends the waiting frame, shown `durationMs`; `nextIsLong` says whether
  // the frame after it shows long.
  Problem SendWaiting(long long durationMs, bool nextIsLong) {
    AVFrame* frame = waiting.get();
    const long long step = framesSent;
    if (h264) {
      frame->pts = step * kX264StepMs;
      // The first frame is a keyframe whatever it is asked to be.
      const bool anchor = step > 0 && (durationMs > kLongFrameMs || nextIsLong);
      frame->pict_type = anchor ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_NONE;
      av_frame_remove_side_data(frame, AV_FRAME_DATA_REGIONS_OF_INTEREST);
      AVFrameSideData* side =
          av_frame_new_side_data(frame, AV_FRAME_DATA_REGIONS_OF_INTEREST, sizeof(AVRegionOfInterest));
      if (!side) return Failure(AVERROR(ENOMEM), "no memory for a frame");
      auto* whole = reinterpret_cast<AVRegionOfInterest*>(side->data);
      *whole = AVRegionOfInterest{};
      whole->self_size = sizeof(AVRegionOfInterest);
      whole->right = codedWidth;
      whole->bottom = codedHeight;
      // libx264 scales the offset by its QP range, 51 at 8 bits.
      whole->qoffset =
          AVRational{static_cast<int>(std::lround(QpOffsetForTime(durationMs, shortestMs) * 100)), 51 * 100};
    } else {
      frame->pts = held.startMs;
    }
    showing[frame->pts] = Showing{held.startMs, durationMs};
    ++framesSent;
    hasWaiting = false;
    if (const int result = avcodec_send_frame(codec.get(), frame); result < 0)
      return Failure(result, "the encoder failed");
    return Drain();
  }

  // Writes every packet the encoder has ready; stops between them once
  // the conversion is stopped (a flush of a long look-ahead takes seconds).
  Problem Drain() {
    for (;;) {
      if (cancel && cancel->load()) return ProblemOf(ProblemCode::Interrupted);
      const int result = avcodec_receive_packet(codec.get(), packet.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return {};
      if (result < 0) return Failure(result, "the encoder failed");
      const Problem problem = Write(packet.get());
      av_packet_unref(packet.get());
      if (problem) return problem;
    }
  }

  // Gives a packet its frame's own times. Players take a sample's time in
  // the file from its decode time to the next one's, in decode order, so
  // decode times step by each frame's own duration in that order; they start
  // early enough (leadMs) that no frame decodes after it shows.
  Problem Write(AVPacket* encoded) {
    const auto found = showing.find(encoded->pts);
    if (found == showing.end())
      return Refusal(ProblemCode::CannotWrite, "the encoder returned a frame it was not given");
    const Showing time = found->second;
    showing.erase(found);
    if (packetsWritten++ == 0) nextDtsMs = time.startMs - leadMs;
    if (nextDtsMs > time.startMs)
      return Refusal(ProblemCode::CannotWrite, "the encoder reordered frames further than this writer allows");
    encoded->pts = time.startMs;
    encoded->dts = nextDtsMs;
    encoded->duration = time.durationMs;
    nextDtsMs += time.durationMs;
    lastDurationMs = time.durationMs;
    encoded->stream_index = stream->index;
    // At a constant rate, each start rounds to its frame first: within a
    // millisecond of the frame's exact start, it lands on it. Durations stay
    // as they are: the last frame ends with the GIF, part of a frame.
    const long long durationMs = encoded->duration;
    if (rate.num > 0) {
      av_packet_rescale_ts(encoded, kMilliseconds, rate);
      // A frame shorter than the rate's (the last, cut where the GIF ends,
      // decoded ahead of the frames it comes after) would round its decode
      // time onto the one before: one frame later, never past its showing.
      if (lastRateDts != AV_NOPTS_VALUE && encoded->dts <= lastRateDts) encoded->dts = lastRateDts + 1;
      if (encoded->dts > encoded->pts)
        return Refusal(ProblemCode::CannotWrite, "the encoder reordered frames further than this writer allows");
      lastRateDts = encoded->dts;
      av_packet_rescale_ts(encoded, rate, stream->time_base);
      encoded->duration = av_rescale_q(durationMs, kMilliseconds, stream->time_base);
    } else {
      av_packet_rescale_ts(encoded, kMilliseconds, stream->time_base);
    }
    if (const int result = av_interleaved_write_frame(format.get(), encoded); result < 0)
      return Failure(result, "the video could not be written");
    return {};
  }
};

EncodedVideoWriter::EncodedVideoWriter() = default;
EncodedVideoWriter::~EncodedVideoWriter() = default;

Problem EncodedVideoWriter::SizeRefusal(VideoFormat format, int width, int height) {
  const Codec codec = CodecOf(format);
  const int limit = MaxSide(codec);
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width < 1 || height < 1 || width > limit || height > limit)
    return Refusal(ProblemCode::Settings, std::string(CodecName(codec)) + " takes frames of at most " +
                                              std::to_string(limit) + " x " + std::to_string(limit) +
                                              " pixels, and these are " + size);
  // libvpx and libaom take 16384 a side, but FFmpeg's encoders take no
  // picture whose padded area reaches 2^28 pixels: 16384 x 16128 or
  // 16255 x 16255 at most.
  if (!FfmpegTakesPicture(width, height))
    return Refusal(ProblemCode::Settings, std::string(CodecName(codec)) +
                                              " takes frames of at most 16384 x 16128 or 16255 x 16255 pixels "
                                              "((width + 128) x (height + 128) under 2^28), and these are " +
                                              size);
  return {};
}

bool EncodedVideoWriter::AlphaFits(int width, int height) { return height > 1 || width % 2 == 0 || width == 1; }

Problem EncodedVideoWriter::Fail(Problem problem) {
  if (problem.code == ProblemCode::Interrupted && state_) {
    // Stopped: the partial file goes now, and the encoder is told its
    // frames have ended and let go of in the background (SVT-AV1 would
    // wait for ever on frames in flight, and takes a second to end).
    state_->partial.Abandon();
    LetGoInBackground([state = std::shared_ptr<State>(std::move(state_))] {
      if (state->codec) avcodec_send_frame(state->codec.get(), nullptr);
    });
  }
  state_.reset();  // the partial file goes with it
  failure_ = problem;
  return problem;
}

Problem EncodedVideoWriter::Open(const std::string& path, int width, int height, const EncodedVideoOptions& options) {
  state_.reset();
  failure_ = {};
  if (Problem refused = SizeRefusal(options.format, width, height)) return Fail(refused);
  const Codec codec = CodecOf(options.format);
  // Only VP9 keeps an alpha plane that players read.
  if (options.alpha && codec != Codec::Vp9)
    return Fail(Refusal(ProblemCode::Settings, std::string(CodecName(codec)) + " keeps no transparency here"));
  if (options.alpha && !AlphaFits(width, height))
    return Fail(Refusal(ProblemCode::Settings, "VP9 keeps no transparency in frames of " + std::to_string(width) +
                                                   " x " + std::to_string(height) + " pixels"));
  auto state = std::make_unique<State>(path);
  State& s = *state;
  if (!s.partial.Open()) return Fail(WritingProblem(errno != 0 ? errno : EIO, path));
  s.cancel = options.cancel;
  const bool h264 = s.h264 = codec == Codec::H264;
  const bool mp4 = s.mp4 = InMp4(options.format);
  const bool alpha = options.alpha;
  s.width = width;
  s.height = height;
  // 4:2:0 in H.264 needs even sides, and its headers crop in steps of two:
  // an odd side gets one more pixel, a copy of the edge.
  s.codedWidth = h264 ? (width + 1) / 2 * 2 : width;
  s.codedHeight = h264 ? (height + 1) / 2 * 2 : height;
  s.evenWidth = (width + 1) / 2 * 2;
  s.evenHeight = (height + 1) / 2 * 2;

  // "file:" so that a name with a colon is never taken for a protocol.
  const std::string file = "file:" + s.partial.TempPath();
  AVFormatContext* muxer = nullptr;
  int result = avformat_alloc_output_context2(&muxer, nullptr, mp4 ? "mp4" : "webm", file.c_str());
  s.format.reset(muxer);
  if (result < 0) return Fail(s.Failure(result, "FFmpeg has no muxer for it"));
  const bool svt = codec == Codec::Av1 && SvtTakes(width, height);
  const char* encoderName = h264 ? "libx264" : codec == Codec::Vp9 ? "libvpx-vp9" : svt ? "libsvtav1" : "libaom-av1";
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
  if (!encoder) return Fail(Refusal(ProblemCode::CannotWrite, std::string("FFmpeg has no ") + encoderName));
  s.codec.reset(avcodec_alloc_context3(encoder));
  if (!s.codec) return Fail(s.Failure(AVERROR(ENOMEM), "no memory for the encoder"));
  AVCodecContext* c = s.codec.get();
  c->log_level_offset = kSilentLogOffset;
  c->width = s.codedWidth;
  c->height = s.codedHeight;
  c->pix_fmt = alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
  c->time_base = kMilliseconds;
  // The rate their levels are chosen for; SVT-AV1 would otherwise take the
  // millisecond for a frame's time.
  if (h264 || svt) c->framerate = kX264Rate;
  c->sample_aspect_ratio = AVRational{1, 1};
  c->color_range = AVCOL_RANGE_MPEG;
  // BT.601's matrix keeps more of a GIF's colour detail in the full-size
  // luma plane than BT.709's: measured, 4:2:0 loses 0.3 to 0.7 dB less.
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_IEC61966_2_1;  // GIF colours are sRGB
  // x264 keeps its cores busiest with half as many frame threads again as
  // cores (its own rule when left to choose): a long GIF on two cores
  // encodes some 5 % faster than on two threads.
  c->thread_count = h264 && options.threads > 1 ? options.threads * 3 / 2 : options.threads;
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const std::string& preset = options.preset;
  std::vector<std::pair<const char*, std::string>> settings;
  if (h264) {
    // Tuned on GIFs (flat colours, text, dithering) against x264's own
    // defaults: psychovisual trellis off and a lighter psychovisual RD keep
    // the GIF's exact colours, stronger deblocking its flat areas; together
    // smaller files that decode closer to the GIF.
    settings = {{"preset", preset.empty() ? kDefaultX264Preset : preset},
                {"crf", std::to_string(options.crf >= 0 ? options.crf : 23)},
                {"x264-params", "psy-rd=0.3,0:deblock=1,1"}};
  } else if (svt) {
    // SVT-AV1 threads itself: its "lp" is the cores it may take.
    settings = {{"preset", std::to_string(SvtPreset(preset))},
                {"crf", std::to_string(options.crf >= 0 ? options.crf : kAv1Crf)},
                {"svtav1-params", "lp=" + std::to_string(std::max(1, options.threads))}};
  } else if (codec == Codec::Av1) {
    c->bit_rate = 0;  // constant quality
    const AomSpeed speed = AomSpeedOf(preset);
    settings = {{"usage", speed.realtime ? "realtime" : "good"},
                {"cpu-used", std::to_string(speed.cpuUsed)},
                {"crf", std::to_string(std::clamp((options.crf >= 0 ? options.crf : kAv1Crf) -
                                                      (speed.realtime ? EncodedVideoWriter::kAomRealtimeCrfOffset
                                                                      : EncodedVideoWriter::kAomGoodCrfOffset),
                                                  0, 63))},
                {"row-mt", "1"}};
  } else {
    c->bit_rate = 0;  // constant quality
    settings = {{"crf", std::to_string(options.crf >= 0 ? options.crf : 32)},
                {"deadline", "good"},
                {"cpu-used", std::to_string(Vp9Speed(preset))},
                {"row-mt", "1"}};
  }
  for (const auto& [name, value] : settings)
    if (Problem refused = s.Option(name, value)) return Fail(refused);
  if ((result = avcodec_open2(c, encoder, nullptr)) < 0)
    return Fail(s.Failure(result, std::string(encoderName) + " refused its settings"));
  // Each frame decoded ahead of its presentation is a short one (see
  // kLongFrameMs), so decode times that start this early never pass it; at
  // a constant rate every frame is one frame long, and so is the lead per
  // frame held back (a lead of whole seconds makes readers drop the
  // samples' durations at the edit list).
  const long long frameMs =
      options.rateNum > 0 ? (1000LL * std::max(options.rateDen, 1) + options.rateNum - 1) / options.rateNum
                          : kLongFrameMs;
  s.leadMs = static_cast<long long>(c->has_b_frames) * std::min(frameMs, kLongFrameMs);

  s.stream = avformat_new_stream(s.format.get(), nullptr);
  if (!s.stream) return Fail(s.Failure(AVERROR(ENOMEM), "no memory for the stream"));
  // Milliseconds, or frames of a constant rate, which an MP4 counts in (a
  // WebM counts milliseconds whatever it is told).
  if (options.rateNum > 0 && mp4) s.rate = AVRational{std::max(options.rateDen, 1), options.rateNum};
  s.stream->time_base = s.rate.num > 0 ? s.rate : kMilliseconds;
  if ((result = avcodec_parameters_from_context(s.stream->codecpar, c)) < 0)
    return Fail(s.Failure(result, "the stream could not take the encoder's parameters"));
  if (alpha && (result = av_dict_set(&s.stream->metadata, "alpha_mode", "1", 0)) < 0)
    return Fail(s.Failure(result, "no memory for the stream"));

  AVIOContext* io = nullptr;
  if ((result = avio_open(&io, file.c_str(), AVIO_FLAG_WRITE)) < 0) return Fail(s.Failure(result, "cannot create"));
  s.io.reset(io);
  s.format->pb = io;
  // The muxer is told nothing of the index's place: Close puts it first
  // itself, where the muxer would say so on the terminal.
  if ((result = avformat_write_header(s.format.get(), nullptr)) < 0)
    return Fail(s.Failure(result, "the header could not be written"));

  // Chroma averaged over each pixel's area: of the filters measured on GIFs
  // (bicubic, bilinear, point), the closest after decoding, most of all on
  // dithered pictures.
  const int swsFlags = SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP;
  s.scaler.reset(sws_getContext(s.evenWidth, s.evenHeight, AV_PIX_FMT_BGRA, s.evenWidth, s.evenHeight, c->pix_fmt,
                                swsFlags, nullptr, nullptr, nullptr));
  if (!s.scaler) return Fail(Refusal(ProblemCode::CannotWrite, "swscale has no conversion from BGRA to 4:2:0"));
  // Full-range RGB in, BT.601 limited range out, as the stream is tagged.
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  if (sws_setColorspaceDetails(s.scaler.get(), bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16) < 0)
    return Fail(Refusal(ProblemCode::CannotWrite, "swscale cannot convert to BT.601 limited range"));
  s.packet.reset(av_packet_alloc());
  if (!s.packet) return Fail(s.Failure(AVERROR(ENOMEM), "no memory for a packet"));
  for (Frame* frame : {&s.waiting, &s.incoming}) {
    frame->reset(av_frame_alloc());
    if (!*frame) return Fail(s.Failure(AVERROR(ENOMEM), "no memory for a frame"));
    (*frame)->format = c->pix_fmt;
    (*frame)->width = s.codedWidth;
    (*frame)->height = s.codedHeight;
    (*frame)->sample_aspect_ratio = c->sample_aspect_ratio;
    if ((result = av_frame_get_buffer(frame->get(), 0)) < 0) return Fail(s.Failure(result, "no memory for a frame"));
  }
  if (s.evenWidth != s.codedWidth || s.evenHeight != s.codedHeight) {
    s.even.reset(av_frame_alloc());
    if (!s.even) return Fail(s.Failure(AVERROR(ENOMEM), "no memory for a frame"));
    s.even->format = c->pix_fmt;
    s.even->width = s.evenWidth;
    s.even->height = s.evenHeight;
    if ((result = av_frame_get_buffer(s.even.get(), 0)) < 0) return Fail(s.Failure(result, "no memory for a frame"));
  }
  s.coded.resize(static_cast<std::size_t>(s.evenWidth) * static_cast<std::size_t>(s.evenHeight) * 4);
  state_ = std::move(state);
  return {};
}

Problem EncodedVideoWriter::Add(const VideoFrame& frame) {
  if (failure_) return failure_;
  if (!state_) return Refusal(ProblemCode::CannotWrite, "the video is not open");
  State& s = *state_;
  if (s.cancel && s.cancel->load()) return Fail(ProblemOf(ProblemCode::Interrupted));
  if (frame.width != s.width || frame.height != s.height || !frame.pixels)
    return Fail(Refusal(ProblemCode::CannotWrite, "a frame changed size"));
  const long long durationMs = std::max(1LL, frame.durationMs);
  if (frame.startMs > kLatestMs || durationMs > kLatestMs)
    return Fail(Refusal(ProblemCode::CannotWrite, "a frame's time is beyond what a video holds"));
  if (frame.startMs < 0 || frame.startMs < s.endMs)
    return Fail(Refusal(ProblemCode::CannotWrite, "a frame starts at " + std::to_string(frame.startMs) +
                                                      " ms, before the one before it ends (" + std::to_string(s.endMs) +
                                                      " ms)"));
  if (Problem problem = s.Convert(frame, s.incoming.get())) return Fail(problem);
  s.shortestMs = s.endMs < 0 ? durationMs : std::min(s.shortestMs, durationMs);
  // The frame before waits for this one: whether this one shows long
  // decides its type.
  if (s.hasWaiting)
    if (Problem problem = s.SendWaiting(s.held.durationMs, durationMs > kLongFrameMs)) return Fail(problem);
  std::swap(s.waiting, s.incoming);
  s.held = State::Showing{frame.startMs, durationMs};
  s.hasWaiting = true;
  s.endMs = frame.startMs + durationMs;
  return {};
}

Problem EncodedVideoWriter::Close() {
  if (failure_) return failure_;
  if (!state_) return Refusal(ProblemCode::CannotWrite, "the video is not open");
  State& s = *state_;
  if (s.hasWaiting)
    if (Problem problem = s.SendWaiting(s.held.durationMs, false)) return Fail(problem);
  int result = avcodec_send_frame(s.codec.get(), nullptr);
  if (result < 0) return Fail(s.Failure(result, "the encoder failed"));
  if (Problem problem = s.Drain()) return Fail(problem);
  if ((result = av_write_trailer(s.format.get())) < 0) return Fail(s.Failure(result, "the index could not be written"));
  s.format->pb = nullptr;
  AVIOContext* io = s.io.release();
  if ((result = avio_closep(&io)) < 0) return Fail(s.Failure(result, "the video could not be written"));
  // The index first, so the video plays while it downloads; the last frame
  // of a WebM its duration, so that players do not guess it.
  if (Problem problem = s.mp4 ? MoveMp4IndexToFront(s.partial.TempPath(), s.target)
                              : GiveWebmLastBlockItsDuration(s.partial.TempPath(), s.lastDurationMs, s.target))
    return Fail(problem);
  if (!s.partial.Commit()) return Fail(WritingProblem(errno != 0 ? errno : EIO, s.target));
  state_.reset();
  return {};
}

}  // namespace reelmill
