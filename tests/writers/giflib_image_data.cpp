#include "tests/writers/giflib_image_data.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>

namespace reelmill::testing {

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

bool EncodeGifImageData(std::span<const std::uint8_t> indices, int width, int height, int codeSize,
                        std::vector<std::uint8_t>& out) {
  out.clear();
  if (codeSize < 2 || codeSize > 8 || width < 1 || height < 1 ||
      indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return false;
  const int limit = 1 << codeSize;
  if (std::any_of(indices.begin(), indices.end(), [limit](std::uint8_t index) { return index >= limit; })) return false;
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

namespace {

struct Source {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int ReadSource(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<Source*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), source->bytes.size() - source->at);
  std::copy_n(source->bytes.begin() + static_cast<std::ptrdiff_t>(source->at), n, out);
  source->at += n;
  return static_cast<int>(n);
}

}  // namespace

std::vector<std::uint8_t> DecodeGifImageData(std::span<const std::uint8_t> data, int width, int height) {
  if (data.empty() || data[0] < 2 || data[0] > 8) return {};
  // A file of one image around the data, its screen table as wide as its codes.
  const int bits = data[0];
  std::vector<std::uint8_t> file = {'G', 'I', 'F', '8', '9', 'a'};
  const auto le16 = [&](int v) {
    file.push_back(static_cast<std::uint8_t>(v & 0xFF));
    file.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  le16(width);
  le16(height);
  file.insert(file.end(), {static_cast<std::uint8_t>(0x80 | (bits - 1)), 0, 0});
  file.resize(file.size() + 3 * (std::size_t{1} << bits), 0);
  file.push_back(0x2C);
  le16(0);
  le16(0);
  le16(width);
  le16(height);
  file.push_back(0);
  file.insert(file.end(), data.begin(), data.end());
  file.push_back(0x3B);
  Source source{file};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadSource, &error);
  if (gif == nullptr) return {};
  std::vector<std::uint8_t> indices;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1)
    indices.assign(gif->SavedImages[0].RasterBits,
                   gif->SavedImages[0].RasterBits + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  DGifCloseFile(gif, &error);
  return indices;
}

}  // namespace reelmill::testing
