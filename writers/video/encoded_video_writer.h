#pragma once
// MP4 (H.264) and WebM (VP9) files through FFmpeg's libraries. Each frame
// keeps its own time (variable frame rate), the last one included: every
// sample of the file lasts as long as its own frame, whatever order the
// encoder reorders frames in, so the video lasts exactly as long as its
// frames and players end it there. Frames that show long are coded finer, as
// a constant-rate encode that repeats them would. The pixels are converted to
// 4:2:0 with the BT.601 matrix in limited range, and the stream and the
// container say so. VP9 keeps any size exactly. H.264's 4:2:0 holds only even
// sides (its headers crop in steps of two): an odd side gets one pixel more,
// a copy of the edge, so nothing is stretched or smeared. An MP4 has its
// index first, so it plays while it downloads. The file is written under a
// hidden partial name and takes the target's name only once complete. The
// encoders say nothing on the terminal; what goes wrong comes back as a
// problem, and the first one is said again by every later call.

#include <atomic>
#include <memory>
#include <string>

#include "imaging/problem.h"
#include "writers/video/video_frame.h"

namespace reelmill {

// The container and the codec in it.
enum class VideoFormat { Mp4H264, WebMVp9, Mp4Av1, WebMAv1 };

struct EncodedVideoOptions {
  VideoFormat format = VideoFormat::Mp4H264;
  // Constant quality as FFmpeg users know it; -1: this program's default
  // for GIF content (H.264 23, VP9 32).
  int crf = -1;
  // Encoder speed: x264's preset names; for VP9 "ultrafast" ... "veryslow"
  // map onto its speeds. Empty: "slow".
  std::string preset;
  // VP9 only: keep transparency (4:2:0 with an alpha plane).
  bool alpha = false;
  // Threads the encoder may use; 0: its own choice.
  int threads = 0;
  // Frames at a constant rate of rateNum / rateDen a second (0: each frame
  // its own time): the container counts in frames of that rate, so 29.97
  // frames a second step evenly rather than by rounded milliseconds.
  int rateNum = 0;
  int rateDen = 1;
  // Once set, Add and Close stop, between frames and between the packets
  // of the final flush, and nothing is written.
  const std::atomic<bool>* cancel = nullptr;
};

class EncodedVideoWriter {
 public:
  // The largest side each codec takes here. FFmpeg's encoders also take no
  // picture of (width + 128) x (height + 128) pixels or more than 2^28,
  // which VP9's 16384 x 16384 would be (SizeRefusal says so).
  static constexpr int kMaxH264Side = 8192;
  static constexpr int kMaxVp9Side = 16384;
  static constexpr int kMaxAv1Side = 16384;
  // AV1's default constant quality (0 to 63), chosen on GIFs. libaom,
  // which writes the sizes SVT-AV1 refuses, is given its own level for it:
  // three less in its good mode, one more in its real-time mode, so that
  // the same crf is on average as close to the GIF in either encoder
  // (bench/convert/compare_av1_odd.sh: real time at three less was 0.86 dB
  // closer than SVT-AV1 at the even size, at up to 2.8 times the bytes).
  static constexpr int kAv1Crf = 26;
  static constexpr int kAomGoodCrfOffset = 3;
  static constexpr int kAomRealtimeCrfOffset = -1;

  EncodedVideoWriter();
  ~EncodedVideoWriter();  // an unfinished file is removed
  EncodedVideoWriter(const EncodedVideoWriter&) = delete;
  EncodedVideoWriter& operator=(const EncodedVideoWriter&) = delete;

  // Why frames of `width` x `height` cannot be written as `format`, before
  // any work; no problem when they can.
  static Problem SizeRefusal(VideoFormat format, int width, int height);
  // Whether VP9 frames of this size can keep an alpha plane: FFmpeg's VP9
  // encoder reads past its own alpha buffers for one-row frames of odd
  // width, so those are written without.
  static bool AlphaFits(int width, int height);

  Problem Open(const std::string& path, int width, int height, const EncodedVideoOptions& options);
  // Frames come in time order, each starting no earlier than the one
  // before ends, and of the size given to Open. A frame is encoded once the
  // next one (or Close) says whether it is followed by a long one.
  Problem Add(const VideoFrame& frame);
  // Encodes what the encoder holds back, writes the index and puts the file
  // in place.
  Problem Close();

 private:
  // Keeps `problem` as the answer to every later call, dropping the file.
  Problem Fail(Problem problem);

  struct State;
  std::unique_ptr<State> state_;
  Problem failure_;  // the first failure, said again by later calls
};

// The name FFmpeg gives the last error, for a problem's detail.
std::string FfmpegErrorText(int error);

}  // namespace reelmill
