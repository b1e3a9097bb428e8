#include "imaging/codecs/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "imaging/codecs/gif_block_walker.h"

namespace reelmill {

namespace {

constexpr int kCodes = 4096;  // 12-bit codes
constexpr int kMaxBits = 12;
// A pixel is one byte: no colour table holds more than 256 colours.
constexpr int kPixelValues = 256;
// A string may be copied 8 bytes at a time past its end.
constexpr std::size_t kCopySlack = kCodes + 16;

// Copies a string from where it appeared before. Eight bytes at a time when
// the two are at least that far apart (the bytes past its end are written
// over by the strings after it); byte by byte when a string repeats itself
// at a shorter distance.
inline void CopyString(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
  if (to - from >= 8) {
    for (std::size_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
  } else {
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

}  // namespace

struct GifLzwDecoder::Table {
  std::uint32_t start[kCodes];  // where the entry's string first appeared in the image
  std::uint16_t length[kCodes];
  std::uint8_t first[kCodes];
};

GifLzwDecoder::GifLzwDecoder() : table_(new Table) {}

GifLzwDecoder::~GifLzwDecoder() = default;

void GifLzwDecoder::Start(std::span<const std::uint8_t> data, std::size_t at, int minimumCodeSize,
                          std::uint64_t pixels) {
  input_ = ByteReader(data, at);
  start_ = at;
  block_ = {};
  blockAt_ = 0;
  bits_ = 0;
  bitCount_ = 0;
  delivered_ = 0;
  decoded_ = false;
  // giflib takes smaller code sizes in its own way; they, and images too
  // large for the buffer, are left to it.
  broken_ = minimumCodeSize < kGifLzwMinCodeSize || minimumCodeSize > kGifLzwMaxCodeSize || at > data.size() ||
            pixels == 0 || pixels > kMaxPixels;
  finding_ = broken_ ? GifLzwFinding::NotTaken : GifLzwFinding::None;
  if (broken_) return;
  minimumCodeSize_ = minimumCodeSize;
  clear_ = 1 << minimumCodeSize;
  end_ = clear_ + 1;
  pixels_ = static_cast<std::size_t>(pixels);
  // The single pixels; an earlier image of a smaller code size may have used
  // these entries for strings.
  for (int i = 0; i < clear_; ++i) {
    table_->length[i] = 1;
    table_->first[i] = static_cast<std::uint8_t>(i);
  }
  if (pixels_ + kCopySlack > imageCapacity_) {
    image_.reset(new std::uint8_t[pixels_ + kCopySlack]);
    imageCapacity_ = pixels_ + kCopySlack;
  }
  Reset();
}

void GifLzwDecoder::Reset() {
  running_ = end_ + 1;
  runningBits_ = minimumCodeSize_ + 1;
  maxCode1_ = 1 << runningBits_;
  nextFree_ = end_ + 1;
  last_ = -1;
}

bool GifLzwDecoder::Stop(GifLzwFinding finding) {
  broken_ = true;
  finding_ = finding;
  return false;
}

// Bytes are taken one at a time, and a sub-block is opened only when a bit
// of it is needed, so that a damaged block after the last code needed is
// judged where giflib judges it.
inline bool GifLzwDecoder::ReadCode(int& code) {
  while (bitCount_ < runningBits_) {
    if (blockAt_ == block_.size()) {
      const auto length = input_.U8();
      if (!length || *length == 0) return false;
      const auto block = input_.Bytes(*length);
      if (!block) return false;
      block_ = *block;
      blockAt_ = 0;
    }
    bits_ |= std::uint64_t{block_[blockAt_++]} << bitCount_;
    bitCount_ += 8;
  }
  code = static_cast<int>(bits_ & ((std::uint64_t{1} << runningBits_) - 1));
  bits_ >>= runningBits_;
  bitCount_ -= runningBits_;
  if (running_ < kCodes + 1 && ++running_ > maxCode1_ && runningBits_ < kMaxBits) {
    maxCode1_ <<= 1;
    ++runningBits_;
  }
  return true;
}

// A code 0 read `width` bits wide, just now, from the zero bits that pad the
// last byte of the data when the end code is left out: the code lies wholly
// in that byte, the bits after it are zero, and the terminator comes next.
bool GifLzwDecoder::IsPadding(int code, int width) const {
  return code == 0 && bits_ == 0 && width + bitCount_ <= 8 && blockAt_ == block_.size() && input_.PeekU8() == 0;
}

// Decodes every pixel. True when the data keeps to the format throughout:
// after the last pixel, clear codes at most, then the end code (or the zero
// bits padding the last byte without it). False when it stops early (a code
// not in the table, an end code or the end of the data before the last
// pixel, a string past it) or meets anything else after the last pixel;
// ReadRow then has JudgeGifLzw say what that is, out of the loop's way. Codes
// below the clear code are pixels here; above code size 8 some of them name
// no colour table's entry, which the judge finds too.
bool GifLzwDecoder::DecodeImage() {
  Table& t = *table_;
  std::uint8_t* const out = image_.get();
  std::size_t at = 0;
  std::size_t lastAt = 0;  // where the previous code's string begins
  while (at < pixels_) {
    int code = 0;
    if (!ReadCode(code)) return false;
    if (code == clear_) {
      Reset();
      continue;
    }
    const bool defined = code < clear_ || (code > end_ && code < nextFree_);
    // A code may name the entry it defines itself: the previous string and
    // its own first pixel.
    const bool namesItsOwnEntry = code == nextFree_ && code == running_ - 2 && last_ >= 0;
    if (!defined && !namesItsOwnEntry) return false;  // an end code before the last pixel, or one not yet defined
    if (last_ >= 0 && running_ - 2 == nextFree_ && nextFree_ < kCodes) {
      t.start[nextFree_] = static_cast<std::uint32_t>(lastAt);
      t.length[nextFree_] = static_cast<std::uint16_t>(t.length[last_] + 1);
      t.first[nextFree_] = t.first[last_];
      ++nextFree_;
    }
    if (code < clear_) {
      out[at] = static_cast<std::uint8_t>(code);
    } else {
      CopyString(out + at, out + t.start[code], t.length[code]);
    }
    last_ = code;
    lastAt = at;
    at += t.length[code];
  }
  if (at > pixels_) return false;  // the last string runs past the last pixel
  return AfterTheLastPixel();
}

// After the last pixel: clear codes, then the end code or padding. Then
// giflib passes the rest of the current sub-block and reads every later one
// up to the terminator; one cut short is an error. Kept out of the loop's
// function (never inlined there), whose code is then laid out as well as
// before this part existed.
bool GifLzwDecoder::AfterTheLastPixel() {
  complete_ = true;
  for (;;) {
    const int width = runningBits_;
    int code = 0;
    if (!ReadCode(code)) return false;  // the data ends: without an end code, or cut short
    if (code == end_ || IsPadding(code, width)) break;
    if (code != clear_) return false;  // superfluous pixels, or a code not in the table
    Reset();
  }
  return SubBlockChainLength(input_.Data(), input_.Offset()) >= 0;
}

bool GifLzwDecoder::ReadRow(std::span<std::uint8_t> row) {
  if (broken_ || row.size() > pixels_ - delivered_) return Stop(broken_ ? finding_ : GifLzwFinding::None);
  if (!decoded_) {
    complete_ = false;
    if (!DecodeImage() || clear_ > kPixelValues) {
      const GifLzwFinding finding = JudgeGifLzw(input_.Data(), start_, minimumCodeSize_, pixels_);
      // Every pixel there and nothing wrong after them (the data ends
      // without an end code) is whole.
      if (!complete_ || finding != GifLzwFinding::None) return Stop(finding);
    }
    decoded_ = true;
  }
  std::memcpy(row.data(), image_.get() + delivered_, row.size());
  delivered_ += row.size();
  return true;
}

// The judge: the loop's rules in the textbook's terms (the next free entry
// and the code width, the length of each entry's string), without pixels.
GifLzwFinding JudgeGifLzw(std::span<const std::uint8_t> data, std::size_t at, int minimumCodeSize,
                          std::uint64_t pixels) {
  if (minimumCodeSize < kGifLzwMinCodeSize || minimumCodeSize > kGifLzwMaxCodeSize || at > data.size() || pixels == 0)
    return GifLzwFinding::NotTaken;
  const int clear = 1 << minimumCodeSize;
  const int end = clear + 1;
  const int literals = std::min(clear, kPixelValues);
  std::uint16_t length[kCodes];
  for (int i = 0; i < literals; ++i) length[i] = 1;

  // The current sub-block's unread bytes; `input` is at the next one.
  ByteReader input(data, at);
  const std::uint8_t* next = nullptr;
  const std::uint8_t* blockEnd = nullptr;
  std::uint32_t bits = 0;
  int bitCount = 0;
  enum class Read { Code, Terminator, Cut };
  const auto read = [&](int width, int& code) {
    while (bitCount < width) {
      if (next == blockEnd) {
        const auto size = input.U8();
        if (size && *size == 0) return Read::Terminator;
        const auto bytes = size ? input.Bytes(*size) : std::nullopt;
        if (!bytes) return Read::Cut;
        next = bytes->data();
        blockEnd = next + bytes->size();
      }
      bits |= std::uint32_t{*next++} << bitCount;
      bitCount += 8;
    }
    code = static_cast<int>(bits & ((1u << width) - 1));
    bits >>= width;
    bitCount -= width;
    return Read::Code;
  };

  int width = minimumCodeSize + 1;
  int nextFree = end + 1;
  int previous = -1;
  std::uint64_t out = 0;
  for (;;) {
    const int codeWidth = width;
    int code = 0;
    const Read got = read(width, code);
    if (got != Read::Code) {
      if (got == Read::Cut) return GifLzwFinding::Truncated;
      return out < pixels ? GifLzwFinding::Short : GifLzwFinding::None;
    }
    if (code == clear) {
      width = minimumCodeSize + 1;
      nextFree = end + 1;
      previous = -1;
      continue;
    }
    if (code == end) {
      if (out < pixels) return GifLzwFinding::Short;
      break;
    }
    if (out == pixels) {
      // Zero bits padding the last byte, with no end code: not data.
      const bool padding =
          code == 0 && bits == 0 && codeWidth + bitCount <= 8 && next == blockEnd && input.PeekU8() == 0;
      if (padding) break;
      return GifLzwFinding::Damage;  // superfluous pixels
    }
    int size = 0;
    if (code < literals || (code > end && code < nextFree)) {
      size = length[code];
    } else if (code == nextFree && previous >= 0) {
      size = length[previous] + 1;
    } else {
      return GifLzwFinding::Damage;  // not in the table
    }
    if (previous >= 0 && nextFree < kCodes) {
      length[nextFree] = static_cast<std::uint16_t>(length[previous] + 1);
      if (++nextFree == 1 << width && width < kMaxBits) ++width;
    }
    previous = code;
    out += static_cast<std::uint64_t>(size);
    if (out > pixels) return GifLzwFinding::Damage;  // a string past the last pixel
  }
  return SubBlockChainLength(data, input.Offset()) >= 0 ? GifLzwFinding::None : GifLzwFinding::Truncated;
}

}  // namespace reelmill
