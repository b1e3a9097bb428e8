/*
 * Scales frames with pixman, which is loaded only when first needed, and turns frames of any depth
 * into 24-bit or 32-bit pixels. ScaleImage wraps the pixel buffers as pixman images, pads the
 * source and premultiplies straight alpha before the filter, then reverses that on the result.
 * Reductions too large for pixman's fixed point are first averaged block by block in
 * AverageBlocks, then scaled again for the rest of the way. ToTrueColour and ToBgra are plain
 * conversions that share the row helpers.
 */
#include "engine/source/scale_image.h"

#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/row_convert.h"
#include "imaging/lazy_library.h"

namespace reelmill {

namespace {

// Loaded the first time a frame is scaled: most runs keep the GIF's size.
#define REELMILL_PIXMAN_FUNCTIONS(X, a)                                                                         \
  X(a, pixman_filter_create_separable_convolution) X(a, pixman_image_composite32) X(a, pixman_image_create_bits) \
  X(a, pixman_image_set_filter) X(a, pixman_image_set_repeat) X(a, pixman_image_set_transform)                  \
  X(a, pixman_image_unref) X(a, pixman_transform_init_identity)
REELMILL_LAZY_LIBRARY(PixmanApi, PixmanLibrary, REELMILL_PIXMAN_SONAME, REELMILL_PIXMAN_FUNCTIONS)

constexpr int kEdgeMargin = 10;

// Dropping the wrapper leaves the pixel buffer alone: it still belongs to the PixelImage that was
// wrapped.
struct PixmanImageDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

// ScaleImage never reaches here below 16 bits. A 16-bit image whose green mask is 0x03E0 is 5-5-5;
// any other 16-bit mask counts as 5-6-5. Any depth not handled above is read as 32-bit with alpha.
pixman_format_code_t PixmanFormatOf(const PixelImage& image) {
  switch (image.BitCount()) {
    case 16: return image.GreenMask() == 0x03E0 ? PIXMAN_x1r5g5b5 : PIXMAN_r5g6b5;
    case 24: return PIXMAN_r8g8b8;
    default: return PIXMAN_a8r8g8b8;
  }
}

// Pixman blends premultiplied colours; our 32-bit pixels are straight alpha.
void Premultiply(PixelImage& image) {
  for (int y = 0; y < image.Height(); ++y) {
    std::uint8_t* p = image.Row(y);
    for (int x = 0; x < image.Width(); ++x, p += 4) {
      const unsigned a = p[3];
      // Rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
  }
}

void Unpremultiply(PixelImage& image) {
  for (int y = 0; y < image.Height(); ++y) {
    std::uint8_t* p = image.Row(y);
    for (int x = 0; x < image.Width(); ++x, p += 4) {
      const unsigned a = p[3];
      // Alpha 0 has no colour to recover, and alpha 255 is already straight. Otherwise colour 100
      // at alpha 128 gives (25500 + 64) / 128 = 199. The cubic filter can push a channel above its
      // alpha, so the result is clamped to 255.
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        const unsigned v = (p[c] * 255u + a / 2) / a;
        p[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
}

// The buffer is bottom-up; pixman reads it as the upside-down picture. The
// margins are equal on all sides and the filter is symmetric, so scaling the
// upside-down picture gives the upside-down result.
PixmanImage Wrap(PixelImage& image) {
  // The pixman image only borrows the buffer, so the PixelImage must outlive it.
  return PixmanImage(pixman_image_create_bits(PixmanFormatOf(image), image.Width(), image.Height(),
                                              reinterpret_cast<std::uint32_t*>(image.Bits()),
                                              static_cast<int>(image.Stride())));
}

// An image of `width` x `height` in the pixel format of `image`.
bool CreateLike(const PixelImage& image, int width, int height, PixelImage& target) {
  // Copying the header keeps the bit count and masks of `image`; only the size changes.
  ImageDescriptor descriptor;
  descriptor.header = image.Header();
  descriptor.header.width = width;
  descriptor.header.height = height;
  descriptor.redMask = image.RedMask();
  descriptor.greenMask = image.GreenMask();
  descriptor.blueMask = image.BlueMask();
  return target.Create(descriptor);
}

// Each block of `blockWidth` x `blockHeight` pixels (fewer at the far edges)
// becomes its average; colours weighted by their opacity, so transparent
// pixels lend none.
void AverageBlocks(PixelImage& image, int blockWidth, int blockHeight) {
  // Only 24- and 32-bit images arrive here. The output size rounds up: 1000 columns in blocks of 3
  // give 334, and the last of these averages a single column.
  const int bytes = image.BitCount() / 8;
  const int width = (image.Width() + blockWidth - 1) / blockWidth;
  const int height = (image.Height() + blockHeight - 1) / blockHeight;
  PixelImage target;
  if (!CreateLike(image, width, height, target)) return;
  // Each output column has five sums: three alpha-weighted channels, the total alpha, and the
  // pixel count. They are cleared for every row of blocks.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(width) * 5);
  for (int by = 0; by < height; ++by) {
    std::fill(sums.begin(), sums.end(), 0);
    const int rowEnd = std::min(image.Height(), (by + 1) * blockHeight);
    for (int y = by * blockHeight; y < rowEnd; ++y) {
      const std::uint8_t* p = image.Row(y);
      for (int x = 0; x < image.Width(); ++x, p += bytes) {
        std::uint64_t* sum = &sums[static_cast<std::size_t>(x / blockWidth) * 5];
        const unsigned a = bytes == 4 ? p[3] : 255;
        for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{p[c]} * a;
        sum[3] += a;
        ++sum[4];
      }
    }
    std::uint8_t* out = target.Row(by);
    for (int x = 0; x < width; ++x, out += bytes) {
      const std::uint64_t* sum = &sums[static_cast<std::size_t>(x) * 5];
      // When a block is wholly transparent, its total alpha is 0 and its colour becomes black.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(sum[3] ? (sum[c] + sum[3] / 2) / sum[3] : 0);
      // Alpha is the plain mean over the pixels: alphas 255, 255, 0 and 0 give (510 + 2) / 4 =
      // 128.
      if (bytes == 4) out[3] = static_cast<std::uint8_t>((sum[3] + sum[4] / 2) / sum[4]);
    }
  }
  target.SetPosition(image.PosX(), image.PosY());
  image = std::move(target);
}

}  // namespace

Problem ScalerRefusal() {
  // No problem once the library has loaded.
  if (PixmanLibrary()) return {};
  return Refusal(ProblemCode::CannotWrite, "the scaler (" REELMILL_PIXMAN_SONAME ") could not be loaded");
}

PixelImage ToTrueColour(const PixelImage& image) {
  if (image.IsEmpty() || image.BitCount() >= 24) return image;
  PixelImage out;
  // When allocation fails, the empty image is returned and callers see the size mismatch.
  if (!out.Create(image.Width(), image.Height(), 24)) return out;
  out.SetPosition(image.PosX(), image.PosY());
  for (int y = 0; y < image.Height(); ++y) RowToBgr(image, y, out.Row(y));
  return out;
}

void ScaleImage(PixelImage& image, int width, int height) {
  if (image.IsEmpty() || width < 1 || height < 1 || image.BitCount() < 16) return;
  const int sourceWidth = image.Width(), sourceHeight = image.Height();
  // Pixman works in 16.16 fixed point: no coordinate or scale of 32768 or
  // more, and its filter grows with the scale. Large reductions first
  // average whole blocks, then filter the rest of the way.
  constexpr int kMaxFilterSide = 16384, kMaxFilterScale = 1024;
  // Example: 40000 x 100 to 200 x 1 is too wide, so the blocks are 200 x 100 and the averaged
  // image is already 200 x 1.
  if (sourceWidth > kMaxFilterSide || sourceHeight > kMaxFilterSide || sourceWidth / width > kMaxFilterScale ||
      sourceHeight / height > kMaxFilterScale) {
    // A 16-bit image keeps its size on this path, because AverageBlocks reads whole bytes as
    // channels.
    if (image.BitCount() < 24) return;
    const int blockWidth = std::max(1, sourceWidth / width), blockHeight = std::max(1, sourceHeight / height);
    if (blockWidth == 1 && blockHeight == 1) return;  // an enlargement of a huge image: beyond any target
    AverageBlocks(image, blockWidth, blockHeight);
    // An image still too large after averaging keeps that averaged size, not the size asked for.
    if (image.Width() > kMaxFilterSide || image.Height() > kMaxFilterSide) return;
    // The sides and ratios now fit pixman. For example, 20000 to 150 averages in blocks of 133 to
    // 151 columns, and the filter then takes them to 150.
    if (image.Width() != width || image.Height() != height) ScaleImage(image, width, height);
    return;
  }
  // Without the library the image keeps its size, which callers check.
  if (!PixmanLibrary()) return;
  const int posX = image.PosX(), posY = image.PosY();

  PixelImage source(image);
  source.Expand(true, kEdgeMargin, kEdgeMargin, kEdgeMargin, kEdgeMargin);
  // A width other than the padded one means the expansion failed, so the image stays untouched.
  if (source.IsEmpty() || source.Width() != sourceWidth + 2 * kEdgeMargin) return;
  const bool straightAlpha = source.BitCount() == 32;
  // Only the padded copy is premultiplied; `image` is unchanged until the final move.
  if (straightAlpha) Premultiply(source);

  PixelImage target;
  if (!CreateLike(image, width, height, target)) return;

  PixmanImage src = Wrap(source), dst = Wrap(target);
  if (!src || !dst) return;
  // Destination x maps to x * scaleX + 10 in the padded copy, so the margin is skipped and the
  // first destination column lands on the original's first column.
  const double scaleX = static_cast<double>(sourceWidth) / width;
  const double scaleY = static_cast<double>(sourceHeight) / height;
  pixman_transform_t transform;
  pixman_transform_init_identity(&transform);
  transform.matrix[0][0] = pixman_double_to_fixed(scaleX);
  transform.matrix[0][2] = pixman_int_to_fixed(kEdgeMargin);
  transform.matrix[1][1] = pixman_double_to_fixed(scaleY);
  transform.matrix[1][2] = pixman_int_to_fixed(kEdgeMargin);
  pixman_image_set_transform(src.get(), &transform);
  // Samples past the 10-pixel margin repeat its outermost pixels.
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);

  // Cubic reconstruction; when shrinking, each target pixel also averages the
  // source pixels it covers.
  int parameterCount = 0;
  // The scale is clamped to 1 when enlarging, which leaves a pure cubic. When shrinking, a box of
  // the scale's width averages the covered pixels. The last two arguments give 4 subsample bits,
  // that is 16 filter phases per axis. Pixman allocates the parameters, and they are released with
  // free.
  std::unique_ptr<pixman_fixed_t, decltype(&free)> parameters(
      pixman_filter_create_separable_convolution(&parameterCount, pixman_double_to_fixed(scaleX > 1 ? scaleX : 1.0),
                                                 pixman_double_to_fixed(scaleY > 1 ? scaleY : 1.0), PIXMAN_KERNEL_CUBIC,
                                                 PIXMAN_KERNEL_CUBIC,
                                                 scaleX > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE,
                                                 scaleY > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE, 4, 4),
      &free);
  if (!parameters) return;
  pixman_image_set_filter(src.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters.get(), parameterCount);
  // SRC replaces every target pixel, so the new image needs no clearing.
  pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, 0, 0, width, height);
  // Both wrappers point into `source` and `target`, so they are released before `target` is moved.
  src.reset();
  dst.reset();

  if (straightAlpha) Unpremultiply(target);
  target.SetPosition(posX, posY);
  image = std::move(target);
}

bool ToBgra(const PixelImage& frame, PixelImage& out) {
  // An `out` of the right size and depth is reused; otherwise it is recreated.
  if (out.Width() != frame.Width() || out.Height() != frame.Height() || out.BitCount() != 32)
    if (!out.Create(frame.Width(), frame.Height(), 32)) return false;
  if (frame.BitCount() == 32) {
    // Rows are copied one by one because the strides of the two images may differ.
    for (int y = 0; y < frame.Height(); ++y)
      std::memcpy(out.Row(y), frame.Row(y), static_cast<std::size_t>(frame.Width()) * 4);
    return true;
  }
  if (frame.BitCount() == 8) {
    const auto palette = frame.Palette();
    for (int y = 0; y < frame.Height(); ++y) {
      const std::uint8_t* in = frame.Row(y);
      std::uint8_t* p = out.Row(y);
      for (int x = 0; x < frame.Width(); ++x, p += 4) {
        const PaletteEntry& entry = palette[in[x]];
        // The palette entry's reserved byte becomes the alpha.
        p[0] = entry.blue, p[1] = entry.green, p[2] = entry.red, p[3] = entry.reserved;
      }
    }
    return true;
  }
  // 16- and 24-bit frames go through a 24-bit copy. A size mismatch means that copy could not be
  // allocated.
  const PixelImage colour = ToTrueColour(frame);
  if (colour.Width() != frame.Width() || colour.Height() != frame.Height()) return false;
  for (int y = 0; y < colour.Height(); ++y) {
    const std::uint8_t* in = colour.Row(y);
    std::uint8_t* p = out.Row(y);
    for (int x = 0; x < colour.Width(); ++x, p += 4, in += 3) p[0] = in[0], p[1] = in[1], p[2] = in[2], p[3] = 255;
  }
  return true;
}

}  // namespace reelmill
