#pragma once
// Bicubic scaling of frames for the single-image export and for recording at
// a declared size other than the GIF's own.

#include "imaging/pixel_image.h"
#include "imaging/problem.h"

namespace reelmill {

// Why frames cannot be scaled here (pixman, loaded on first use, is
// missing); no problem when they can.
Problem ScalerRefusal();

// Scales `image` to width x height with a bicubic filter. Nothing happens for
// an empty image, a target below 1 x 1, or an image of fewer than 16 bits per
// pixel (those keep their own size). The edges are replicated 10 pixels out
// first, so the filter finds real pixels beyond them.
void ScaleImage(PixelImage& image, int width, int height);

// A 24-bit copy of an image of 16 bits or fewer (palette and masks applied);
// 24- and 32-bit images are copied as they are.
PixelImage ToTrueColour(const PixelImage& image);
// `frame` as 32-bit BGRA with straight alpha into `out`, reusing its
// memory: a still's palette gives its transparent entry alpha 0. False when
// there is no memory for the copy.
[[nodiscard]] bool ToBgra(const PixelImage& frame, PixelImage& out);

}  // namespace reelmill
