#include "writers/gif/animated_gif_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/byte_writer.h"
#include "imaging/codecs/gif_palette.h"
#include "imaging/codecs/imagequant_library.h"
#include "imaging/file_io.h"
#include "writers/gif/gif_lzw_encoder.h"

namespace reelmill {

namespace {

constexpr int kMaxColors = 256;
// Lossy qualities from here up keep a frame's own colours where they fit
// (a GIF's do): quantising them again costs more closeness than it saves
// bytes there. At gifsicle --lossy's PSNRs (bench/convert/compare_lossy_gif.sh)
// the worst ratio to its bytes on six real GIFs went from 1.13 to 1.07.
constexpr int kQuantiseBelow = 75;
// What libimagequant holds for each pixel it quantises, at most.
constexpr std::uint64_t kQuantiserBytesPerPixel = 48;
// What a failure of the spool beside the output names: the frames wait
// there while the file is made, and take more room than it will.
std::string SpoolText(const std::string& path) { return "the frames set aside while " + path + " is made"; }
constexpr long long kMaxDelay = 65535;  // hundredths of a second, as the format stores them

// A canvas pixel: blue, green and red in the low three bytes and 0xFF above
// for an opaque pixel; 0 for every transparent one, so equal pixels are
// equal words.
using Pixel = std::uint32_t;
inline bool Opaque(Pixel p) { return p != 0; }
inline std::uint32_t Rgb(Pixel p) { return p & 0xFFFFFFu; }
inline Pixel Pack(const std::uint8_t* bgra) {
  return bgra[3] >= 128
             ? (std::uint32_t{bgra[0]} | std::uint32_t{bgra[1]} << 8 | std::uint32_t{bgra[2]} << 16 | 0xFF000000u)
             : 0;
}
inline int Channel(Pixel p, int shift) { return static_cast<int>(p >> shift & 0xFF); }

// A rectangle of the screen, right and bottom exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  std::size_t Area() const {
    return Empty() ? 0 : static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height());
  }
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

// A frame read back from the spool.
struct Record {
  RecordHead head;
  std::vector<std::uint32_t> colors;
  std::vector<std::uint8_t> indices, classes;
};

// The shared palette as the file's global table: the colours most frames
// draw first, so that frames of few colours need few bits.
struct GlobalTable {
  std::vector<std::uint32_t> colors;
  std::unordered_map<std::uint32_t, int> index;
  int bits = 0;  // the table holds 2^bits entries; 0: no table
};

// Colour tables hold 2^n entries, n from 1 to 8.
int TableBits(std::size_t entries) {
  int bits = 1;
  while ((std::size_t{1} << bits) < entries) ++bits;
  return bits;
}

void PutTable(ByteWriter& out, const std::vector<std::uint32_t>& colors, int bits) {
  for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
    const std::uint32_t rgb = i < colors.size() ? colors[i] : 0;
    out.U8(static_cast<std::uint8_t>(rgb >> 16));
    out.U8(static_cast<std::uint8_t>(rgb >> 8));
    out.U8(static_cast<std::uint8_t>(rgb));
  }
}

// What coding one frame works in, kept from frame to frame.
struct FrameScratch {
  std::vector<std::uint8_t> values, either, data, bestData;
  std::vector<std::uint32_t> localColors, bestColors;
  std::vector<std::vector<std::uint8_t>> near;
  int nearFor = -1;  // the candidate of this frame `near` was made for
};

// Lossy: for each index of `colors` up to `largest`, the others within
// `tolerance` of its colour in every channel, nearest first, that LZW may
// code in its place where they continue a string. Transparent stands for
// no colour and none for it.
void NearColours(std::span<const std::uint32_t> colors, int largest, int transparent, int tolerance,
                 std::vector<std::vector<std::uint8_t>>& near) {
  const int count = std::min<int>(largest + 1, static_cast<int>(colors.size()));
  near.resize(static_cast<std::size_t>(count));
  std::vector<std::pair<int, int>> found;  // (distance, index)
  for (int v = 0; v < count; ++v) {
    std::vector<std::uint8_t>& list = near[static_cast<std::size_t>(v)];
    list.clear();
    if (v == transparent) continue;
    found.clear();
    const std::uint32_t a = colors[static_cast<std::size_t>(v)];
    for (int u = 0; u < count; ++u) {
      if (u == v || u == transparent) continue;
      const std::uint32_t b = colors[static_cast<std::size_t>(u)];
      int worst = 0, sum = 0;
      for (const int shift : {16, 8, 0}) {
        const int d = std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF));
        worst = std::max(worst, d);
        sum += d;
      }
      if (worst <= tolerance) found.emplace_back(sum, u);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [distance, u] : found) list.push_back(static_cast<std::uint8_t>(u));
  }
}

// One frame as it goes into the file: its graphic control, descriptor,
// colour table and image data, coded each way it can be (its own palette,
// with a transparent entry or without, or the shared one) and kept the
// shortest. Empty when no way codes it.
std::vector<std::uint8_t> CodeFrame(const Record& record, const GlobalTable& global, bool animated, int tolerance,
                                    FrameScratch& scratch) {
  const RecordHead& head = record.head;
  const std::size_t area = record.indices.size();
  struct Candidate {
    std::array<std::int16_t, kMaxColors> map;  // a colour of the record to its index; -1: none
    int transparent;
    bool local;
  };
  std::vector<Candidate> candidates;
  Candidate own{};
  own.map.fill(-1);
  for (int i = 0; i < head.mustColors; ++i) own.map[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i);
  own.local = true;
  // A frame disposed of to transparent names a transparent index even when
  // none of its pixels is: readers other than browsers clear it to
  // transparent only then, and to the opaque background colour otherwise.
  const bool keeps = head.hasClear || head.hasSame || head.clearAfter;
  if (!head.hasClear) candidates.push_back({own.map, -1, true});
  if (head.mustColors < kMaxColors && keeps) candidates.push_back({own.map, head.mustColors, true});
  if (head.shared && global.bits > 0) {
    Candidate shared{};
    shared.map.fill(-1);
    std::vector<bool> taken(std::size_t{1} << global.bits, false);
    for (int i = 0; i < head.colors; ++i) {
      const auto it = global.index.find(record.colors[static_cast<std::size_t>(i)]);
      if (it == global.index.end()) continue;
      shared.map[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(it->second);
      if (i < head.mustColors) taken[static_cast<std::size_t>(it->second)] = true;
    }
    // Transparent: the first entry the frame does not draw (an unchanged
    // pixel of that entry's colour shows the same either way).
    const auto free = std::find(taken.begin(), taken.end(), false);
    const int transparent = free == taken.end() ? -1 : static_cast<int>(free - taken.begin());
    if (!head.hasClear) candidates.push_back({shared.map, -1, false});
    if (transparent >= 0 && keeps) candidates.push_back({shared.map, transparent, false});
  }
  // Without an index to spare (a frame of 256 colours) it is left to
  // browsers' reading.
  if (head.clearAfter &&
      std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.transparent >= 0; }))
    std::erase_if(candidates, [](const Candidate& c) { return c.transparent < 0; });

  scratch.near.clear();
  scratch.nearFor = -1;
  std::size_t bestBytes = SIZE_MAX;
  int bestTransparent = -1;
  std::size_t chosen = 0;
  const auto code = [&](std::size_t which, LzwEffort effort) {
    const Candidate& c = candidates[which];
    scratch.values.resize(area);
    scratch.either.assign(area, 0);
    int largest = std::max(c.transparent, 0);
    for (std::size_t i = 0; i < area; ++i) {
      const std::uint8_t cls = record.classes[i];
      const int mapped = c.map[record.indices[i]];
      int value = mapped;
      if (cls != kMust && (cls == kClear || mapped < 0)) {
        if (c.transparent < 0) return;
        value = c.transparent;
      } else if (cls == kSame) {
        scratch.either[i] = c.transparent >= 0;
      }
      scratch.values[i] = static_cast<std::uint8_t>(value);
      largest = std::max(largest, value);
    }
    scratch.localColors.clear();
    std::size_t table = 0;
    if (c.local) {
      const int entries = std::max(largest + 1, 2);
      scratch.localColors.assign(record.colors.begin(),
                                 record.colors.begin() + std::min<int>(head.mustColors, entries));
      scratch.localColors.resize(static_cast<std::size_t>(entries), 0);
      table = 3 * (std::size_t{1} << TableBits(scratch.localColors.size()));
    }
    // A coding that cannot beat the best so far stops as soon as it falls behind.
    if (bestBytes != SIZE_MAX && bestBytes <= table + 1) return;
    const std::size_t maxBytes = bestBytes == SIZE_MAX ? SIZE_MAX : bestBytes - table - 1;
    // Made once a candidate: its quick and thorough codings share them.
    if (tolerance > 0 && scratch.nearFor != static_cast<int>(which)) {
      scratch.nearFor = static_cast<int>(which);
      // Only the frame's own colours are what its pixels were meant to show.
      const std::span<const std::uint32_t> colors =
          c.local
              ? std::span<const std::uint32_t>(scratch.localColors)
                    .first(std::min<std::size_t>(scratch.localColors.size(), static_cast<std::size_t>(head.mustColors)))
              : std::span<const std::uint32_t>(global.colors);
      NearColours(colors, largest, c.transparent, tolerance, scratch.near);
    }
    if (!EncodeLzwImage(LzwPixels{scratch.values, scratch.either, c.transparent, scratch.near}, CodeSizeFor(largest),
                        effort, scratch.data, nullptr, maxBytes))
      return;
    if (scratch.data.size() + table < bestBytes) {
      bestBytes = scratch.data.size() + table;
      bestTransparent = c.transparent;
      chosen = which;
      std::swap(scratch.bestData, scratch.data);
      std::swap(scratch.bestColors, scratch.localColors);
    }
  };
  // The palettes judged by a quick coding, the best one coded thoroughly.
  for (std::size_t c = 0; c < candidates.size(); ++c) code(c, LzwEffort::Quick);
  if (bestBytes == SIZE_MAX) return {};
  code(chosen, LzwEffort::Thorough);

  ByteWriter out(bestBytes + 32);
  const bool transparent = bestTransparent >= 0;
  // Every image of an animation says its delay: readers that find none
  // keep the one before (ImageMagick) or take none (browsers).
  if (animated || head.delay > 0 || head.clearAfter || transparent) {
    out.Bytes("\x21\xF9\x04", 3);
    out.U8(static_cast<std::uint8_t>((head.clearAfter ? 2 : 1) << 2 | (transparent ? 1 : 0)));
    out.U16le(static_cast<std::uint16_t>(head.delay));
    out.U8(static_cast<std::uint8_t>(transparent ? bestTransparent : 0));
    out.U8(0);
  }
  out.U8(0x2C);
  out.U16le(static_cast<std::uint16_t>(head.left));
  out.U16le(static_cast<std::uint16_t>(head.top));
  out.U16le(static_cast<std::uint16_t>(head.width));
  out.U16le(static_cast<std::uint16_t>(head.height));
  if (scratch.bestColors.empty()) {
    out.U8(0);
  } else {
    const int bits = TableBits(scratch.bestColors.size());
    out.U8(static_cast<std::uint8_t>(0x80 | (bits - 1)));
    PutTable(out, scratch.bestColors, bits);
  }
  out.Bytes(scratch.bestData);
  return out.Take();
}

}  // namespace

struct AnimatedGifWriter::State {
  std::string path;
  AnimatedGifOptions options;
  int width = 0, height = 0;
  int tolerance = 0;  // lossy: a pixel within this of what shows, in every channel, stays
  float dither = 1.0f;
  Spool spool;

  // What shows before the pending frame is drawn, what shows once it is, and
  // the frame coming in.
  std::vector<Pixel> base, shown, next;
  // Lossy: the colours given for what shows, before quantising; frames that
  // come are judged against these, so quantising errors do not pass for
  // changes nor add up.
  std::vector<Pixel> baseGiven, shownGiven;
  const std::vector<Pixel>& BaseGiven() const { return options.lossless ? base : baseGiven; }
  const std::vector<Pixel>& ShownGiven() const { return options.lossless ? shown : shownGiven; }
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
  GifColorSet colors;
  std::vector<std::uint8_t> indices, classes, rgba;

  bool Differs(Pixel a, Pixel b) const {
    if (a == b) return false;
    if (tolerance == 0 || !Opaque(a) || !Opaque(b)) return true;
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return true;
    return false;
  }

  // The grain of a frame: the median over the whole frame of each pixel's
  // largest channel change, of the pixels that changed by less than 32.
  // Grain changes every pixel a little; motion, however subtle, changes a
  // part, and leaves the median where the still pixels hold it.
  int NoiseOf() const {
    constexpr int kSmall = 32;
    std::array<long long, kSmall> counts{};
    long long small = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (!Opaque(next[i]) || !Opaque(baseGiven[i])) continue;
      int change = 0;
      for (int shift = 0; shift < 24; shift += 8)
        change = std::max(change, std::abs(Channel(next[i], shift) - Channel(baseGiven[i], shift)));
      if (change < kSmall) ++counts[static_cast<std::size_t>(change)], ++small;
    }
    long long seen = 0;
    for (int change = 0; change < kSmall; ++change)
      if ((seen += counts[static_cast<std::size_t>(change)]) * 2 >= small) return change;
    return 0;
  }

  void Load(const GifFramePixels& frame) {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = frame.pixels + frame.stride * y;
      Pixel* out = next.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = 0; x < width; ++x) out[x] = Pack(row + 4 * x);
    }
  }

  Box ChangedBox() const {
    const std::vector<Pixel>& before = BaseGiven();
    Box box;
    for (int y = 0; y < height; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      int first = -1, last = -1;
      for (int x = 0; x < width; ++x)
        if (Differs(next[row + x], before[row + x])) {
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
    const std::vector<Pixel>& now = ShownGiven();
    for (std::size_t i = 0; i < next.size(); ++i)
      if (Differs(next[i], now[i])) return false;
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
  // shared palette first where `tryShared`; left as they are when that takes
  // as many colours as their own `exact` ones. False when libimagequant fails.
  bool Quantise(const Box& box, int maxColors, bool tryShared, int exact = kMaxColors + 1) {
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
          liq_image_add_fixed_color(
              fixedImage.p, liq_color{static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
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
      const liq_palette* palette = liq_get_palette(result.p);
      if (!palette) return false;
      int opaque = 0;
      for (unsigned i = 0; i < palette->count; ++i) opaque += palette->entries[i].a >= 128;
      if (opaque >= exact) return true;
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
      if (shown[i] != base[i] && Opaque(shown[i]))
        shown[i] = Opaque(packed[indices[at]]) ? packed[indices[at]] : base[i];
      ++at;
    });
    return true;
  }

  // The pending frame reduced to its classes and colours and spooled;
  // `delay` until the next, `clearAfter` when it is then cleared.
  Problem FinishPending(long long delay, bool clearAfter, const Box& box) {
    RecordHead head;
    head.left = box.left, head.top = box.top, head.width = box.Width(), head.height = box.Height();
    // A frame longer than a delay can say (frames folded together) goes on
    // in images that change nothing; the last of them is cleared when it is.
    delay = std::max(delay, 0LL);
    const long long rest = delay > kMaxDelay ? delay - kMaxDelay : 0;
    head.delay = static_cast<std::int32_t>(delay - rest);
    head.clearAfter = clearAfter && rest == 0;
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
    ++records;
    for (long long left = rest; left > 0;) {
      const long long part = std::min(left, kMaxDelay);
      left -= part;
      // One pixel left as it is; the frame's whole rectangle where it is to
      // be cleared after.
      const bool last = left == 0;
      const Box still = clearAfter && last ? box : Box{0, 0, 1, 1};
      RecordHead filler;
      filler.left = still.left, filler.top = still.top, filler.width = still.Width(), filler.height = still.Height();
      filler.delay = static_cast<std::int32_t>(part);
      filler.clearAfter = clearAfter && last;
      filler.shared = 1;
      filler.hasClear = 1;
      indices.assign(still.Area(), 0);
      classes.assign(still.Area(), kClear);
      spool.Write(&filler, sizeof filler);
      spool.Write(indices.data(), still.Area());
      spool.Write(classes.data(), still.Area());
      ++records;
    }
    if (spool.Error()) return WritingProblem(spool.Error(), SpoolText(path));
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
      shownGiven = baseGiven;
      if (options.toleranceFollowsNoise && !first) tolerance = std::max(options.tolerance, NoiseOf() * 3 / 4);
      ForBox(box, [&](std::size_t i) {
        if (Differs(next[i], baseGiven[i])) shown[i] = shownGiven[i] = next[i];
      });
      // Quantised when the colours do not fit, or to fewer colours when a
      // quality below kQuantiseBelow allows; above it, a frame whose colours
      // fit keeps them, and only the tolerances make it smaller.
      const int exact = MustColors(box, kMaxColors - 1);
      if ((options.quality < kQuantiseBelow || exact >= kMaxColors) && !Quantise(box, kMaxColors - 1, true, exact))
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
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(std::max(width, 1)) * static_cast<std::uint64_t>(std::max(height, 1));
  // Three canvases of 4 bytes and a frame's indices and classes; lossy, two
  // more canvases, the frame as RGBA and libimagequant's histogram and
  // floating-point copy (bench/convert/bench_memory.sh).
  return (256u << 10) + pixels * (12 + 2) + (lossless ? 0 : pixels * (8 + 4 + kQuantiserBytesPerPixel));
}

std::uint64_t AnimatedGifWriter::CodingBytes(int width, int height) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(std::max(width, 1)) * static_cast<std::uint64_t>(std::max(height, 1));
  // The frame's indices and classes, the coder's input, its codings (codes of
  // at most 12 bits a pixel: 1.5 bytes) kept and tried, and the frame as it
  // goes into the file; the string table and its copies for trials.
  return (1u << 20) + pixels * (2 + 2 + 4 * 3 / 2 + 2);
}

Problem AnimatedGifWriter::Open(const std::string& path, int width, int height, const AnimatedGifOptions& options) {
  if (Problem refused = SizeRefusal(width, height)) return refused;
  if (!ImagequantLibrary())
    return Refusal(ProblemCode::CannotWrite, "the GIF quantiser (" REELMILL_IMAGEQUANT_SONAME ") could not be loaded");
  auto state = std::make_unique<State>();
  state->path = path;
  state->options = options;
  state->options.quality = std::clamp(options.quality, 10, 100);
  state->width = width;
  state->height = height;
  if (!options.lossless) {
    const int q = state->options.quality;
    state->options.tolerance = options.tolerance >= 0 ? std::min(options.tolerance, 255) : (100 - q) / 5;
    state->tolerance = state->options.tolerance;
    state->dither = std::clamp((q - 50) / 50.0f, 0.0f, 1.0f);
  }
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  state->base.assign(pixels, 0);
  state->shown.assign(pixels, 0);
  state->next.assign(pixels, 0);
  if (!options.lossless) {
    state->baseGiven.assign(pixels, 0);
    state->shownGiven.assign(pixels, 0);
  }
  if (!state->spool.Open(options.spoolFolder)) return WritingProblem(state->spool.Error(), SpoolText(path));
  state_ = std::move(state);
  return {};
}

Problem AnimatedGifWriter::Add(const GifFramePixels& frame, long long startCentiseconds) {
  if (!state_) return Refusal(ProblemCode::CannotWrite, "the animation is not open");
  State& s = *state_;
  if (s.options.cancel && s.options.cancel->load()) return ProblemOf(ProblemCode::Interrupted);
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
  std::swap(s.baseGiven, s.shownGiven);
  if (!clearing.Empty())
    s.ForBox(box, [&](std::size_t i) {
      s.base[i] = 0;
      if (!s.options.lossless) s.baseGiven[i] = 0;
    });
  s.pendingStart = start;
  return s.Plan(false);
}

Problem AnimatedGifWriter::Close(long long endCentiseconds, std::span<const std::uint8_t> original) {
  if (!state_) return Refusal(ProblemCode::CannotWrite, "the animation is not open");
  State& s = *state_;
  if (!s.pending) return Refusal(ProblemCode::CannotWrite, "an animation needs a frame");
  if (Problem problem = s.FinishPending(endCentiseconds - s.pendingStart, false, s.pendingBox)) return problem;
  s.pending = false;
  if (!s.spool.Rewind()) return WritingProblem(s.spool.Error(), SpoolText(s.path));

  GlobalTable global;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> byUse(s.shared.begin(), s.shared.end());
  std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  for (const auto& [rgb, count] : byUse) {
    global.index[rgb] = static_cast<int>(global.colors.size());
    global.colors.push_back(rgb);
  }
  global.bits = global.colors.empty() ? 0 : TableBits(global.colors.size());

  AtomicFileWriter file(s.path);
  if (!file.Open()) return WritingProblem(errno, s.path);
  std::uint64_t written = 0;
  bool ok = true;
  const auto put = [&](std::span<const std::uint8_t> bytes) {
    written += bytes.size();
    ok = ok && file.Write(bytes);
  };
  // The original is written instead once the new file is no smaller.
  const auto notSmaller = [&] { return !original.empty() && (s.inexact || written >= original.size()); };

  ByteWriter head;
  head.Bytes("GIF89a", 6);
  head.U16le(static_cast<std::uint16_t>(s.width));
  head.U16le(static_cast<std::uint16_t>(s.height));
  head.U8(static_cast<std::uint8_t>(global.bits == 0 ? 0x70 : 0xF0 | (global.bits - 1)));
  head.U8(0);  // background index
  head.U8(0);  // pixel aspect ratio
  if (global.bits > 0) PutTable(head, global.colors, global.bits);
  if (s.options.playCount != 1) {
    head.Bytes("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    head.U16le(static_cast<std::uint16_t>(s.options.playCount == 0 ? 0 : std::min(s.options.playCount - 1, 65535)));
    head.U8(0);
  }
  put(head.Buffer());

  // The frames are coded a batch at a time, one per thread, and written in
  // their order.
  const std::size_t threads = static_cast<std::size_t>(std::clamp(s.options.threads, 1, 64));
  std::vector<Record> batch(threads);
  std::vector<FrameScratch> scratch(threads);
  std::vector<std::vector<std::uint8_t>> coded(threads);
  std::vector<std::function<void()>> tasks;
  bool codingFailed = false;
  const bool animated = s.records > 1;
  // Lossy: LZW may code a pixel as any colour within the tolerance of its
  // own where that continues a string, as a pixel within it of what shows
  // is left as it was. On six real GIFs at gifsicle --lossy's PSNR
  // (bench/convert/compare_lossy_gif.sh) the worst ratio to its bytes went
  // from 1.16 to 1.13; twice the tolerance gave up more on some than it won.
  const int lzwTolerance = s.options.lossless ? 0 : s.options.tolerance;
  const auto cancelled = [&s] { return s.options.cancel && s.options.cancel->load(); };
  for (long long r = 0; ok && r < s.records && !notSmaller();) {
    if (cancelled()) return ProblemOf(ProblemCode::Interrupted);
    if (s.options.codedPermille) *s.options.codedPermille = static_cast<int>(r * 1000 / s.records);
    std::size_t count = 0;
    for (; count < threads && r < s.records; ++count, ++r) {
      Record& record = batch[count];
      if (!s.spool.Read(&record.head, sizeof record.head)) break;
      const RecordHead& h = record.head;
      const std::size_t area = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
      record.colors.resize(static_cast<std::size_t>(h.colors));
      record.indices.resize(area);
      record.classes.resize(area);
      if (!s.spool.Read(record.colors.data(), record.colors.size() * sizeof(std::uint32_t)) ||
          !s.spool.Read(record.indices.data(), area) || !s.spool.Read(record.classes.data(), area))
        break;
    }
    if (s.spool.Error()) break;
    tasks.clear();
    for (std::size_t t = 0; t < count; ++t)
      tasks.push_back([&, t] { coded[t] = CodeFrame(batch[t], global, animated, lzwTolerance, scratch[t]); });
    if (s.options.runTasks && count > 1) {
      s.options.runTasks(tasks);
    } else {
      std::vector<std::thread> workers;
      for (std::size_t t = 1; t < count; ++t) workers.emplace_back(tasks[t]);
      tasks[0]();
      for (std::thread& worker : workers) worker.join();
    }
    for (std::size_t t = 0; t < count && ok && !notSmaller(); ++t) {
      if (coded[t].empty()) {
        codingFailed = true;
        ok = false;
        break;
      }
      put(coded[t]);
      ++s.images;
    }
  }
  if (s.spool.Error()) return WritingProblem(s.spool.Error(), SpoolText(s.path));
  if (ok && !notSmaller()) {
    const std::uint8_t trailer = 0x3B;
    put(std::span<const std::uint8_t>(&trailer, 1));
  }
  if (cancelled()) return ProblemOf(ProblemCode::Interrupted);
  if (s.options.codedPermille) *s.options.codedPermille = 1000;
  if (notSmaller()) {
    file.Abandon();
    s.wroteOriginal = true;
    if (!WriteFileAtomically(s.path, original)) return WritingProblem(errno, s.path);
    return {};
  }
  if (codingFailed) return Refusal(ProblemCode::CannotWrite, "a frame could not be coded");
  if (!ok || !file.Commit()) return WritingProblem(errno, s.path);
  return {};
}

long long AnimatedGifWriter::Images() const {
  if (!state_) return 0;
  return state_->wroteOriginal ? state_->added : state_->images;
}

bool AnimatedGifWriter::WroteOriginal() const { return state_ && state_->wroteOriginal; }

bool AnimatedGifWriter::LostColours() const { return state_ && state_->inexact && !state_->wroteOriginal; }

namespace {

// Where a GIF's loop block lies, or would go (after the global table).
struct LoopPlace {
  std::size_t afterTable = 0, start = 0, end = 0;  // end 0: the GIF has none
};

// The GIF's loop place when every reader takes the GIF as it is: its blocks
// walk to the trailer, its screen has pixels, and each image has pixels
// within the screen and a code size of 2 to 8.
std::optional<LoopPlace> PlainLoopPlace(std::span<const std::uint8_t> gif) {
  ByteReader in(gif);
  const auto skipSubBlocks = [&in] {
    for (;;) {
      const auto size = in.U8();
      if (!size) return false;
      if (*size == 0) return true;
      if (!in.Skip(*size)) return false;
    }
  };
  const auto flags = in.U8At(10);
  const auto screenWidth = in.U16leAt(6), screenHeight = in.U16leAt(8);
  if (gif.size() < 13 || !flags || !screenWidth || !screenHeight || *screenWidth == 0 || *screenHeight == 0 ||
      !in.Seek(13 + ((*flags & 0x80) ? 3u << ((*flags & 7) + 1) : 0)))
    return {};
  LoopPlace place;
  place.afterTable = in.Offset();
  for (;;) {
    const std::size_t at = in.Offset();
    const auto introducer = in.U8();
    if (!introducer) return {};
    if (*introducer == 0x3B) return place;
    if (*introducer == 0x2C) {
      const auto left = in.U16leAt(at + 1), top = in.U16leAt(at + 3);
      const auto width = in.U16leAt(at + 5), height = in.U16leAt(at + 7);
      const auto imageFlags = in.U8At(at + 9);
      // Readers differ on images that leave the screen: only those within it.
      if (!left || !top || !width || !height || *width == 0 || *height == 0 || *left + *width > *screenWidth ||
          *top + *height > *screenHeight || !imageFlags || !in.Skip(9) ||
          !in.Skip((*imageFlags & 0x80) ? 3u << ((*imageFlags & 7) + 1) : 0))
        return {};
      const auto codeSize = in.U8();
      if (!codeSize || *codeSize < 2 || *codeSize > 8 || !skipSubBlocks()) return {};
    } else if (*introducer == 0x21) {
      const auto label = in.U8();
      const auto head = in.PeekU8();
      if (!label || !head) return {};
      const bool netscape = *label == 0xFF && *head == 11 && in.Remaining() >= 12 &&
                            std::memcmp(gif.data() + in.Offset() + 1, "NETSCAPE2.0", 11) == 0;
      if (!skipSubBlocks()) return {};
      if (netscape && place.end == 0) place.start = at, place.end = in.Offset();
    } else {
      return {};
    }
  }
}

}  // namespace

bool IsPlainGif(std::span<const std::uint8_t> gif) { return PlainLoopPlace(gif).has_value(); }

std::vector<std::uint8_t> WithPlayCount(std::span<const std::uint8_t> gif, int playCount) {
  const auto place = PlainLoopPlace(gif);
  if (!place) return {};
  ByteWriter loop;
  if (playCount != 1) {
    loop.Bytes("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    loop.U16le(static_cast<std::uint16_t>(playCount == 0 ? 0 : std::min(playCount - 1, 65535)));
    loop.U8(0);
  }
  // The new block stands where the old one stood, or after the table.
  const std::size_t cut = place->end ? place->start : place->afterTable;
  const std::size_t resume = place->end ? place->end : place->afterTable;
  std::vector<std::uint8_t> out(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(cut));
  out.insert(out.end(), loop.Buffer().begin(), loop.Buffer().end());
  out.insert(out.end(), gif.begin() + static_cast<std::ptrdiff_t>(resume), gif.end());
  return out;
}

}  // namespace reelmill
