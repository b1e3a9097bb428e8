#include "writers/gif/gif_image_data.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>

namespace reelmill {

namespace {

// What giflib writes ahead of the image data when it is given a screen with
// a colour table of 2^codeSize entries and one image without a local table:
// the signature, the screen descriptor, that table and the image descriptor.
std::size_t BytesBeforeData(int codeSize) { return 6 + 7 + 3 * (std::size_t{1} << codeSize) + 10; }

int Collect(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  if (length < 0) return 0;
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

struct ColorMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

int CodeSizeFor(int largest) {
  int bits = 2;
  while (bits < 8 && largest >= (1 << bits)) ++bits;
  return bits;
}

bool EncodeGifImageData(std::span<const std::uint8_t> indices, int width, int height, int codeSize,
                        std::vector<std::uint8_t>& out) {
  out.clear();
  if (codeSize < 2 || codeSize > 8 || width < 1 || height < 1 ||
      indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return false;
  const int limit = 1 << codeSize;
  if (std::any_of(indices.begin(), indices.end(), [limit](std::uint8_t index) { return index >= limit; }))
    return false;
  std::unique_ptr<ColorMapObject, ColorMapDeleter> map(GifMakeMapObject(limit, nullptr));
  if (!map) return false;
  out.reserve(BytesBeforeData(codeSize) + indices.size() / 2 + 64);
  int error = 0;
  GifFileType* gif = EGifOpen(&out, Collect, &error);
  if (gif == nullptr) return false;
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map.get()) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
  // giflib masks the pixels it is given in place.
  std::vector<GifPixelType> pixels(indices.begin(), indices.end());
  ok = ok && EGifPutLine(gif, pixels.data(), static_cast<int>(pixels.size())) != GIF_ERROR;
  ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
  const std::size_t before = BytesBeforeData(codeSize);
  // The data ends with its terminator, the file with the trailer after it.
  if (!ok || out.size() < before + 3 || out[before] != codeSize || out.back() != 0x3B || out[out.size() - 2] != 0) {
    out.clear();
    return false;
  }
  out.pop_back();
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(before));
  return true;
}

}  // namespace reelmill
