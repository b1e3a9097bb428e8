#include "writers/gif/gif_lzw_encoder.h"

#include <algorithm>
#include <array>
#include <memory>

namespace reelmill {

namespace {

constexpr int kMaxCodes = 4096;
// giflib clears the table once its next code would be this one; so do we
// unless the table is kept, so that every decoder reads the same strings.
constexpr int kClearAt = kMaxCodes - 1;
// How much shorter than the longest a string may be taken: the gains are in
// the last few indices (on six real GIFs three saved as much as sixteen, in
// a tenth less time), and a long run would otherwise cost its length squared.
constexpr int kShorterTried = 3;
// A full table is kept or cleared by what the next this many pixels cost
// each way.
constexpr std::size_t kClearWindow = 8192;

// The string table: (prefix code, index) to code, in open addressing over
// generations, so clearing is one increment.
class StringTable {
 public:
  StringTable() : slots_(kSlots) {}
  void Clear() { ++generation_; }
  int Find(int prefix, int index) const {
    const std::uint32_t key = static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(index);
    for (std::size_t slot = Hash(key);; slot = (slot + 1) & (kSlots - 1)) {
      const Slot& s = slots_[slot];
      if (s.generation != generation_) return -1;
      if (s.key == key) return s.code;
    }
  }
  void Add(int prefix, int index, int code) {
    const std::uint32_t key = static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(index);
    std::size_t slot = Hash(key);
    while (slots_[slot].generation == generation_) slot = (slot + 1) & (kSlots - 1);
    slots_[slot] = Slot{key, generation_, static_cast<std::uint16_t>(code)};
  }

 private:
  static constexpr int kSlotBits = 14;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  struct Slot {
    std::uint32_t key = 0;
    std::uint32_t generation = 0;
    std::uint16_t code = 0;
  };
  static std::size_t Hash(std::uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kSlotBits); }
  std::vector<Slot> slots_;
  std::uint32_t generation_ = 1;
};

// How strings are chosen.
struct Parse {
  bool flexible = false;           // a shorter string where the next one then reaches further
  bool preferTransparent = false;  // a pixel that may be either takes transparent when both continue
  bool keepFullTable = false;      // a full table is kept while that codes shorter than clearing it
};

// What the coder knows at a point of the image: enough to go on from there.
struct CoderState {
  StringTable table;
  int next = 0;
  int width = 0;
  int pending = -1;   // the code whose string the next string's first index extends
  bool full = false;  // the table is kept full: no more strings are added
};

class Coder {
 public:
  Coder(const LzwPixels& pixels, int codeSize, Parse parse)
      : values_(pixels.values),
        either_(pixels.either),
        transparent_(pixels.transparent),
        near_(pixels.near),
        codeSize_(codeSize),
        clear_(1 << codeSize),
        end_(clear_ + 1),
        parse_(parse) {}

  // The whole image into `bytes` (without sub-blocks); the indices taken in
  // `chosen` when given. False, part-way, once `bytes` outgrow `maxBytes`.
  bool Run(std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* chosen, std::size_t maxBytes) {
    bytes_ = &bytes;
    maxBytes_ = maxBytes;
    chosen_ = chosen;
    const std::size_t n = values_.size();
    if (chosen_) chosen_->assign(n, 0);
    CoderState state;
    Reset(state);
    Emit(state, clear_);
    std::size_t i = 0;
    std::size_t decided = 0;  // where a kept table is judged again
    while (i < n) {
      if (bytes_->size() > maxBytes_) return false;
      i = Step(state, i);
      if (i >= n) break;
      if (state.next >= kClearAt && !state.full) {
        // Full: cleared, as giflib does, or kept while that is shorter.
        if (parse_.keepFullTable && KeepingPays(state, i)) {
          state.full = true;
          decided = i + kClearWindow;
        } else {
          Emit(state, clear_);
          Reset(state);
        }
      } else if (state.full && i >= decided) {
        if (KeepingPays(state, i)) {
          decided = i + kClearWindow;
        } else {
          Emit(state, clear_);
          Reset(state);
        }
      }
    }
    Emit(state, end_);
    if (bitCount_ > 0) bytes_->push_back(static_cast<std::uint8_t>(bits_));
    return bytes_->size() <= maxBytes_;
  }

 private:
  bool Either(std::size_t i) const { return transparent_ >= 0 && !either_.empty() && either_[i] != 0; }

  void Reset(CoderState& state) const {
    state.table.Clear();
    state.next = end_ + 1;
    state.width = codeSize_ + 1;
    state.pending = -1;
    state.full = false;
  }

  void Emit(CoderState& state, int code) {
    if (counting_) {
      counted_ += static_cast<std::uint64_t>(state.width);
    } else {
      bits_ |= static_cast<std::uint64_t>(code) << bitCount_;
      bitCount_ += state.width;
      while (bitCount_ >= 8) {
        bytes_->push_back(static_cast<std::uint8_t>(bits_));
        bits_ >>= 8;
        bitCount_ -= 8;
      }
    }
    // The width grows as giflib's does: once the next code needs it.
    if (state.next >= (1 << state.width) && state.width < 12) ++state.width;
  }

  // Codes one string from `i`; where the next one starts.
  std::size_t Step(CoderState& state, std::size_t i) {
    const std::size_t n = values_.size();
    const int root = Root(state, i);
    if (state.pending >= 0 && !state.full) {
      // The decoder adds the string before this one and this one's first
      // index, whether or not it has it already. The last code a full table
      // could take is never used: decoders disagree on whether they make it.
      if (state.next < kClearAt && state.table.Find(state.pending, root) < 0)
        state.table.Add(state.pending, root, state.next);
      ++state.next;
    }
    const int length = Walk(state, i, root, &path_, &symbols_);
    int take = length;
    // A kept or a cleared table is judged (counting_) by the longest strings:
    // over six real GIFs as good a judge as the flexible parse, in a sixth
    // less time overall.
    if (parse_.flexible && !counting_ && length > 1 && i + static_cast<std::size_t>(length) < n) {
      int best = length + Reach(state, i + static_cast<std::size_t>(length));
      for (int k = length - 1; k >= std::max(1, length - kShorterTried); --k) {
        const int score = k + Reach(state, i + static_cast<std::size_t>(k));
        if (score > best) best = score, take = k;
      }
    }
    if (chosen_ && !counting_)
      for (int k = 0; k < take; ++k)
        (*chosen_)[i + static_cast<std::size_t>(k)] = symbols_[static_cast<std::size_t>(k)];
    const int code = path_[static_cast<std::size_t>(take - 1)];
    Emit(state, code);
    state.pending = code;
    return i + static_cast<std::size_t>(take);
  }

  // Whether keeping the full table codes the next pixels from `i` shorter
  // than clearing it there.
  bool KeepingPays(const CoderState& state, std::size_t i) {
    const std::size_t end = std::min(values_.size(), i + kClearWindow);
    const auto cost = [&](bool keep) {
      CoderState trial = state;
      trial.full = keep;
      counting_ = true;
      counted_ = 0;
      if (!keep) {
        Emit(trial, clear_);
        Reset(trial);
      }
      for (std::size_t at = i; at < end;) at = Step(trial, at);
      counting_ = false;
      return counted_;
    };
    return cost(true) < cost(false);
  }

  // The first index of a string at `i`: of the two a pixel may be, the one
  // whose string reaches further, the preferred one when they reach as far.
  int Root(CoderState& state, std::size_t i) {
    const int value = values_[i];
    if (!Either(i) || value == transparent_) return value;
    const int toTransparent = Walk(state, i, transparent_, nullptr, nullptr);
    const int toValue = Walk(state, i, value, nullptr, nullptr);
    if (toTransparent != toValue) return toTransparent > toValue ? transparent_ : value;
    return parse_.preferTransparent ? transparent_ : value;
  }

  // How far the longest string at `i` reaches.
  int Reach(CoderState& state, std::size_t i) {
    const int value = values_[i];
    int reach = Walk(state, i, value, nullptr, nullptr);
    if (Either(i) && value != transparent_) reach = std::max(reach, Walk(state, i, transparent_, nullptr, nullptr));
    return reach;
  }

  // The longest string at `i` that starts with `root`, taking at each pixel
  // that may be either the preferred index while it continues: its length,
  // and when `codes` is given its codes by length (codes[k] is that of the
  // first k + 1 indices) and in `symbols` the indices taken.
  int Walk(const CoderState& state, std::size_t i, int root, std::vector<int>* codes,
           std::vector<std::uint8_t>* symbols) const {
    const std::size_t n = values_.size();
    int code = root;
    if (codes) {
      codes->clear();
      symbols->clear();
      codes->push_back(code);
      symbols->push_back(static_cast<std::uint8_t>(root));
    }
    std::size_t j = i + 1;
    for (; j < n; ++j) {
      int symbol = values_[j];
      int child = state.table.Find(code, symbol);
      if (Either(j) && symbol != transparent_) {
        const int other = state.table.Find(code, transparent_);
        if (other >= 0 && (child < 0 || parse_.preferTransparent)) {
          child = other;
          symbol = transparent_;
        }
      }
      if (child < 0 && static_cast<std::size_t>(symbol) < near_.size()) {
        for (const std::uint8_t alternative : near_[symbol]) {
          if ((child = state.table.Find(code, alternative)) >= 0) {
            symbol = alternative;
            break;
          }
        }
      }
      if (child < 0) break;
      code = child;
      if (codes) {
        codes->push_back(code);
        symbols->push_back(static_cast<std::uint8_t>(symbol));
      }
    }
    return static_cast<int>(j - i);
  }

  const std::span<const std::uint8_t> values_;
  const std::span<const std::uint8_t> either_;
  const int transparent_;
  const std::span<const std::vector<std::uint8_t>> near_;
  const int codeSize_;
  const int clear_;
  const int end_;
  const Parse parse_;
  std::vector<std::uint8_t>* bytes_ = nullptr;
  std::size_t maxBytes_ = SIZE_MAX;
  std::vector<std::uint8_t>* chosen_ = nullptr;
  std::uint64_t bits_ = 0;
  int bitCount_ = 0;
  bool counting_ = false;
  std::uint64_t counted_ = 0;
  std::vector<int> path_;
  std::vector<std::uint8_t> symbols_;
};

}  // namespace

int CodeSizeFor(int largest) {
  int bits = 2;
  while (bits < 8 && largest >= (1 << bits)) ++bits;
  return bits;
}

// The image data's length for `codes` bytes of codes: the code size, a
// length byte per sub-block of 255, the terminator.
std::size_t DataBytes(std::size_t codes) { return codes + (codes + 254) / 255 + 2; }

bool EncodeLzwImage(const LzwPixels& pixels, int codeSize, LzwEffort effort, std::vector<std::uint8_t>& out,
                    std::vector<std::uint8_t>* chosen, std::size_t maxBytes) {
  out.clear();
  if (codeSize < 2 || codeSize > 8 || pixels.values.empty()) return false;
  if (!pixels.either.empty() && pixels.either.size() != pixels.values.size()) return false;
  const int limit = 1 << codeSize;
  if (pixels.transparent >= limit ||
      std::any_of(pixels.values.begin(), pixels.values.end(), [limit](std::uint8_t v) { return v >= limit; }))
    return false;
  for (const std::vector<std::uint8_t>& alternatives : pixels.near)
    if (std::any_of(alternatives.begin(), alternatives.end(), [limit](std::uint8_t v) { return v >= limit; }))
      return false;
  const bool anyEither = pixels.transparent >= 0 &&
                         std::any_of(pixels.either.begin(), pixels.either.end(), [](std::uint8_t e) { return e != 0; });
  // Each way of choosing strings worth trying; the shortest result is kept.
  std::vector<Parse> parses;
  if (effort == LzwEffort::Greedy) {
    parses.push_back(Parse{});
  } else {
    const bool thorough = effort == LzwEffort::Thorough;
    // The flexible parses first: they are the shortest most often, so the
    // others, bounded by them, are given up soonest.
    if (thorough) {
      parses.push_back(Parse{true, false, true});
      if (anyEither) parses.push_back(Parse{true, true, true});
    }
    parses.push_back(Parse{false, false, thorough});
    if (anyEither) parses.push_back(Parse{false, true, thorough});
  }
  // The most bytes of codes worth coding: within `maxBytes`, and after a
  // parse, fewer than it took.
  std::size_t maxCodes = SIZE_MAX / 2;
  if (maxBytes < SIZE_MAX / 2) {
    if (maxBytes < DataBytes(1)) return false;
    maxCodes = (maxBytes - 2) / 256 * 255;
    while (DataBytes(maxCodes + 1) <= maxBytes) ++maxCodes;
  }
  std::vector<std::uint8_t> codes, best, chosenNow, chosenBest;
  bool found = false;
  for (const Parse& parse : parses) {
    codes.clear();
    codes.reserve(std::min(maxCodes, pixels.values.size() / 2 + 16));
    if (!Coder(pixels, codeSize, parse).Run(codes, chosen ? &chosenNow : nullptr, maxCodes)) continue;
    if (!found || codes.size() < best.size()) {
      found = true;
      std::swap(best, codes);
      if (chosen) std::swap(chosenBest, chosenNow);
      maxCodes = best.size() - 1;
    }
  }
  if (!found) return false;
  if (chosen) *chosen = std::move(chosenBest);
  // The codes in sub-blocks of up to 255 bytes, after the minimum code size.
  out.reserve(best.size() + best.size() / 255 + 3);
  out.push_back(static_cast<std::uint8_t>(codeSize));
  for (std::size_t at = 0; at < best.size(); at += 255) {
    const std::size_t size = std::min<std::size_t>(255, best.size() - at);
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), best.begin() + static_cast<std::ptrdiff_t>(at),
               best.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  out.push_back(0);
  return true;
}

}  // namespace reelmill
