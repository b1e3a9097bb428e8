/*
 * Crops each frame and, unless the sink flattens it, lays it over the job's background, reusing
 * one scratch image. Palette stills stay 8-bit. 32-bit frames are copied or blended to 24-bit.
 * Shape returns the frame itself when idle, and null on a bad crop, another depth or a failed
 * allocation.
 */
#include "engine/source/frame_shaper.h"

#include <algorithm>
#include <cstring>

#include "engine/output_kind.h"

namespace reelmill {

namespace {

// A still keeps its palette: the crop copies its indices, the background
// takes the place of its transparent entries.
bool ShapeStill(const PixelImage& frame, const CropRect& crop, bool flatten, std::uint32_t background,
                PixelImage& out) {
  // The scratch is recreated only when its size or depth differs, so frames of one size reuse its
  // memory.
  if (out.Width() != crop.width || out.Height() != crop.height || out.BitCount() != 8)
    if (!out.Create(crop.width, crop.height, 8)) return false;
  for (int y = 0; y < crop.height; ++y)
    std::memcpy(out.Row(y), frame.Row(crop.y + y) + crop.x, static_cast<std::size_t>(crop.width));
  const auto palette = frame.Palette();
  auto shaped = out.Palette();
  std::copy(palette.begin(), palette.end(), shaped.begin());
  // Flattening a still changes only its palette: each entry whose alpha is not 255 becomes the
  // opaque background, so indices stay as copied.
  if (flatten)
    for (PaletteEntry& entry : shaped)
      if (entry.reserved != 255)
        entry = PaletteEntry{static_cast<std::uint8_t>(background), static_cast<std::uint8_t>(background >> 8),
                             static_cast<std::uint8_t>(background >> 16), 255};
  return true;
}

// An animation's frame is 32-bit BGRA with straight alpha; laid over the
// background it becomes 24-bit, so no encoder writes an alpha channel.
bool ShapeColour(const PixelImage& frame, const CropRect& crop, bool flatten, std::uint32_t background,
                 PixelImage& out) {
  const int bits = flatten ? 24 : 32;
  if (out.Width() != crop.width || out.Height() != crop.height || out.BitCount() != bits)
    if (!out.Create(crop.width, crop.height, bits)) return false;
  // The background is read as 0xRRGGBB, matching the pixels' blue, green, red byte order.
  const int red = background >> 16 & 0xFF, green = background >> 8 & 0xFF, blue = background & 0xFF;
  for (int y = 0; y < crop.height; ++y) {
    const std::uint8_t* in = frame.Row(crop.y + y) + static_cast<std::size_t>(crop.x) * 4;
    std::uint8_t* p = out.Row(y);
    if (!flatten) {
      std::memcpy(p, in, static_cast<std::size_t>(crop.width) * 4);
      continue;
    }
    for (int x = 0; x < crop.width; ++x, in += 4, p += 3) {
      const int a = in[3];
      // Rounded blend: a = 128, pixel 200 over background 0 gives (25600 + 127) / 255 = 100.
      p[0] = static_cast<std::uint8_t>((in[0] * a + blue * (255 - a) + 127) / 255);
      p[1] = static_cast<std::uint8_t>((in[1] * a + green * (255 - a) + 127) / 255);
      p[2] = static_cast<std::uint8_t>((in[2] * a + red * (255 - a) + 127) / 255);
    }
  }
  return true;
}

}  // namespace

FrameShaper::FrameShaper(const ConversionJob& job)
    : crop_(job.crop), flatten_(job.flatten && !RowOf(job.kind).sinkFlattens), background_(job.background) {}

const PixelImage* FrameShaper::Shape(const PixelImage& frame) {
  if (Idle()) return &frame;
  // Without a crop the whole frame is the crop, so flattening alone still makes a full copy.
  const CropRect crop = crop_.Any() ? crop_ : CropRect{0, 0, frame.Width(), frame.Height()};
  if (crop.x < 0 || crop.y < 0 || crop.x + crop.width > frame.Width() || crop.y + crop.height > frame.Height())
    return nullptr;
  if (frame.BitCount() == 8) return ShapeStill(frame, crop, flatten_, background_, shaped_) ? &shaped_ : nullptr;
  if (frame.BitCount() != 32) return nullptr;
  return ShapeColour(frame, crop, flatten_, background_, shaped_) ? &shaped_ : nullptr;
}

std::uint64_t ShaperBytes(const ConversionJob& job, int width, int height) {
  const FrameShaper shaper(job);
  if (shaper.Idle()) return 0;
  // Sized for 32-bit rows, the deepest the shaper creates, over the cropped or whole height; a
  // negative height counts as zero.
  const bool cropped = job.crop.Any();
  return PixelImage::StrideFor(cropped ? job.crop.width : width, 32) *
         static_cast<std::uint64_t>(std::max(cropped ? job.crop.height : height, 0));
}

}  // namespace reelmill
