#pragma once
// LZW decoding of one GIF image straight from the file's bytes, and the
// judge of its codes.
//
// The loop decodes data that keeps to the format at a fraction of giflib's
// cost, giving the rows giflib would give. Where the data does not keep to
// it, JudgeGifLzw, which keeps the same rules without decoding, says what
// was found (a Finding):
//  - damage, by rules of our own that giflib does not keep: a code the table
//    does not hold yet (above the next free entry, the next free entry right
//    after a clear, a pixel index above 255), or more pixels than the image
//    has ("superfluous pixels": a string running past the last pixel, or a
//    code that gives pixels after it, before the end code or the end of the
//    data). giflib decodes such data into a picture that is wrong from the
//    damage on, and passes over what follows its last pixel; we call it
//    damage.
//  - an end code or the end of the data before the last pixel, where giflib
//    stops with an error of its own: the image is then left to giflib, whose
//    way with damage decides what is said about it.
// What is not damage: a missing end code when every pixel is there (the
// zero bits that pad the last byte of such data may read as a code 0 when
// codes are narrow, and are passed over), clear codes after the last pixel,
// anything after the end code, sub-blocks of any length up to the terminator.
//
// Code sizes 2 to 11 are taken. The format allows up to 11 (codes are at
// most 12 bits wide); giflib refuses anything above 8, so those images are
// ours alone. Smaller code sizes, which giflib takes in its own way, are left
// to it unjudged.
//
// The image is decoded whole before its first row goes out, so that each
// string is copied from where it appeared before instead of being walked
// back code by code. Images of more than kMaxPixels are left to giflib; the
// reader has JudgeGifLzw judge their codes first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "imaging/byte_reader.h"

namespace reelmill {

enum class GifLzwFinding {
  None,       // nothing wrong (or nothing decoded yet)
  Damage,     // a rule of ours is broken: an undefined code, or superfluous pixels
  Short,      // an end code or the terminator before the last pixel
  Truncated,  // the data ends inside the image's data
  NotTaken,   // a code size or image size the loop does not take
};

// The smallest and largest LZW minimum code sizes the loop and the judge take.
constexpr int kGifLzwMinCodeSize = 2;
constexpr int kGifLzwMaxCodeSize = 11;

// Judges the codes of one image by the rules the loop keeps, without
// decoding its pixels: None exactly where GifLzwDecoder decodes the image
// (NotTaken for code sizes outside 2..11). `at` is the first sub-block, just
// after the minimum code size byte.
GifLzwFinding JudgeGifLzw(std::span<const std::uint8_t> data, std::size_t at, int minimumCodeSize,
                          std::uint64_t pixels);

class GifLzwDecoder {
 public:
  static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;

  GifLzwDecoder();
  ~GifLzwDecoder();
  GifLzwDecoder(const GifLzwDecoder&) = delete;
  GifLzwDecoder& operator=(const GifLzwDecoder&) = delete;

  // Starts on an image: `data` is the whole file and must outlive the
  // decoding; `at` is the first sub-block, just after the minimum code size
  // byte. The buffers are kept from one image to the next.
  void Start(std::span<const std::uint8_t> data, std::size_t at, int minimumCodeSize, std::uint64_t pixels);
  // Whether the current image is still ours: false once it has stopped.
  bool Active() const { return !broken_; }

  // Fills `row` with the next pixels of the image. False when the data does
  // not keep to the format (found on the first row, before any row goes out;
  // Finding() says what was found), or when more pixels are asked for than
  // the image has; the decoder is then of no further use.
  bool ReadRow(std::span<std::uint8_t> row);
  GifLzwFinding Finding() const { return finding_; }

 private:
  struct Table;

  bool DecodeImage();
  [[gnu::noinline]] bool AfterTheLastPixel();
  bool ReadCode(int& code);
  bool IsPadding(int code, int width) const;
  void Reset();
  bool Stop(GifLzwFinding finding);

  ByteReader input_{{}};                 // at the sub-block after the current one
  std::span<const std::uint8_t> block_;  // the current sub-block
  std::size_t blockAt_ = 0;              // its next unread byte
  std::uint64_t bits_ = 0;
  int bitCount_ = 0;
  int minimumCodeSize_ = 0;
  int clear_ = 0;
  int end_ = 0;
  // These three follow giflib's own counters, so that code widths change
  // exactly where its do.
  int running_ = 0;
  int runningBits_ = 0;
  int maxCode1_ = 0;
  int nextFree_ = 0;  // first entry not yet defined
  int last_ = -1;     // previous code; -1 after a clear
  std::size_t pixels_ = 0;
  std::size_t delivered_ = 0;
  bool decoded_ = false;
  bool broken_ = true;
  GifLzwFinding finding_ = GifLzwFinding::NotTaken;
  std::unique_ptr<Table> table_;
  // The decoded indices, and room for a string to run past the last one.
  std::unique_ptr<std::uint8_t[]> image_;
  std::size_t imageCapacity_ = 0;
  std::size_t start_ = 0;  // the image's first sub-block
  bool complete_ = false;  // DecodeImage got past the last pixel
};

}  // namespace reelmill
