/*
 * Builds the indexed image the GIF encoder takes from RGBA pixels, in one of two ways.
 * ExactPalette gives each distinct colour its own entry, in order of first appearance, through a
 * GifColorSet keyed by PixelKey, and gives up after 256 colours. QuantizedPalette has
 * libimagequant choose at most 256 entries and remap the pixels with full dithering. Both first
 * check the buffer's shape, and both fold transparency into a single entry with a zero colour,
 * recorded as transparentIndex.
 */
#include "imaging/codecs/gif_palette.h"

#include "imaging/codecs/imagequant_library.h"

#include <array>
#include <cstring>
#include <memory>

namespace reelmill {

namespace {

constexpr std::size_t kMaxColors = 256;
// libimagequant's speed 8 skips its contrast and dither maps: on photographic
// 500 x 500 frames the error stayed within a few percent of the default
// speed 4 at about a quarter of the time, and image sequences quantise every
// frame.
constexpr int kQuantizerSpeed = 8;

bool HasValidShape(const RgbaPixels& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0) return false;
  // The product is taken in 64 bits so that large sizes cannot overflow int; a buffer of any other
  // length than 4 bytes per pixel is refused.
  const std::uint64_t count = std::uint64_t(pixels.width) * std::uint64_t(pixels.height);
  return pixels.bytes.size() == count * 4;
}

// A pixel's four bytes as one word; every transparent pixel gets the same key.
std::uint32_t PixelKey(const std::uint8_t* p) {
  // Opaque keys always carry 0xFF in the top byte, so an opaque black pixel (0,0,0,255) keys to
  // 0xFF000000, and 0 is left to mean transparent only.
  if (p[3] < kGifAlphaThreshold) return 0;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | 0xFF000000u;
}

struct LiqAttrDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct LiqImageDeleter {
  void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct LiqResultDeleter {
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};

}  // namespace

std::optional<GifIndexedImage> ExactPalette(const RgbaPixels& pixels) {
  if (!HasValidShape(pixels)) return std::nullopt;
  GifIndexedImage out;
  out.width = pixels.width;
  out.height = pixels.height;
  const std::size_t count = pixels.bytes.size() / 4;
  out.indices.resize(count);
  auto map = std::make_unique<GifColorSet>();
  const std::uint8_t* p = pixels.bytes.data();
  // Runs of one colour are common; the last lookup is remembered.
  std::uint32_t lastKey = PixelKey(p) ^ 1u;
  int lastIndex = 0;
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const std::uint32_t key = PixelKey(p);
    if (key != lastKey) {
      // With a limit of 256, the 257th distinct colour gets -1 and the whole palette is abandoned.
      lastIndex = map->Find(key, static_cast<int>(kMaxColors));
      if (lastIndex < 0) return std::nullopt;
      lastKey = key;
    }
    out.indices[i] = static_cast<std::uint8_t>(lastIndex);
  }
  const auto& order = map->Colors();
  out.colors.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t key = order[i];
    // Only transparent pixels key to 0, so this branch is taken at most once.
    if (key == 0) {
      out.transparentIndex = static_cast<int>(i);
      out.colors.push_back(GifColor{});
    } else {
      out.colors.push_back(GifColor{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                    static_cast<std::uint8_t>(key >> 16)});
    }
  }
  return out;
}

std::optional<GifIndexedImage> QuantizedPalette(const RgbaPixels& pixels) {
  if (!HasValidShape(pixels) || !ImagequantLibrary()) return std::nullopt;
  std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
  if (!attr || liq_set_max_colors(attr.get(), static_cast<int>(kMaxColors)) != LIQ_OK ||
      liq_set_speed(attr.get(), kQuantizerSpeed) != LIQ_OK) {
    return std::nullopt;
  }
  // The deleters free each library object on every early return below.
  std::unique_ptr<liq_image, LiqImageDeleter> image(
      liq_image_create_rgba(attr.get(), pixels.bytes.data(), pixels.width, pixels.height, 0));
  if (!image) return std::nullopt;
  liq_result* rawResult = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK || rawResult == nullptr) return std::nullopt;
  // The result is adopted only after quantisation has succeeded and returned a result.
  std::unique_ptr<liq_result, LiqResultDeleter> result(rawResult);
  if (liq_set_dithering_level(result.get(), 1.0f) != LIQ_OK) return std::nullopt;

  GifIndexedImage out;
  out.width = pixels.width;
  out.height = pixels.height;
  out.indices.resize(pixels.bytes.size() / 4);
  if (liq_write_remapped_image(result.get(), image.get(), out.indices.data(), out.indices.size()) != LIQ_OK) {
    return std::nullopt;
  }
  const liq_palette* palette = liq_get_palette(result.get());
  // A count above 256 would overrun the remap array and the byte-wide indices.
  if (palette == nullptr || palette->count == 0 || palette->count > kMaxColors) return std::nullopt;

  // GIF knows one transparent entry; every entry the library made (nearly)
  // transparent maps to the first of them.
  std::array<std::uint8_t, kMaxColors> remap{};
  bool needsRemap = false;
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& c = palette->entries[i];
    remap[i] = static_cast<std::uint8_t>(i);
    if (c.a < kGifAlphaThreshold) {
      if (out.transparentIndex < 0) {
        out.transparentIndex = static_cast<int>(i);
      } else {
        // For example, if entries 3 and 7 are both transparent, entry 3 becomes transparentIndex,
        // remap[7] becomes 3, and entry 7 stays in the palette but is no longer used.
        remap[i] = static_cast<std::uint8_t>(out.transparentIndex);
        needsRemap = true;
      }
      out.colors.push_back(GifColor{});
    } else {
      out.colors.push_back(GifColor{c.r, c.g, c.b});
    }
  }
  if (needsRemap) {
    for (auto& index : out.indices) index = remap[index];
  }
  return out;
}

}  // namespace reelmill
