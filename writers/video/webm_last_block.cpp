/*
 * Gives the last frame of a WebM file an explicit duration by editing the file in place.
 * GiveWebmLastBlockItsDuration walks the Segment's top-level elements to find the SeekHead, the
 * Info and the last Cluster, reads the timecode scale, then reads everything from that cluster to
 * the end of the file into memory. There the cluster's last SimpleBlock or BlockGroup becomes a
 * BlockGroup carrying a BlockDuration, and the cluster is re-encoded. The growth moves the bytes
 * after it, so SeekHead positions past the cluster and the Segment's size are patched to match,
 * each in a field of its old width, before the tail is written back at the cluster's start.
 */
#include "writers/video/webm_last_block.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "writers/video/file_patch.h"

namespace reelmill {

namespace {

using Bytes = std::vector<std::uint8_t>;

// IDs as they stand in the file, marker bits included, since ElementAt keeps the marker when it
// reads an ID.
constexpr std::uint32_t kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeekPosition = 0x53AC, kInfo = 0x1549A966,
                        kTimecodeScale = 0x2AD7B1, kCluster = 0x1F43B675, kSimpleBlock = 0xA3, kBlockGroup = 0xA0,
                        kBlock = 0xA1, kBlockDuration = 0x9B, kReferenceBlock = 0xFB;
// The SimpleBlock flag bit for a keyframe; a Block has no such bit, so it is masked off and
// expressed through ReferenceBlock instead.
constexpr std::uint8_t kSimpleKeyframe = 0x80;
// The flags a Block shares with a SimpleBlock: invisible and lacing.
constexpr std::uint8_t kBlockFlags = 0x0E;
// Past the last cluster lie the cues and little else; a cluster holds some
// seconds or megabytes of frames.
constexpr std::uint64_t kMaxTailBytes = 1ull << 30;

// One EBML element header; offsets are in whatever buffer or file it was parsed from.
struct Element {
  std::uint32_t id = 0;
  std::uint64_t start = 0;  // of its ID
  std::size_t header = 0;   // ID and size field
  int sizeWidth = 0;
  std::uint64_t size = 0;  // of its data
  bool unknownSize = false;
  std::uint64_t DataStart() const { return start + header; }
  std::uint64_t End() const { return DataStart() + size; }
};

// A variable-length number at `bytes[at]` and its width; the ID keeps its
// marker bit, a size does not.
std::optional<std::pair<std::uint64_t, int>> Vint(std::span<const std::uint8_t> bytes, std::size_t at, bool keepMarker,
                                                  int maxWidth) {
  // A zero first byte has no marker bit within eight bits, so no width can be found.
  if (at >= bytes.size() || bytes[at] == 0) return std::nullopt;
  int width = 1;
  while (!(bytes[at] & (0x80 >> (width - 1)))) ++width;
  // Example: a first byte of 0x42 has its first set bit at 0x40, so the width is 2; the size value
  // then keeps 0x42 & 0x3F = 0x02 as its high byte.
  if (width > maxWidth || bytes.size() - at < static_cast<std::size_t>(width)) return std::nullopt;
  std::uint64_t value = keepMarker ? bytes[at] : bytes[at] & (0xFF >> width);
  for (int i = 1; i < width; ++i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return std::pair{value, width};
}

// The element whose header starts `bytes`, found at `start` in the file.
std::optional<Element> ElementAt(std::span<const std::uint8_t> bytes, std::uint64_t start) {
  const auto id = Vint(bytes, 0, true, 4);
  if (!id) return std::nullopt;
  const auto size = Vint(bytes, static_cast<std::size_t>(id->second), false, 8);
  if (!size) return std::nullopt;
  Element element;
  element.id = static_cast<std::uint32_t>(id->first);
  element.start = start;
  element.header = static_cast<std::size_t>(id->second + size->second);
  element.sizeWidth = size->second;
  // A size field of all ones means unknown, e.g. 0xFF at width 1 gives 127 = (1 << 7) - 1.
  element.unknownSize = size->first == (1ull << (7 * size->second)) - 1;
  element.size = size->first;
  return element;
}

// The elements of bytes[from, to), each within it.
std::optional<std::vector<Element>> Children(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  std::vector<Element> children;
  while (from < to) {
    const auto child = ElementAt(bytes.subspan(from, to - from), from);
    // Unknown sizes and children overrunning the parent are rejected, so every element returned
    // lies wholly inside [from, to).
    if (!child || child->unknownSize || child->size > to - from - child->header) return std::nullopt;
    children.push_back(*child);
    from = static_cast<std::size_t>(child->End());
  }
  return children;
}

// Big-endian over the element's data, at most its first 8 bytes; an empty element reads as 0.
std::uint64_t Uint(std::span<const std::uint8_t> bytes, const Element& element) {
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < element.size && i < 8; ++i) value = value << 8 | bytes[element.DataStart() + i];
  return value;
}

// The smallest width whose all-ones value stays above `size`: 126 fits in 1 byte, but 127 is all
// ones there and needs 2.
int SizeWidth(std::uint64_t size) {
  int width = 1;
  while (width < 8 && size >= (1ull << (7 * width)) - 1) ++width;
  return width;
}

void PutId(Bytes& out, std::uint32_t id) {
  for (int shift = id > 0xFFFFFF ? 24 : id > 0xFFFF ? 16 : id > 0xFF ? 8 : 0; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(id >> shift));
}

// `size` in a size field `width` bytes wide; false when it does not fit.
bool PutSize(Bytes& out, std::uint64_t size, int width) {
  // The all-ones value is refused because it would read back as an unknown size; width 8 is not
  // checked.
  if (width < 8 && size >= (1ull << (7 * width)) - 1) return false;
  // The marker bit sits just above the value, e.g. size 5 at width 1 is 0x85.
  const std::uint64_t field = size | 1ull << (7 * width);
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
  return true;
}

void PutElement(Bytes& out, std::uint32_t id, std::span<const std::uint8_t> data) {
  PutId(out, id);
  // The width is picked by SizeWidth, so this call cannot fail for data under 2^56 bytes.
  PutSize(out, data.size(), SizeWidth(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// A signed or unsigned integer element in as few bytes as hold it.
void PutInteger(Bytes& out, std::uint32_t id, std::int64_t value, bool isSigned) {
  int width = 1;
  // Example: unsigned 200 fits in 1 byte, signed 200 needs 2 because one byte stops at 127; signed
  // -1 is the single byte 0xFF.
  while (width < 8 && (isSigned ? (value < -(1ll << (8 * width - 1)) || value >= (1ll << (8 * width - 1)))
                                : static_cast<std::uint64_t>(value) >= (1ull << (8 * width))))
    ++width;
  Bytes data;
  for (int i = width - 1; i >= 0; --i)
    data.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  PutElement(out, id, data);
}

// The block's relative timecode (after its track number).
std::optional<std::int16_t> BlockTime(std::span<const std::uint8_t> payload) {
  const auto track = Vint(payload, 0, false, 8);
  // The track number, the 2-byte timecode and the flags byte must all be present.
  if (!track || payload.size() < static_cast<std::size_t>(track->second) + 3) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(track->second);
  return static_cast<std::int16_t>(payload[at] << 8 | payload[at + 1]);
}

Problem Malformed() { return Refusal(ProblemCode::CannotWrite, "the WebM muxer left a file this writer cannot read"); }

}  // namespace

Problem GiveWebmLastBlockItsDuration(const std::string& path, long long durationMs, const std::string& reportedPath) {
  PatchedFile file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  struct stat info {};
  if (file.Fd() < 0 || ::fstat(file.Fd(), &info) != 0) return WritingProblem(errno, reportedPath);
  const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);
  // 12 bytes hold the widest header: a 4-byte ID and an 8-byte size.
  const auto headerAt = [&](std::uint64_t at) -> std::optional<Element> {
    std::uint8_t head[12] = {};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, fileSize - at));
    if (at >= fileSize || !ReadAt(file.Fd(), head, want, at)) return std::nullopt;
    return ElementAt(std::span<const std::uint8_t>(head, want), at);
  };
  // The whole element, header included, so child offsets within the result count from the
  // element's own start.
  const auto whole = [&](const Element& element) -> std::optional<Bytes> {
    if (element.End() > fileSize || element.End() - element.start > kMaxTailBytes) return std::nullopt;
    Bytes bytes(static_cast<std::size_t>(element.End() - element.start));
    if (!ReadAt(file.Fd(), bytes.data(), bytes.size(), element.start)) return std::nullopt;
    return bytes;
  };

  // The EBML header, then the Segment: its SeekHead, Info and last Cluster.
  const auto ebml = headerAt(0);
  const auto segment = ebml ? headerAt(ebml->End()) : std::nullopt;
  if (!segment || segment->id != kSegment) return Malformed();
  // A Segment of unknown size is taken to run to the end of the file.
  const std::uint64_t segmentEnd = segment->unknownSize ? fileSize : segment->End();
  std::optional<Element> seekHead, infoElement, cluster;
  for (std::uint64_t at = segment->DataStart(); at < segmentEnd;) {
    const auto child = headerAt(at);
    if (!child || child->unknownSize || child->End() > segmentEnd) return Malformed();
    if (child->id == kSeekHead && !seekHead) seekHead = child;
    // Info and Cluster keep the last one met; for the cluster this is the one the last frame lies
    // in.
    if (child->id == kInfo) infoElement = child;
    if (child->id == kCluster) cluster = child;
    at = child->End();
  }
  if (!cluster) return Malformed();

  // Durations count in the segment's timecode scale (1 ms unless it says).
  std::uint64_t nanosecondsPerTick = 1000000;
  if (infoElement) {
    const auto bytes = whole(*infoElement);
    // The buffer starts at the element's ID, so its children start after its header.
    const auto children = bytes ? Children(*bytes, infoElement->header, bytes->size()) : std::nullopt;
    if (!children) return Malformed();
    for (Element child : *children)
      if (child.id == kTimecodeScale) nanosecondsPerTick = Uint(*bytes, child);
  }
  if (nanosecondsPerTick == 0) return Malformed();
  // Example: 40 ms at the default scale of 1,000,000 ns per tick gives 40 ticks.
  const std::uint64_t ticks = static_cast<std::uint64_t>(durationMs) * 1000000 / nanosecondsPerTick;

  // Everything from the last cluster on: the cluster, then the cues.
  if (fileSize - cluster->start > kMaxTailBytes) return {};
  Bytes tail(static_cast<std::size_t>(fileSize - cluster->start));
  if (!ReadAt(file.Fd(), tail.data(), tail.size(), cluster->start)) return WritingProblem(errno, reportedPath);
  // Offsets from here on count from the cluster's start, as the tail buffer does.
  const std::size_t clusterEnd = static_cast<std::size_t>(cluster->End() - cluster->start);
  const auto blocks = Children(tail, cluster->header, clusterEnd);
  if (!blocks) return Malformed();
  const Element* last = nullptr;
  std::optional<std::int16_t> before;  // the time of the block before the last
  for (const Element& child : *blocks) {
    if (child.id != kSimpleBlock && child.id != kBlockGroup) continue;
    // Only a SimpleBlock's timecode is read back; after a BlockGroup, `before` stays empty and a
    // non-keyframe references -1.
    if (last)
      before = last->id == kSimpleBlock
                   ? BlockTime(std::span<const std::uint8_t>(tail).subspan(last->DataStart(), last->size))
                   : std::nullopt;
    last = &child;
  }
  if (!last) return Malformed();

  Bytes group;  // the last block's new BlockGroup's data
  if (last->id == kSimpleBlock) {
    Bytes payload(tail.begin() + static_cast<std::ptrdiff_t>(last->DataStart()),
                  tail.begin() + static_cast<std::ptrdiff_t>(last->End()));
    const auto time = BlockTime(payload);
    if (!time) return Malformed();
    // BlockTime above has already checked that the track number parses and that its flags byte
    // exists.
    const std::size_t flagsAt = static_cast<std::size_t>(Vint(payload, 0, false, 8)->second) + 2;
    const bool keyframe = payload[flagsAt] & kSimpleKeyframe;
    // Keeps only the invisible and lacing bits, which a Block's flags byte shares with a
    // SimpleBlock's.
    payload[flagsAt] &= kBlockFlags;
    PutElement(group, kBlock, payload);
    // A block in a group without a reference is a keyframe; a frame that
    // is not names the one before it.
    if (!keyframe) PutInteger(group, kReferenceBlock, before ? *before - *time : -1, true);
  } else {
    // An existing BlockGroup keeps its children as they are; the duration is added after them.
    group.assign(tail.begin() + static_cast<std::ptrdiff_t>(last->DataStart()),
                 tail.begin() + static_cast<std::ptrdiff_t>(last->End()));
  }
  PutInteger(group, kBlockDuration, static_cast<std::int64_t>(ticks), false);

  Bytes body(tail.begin() + static_cast<std::ptrdiff_t>(cluster->header),
             tail.begin() + static_cast<std::ptrdiff_t>(last->start));
  PutElement(body, kBlockGroup, group);
  body.insert(body.end(), tail.begin() + static_cast<std::ptrdiff_t>(last->End()),
              tail.begin() + static_cast<std::ptrdiff_t>(clusterEnd));
  Bytes rewritten;
  PutId(rewritten, kCluster);
  // The new size field is at least as wide as the old one and wide enough for the new body.
  if (!PutSize(rewritten, body.size(), std::max(cluster->sizeWidth, SizeWidth(body.size())))) return {};
  rewritten.insert(rewritten.end(), body.begin(), body.end());
  // The cluster's growth in bytes: everything after it in the file moves by this much.
  const std::uint64_t grown = rewritten.size() - clusterEnd;
  rewritten.insert(rewritten.end(), tail.begin() + static_cast<std::ptrdiff_t>(clusterEnd), tail.end());

  // What the SeekHead finds past the cluster (the cues) moves up with it;
  // positions count from the Segment's data. A position or size that would
  // outgrow its field leaves the file as it is.
  std::optional<Bytes> seeks;
  if (seekHead) {
    seeks = whole(*seekHead);
    const auto entries = seeks ? Children(*seeks, seekHead->header, seeks->size()) : std::nullopt;
    if (!entries) return Malformed();
    for (const Element& seek : *entries) {
      const auto fields =
          Children(*seeks, static_cast<std::size_t>(seek.DataStart()), static_cast<std::size_t>(seek.End()));
      if (!fields) return Malformed();
      for (const Element& field : *fields) {
        if (field.id != kSeekPosition) continue;
        const std::uint64_t position = Uint(*seeks, field);
        // Positions count from the Segment's data start; targets before the cluster's end do not
        // move.
        if (segment->DataStart() + position < cluster->End()) continue;
        const std::uint64_t moved = position + grown;
        // A moved position wider than its field returns before anything is written, so the file
        // stays as it was.
        if (field.size < 8 && moved >> (8 * field.size) != 0) return {};
        for (std::uint64_t i = 0; i < field.size; ++i)
          (*seeks)[field.DataStart() + i] = static_cast<std::uint8_t>(moved >> (8 * (field.size - 1 - i)));
      }
    }
  }
  Bytes segmentSize;
  // The size is written at its old width so that the Segment's header keeps its length and nothing
  // before the cluster moves.
  if (!segment->unknownSize && !PutSize(segmentSize, segment->size + grown, segment->sizeWidth)) return {};

  // The SeekHead and the Segment's size field keep their lengths and are overwritten in place; the
  // rewritten tail then extends the file by `grown` bytes from the cluster's start.
  if ((seeks && !WriteAt(file.Fd(), seeks->data(), seeks->size(), seekHead->start)) ||
      (!segmentSize.empty() && !WriteAt(file.Fd(), segmentSize.data(), segmentSize.size(),
                                        segment->start + segment->header - segment->sizeWidth)) ||
      !WriteAt(file.Fd(), rewritten.data(), rewritten.size(), cluster->start) || !file.Close())
    return WritingProblem(errno, reportedPath);
  return {};
}

}  // namespace reelmill
