/*
 * Turns a decoded frame into what a recording needs: JPEG save options, whether and how to scale
 * to the declared size, a transparent still as BGRA, and a pixel-limit check on the declared size.
 */
#include "engine/sinks/recorded_frame.h"

#include <algorithm>
#include <string>

#include "engine/source/scale_image.h"

namespace reelmill {

ImageProperties RecordingProperties(int jpegQuality) {
  ImageProperties properties;
  properties.Set(QualityKey, std::to_string(jpegQuality));
  return properties;
}

bool NeedsScaling(const PixelImage& frame, int outputWidth, int outputHeight) {
  return outputWidth > 0 && outputHeight > 0 && (outputWidth != frame.Width() || outputHeight != frame.Height());
}

std::optional<PixelImage> ScaledForRecording(const PixelImage& frame, int outputWidth, int outputHeight) {
  PixelImage scaled = ToTrueColour(frame);
  ScaleImage(scaled, outputWidth, outputHeight);
  // Any size other than the declared one counts as failure, never as a smaller frame.
  if (scaled.Width() != outputWidth || scaled.Height() != outputHeight) return std::nullopt;
  return scaled;
}

std::optional<PixelImage> StillWithAlpha(const PixelImage& frame) {
  if (frame.BitCount() != 8) return std::nullopt;
  const auto palette = frame.Palette();
  // A palette entry whose reserved byte is 0 marks a transparent colour; with none, no pixel can
  // be transparent.
  if (std::none_of(palette.begin(), palette.end(), [](const PaletteEntry& e) { return e.reserved == 0; }))
    return std::nullopt;
  PixelImage out;
  if (!out.Create(frame.Width(), frame.Height(), 32)) return std::nullopt;
  bool transparent = false;
  for (int y = 0; y < frame.Height(); ++y) {
    const std::uint8_t* in = frame.Row(y);
    std::uint8_t* p = out.Row(y);
    for (int x = 0; x < frame.Width(); ++x, p += 4) {
      const PaletteEntry& entry = palette[in[x]];
      if (entry.reserved == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        transparent = true;
      } else {
        p[0] = entry.blue, p[1] = entry.green, p[2] = entry.red, p[3] = 255;
      }
    }
  }
  // A palette with a transparent entry that no pixel uses still gives nullopt.
  if (!transparent) return std::nullopt;
  return out;
}

bool DeclaredSizeFits(int outputWidth, int outputHeight) {
  // A side of 0 or below means the GIF's own size, which always fits; otherwise, for example, 1000
  // x 1000 = 1,000,000 is compared with kMaxPixels in 64 bits so the product cannot overflow.
  if (outputWidth <= 0 || outputHeight <= 0) return true;
  return static_cast<std::uint64_t>(outputWidth) * static_cast<std::uint64_t>(outputHeight) <= PixelImage::kMaxPixels;
}

}  // namespace reelmill
