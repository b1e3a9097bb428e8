#include "writers/gif/animated_gif_writer.h"

#include <fcntl.h>
#include <libimagequant.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "imaging/byte_writer.h"
#include "imaging/file_io.h"
#include "writers/gif/gif_image_data.h"

namespace reelmill {

namespace {

constexpr int kMaxColors = 256;
constexpr long long kMaxDelay = 65535;  // hundredths of a second, as the format stores them

// A canvas pixel: blue, green and red in the low three bytes and 0xFF above
// for an opaque pixel; 0 for every transparent one, so equal pixels are
// equal words.
using Pixel = std::uint32_t;
inline bool Opaque(Pixel p) { return p != 0; }
inline std::uint32_t Rgb(Pixel p) { return p & 0xFFFFFFu; }
inline Pixel Pack(const std::uint8_t* bgra) {
  return bgra[3] >= 128 ? (std::uint32_t{bgra[0]} | std::uint32_t{bgra[1]} << 8 | std::uint32_t{bgra[2]} << 16 |
                           0xFF000000u)
                        : 0;
}
inline int Channel(Pixel p, int shift) { return static_cast<int>(p >> shift & 0xFF); }

// A rectangle of the screen, right and bottom exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  std::size_t Area() const { return Empty() ? 0 : static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()); }
  void Include(int x, int y) {
    if (Empty()) {
      *this = {x, y, x + 1, y + 1};
      return;
    }
    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
  }
  void Include(const Box& other) {
    if (other.Empty()) return;
    if (Empty()) {
      *this = other;
      return;
    }
    left = std::min(left, other.left), top = std::min(top, other.top);
    right = std::max(right, other.right), bottom = std::max(bottom, other.bottom);
  }
};

// What each pixel of a frame's rectangle must show.
enum PixelClass : std::uint8_t {
  kMust,   // a colour of the frame's own: it changes
  kSame,   // stays as it is, showing a colour: transparent, or drawn in that colour where the palette has it
  kClear,  // stays as it is, transparent or showing a colour the palette lacks: only transparent keeps it
};

// The colours of one frame's rectangle and where each is first met: at most
// 256, looked up by their red, green and blue.
class ColorSet {
 public:
  ColorSet() { Clear(); }
  void Clear() {
    used_.fill(false);
    order_.clear();
  }
  // The index of `rgb`, added when new and room is left (`limit`); -1 when not.
  int Find(std::uint32_t rgb, int limit) {
    std::size_t slot = (rgb * 0x9E3779B1u) >> (32 - kSlotBits);
    while (used_[slot]) {
      if (keys_[slot] == rgb) return indices_[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    if (static_cast<int>(order_.size()) >= limit) return -1;
    used_[slot] = true;
    keys_[slot] = rgb;
    indices_[slot] = static_cast<std::uint16_t>(order_.size());
    order_.push_back(rgb);
    return indices_[slot];
  }
  int Size() const { return static_cast<int>(order_.size()); }
  const std::vector<std::uint32_t>& Colors() const { return order_; }

 private:
  static constexpr int kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  std::array<std::uint32_t, kSlots> keys_{};
  std::array<std::uint16_t, kSlots> indices_{};
  std::array<bool, kSlots> used_{};
  std::vector<std::uint32_t> order_;
};

// Where the frames wait between their reduction and the writing of the
// file: an unnamed file, gone when closed whatever happens to the process.
class Spool {
 public:
  ~Spool() {
    if (file_) std::fclose(file_);
  }
  bool Open(const std::string& folder) {
    std::error_code ignored;
    const std::string where = folder.empty() ? std::filesystem::temp_directory_path(ignored).string() : folder;
    const int fd = ::open(where.empty() ? "/tmp" : where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 && !(file_ = ::fdopen(fd, "w+b"))) ::close(fd);
    // Filesystems without unnamed files: the system's own temporary file.
    if (!file_) file_ = std::tmpfile();
    if (!file_) error_ = errno;
    return file_ != nullptr;
  }
  bool Write(const void* data, std::size_t size) {
    if (error_ == 0 && size > 0 && std::fwrite(data, 1, size, file_) != size) error_ = errno ? errno : EIO;
    return error_ == 0;
  }
  bool Rewind() {
    if (error_ == 0 && (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)) error_ = errno ? errno : EIO;
    return error_ == 0;
  }
  bool Read(void* data, std::size_t size) {
    if (error_ == 0 && size > 0 && std::fread(data, 1, size, file_) != size) error_ = errno ? errno : EIO;
    return error_ == 0;
  }
  int Error() const { return error_; }

 private:
  std::FILE* file_ = nullptr;
  int error_ = 0;
};

// A frame as it waits in the spool: this head, its colours (the first
// `mustColors` those of its changing pixels), then a byte of colour index
// and one of class per pixel of its rectangle.
struct RecordHead {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  std::int32_t delay = 0;
  std::int32_t colors = 0;
  std::int32_t mustColors = 0;
  std::uint8_t clearAfter = 0;  // disposed of to transparent once shown
  std::uint8_t shared = 0;      // its changing colours are all in the shared palette
  std::uint8_t hasClear = 0;
  std::uint8_t hasSame = 0;
};

struct LiqAttr {
  ~LiqAttr() {
    if (p) liq_attr_destroy(p);
  }
  liq_attr* p = nullptr;
};
struct LiqImage {
  ~LiqImage() {
    if (p) liq_image_destroy(p);
  }
  liq_image* p = nullptr;
};
struct LiqResult {
  ~LiqResult() {
    if (p) liq_result_destroy(p);
  }
  liq_result* p = nullptr;
};

// One way of coding a frame: its indices, their image data and what they need.
struct Coding {
  std::vector<std::uint8_t> data;  // image data as it follows the descriptor
  std::vector<std::uint32_t> localColors;  // empty: the shared palette
  int transparentIndex = -1;
  std::size_t Bytes() const {
    std::size_t table = 0;
    if (!localColors.empty()) table = 3 * (std::size_t{1} << TableBits(localColors.size()));
    return data.size() + table;
  }
  static int TableBits(std::size_t entries) {
    int bits = 1;
    while ((std::size_t{1} << bits) < entries) ++bits;
    return bits;
  }
};

}  // namespace

struct AnimatedGifWriter::State {
  std::string path;
  AnimatedGifOptions options;
  int width = 0, height = 0;
  int tolerance = 0;   // lossy: a pixel within this of what shows, in every channel, stays
  float dither = 1.0f;
  Spool spool;

  // What shows before the pending frame is drawn, what shows once it is, and
  // the frame coming in.
  std::vector<Pixel> base, shown, next;
  bool pending = false;
  Box pendingBox;
  long long pendingStart = 0;
  long long lastStart = 0;

  long long added = 0;    // frames given
  long long records = 0;  // frames reduced and spooled
  long long images = 0;   // images written
  bool inexact = false;   // a lossless frame had to lose colours
  bool wroteOriginal = false;

  // The shared palette as it grows: each colour and the frames that draw it.
  std::unordered_map<std::uint32_t, std::uint32_t> shared;

  // Scratch of one frame's reduction.
  ColorSet colors;
  std::vector<std::uint8_t> indices, classes, rgba;

  bool Differs(Pixel a, Pixel b) const {
    if (a == b) return false;
    if (tolerance == 0 || !Opaque(a) || !Opaque(b)) return true;
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return true;
    return false;
  }

  void Load(const GifFramePixels& frame) {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = frame.pixels + frame.stride * y;
      Pixel* out = next.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = 0; x < width; ++x) out[x] = Pack(row + 4 * x);
    }
  }

  Box ChangedBox() const {
    Box box;
    for (int y = 0; y < height; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      int first = -1, last = -1;
      for (int x = 0; x < width; ++x)
        if (Differs(next[row + x], base[row + x])) {
          if (first < 0) first = x;
          last = x;
        }
      if (first >= 0) box.Include(Box{first, y, last + 1, y + 1});
    }
    return box;
  }

  // Pixels that show a colour now and must be transparent in the frame coming.
  Box ClearingBox() const {
    Box box;
    for (int y = 0; y < height; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = 0; x < width; ++x)
        if (Opaque(shown[row + x]) && !Opaque(next[row + x])) box.Include(x, y);
    }
    return box;
  }

  bool NothingChanges() const {
    for (std::size_t i = 0; i < next.size(); ++i)
      if (Differs(next[i], shown[i])) return false;
    return true;
  }

  template <typename F>
  void ForBox(const Box& box, F&& f) {
    for (int y = box.top; y < box.bottom; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = box.left; x < box.right; ++x) f(row + static_cast<std::size_t>(x));
    }
  }

  // The distinct colours the pending frame draws, up to `limit` + 1.
  int MustColors(const Box& box, int limit) {
    colors.Clear();
    bool over = false;
    ForBox(box, [&](std::size_t i) {
      if (!over && shown[i] != base[i] && colors.Find(Rgb(shown[i]), limit + 1) > limit - 1) over = true;
    });
    return colors.Size();
  }

  // The pixels the pending frame changes quantised in place to at most
  // `maxColors` colours (leaving room for a transparent entry), trying the
  // shared palette first where `tryShared`. False when libimagequant fails.
  bool Quantise(const Box& box, int maxColors, bool tryShared) {
    const int w = box.Width(), h = box.Height();
    rgba.assign(box.Area() * 4, 0);
    std::size_t at = 0;
    ForBox(box, [&](std::size_t i) {
      if (shown[i] != base[i] && Opaque(shown[i])) {
        rgba[at] = static_cast<std::uint8_t>(Channel(shown[i], 16));
        rgba[at + 1] = static_cast<std::uint8_t>(Channel(shown[i], 8));
        rgba[at + 2] = static_cast<std::uint8_t>(Channel(shown[i], 0));
        rgba[at + 3] = 255;
      }
      at += 4;
    });
    const int target = options.lossless ? 100 : options.quality;
    LiqResult result;
    LiqImage image;
    LiqAttr attr;
    if (tryShared && !shared.empty() && static_cast<int>(shared.size()) < kMaxColors) {
      // The shared palette as fixed colours: taken when it holds the frame at
      // the quality asked.
      LiqAttr fixedAttr;
      LiqImage fixedImage;
      LiqResult fixed;
      fixedAttr.p = liq_attr_create();
      if (fixedAttr.p && liq_set_max_colors(fixedAttr.p, static_cast<int>(shared.size()) + 1) == LIQ_OK &&
          liq_set_speed(fixedAttr.p, 4) == LIQ_OK &&
          (fixedImage.p = liq_image_create_rgba(fixedAttr.p, rgba.data(), w, h, 0)) != nullptr) {
        std::vector<std::uint32_t> sorted;
        for (const auto& [rgb, count] : shared) sorted.push_back(rgb);
        std::sort(sorted.begin(), sorted.end());
        for (const std::uint32_t rgb : sorted)
          liq_image_add_fixed_color(fixedImage.p,
                                    liq_color{static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
                                              static_cast<unsigned char>(rgb), 255});
        liq_image_add_fixed_color(fixedImage.p, liq_color{0, 0, 0, 0});
        if (liq_image_quantize(fixedImage.p, fixedAttr.p, &fixed.p) == LIQ_OK &&
            liq_get_quantization_quality(fixed.p) >= std::max(0, target - 5)) {
          std::swap(result.p, fixed.p);
          std::swap(image.p, fixedImage.p);
          std::swap(attr.p, fixedAttr.p);
        }
      }
    }
    if (!result.p) {
      attr.p = liq_attr_create();
      if (!attr.p || liq_set_max_colors(attr.p, maxColors + 1) != LIQ_OK || liq_set_speed(attr.p, 4) != LIQ_OK ||
          liq_set_quality(attr.p, 0, target) != LIQ_OK)
        return false;
      image.p = liq_image_create_rgba(attr.p, rgba.data(), w, h, 0);
      if (!image.p || liq_image_quantize(image.p, attr.p, &result.p) != LIQ_OK) return false;
    }
    if (liq_set_dithering_level(result.p, dither) != LIQ_OK) return false;
    indices.resize(box.Area());
    if (liq_write_remapped_image(result.p, image.p, indices.data(), indices.size()) != LIQ_OK) return false;
    const liq_palette* palette = liq_get_palette(result.p);
    if (!palette) return false;
    std::array<Pixel, kMaxColors> packed{};
    for (unsigned i = 0; i < palette->count && i < kMaxColors; ++i) {
      const liq_color& c = palette->entries[i];
      const std::uint8_t bgra[4] = {c.b, c.g, c.r, c.a};
      packed[i] = Pack(bgra);
    }
    at = 0;
    ForBox(box, [&](std::size_t i) {
      if (shown[i] != base[i] && Opaque(shown[i])) shown[i] = Opaque(packed[indices[at]]) ? packed[indices[at]] : base[i];
      ++at;
    });
    return true;
  }

  // The pending frame reduced to its classes and colours and spooled;
  // `delay` until the next, `clearAfter` when it is then cleared.
  Problem FinishPending(long long delay, bool clearAfter, const Box& box) {
    RecordHead head;
    head.left = box.left, head.top = box.top, head.width = box.Width(), head.height = box.Height();
    head.delay = static_cast<std::int32_t>(std::clamp(delay, 0LL, kMaxDelay));
    head.clearAfter = clearAfter;
    // The changing colours first; a frame that cannot keep them all and a
    // transparent entry loses some, and a lossless file is then not exact.
    for (int attempt = 0;; ++attempt) {
      const int must = MustColors(box, kMaxColors);
      bool needsClear = false;
      if (must >= kMaxColors)
        ForBox(box, [&](std::size_t i) {
          needsClear = needsClear || (shown[i] == base[i] && (!Opaque(base[i]) || colors.Find(Rgb(base[i]), 0) < 0));
        });
      if (must < kMaxColors || (must == kMaxColors && !needsClear)) break;
      if (attempt > 0 || !Quantise(box, kMaxColors - 1, false))
        return Refusal(ProblemCode::CannotWrite, "a frame could not be reduced to 256 colours");
      if (options.lossless) inexact = true;
    }
    head.mustColors = colors.Size();
    const std::size_t area = box.Area();
    indices.resize(area);
    classes.resize(area);
    std::size_t at = 0;
    ForBox(box, [&](std::size_t i) {
      const Pixel s = shown[i];
      if (s != base[i]) {
        indices[at] = static_cast<std::uint8_t>(colors.Find(Rgb(s), 0));
        classes[at] = kMust;
      } else if (!Opaque(s)) {
        indices[at] = 0;
        classes[at] = kClear;
        head.hasClear = 1;
      } else {
        // Unchanged colours the frame does not draw join its list while
        // there is room: a palette that has them may draw them.
        const int index = colors.Find(Rgb(s), kMaxColors);
        indices[at] = static_cast<std::uint8_t>(std::max(index, 0));
        classes[at] = index < 0 ? kClear : kSame;
        if (index < 0)
          head.hasClear = 1;
        else
          head.hasSame = 1;
      }
      ++at;
    });
    head.colors = colors.Size();
    // The shared palette takes the frame's changing colours while all fit.
    std::size_t fresh = 0;
    for (int i = 0; i < head.mustColors; ++i) fresh += shared.count(colors.Colors()[i]) == 0;
    if (shared.size() + fresh <= kMaxColors) {
      head.shared = 1;
      for (int i = 0; i < head.mustColors; ++i) ++shared[colors.Colors()[i]];
    }
    spool.Write(&head, sizeof head);
    spool.Write(colors.Colors().data(), colors.Colors().size() * sizeof(std::uint32_t));
    spool.Write(indices.data(), area);
    spool.Write(classes.data(), area);
    if (spool.Error()) return WritingProblem(spool.Error(), path);
    ++records;
    return {};
  }

  // The frame in `next` planned over `base`: its rectangle and what shows
  // once it is drawn.
  Problem Plan(bool first) {
    Box box = first ? Box{0, 0, width, height} : ChangedBox();
    // A frame that changes nothing is still an image of its own: one pixel
    // left as it is.
    if (box.Empty()) box = Box{0, 0, 1, 1};
    if (options.lossless) {
      // What differs is the new frame's, what does not is already equal.
      std::swap(shown, next);
    } else {
      shown = base;
      ForBox(box, [&](std::size_t i) {
        if (Differs(next[i], base[i])) shown[i] = next[i];
      });
      if ((options.quality < 100 || MustColors(box, kMaxColors - 1) >= kMaxColors) &&
          !Quantise(box, kMaxColors - 1, true))
        return Refusal(ProblemCode::CannotWrite, "libimagequant could not quantise a frame");
    }
    pendingBox = box;
    pending = true;
    return {};
  }
};

AnimatedGifWriter::AnimatedGifWriter() = default;
AnimatedGifWriter::~AnimatedGifWriter() = default;

Problem AnimatedGifWriter::SizeRefusal(int width, int height) {
  if (width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide) return {};
  return Refusal(ProblemCode::Settings, "GIF takes frames of at most 65535 x 65535 pixels, and these are " +
                                            std::to_string(width) + " x " + std::to_string(height));
}

std::uint64_t AnimatedGifWriter::WorkingBytes(int width, int height, bool lossless) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(width, 1)) * static_cast<std::uint64_t>(std::max(height, 1));
  // Three canvases of 4 bytes; a frame's indices and classes, its candidate
  // codings and giflib's copy; libimagequant's copies of a frame.
  return 64 * 1024 + pixels * (12 + 8) + (lossless ? 0 : pixels * 48);
}

Problem AnimatedGifWriter::Open(const std::string& path, int width, int height, const AnimatedGifOptions& options) {
  if (Problem refused = SizeRefusal(width, height)) return refused;
  auto state = std::make_unique<State>();
  state->path = path;
  state->options = options;
  state->options.quality = std::clamp(options.quality, 10, 100);
  state->width = width;
  state->height = height;
  if (!options.lossless) {
    const int q = state->options.quality;
    state->tolerance = (100 - q) / 5;
    state->dither = std::clamp((q - 30) / 70.0f, 0.0f, 1.0f);
  }
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  state->base.assign(pixels, 0);
  state->shown.assign(pixels, 0);
  state->next.assign(pixels, 0);
  if (!state->spool.Open(options.spoolFolder)) return WritingProblem(state->spool.Error(), path);
  state_ = std::move(state);
  return {};
}

Problem AnimatedGifWriter::Add(const GifFramePixels& frame, long long startCentiseconds) {
  if (!state_) return Refusal(ProblemCode::CannotWrite, "the animation is not open");
  State& s = *state_;
  if (frame.width != s.width || frame.height != s.height || !frame.pixels)
    return Refusal(ProblemCode::CannotWrite, "a frame changed size");
  const long long start = std::max(startCentiseconds, s.lastStart);
  s.lastStart = start;
  s.Load(frame);
  ++s.added;
  if (!s.pending) {
    s.pendingStart = start;
    return s.Plan(true);
  }
  // Lossy: a frame that changes nothing lengthens the one before.
  if (!s.options.lossless && start - s.pendingStart <= kMaxDelay && s.NothingChanges()) return {};
  // Pixels that turn transparent need the frame before cleared, over a
  // rectangle that holds them too.
  const Box clearing = s.ClearingBox();
  Box box = s.pendingBox;
  box.Include(clearing);
  if (Problem problem = s.FinishPending(start - s.pendingStart, !clearing.Empty(), box)) return problem;
  std::swap(s.base, s.shown);
  if (!clearing.Empty()) s.ForBox(box, [&](std::size_t i) { s.base[i] = 0; });
  s.pendingStart = start;
  return s.Plan(false);
}

Problem AnimatedGifWriter::Close(long long endCentiseconds, std::span<const std::uint8_t> original) {
  if (!state_) return Refusal(ProblemCode::CannotWrite, "the animation is not open");
  State& s = *state_;
  if (!s.pending) return Refusal(ProblemCode::CannotWrite, "an animation needs a frame");
  if (Problem problem = s.FinishPending(endCentiseconds - s.pendingStart, false, s.pendingBox)) return problem;
  s.pending = false;
  if (!s.spool.Rewind()) return WritingProblem(s.spool.Error(), s.path);

  // The shared palette, the colours most frames draw first, so that frames of
  // few colours need few bits.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> byUse(s.shared.begin(), s.shared.end());
  std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::uint32_t> global;
  std::unordered_map<std::uint32_t, int> globalIndex;
  for (const auto& [rgb, count] : byUse) {
    globalIndex[rgb] = static_cast<int>(global.size());
    global.push_back(rgb);
  }

  AtomicFileWriter file(s.path);
  if (!file.Open()) return WritingProblem(errno, s.path);
  std::uint64_t written = 0;
  const auto put = [&](const ByteWriter& bytes) {
    written += bytes.Size();
    return file.Write(bytes.Buffer());
  };
  const auto tooLarge = [&] { return !original.empty() && (s.inexact || written >= original.size()); };

  ByteWriter head;
  head.Bytes("GIF89a", 6);
  head.U16le(static_cast<std::uint16_t>(s.width));
  head.U16le(static_cast<std::uint16_t>(s.height));
  const int globalBits = global.empty() ? 0 : Coding::TableBits(global.size());
  head.U8(static_cast<std::uint8_t>(global.empty() ? 0x70 : 0xF0 | (globalBits - 1)));
  head.U8(0);  // background index
  head.U8(0);  // pixel aspect ratio
  if (!global.empty()) {
    for (std::size_t i = 0; i < (std::size_t{1} << globalBits); ++i) {
      const std::uint32_t rgb = i < global.size() ? global[i] : 0;
      head.U8(static_cast<std::uint8_t>(rgb >> 16)), head.U8(static_cast<std::uint8_t>(rgb >> 8)),
          head.U8(static_cast<std::uint8_t>(rgb));
    }
  }
  if (s.options.playCount != 1) {
    head.Bytes("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    head.U16le(static_cast<std::uint16_t>(s.options.playCount == 0 ? 0 : std::min(s.options.playCount - 1, 65535)));
    head.U8(0);
  }
  bool ok = put(head);

  RecordHead record;
  std::vector<std::uint32_t> colors;
  std::vector<std::uint8_t> out, scratch;
  Coding best, candidate;
  for (long long r = 0; ok && r < s.records && !tooLarge(); ++r) {
    if (!s.spool.Read(&record, sizeof record)) break;
    const std::size_t area = static_cast<std::size_t>(record.width) * static_cast<std::size_t>(record.height);
    colors.resize(static_cast<std::size_t>(record.colors));
    s.indices.resize(area);
    s.classes.resize(area);
    if (!s.spool.Read(colors.data(), colors.size() * sizeof(std::uint32_t)) || !s.spool.Read(s.indices.data(), area) ||
        !s.spool.Read(s.classes.data(), area))
      break;

    // Each way of coding the frame: its own palette (with a transparent
    // entry or without) or the shared one, and for pixels that stay, drawn
    // transparent, in their colour, or as the pixel before them was.
    best = Coding{};
    std::size_t bestBytes = SIZE_MAX;
    const auto tryCoding = [&](const std::vector<int>& map, int transparent, int fill, bool local) {
      out.resize(area);
      int previous = transparent;
      int largest = 0;
      for (std::size_t i = 0; i < area; ++i) {
        const std::uint8_t cls = s.classes[i];
        int value = 0;
        const int own = map[s.indices[i]];
        if (cls == kMust) {
          value = own;
        } else if (cls == kClear || own < 0) {
          if (transparent < 0) return;
          value = transparent;
        } else if (transparent < 0 || fill == 1) {
          value = own;
        } else if (fill == 0) {
          value = transparent;
        } else {
          value = previous == own || previous == transparent ? previous : (fill == 2 ? transparent : own);
        }
        out[i] = static_cast<std::uint8_t>(value);
        previous = value;
        largest = std::max(largest, value);
      }
      candidate.localColors.clear();
      if (local) {
        const int entries = std::max(largest + 1, 2);
        candidate.localColors.assign(colors.begin(), colors.begin() + std::min<int>(record.mustColors, entries));
        candidate.localColors.resize(static_cast<std::size_t>(entries), 0);
      }
      candidate.transparentIndex = transparent;
      const int codeSize = local ? CodeSizeFor(static_cast<int>(candidate.localColors.size()) - 1) : CodeSizeFor(largest);
      if (!EncodeGifImageData(out, record.width, record.height, codeSize, candidate.data)) return;
      if (candidate.Bytes() < bestBytes) {
        bestBytes = candidate.Bytes();
        std::swap(best, candidate);
      }
    };
    const int fills = record.hasSame ? 4 : 1;
    // Its own palette: its changing colours, then a transparent entry.
    std::vector<int> map(static_cast<std::size_t>(kMaxColors), -1);
    for (int i = 0; i < record.mustColors; ++i) map[static_cast<std::size_t>(i)] = i;
    if (!record.hasClear) tryCoding(map, -1, 1, true);
    if (record.mustColors < kMaxColors)
      for (int fill = 0; fill < fills; ++fill) tryCoding(map, record.mustColors, fill, true);
    if (record.shared) {
      std::vector<bool> taken(std::size_t{1} << std::max(globalBits, 1), false);
      std::fill(map.begin(), map.end(), -1);
      for (int i = 0; i < record.colors; ++i) {
        const auto it = globalIndex.find(colors[static_cast<std::size_t>(i)]);
        if (it == globalIndex.end()) continue;
        map[static_cast<std::size_t>(i)] = it->second;
        if (i < record.mustColors) taken[static_cast<std::size_t>(it->second)] = true;
      }
      // Transparent: the first entry the frame does not draw.
      int transparent = -1;
      for (std::size_t i = 0; i < taken.size() && transparent < 0; ++i)
        if (!taken[i]) transparent = static_cast<int>(i);
      // An unchanged pixel of the colour the frame makes transparent shows
      // the same either way.
      if (!record.hasClear) tryCoding(map, -1, 1, false);
      if (transparent >= 0)
        for (int fill = 0; fill < fills; ++fill) tryCoding(map, transparent, fill, false);
    }
    if (best.data.empty()) {
      ok = false;
      break;
    }

    ByteWriter frame;
    const bool transparent = best.transparentIndex >= 0;
    if (record.delay > 0 || record.clearAfter || transparent) {
      frame.Bytes("\x21\xF9\x04", 3);
      frame.U8(static_cast<std::uint8_t>((record.clearAfter ? 2 : 1) << 2 | (transparent ? 1 : 0)));
      frame.U16le(static_cast<std::uint16_t>(record.delay));
      frame.U8(static_cast<std::uint8_t>(transparent ? best.transparentIndex : 0));
      frame.U8(0);
    }
    frame.U8(0x2C);
    frame.U16le(static_cast<std::uint16_t>(record.left));
    frame.U16le(static_cast<std::uint16_t>(record.top));
    frame.U16le(static_cast<std::uint16_t>(record.width));
    frame.U16le(static_cast<std::uint16_t>(record.height));
    if (best.localColors.empty()) {
      frame.U8(0);
    } else {
      const int bits = Coding::TableBits(best.localColors.size());
      frame.U8(static_cast<std::uint8_t>(0x80 | (bits - 1)));
      for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
        const std::uint32_t rgb = i < best.localColors.size() ? best.localColors[i] : 0;
        frame.U8(static_cast<std::uint8_t>(rgb >> 16)), frame.U8(static_cast<std::uint8_t>(rgb >> 8)),
            frame.U8(static_cast<std::uint8_t>(rgb));
      }
    }
    frame.Bytes(best.data);
    ok = put(frame);
    ++s.images;
  }
  if (s.spool.Error()) return WritingProblem(s.spool.Error(), s.path);
  if (ok && !tooLarge()) {
    ByteWriter trailer;
    trailer.U8(0x3B);
    ok = put(trailer);
  }
  if (tooLarge()) {
    // Not smaller, or not exact: the original says it all.
    file.Abandon();
    s.wroteOriginal = true;
    if (!WriteFileAtomically(s.path, original)) return WritingProblem(errno, s.path);
    return {};
  }
  if (!ok) return best.data.empty() ? Refusal(ProblemCode::CannotWrite, "giflib could not code a frame")
                                    : WritingProblem(errno, s.path);
  if (!file.Commit()) return WritingProblem(errno, s.path);
  return {};
}

long long AnimatedGifWriter::Images() const {
  if (!state_) return 0;
  return state_->wroteOriginal ? state_->added : state_->images;
}

bool AnimatedGifWriter::WroteOriginal() const { return state_ && state_->wroteOriginal; }

}  // namespace reelmill
