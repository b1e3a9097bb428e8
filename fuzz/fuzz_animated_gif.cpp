// Animated GIF from any input: a file either converts, or fails with a reason
// and leaves nothing; a converted file is read back by giflib and by our own
// decoder. Lossless, it shows every frame the GIF shows, pixel for pixel and
// for its own delay, plays as often and is never larger than a GIF that
// decodes whole and every reader takes as it is; lossy, it lasts as long and
// never shows more frames than given. Pictures are kept small so each run
// stays fast.

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "engine/sinks/animated_gif_sink.h"
#include "engine/conversion_job.h"
#include "engine/run/run_conversion.h"
#include "engine/timing/play_window.h"
#include "fuzz/fuzz_support.h"
#include "imaging/codecs/gif_block_walker.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/file_io.h"
#include "writers/gif/animated_gif_writer.h"

namespace reelmill::fuzz {
namespace {

constexpr std::uint64_t kMaxPixelWork = 1u << 18;
constexpr std::size_t kMaxGifFrames = 48;
constexpr long long kMaxOutputFrames = 240;

// Each frame as BGRA words, every transparent pixel 0, and its delay.
struct Frames {
  std::vector<std::vector<std::uint32_t>> pictures;
  std::vector<int> delays;
  bool whole = false;  // the decoder ended without damage
  int width = 0, height = 0;
};

Frames Decode(std::span<const std::uint8_t> data, std::size_t most) {
  Frames frames;
  GifDecoder decoder(GifCodec::kMaxDecodedBytes);
  decoder.DecodeEach(data, [&](const PixelImage& frame, int delay) {
    frames.width = frame.Width(), frames.height = frame.Height();
    std::vector<std::uint32_t> words;
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x) {
        std::uint32_t b, g, r, a;
        if (frame.BitCount() == 8) {
          const PaletteEntry& e = frame.Palette()[frame.Row(y)[x]];
          b = e.blue, g = e.green, r = e.red, a = e.reserved;
        } else {
          const std::uint8_t* p = frame.Row(y) + 4 * x;
          b = p[0], g = p[1], r = p[2], a = p[3];
        }
        words.push_back(a < 128 ? 0 : b | g << 8 | r << 16 | 0xFF000000u);
      }
    frames.pictures.push_back(std::move(words));
    frames.delays.push_back(delay);
    return frames.pictures.size() <= most;
  });
  frames.whole = !decoder.Ending() && frames.pictures.size() <= most;
  return frames;
}

// Whether giflib reads the whole file, and how many images it holds.
int GiflibImages(const std::vector<std::uint8_t>& bytes) {
  struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
  } source{&bytes, 0};
  const auto read = [](GifFileType* gif, GifByteType* out, int length) -> int {
    auto* s = static_cast<Source*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), s->bytes->size() - s->at);
    std::copy_n(s->bytes->data() + s->at, n, out);
    s->at += n;
    return static_cast<int>(n);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&source, read, &error);
  if (gif == nullptr) return -1;
  const int images = DGifSlurp(gif) == GIF_OK ? gif->ImageCount : -1;
  DGifCloseFile(gif, &error);
  return images;
}

ConversionJob OptionsFor(std::span<const std::uint8_t> data, bool smallScreen) {
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t b : data) hash = (hash ^ b) * 16777619u;
  static constexpr int kRates[] = {0, 0, 0, 7};
  static constexpr int kSizes[][2] = {{0, 0}, {0, 0}, {17, 9}, {2, 2}};
  static constexpr int kQualities[] = {-1, -1, 100, 40};
  ConversionJob options;
  options.kind = OutputKind::AnimatedGif;
  options.fps = kRates[hash & 3];
  const auto* size = kSizes[(hash >> 2) & 3];
  // The GIF's own size only where it is small; else a small declared size.
  options.width = size[0] == 0 && !smallScreen ? 16 : size[0];
  options.height = size[0] == 0 && !smallScreen ? 16 : size[1];
  options.quality = kQualities[(hash >> 4) & 3];
  options.threads = 1 + ((hash >> 6) & 1);
  return options;
}

}  // namespace
}  // namespace reelmill::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace reelmill;
  using namespace reelmill::fuzz;
  const std::span<const std::uint8_t> data(bytes, size);
  if (GifPixelWork(data) > kMaxPixelWork) return -1;
  const Frames given = Decode(data, kMaxGifFrames);
  if (given.pictures.size() > kMaxGifFrames) return -1;
  long long playMs = 0;
  for (const int delay : given.delays) playMs += PlayedDurationMs(delay);
  // A still shows for 100 ms at least.
  if (given.pictures.size() == 1) playMs = std::max(playMs, 100LL);

  GifBlockWalker walker(data);
  const bool smallScreen = walker.Valid() && walker.ScreenWidth() <= 48 && walker.ScreenHeight() <= 48;
  const ConversionJob options = OptionsFor(data, smallScreen);
  if (options.fps > 0 && FramesShowing(0, playMs, options.fps) > kMaxOutputFrames) return -1;

  const std::string folder = FreshFolder("animated");
  const std::string gif = folder + "clip.gif", output = folder + "out.gif";
  Require(WriteFileBytes(gif, data), "the input is written");
  const ConversionOutcome outcome = RunConversion(ConversionTarget{gif, folder, output}, options);

  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  Require(entries == (outcome.ok ? 2u : 1u), "a conversion leaves its output and nothing else; a failure nothing");
  if (!outcome.ok) {
    Require(!outcome.Error().empty(), "a failure says why");
    // A screen the decoder grew past a GIF's 16-bit sides cannot be written.
    const bool tooWide = given.width > 65535 || given.height > 65535;
    Require(given.pictures.empty() || tooWide, "a GIF whose frames the window shows converts");
    return 0;
  }
  Require(outcome.images == static_cast<int>(given.pictures.size()), "every frame the window shows is converted");
  const auto written = ReadFileBytes(output);
  Require(written.has_value(), "the output reads back");
  Require(GiflibImages(*written) == static_cast<int>(outcome.frames), "giflib reads every image of the output");
  const Frames shown = Decode(*written, kMaxOutputFrames + 1);
  Require(shown.whole, "the output decodes whole");
  Require(static_cast<long long>(shown.pictures.size()) == outcome.frames, "the output holds the frames it says");
  const long long givenTime = std::accumulate(given.delays.begin(), given.delays.end(), 0LL);
  const long long shownTime = std::accumulate(shown.delays.begin(), shown.delays.end(), 0LL);

  const bool lossless = AnimatedGifLossless(options, given.width, given.height);
  if (lossless) {
    Require(shown.delays == given.delays, "each frame keeps its own delay");
    Require(shown.pictures == given.pictures, "each frame shows the GIF's pixels");
    Require(!given.whole || !IsPlainGif(data) || written->size() <= data.size(), "never larger than the GIF");
    if (given.whole) Require(GifPlayCount(*written) == GifPlayCount(data), "the GIF's play count");
  } else if (options.fps == 0) {
    Require(shown.pictures.size() <= given.pictures.size(), "no more frames than the GIF's");
    Require(shownTime == givenTime, "the output lasts as long as the GIF's delays");
  } else {
    Require(shownTime == (playMs + 5) / 10, "the output lasts as long as the GIF plays");
  }
  return 0;
}
