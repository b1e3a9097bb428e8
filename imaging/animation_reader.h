#pragma once
// The animations that are not GIFs (WebP, PNG and APNG, AVIF, video clips)
// are read through their own libraries behind one small interface, so the
// engine's frame source takes any of them as it takes a GIF: composited
// frames one at a time, each with the time it plays for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/problem.h"

namespace reelmill {

// What a file holds, told from its first bytes, never from its name.
enum class AnimationContainer { Gif, Webp, Png, Avif, Video, Unknown };

// Enough of the file's start to tell them apart.
inline constexpr std::size_t kContainerHeadBytes = 32;

// Takes a file's first bytes or the whole file; only the first
// kContainerHeadBytes are looked at.
inline AnimationContainer ContainerOf(std::span<const std::uint8_t> bytes) {
  const std::span<const std::uint8_t> head = bytes.first(std::min(bytes.size(), kContainerHeadBytes));
  const auto at = [&](std::size_t offset, std::string_view text) {
    return head.size() >= offset + text.size() && std::memcmp(head.data() + offset, text.data(), text.size()) == 0;
  };
  if (at(0, "GIF8")) return AnimationContainer::Gif;
  if (at(0, "RIFF") && at(8, "WEBP")) return AnimationContainer::Webp;
  if (at(0, "\x89PNG\r\n\x1a\n")) return AnimationContainer::Png;
  if (at(0, "\x1a\x45\xdf\xa3")) return AnimationContainer::Video;  // Matroska, WebM
  if (at(4, "ftyp")) {
    // An AVIF names its brand first, or names the image file format it
    // belongs to first (mif1, msf1) and itself among the rest; a file whose
    // major brand is a clip's (mp4, isom, qt) is a clip even where it lists
    // avif among the rest.
    if (at(8, "avif") || at(8, "avis")) return AnimationContainer::Avif;
    const std::size_t box = std::size_t{head[0]} << 24 | std::size_t{head[1]} << 16 | std::size_t{head[2]} << 8 | head[3];
    if (at(8, "mif1") || at(8, "msf1"))
      for (std::size_t brand = 16; brand + 4 <= std::min(head.size(), box); brand += 4)
        if (at(brand, "avif") || at(brand, "avis")) return AnimationContainer::Avif;
    return AnimationContainer::Video;
  }
  return AnimationContainer::Unknown;
}

// Image formats play as browsers play them: a frame of 10 ms or less shows
// for 100 ms, as a GIF's does. A clip's frames play for their own time.
inline int ImageFrameMs(long long ms) { return ms <= 10 ? 100 : static_cast<int>(std::min<long long>(ms, 1 << 30)); }

// What is known of an animation once opened, before any frame is decoded.
struct AnimationFacts {
  int width = 0;
  int height = 0;
  std::vector<int> durationsMs;  // each frame's time as it plays; at least one
  int playCount = 1;             // how many times it plays; 0 for ever
  bool mayShowAlpha = false;     // false when no frame can be other than opaque
};

class AnimationReader {
 public:
  virtual ~AnimationReader() = default;
  virtual const AnimationFacts& Facts() const = 0;
  // The next frame composited at the animation's size: width * height
  // pixels of 4 bytes (blue, green, red, alpha, not premultiplied), the top
  // row first, valid until the next call. Null after the last frame, or
  // when the file ends early or is damaged: Ending() says which.
  virtual const std::uint8_t* Next() = 0;
  // Why frames ended before the last; no problem when all came out.
  virtual Problem Ending() const = 0;
};

// A reader's refusal: bad data, with the library's words.
inline Problem ReaderRefusal(ProblemCode code, std::string detail, long long frame = -1) {
  Problem problem = ProblemOf(code, frame);
  problem.detail = std::move(detail);
  return problem;
}

// The pixels a frame may have, as for a GIF's.
inline constexpr std::uint64_t kMaxReaderPixels = std::uint64_t{1} << 28;

// Whether `width` x `height` frames fit the pixel limit and, `canvases`
// of them at once, the decoder's memory.
inline Problem ReaderSizeRefusal(long long width, long long height, int canvases, std::uint64_t maxDecodedBytes) {
  constexpr std::uint64_t maxPixels = kMaxReaderPixels;
  if (width <= 0 || height <= 0) return ReaderRefusal(ProblemCode::BadData, "it gives no frame size");
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > maxPixels) {
    Problem problem = ProblemOf(ProblemCode::TooManyPixels);
    problem.width = static_cast<int>(std::min<long long>(width, 1 << 30));
    problem.height = static_cast<int>(std::min<long long>(height, 1 << 30));
    problem.limit = maxPixels;
    return problem;
  }
  if (pixels * 4 * static_cast<std::uint64_t>(canvases) > maxDecodedBytes) {
    Problem problem = ProblemOf(ProblemCode::OverMemory);
    problem.needed = pixels * 4 * static_cast<std::uint64_t>(canvases);
    problem.limit = maxDecodedBytes;
    return problem;
  }
  return {};
}

}  // namespace reelmill
