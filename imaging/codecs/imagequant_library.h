#pragma once
// libimagequant, loaded the first time a GIF's palette is chosen (see
// imaging/lazy_library.h). Check ImagequantLibrary() before the first call.

#include <libimagequant.h>

#include "imaging/lazy_library.h"

namespace reelmill {

#define REELMILL_IMAGEQUANT_FUNCTIONS(X, a)                                                                  \
  X(a, liq_attr_create) X(a, liq_attr_destroy) X(a, liq_get_palette) X(a, liq_get_quantization_quality)       \
  X(a, liq_image_add_fixed_color) X(a, liq_image_create_rgba) X(a, liq_image_destroy) X(a, liq_image_quantize) \
  X(a, liq_result_destroy) X(a, liq_set_dithering_level) X(a, liq_set_max_colors) X(a, liq_set_quality)       \
  X(a, liq_set_speed) X(a, liq_write_remapped_image)
REELMILL_LAZY_LIBRARY(ImagequantApi, ImagequantLibrary, REELMILL_IMAGEQUANT_SONAME, REELMILL_IMAGEQUANT_FUNCTIONS)

}  // namespace reelmill
