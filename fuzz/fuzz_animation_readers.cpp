// The readers of the animations that are not GIFs (WebP, PNG and APNG,
// AVIF, clips), through the frame source as every conversion reads them:
// any bytes end in frames of the size the file announced, each shown for a
// while, or in a reason; frames fewer than announced come with a reason;
// and a second pass over the same bytes gives the same frames.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/source/frame_source.h"
#include "fuzz/fuzz_support.h"
#include "imaging/pixel_image.h"

namespace reelmill::fuzz {
namespace {

// Small enough that each run stays fast; the size limits themselves are
// the unit tests'.
constexpr std::uint64_t kMaxDecodedBytes = 64ull << 20;
constexpr int kMaxFrames = 48;

struct Pass {
  std::vector<std::size_t> frames;  // a hash of each frame's pixels
  int announced = 0;
  bool ended = false;  // a reason was given
};

Pass Read(std::span<const std::uint8_t> data) {
  Pass pass;
  FrameSource source(kMaxDecodedBytes);
  source.OpenBytes(data);
  pass.announced = source.Timeline().Announced();
  FrameDelay delay;
  int width = 0, height = 0;
  while (pass.frames.size() < kMaxFrames) {
    const PixelImage* frame = source.Next(&delay);
    if (!frame) break;
    if (pass.frames.empty()) width = frame->Width(), height = frame->Height();
    Require(frame->Width() == width && frame->Height() == height, "every frame has the first one's size");
    Require(delay.playedMs > 0, "every frame shows for a while");
    const std::string_view pixels(reinterpret_cast<const char*>(frame->Bits()), frame->BufferSize());
    pass.frames.push_back(std::hash<std::string_view>{}(pixels));
  }
  if (pass.frames.size() < kMaxFrames) {
    pass.ended = !ProblemText(source.Ending()).empty();
    Require(pass.ended || pass.frames.size() >= static_cast<std::size_t>(pass.announced),
            "frames fewer than announced come with a reason");
    Require(!pass.frames.empty() || pass.ended, "a file that gives no frame says why");
  }
  return pass;
}

}  // namespace
}  // namespace reelmill::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reelmill::fuzz;
  if (size > (1u << 20)) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  const Pass first = Read(bytes);
  const Pass second = Read(bytes);
  Require(first.frames == second.frames && first.ended == second.ended, "a second pass gives the same frames");
  return 0;
}
