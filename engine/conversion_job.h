#pragma once
// What one conversion is: the job (everything it needs to know, taken when
// it starts), where its output goes, how far it has come and how it ended,
// and what every conversion must refuse of a job (an output that is an
// input, settings no output of the kind can hold) before any frame moves.
// The pipeline that runs a job is engine/run/.

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/output_kind.h"
#include "imaging/problem.h"

namespace reelmill {

class WorkQueue;

// AVI and SWF play at this rate unless told otherwise.
inline constexpr int kDefaultFrameRate = 10;

// A frame rate below 1 is taken as 1, so no writer divides by zero.
inline int EffectiveFrameRate(int frameRate) { return frameRate < 1 ? 1 : frameRate; }

// How an AVI's or SWF's frames follow the GIF's time.
enum class OutputTiming {
  // Output frame k shows the GIF frame on screen at k / fps, as browsers
  // play it: the output lasts as long as the GIF.
  Real,
  // As the window records: one frame per 100-ms step, an AVI one frame per
  // distinct GIF frame.
  Window,
};

// A ratio of whole numbers: a rate of 30000/1001 frames per second, a speed
// of 3/2.
struct Fraction {
  long long num = 1;
  long long den = 1;
  bool IsOne() const { return num == den; }
};

// The part of the GIF's play a conversion takes, either by time on one play
// as browsers show it (delays of 0 and 1 hundredths last 100 ms) or by frame
// number (from 0). The frame on screen at the start is the output's first,
// for what is left of its time.
struct PlayCut {
  long long startMs = 0;
  long long endMs = -1;  // -1: to the end of the play
  int firstFrame = 0;
  int lastFrame = -1;  // -1: to the last frame
  bool ByTime() const { return startMs > 0 || endMs >= 0; }
  bool ByFrame() const { return firstFrame > 0 || lastFrame >= 0; }
  bool Whole() const { return !ByTime() && !ByFrame(); }
};

// A rectangle of the GIF's frames; a width of 0 stands for the whole frame.
struct CropRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool Any() const { return width > 0; }
};

// Speeds lie between a tenth and ten, in thousandths at the finest: a
// play's times scaled by them stay well within 64 bits, whatever the GIF.
inline constexpr long long kMaxSpeedDivisor = 1000;

// A declared side of -1 follows the other side, keeping the aspect ratio.
inline constexpr int kKeepAspect = -1;

// How far one conversion has come, for a progress display: the GIF's frames
// taken from the source of the total its blocks announce and, for a sink
// that codes its file once it holds every frame (the animated GIF), how much
// of that coding is done.
struct ConversionProgress {
  std::atomic<long long> total{0};
  std::atomic<long long> taken{0};
  std::atomic<int> closingPermille{-1};  // -1: the sink codes as frames come; else 0 to 1000
  // The share done, 0 to 1: frames taken, or half for them and half for
  // the coding at the close.
  double Share() const;
};

// Everything one conversion needs to know, taken when it starts: changing
// the window's pages meanwhile changes nothing of it.
struct ConversionJob {
  OutputKind kind = OutputKind::Avi;
  OutputTiming timing = OutputTiming::Real;  // AVI and SWF
  // Output frames per second, fps / fpsDivisor (29.97 is 2997 / 100). AVI
  // and SWF take kDefaultFrameRate when 0 (a rate below 1 counts as 1); the
  // others keep each GIF frame's own time when 0, else frame k shows what
  // the GIF shows at k / rate.
  int fps = 0;
  int fpsDivisor = 1;
  // Declared size; 0 x 0: the GIF's own (or the crop's); kKeepAspect on one
  // side: that side follows the other, keeping the aspect ratio.
  int width = 0;
  int height = 0;
  CropRect crop;  // taken from each frame before it is scaled
  PlayCut cut;
  Fraction speed;  // how fast the GIF plays: 2/1 halves every frame's time
  // Kinds with a loop count (KindOption kTakesLoop): how often the output
  // plays, 0 for ever; -1: as often as browsers play the GIF.
  int loop = -1;
  // Every frame is laid over `background`, so no output keeps transparency.
  bool flatten = false;
  // An output file that exists is kept: the conversion ends with OutputExists.
  bool keepExisting = false;
  // 10 to 100, or -1 for the kind's default: AVI and SWF record JPEG frames
  // at 100, a JPG sequence at the encoder's own default, MP4 and WebM at their
  // default crf, WebP lossless; below 100 MP4 and WebM raise the crf step by
  // step and WebP is lossy at that quality.
  int quality = -1;
  int crf = -1;  // MP4 and WebM; -1: the default
  // When above 0: the output may take at most this many bytes, and gets the
  // best quality (or lowest crf) at which it does (engine/size_target.h).
  std::uint64_t maxBytes = 0;
  std::string preset;                      // encoder speed, x264's names; empty: the default
  VideoCodec codec = VideoCodec::Default;  // MP4 and WebM: the codec in the container
  std::uint32_t background = 0xFFFFFF;     // 0xRRGGBB under transparent pixels where the kind keeps no alpha

  // Where the work runs and what it may take.
  WorkQueue* queue = nullptr;  // the encoders' threads; none: all on the calling thread
  int threads = 1;             // encoders at once
  std::string workFolder;      // AVI and SWF keep their JPEG frames in its temporary folder (ends in '/')
  const std::atomic<bool>* cancel = nullptr;  // checked between frames; once set, nothing is written
  // Held shared while an output is put in place; whoever must never see a
  // commit half done (a forced exit) takes it alone.
  std::shared_mutex* commitGate = nullptr;
  // When the process's resident memory passes this, the conversion stops
  // and fails (0: never): the estimates decide before the work, this holds
  // whatever an encoder keeps beyond them.
  std::uint64_t memoryGuard = 0;
  ConversionProgress* progress = nullptr;  // filled in as the conversion goes
};

// Where one GIF's output goes.
struct ConversionTarget {
  std::string input;   // the GIF, taken by its content whatever its name
  std::string folder;  // ends in '/': a sequence's folder varnle_reelmill/<ext>/ goes under it
  std::string file;    // the output file of a one-file kind
};

// The target of `input` in `folder` with the kind's own name.
ConversionTarget TargetIn(OutputKind kind, const std::string& folder, const std::string& input);

struct ConversionOutcome {
  bool ok = false;
  bool cancelled = false;  // stopped on request; nothing was written
  std::string outputPath;  // the file, or a sequence's first frame
  Problem problem;         // why it failed
  long long frames = 0;    // frames of the output written
  // A damaged GIF converts the images before the damage: what ended them,
  // how many there were, and how many the file's blocks announce.
  Problem damage;
  int images = 0;
  int imagesAnnounced = 0;
  // With a size to fit: the setting chosen, as "crf 27" or "quality 64".
  std::string setting;
  // What the output could not keep of what was asked, said once it is
  // written: frames dropped that browsers would have slowed down, an
  // animated GIF that is not lossless after all.
  std::vector<std::string> warnings;
  bool lossy = false;  // an output meant to be lossless is not
  std::string Error() const { return ProblemText(problem); }
};

// "converted 30 of 56 frames: the file ends early in frame 31", for a GIF
// whose `damage` ended its frames after `converted` of the `announced` its
// blocks announce; empty text without damage.
std::string DamageText(const Problem& damage, int converted, int announced);

// Why `job` can give no output of its kind whatever the GIF: a SWF frame
// rate its header cannot hold, a declared size the kind cannot take, a cut
// or speed the timing cannot follow; no problem when it can.
Problem JobRefusal(const ConversionJob& job);

// The size of the frames `job` writes from a GIF whose frames are `width` x
// `height`: the crop's, then the declared size, a side of kKeepAspect
// following the other one's scale, rounded to the kind's step.
struct FrameSize {
  int width = 0;
  int height = 0;
};
FrameSize OutputSizeOf(const ConversionJob& job, int width, int height);

// `job` with its declared size worked out for frames of `width` x `height`
// (0 x 0 stays: the frames keep their own size), as the sinks take it.
ConversionJob JobForFrames(const ConversionJob& job, int width, int height);

// Whether `job` keeps the GIF's own delays to the hundredth: an animated GIF
// of the whole GIF at its own pace.
bool KeepsOwnDelays(const ConversionJob& job);

// Why `crop` cannot be taken from frames of `width` x `height`; no problem
// when it lies within them.
Problem CropRefusal(const CropRect& crop, int width, int height);

}  // namespace reelmill
