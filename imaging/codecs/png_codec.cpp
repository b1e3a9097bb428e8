/*
 * Decodes PNG data into a PixelImage through libpng, and encodes one with libdeflate compressing
 * the pixels and libpng writing the chunks. Both libraries are loaded the first time they are
 * needed. For reading, DecodePng calls RunDecode, which sets libpng's transforms so colour images
 * come out as 8-bit BGR or BGRA and palette images as indices; DecodePng then widens 2-bit palette
 * rows. For writing, PngEncoder::Encode calls DeflateScanlines, which builds unfiltered scanlines
 * and compresses them into one zlib stream, then RunEncode, which writes the header, palette, IDAT
 * chunks and IEND into a ByteWriter. SaveFile writes only the first image.
 */
#include "imaging/codecs/png_codec.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/byte_writer.h"
#include "imaging/codecs/row_convert.h"
#include "imaging/file_io.h"
#include "imaging/image_list.h"
#include "imaging/lazy_library.h"
#include "imaging/pixel_image.h"

namespace reelmill {

namespace {

// Loaded the first time a PNG is read or written, with the zlib libpng
// brings along: most runs never touch one.
#define REELMILL_PNG_FUNCTIONS(X, a)                                                                            \
  X(a, png_create_info_struct) X(a, png_create_read_struct) X(a, png_create_write_struct)                       \
  X(a, png_destroy_read_struct) X(a, png_destroy_write_struct) X(a, png_error) X(a, png_get_IHDR)              \
  X(a, png_get_PLTE) X(a, png_get_io_ptr) X(a, png_get_rowbytes) X(a, png_get_tRNS) X(a, png_get_valid)        \
  X(a, png_longjmp) X(a, png_read_end) X(a, png_read_image) X(a, png_read_info) X(a, png_read_update_info)     \
  X(a, png_set_IHDR) X(a, png_set_PLTE) X(a, png_set_bgr) X(a, png_set_expand_gray_1_2_4_to_8)                \
  X(a, png_set_gray_to_rgb) X(a, png_set_interlace_handling) X(a, png_set_longjmp_fn) X(a, png_set_read_fn)    \
  X(a, png_set_scale_16) X(a, png_set_tRNS_to_alpha) X(a, png_set_write_fn) X(a, png_write_chunk)              \
  X(a, png_write_info)
// PngLibrary() and DeflateLibrary() are checked before any of these functions is called through
// them.
REELMILL_LAZY_LIBRARY(PngApi, PngLibrary, REELMILL_PNG_SONAME, REELMILL_PNG_FUNCTIONS)
#define REELMILL_DEFLATE_FUNCTIONS(X, a)                                                                        \
  X(a, libdeflate_alloc_compressor) X(a, libdeflate_free_compressor) X(a, libdeflate_zlib_compress)            \
  X(a, libdeflate_zlib_compress_bound)
REELMILL_LAZY_LIBRARY(DeflateApi, DeflateLibrary, REELMILL_DEFLATE_SONAME, REELMILL_DEFLATE_FUNCTIONS)

// Deflate effort: at 7 libdeflate's files are smaller than zlib's at its
// default 6, in about half the time.
constexpr int kDeflateLevel = 7;
// Largest IDAT chunk written; a 2.5 MiB stream goes out as chunks of 1 MiB, 1 MiB and 0.5 MiB.
constexpr std::size_t kIdatChunkBytes = 1 << 20;

// libpng reports errors by longjmp to the setjmp in the Run* functions below.
// Those functions and the callbacks hold no objects with destructors; every
// C++ object they use lives in the caller's state.

[[noreturn]] void OnPngError(png_structp png, png_const_charp) {
  // Jumps back to the setjmp in RunDecode or RunEncode, which then returns false.
  png_longjmp(png, 1);
  std::abort();  // png_longjmp never returns; the loaded pointer cannot say so
}
// Warnings are ignored; only errors end a decode or encode.
void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromReader(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<ByteReader*>(png_get_io_ptr(png));
  const auto bytes = reader->Bytes(count);
  // png_error does not return, so the memcpy runs only when all `count` bytes were available.
  if (!bytes) png_error(png, "truncated");
  std::memcpy(out, bytes->data(), count);
}

// Carries the destination through libpng's io pointer.
struct WriteTarget {
  ByteWriter* out = nullptr;
};

void WriteToWriter(png_structp png, png_bytep data, png_size_t count) {
  auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
  bool ok = true;
  // The exception is caught here so that none travels through libpng's C frames.
  try {
    target->out->Bytes(data, count);
  } catch (...) {
    ok = false;
  }
  // Raised only after the catch block has finished, so the longjmp does not leave a try block
  // active.
  if (!ok) png_error(png, "out of memory");
}

// The output lives in memory, so there is nothing to flush.
void FlushNothing(png_structp) {}

// Owns a read struct and its info struct for the length of one DecodePng, outside the function
// that calls setjmp. info() is null when either creation failed.
class PngReadGuard {
 public:
  PngReadGuard() : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning)) {
    if (png_) info_ = png_create_info_struct(png_);
  }
  // The info struct is passed to the destroy call only if it was created.
  ~PngReadGuard() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
  }
  PngReadGuard(const PngReadGuard&) = delete;
  PngReadGuard& operator=(const PngReadGuard&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Does the same as PngReadGuard for one write.
class PngWriteGuard {
 public:
  PngWriteGuard() : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning)) {
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngWriteGuard() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }
  PngWriteGuard(const PngWriteGuard&) = delete;
  PngWriteGuard& operator=(const PngWriteGuard&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// Holds every C++ object RunDecode touches, so a longjmp out of libpng skips no destructor.
struct DecodeState {
  ByteReader reader;
  PixelImage image;
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> packed;  // 2-bit palette rows before widening
  bool twoBitPalette = false;
};

// Each 2-bit index becomes a 4-bit one, high pixel first as in the file.
void WidenTwoBitRow(const std::uint8_t* in, int width, std::uint8_t* out) {
  // For example, the byte 0b11100100 holds indices 3, 2, 1, 0 and becomes the bytes 0x32 and 0x10;
  // an odd width leaves the last low nibble 0.
  for (int x = 0; x < width; ++x) {
    const std::uint8_t index = static_cast<std::uint8_t>((in[x >> 2] >> (6 - 2 * (x & 3))) & 0x3);
    if (x & 1) {
      out[x >> 1] = static_cast<std::uint8_t>(out[x >> 1] | index);
    } else {
      out[x >> 1] = static_cast<std::uint8_t>(index << 4);
    }
  }
}

bool RunDecode(png_structp png, png_infop info, DecodeState& s) {
  // Every libpng error after this point comes back here with a nonzero value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &s.reader, ReadFromReader);
  png_read_info(png, info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
  // Refuses oversized images before any buffer is sized from them.
  if (static_cast<std::uint64_t>(width) * height > PixelImage::kMaxPixels) return false;

  const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  int depth = 0;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    // 1-, 4- and 8-bit palettes are read straight into an image of that depth; 2-bit ones get a
    // 4-bit image and are widened afterwards.
    depth = bitDepth == 2 ? 4 : bitDepth;
    s.twoBitPalette = bitDepth == 2;
  } else {
    // 16-bit samples are scaled down to 8 bits.
    if (bitDepth == 16) png_set_scale_16(png);
    // Grey images are first expanded to 8 bits, then copied to three channels.
    if (!(colourType & PNG_COLOR_MASK_COLOR)) {
      png_set_expand_gray_1_2_4_to_8(png);
      png_set_gray_to_rgb(png);
    }
    // A tRNS chunk on a grey or RGB image becomes a full alpha channel, which is why such images
    // are created at 32 bits.
    if (hasTransparency) png_set_tRNS_to_alpha(png);
    png_set_bgr(png);
    depth = (colourType & PNG_COLOR_MASK_ALPHA) || hasTransparency ? 32 : 24;
  }
  // Lets png_read_image assemble interlaced passes into whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  if (!s.image.Create(static_cast<int>(width), static_cast<int>(height), depth)) return false;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (hasTransparency) png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
    auto entries = s.image.Palette();
    // A PLTE longer than the image's palette is cut to fit.
    const int used = std::min(count, static_cast<int>(entries.size()));
    for (int i = 0; i < used; ++i) {
      // Stored blue, green, red; entries past the tRNS list stay opaque.
      entries[static_cast<std::size_t>(i)] = PaletteEntry{palette[i].blue, palette[i].green, palette[i].red,
                                                          i < alphaCount ? alpha[i] : std::uint8_t{0xFF}};
    }
  }

  s.rows.resize(height);
  // 2-bit rows are read into their own buffer, sized by libpng's row length, because the image's
  // rows are 4-bit.
  if (s.twoBitPalette) {
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    s.packed.resize(rowBytes * height);
    for (png_uint_32 y = 0; y < height; ++y) s.rows[y] = s.packed.data() + rowBytes * y;
  } else {
    for (png_uint_32 y = 0; y < height; ++y) s.rows[y] = s.image.Row(static_cast<int>(y));
  }
  png_read_image(png, s.rows.data());
  // Reading up to the end chunk refuses files cut short after the pixels.
  png_read_end(png, nullptr);
  return true;
}

// The image's rows as PNG scanlines, each after its filter byte (0: none),
// in the file's sample order, and deflated into one zlib stream.
bool DeflateScanlines(const PixelImage& image, std::size_t rowBytes, libdeflate_compressor* compressor,
                      std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
  const int depth = image.BitCount();
  const auto height = static_cast<std::size_t>(image.Height());
  // Each scanline is one filter byte plus rowBytes of samples.
  raw.resize((rowBytes + 1) * height);
  for (int y = 0; y < image.Height(); ++y) {
    std::uint8_t* line = raw.data() + (rowBytes + 1) * static_cast<std::size_t>(y);
    line[0] = 0;
    // 16-bit pixels are first turned into BGR, then swapped into PNG's RGB order in place.
    if (depth == 16) {
      RowToBgr(image, y, line + 1);
      SwapRedBlue(line + 1, image.Width(), 3);
    } else if (depth > 8) {
      // 24- and 32-bit BGR(A) rows are copied in RGB(A) order.
      CopySwappingRedBlue(image.Row(y), line + 1, image.Width(), depth == 32 ? 4 : 3);
    } else {
      // Palette indices are already packed as PNG packs them, high pixel first.
      std::memcpy(line + 1, image.Row(y), rowBytes);
    }
  }
  if (!compressor) return false;
  out.resize(libdeflate_zlib_compress_bound(compressor, raw.size()));
  // libdeflate returns 0 when the output does not fit, which empties `out` and makes the function
  // fail.
  out.resize(libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size()));
  return !out.empty();
}

bool RunEncode(png_structp png, png_infop info, const PixelImage& image, WriteTarget& target,
               const std::vector<std::uint8_t>& idat) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &target, WriteToWriter, FlushNothing);

  const auto width = static_cast<png_uint_32>(image.Width());
  const auto height = static_cast<png_uint_32>(image.Height());
  const int depth = image.BitCount();
  // Images of 8 bits or less are written as palette images at their own bit depth.
  if (depth <= 8) {
    png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette goes out opaque: whatever the fourth bytes hold is not
    // taken as transparency.
    png_color palette[256];
    const auto entries = image.Palette();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      palette[i] = png_color{entries[i].red, entries[i].green, entries[i].blue};
    }
    // All of the image's palette entries are written, however many indices the pixels use.
    png_set_PLTE(png, info, palette, static_cast<int>(entries.size()));
  } else {
    png_set_IHDR(png, info, width, height, 8, depth == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(png, info);
  // The pixels were deflated by libdeflate, which takes half zlib's time for
  // smaller files; libpng frames them in chunks.
  static constexpr png_byte kIdat[5] = {'I', 'D', 'A', 'T', 0};
  static constexpr png_byte kIend[5] = {'I', 'E', 'N', 'D', 0};
  // The IDAT data was compressed beforehand; it is written in chunks of at most kIdatChunkBytes.
  for (std::size_t at = 0; at < idat.size(); at += kIdatChunkBytes) {
    png_write_chunk(png, kIdat, idat.data() + at, std::min(kIdatChunkBytes, idat.size() - at));
  }
  // png_write_end is not called; this IEND chunk closes the file.
  png_write_chunk(png, kIend, nullptr, 0);
  return true;
}

}  // namespace

// Data that does not begin with the PNG signature is refused before the library is loaded.
bool DecodePng(std::span<const std::uint8_t> data, PixelImage& image) {
  if (data.size() < sizeof kPngSignature || std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) != 0)
    return false;
  if (!PngLibrary()) return false;
  PngReadGuard guard;
  if (!guard.info()) return false;
  DecodeState state{ByteReader(data), PixelImage(), {}, {}, false};
  if (!RunDecode(guard.png(), guard.info(), state)) return false;
  // Widening runs after RunDecode has returned, outside the reach of libpng's longjmp.
  if (state.twoBitPalette) {
    for (int y = 0; y < state.image.Height(); ++y) {
      WidenTwoBitRow(state.rows[static_cast<std::size_t>(y)], state.image.Width(), state.image.Row(y));
    }
  }
  // The image is replaced only when the whole decode has succeeded.
  image = std::move(state.image);
  return true;
}

bool PngEncoder::Encode(const PixelImage& image, ByteWriter& out) {
  if (image.IsEmpty() || !PngLibrary() || !DeflateLibrary()) return false;
  const int depth = image.BitCount();
  // Bytes per row without the filter byte: packed indices for palettes (width 5 at 4 bits gives
  // 3), three bytes for 16- and 24-bit pixels, four for 32-bit ones.
  const std::size_t rowBytes = depth <= 8 ? (static_cast<std::size_t>(image.Width()) * depth + 7) / 8
                                          : static_cast<std::size_t>(image.Width()) * (depth == 32 ? 4 : 3);
  // The compressor, scanlines_ and deflated_ are kept between calls so repeated saves reuse them.
  if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(kDeflateLevel));
  if (!DeflateScanlines(image, rowBytes, compressor_.get(), scanlines_, deflated_)) return false;
  PngWriteGuard guard;
  if (!guard.info()) return false;
  WriteTarget target{&out};
  return RunEncode(guard.png(), guard.info(), image, target, deflated_);
}

bool EncodePng(const PixelImage& image, ByteWriter& out) { return PngEncoder().Encode(image, out); }

// Returns an empty Problem when both libraries load, and otherwise a refusal naming them.
Problem PngLibraryRefusal() {
  if (PngLibrary() && DeflateLibrary()) return {};
  return Refusal(ProblemCode::CannotWrite,
                 "the PNG encoder (" REELMILL_PNG_SONAME ", " REELMILL_DEFLATE_SONAME ") could not be loaded");
}

// A compressor exists only after DeflateLibrary() has loaded, so the call through it here has its
// library.
void PngEncoder::FreeCompressor::operator()(libdeflate_compressor* compressor) const {
  DeflateLibrary()->libdeflate_free_compressor(compressor);
}

bool PngCodec::LoadMemory(std::span<const std::uint8_t> data, ImageList& out, std::unique_ptr<ImageProperties>&) {
  auto image = std::make_unique<PixelImage>();
  if (!DecodePng(data, *image)) return false;
  out.Append(std::move(image));
  return true;
}

bool PngCodec::SaveFile(const std::string& path, std::span<const PixelImage* const> images, const ImageProperties&) {
  if (images.empty() || images[0] == nullptr || images[0]->IsEmpty()) return false;
  // The buffer kept from the last save is borrowed and emptied, then taken back afterwards whether
  // the save worked or not, so its capacity is reused.
  ByteWriter out(std::move(file_));
  out.Clear();
  const bool ok = encoder_.Encode(*images[0], out) && WriteFileAtomically(path, out.Buffer());
  file_ = out.Take();
  return ok;
}

}  // namespace reelmill
