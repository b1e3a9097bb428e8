#include "writers/video/mp4_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "writers/video/file_patch.h"

namespace reelmill {

namespace {

// The index of a file made from a GIF holds some 30 bytes per frame; far
// beyond that, the file is not one the muxer left.
constexpr std::uint64_t kMaxIndexBytes = 1ull << 30;
constexpr std::size_t kCopyBlock = 1 << 20;

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

std::uint64_t Be64(const std::uint8_t* p) { return std::uint64_t(Be32(p)) << 32 | Be32(p + 4); }

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24), p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8), p[3] = static_cast<std::uint8_t>(v);
}

void PutBe64(std::uint8_t* p, std::uint64_t v) {
  PutBe32(p, static_cast<std::uint32_t>(v >> 32));
  PutBe32(p + 4, static_cast<std::uint32_t>(v));
}

bool IsType(const std::uint8_t* p, const char* type) {
  return p[0] == type[0] && p[1] == type[1] && p[2] == type[2] && p[3] == type[3];
}

struct Box {
  std::uint64_t start = 0;
  std::uint64_t header = 0;  // 8, or 16 with a 64-bit size
  std::uint64_t size = 0;    // header included
};

// The box at `at` of a region `end` bytes long, whose first 16 bytes (or
// fewer, at the end) are `head`; nullopt when its size does not fit.
std::optional<Box> BoxAt(const std::uint8_t* head, std::uint64_t at, std::uint64_t end) {
  if (end - at < 8) return std::nullopt;
  Box box{at, 8, Be32(head)};
  if (box.size == 1) {
    if (end - at < 16) return std::nullopt;
    box.header = 16;
    box.size = Be64(head + 8);
  } else if (box.size == 0) {
    box.size = end - at;  // to the end
  }
  if (box.size < box.header || box.size > end - at) return std::nullopt;
  return box;
}

enum class Shifted { Done, Malformed, Overflows };

// Adds `shift` to every chunk offset in the boxes of moov[from, to); each
// must point into the media [media.start, media.start + media.size).
Shifted ShiftChunkOffsets(std::vector<std::uint8_t>& moov, std::size_t from, std::size_t to, const Box& media,
                          std::uint64_t shift) {
  while (from < to) {
    const auto box = BoxAt(moov.data() + from, from, to);
    if (!box) return Shifted::Malformed;
    const std::uint8_t* type = moov.data() + from + 4;
    const std::size_t body = static_cast<std::size_t>(box->start + box->header);
    const std::size_t end = static_cast<std::size_t>(box->start + box->size);
    if (IsType(type, "trak") || IsType(type, "mdia") || IsType(type, "minf") || IsType(type, "stbl")) {
      if (const Shifted inner = ShiftChunkOffsets(moov, body, end, media, shift); inner != Shifted::Done) return inner;
    } else if (IsType(type, "stco") || IsType(type, "co64")) {
      const std::size_t width = IsType(type, "stco") ? 4 : 8;
      if (end - body < 8) return Shifted::Malformed;
      const std::uint64_t count = Be32(moov.data() + body + 4);  // after version and flags
      if (count > (end - body - 8) / width) return Shifted::Malformed;
      for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* entry = moov.data() + body + 8 + i * width;
        const std::uint64_t offset = width == 4 ? Be32(entry) : Be64(entry);
        if (offset < media.start || offset - media.start >= media.size) return Shifted::Malformed;
        if (width == 8) {
          PutBe64(entry, offset + shift);
        } else if (offset + shift > std::numeric_limits<std::uint32_t>::max()) {
          return Shifted::Overflows;
        } else {
          PutBe32(entry, static_cast<std::uint32_t>(offset + shift));
        }
      }
    }
    from = end;
  }
  return Shifted::Done;
}

Problem Malformed(const char* why) {
  return Refusal(ProblemCode::CannotWrite, std::string("the MP4 muxer left ") + why);
}

}  // namespace

Problem MoveMp4IndexToFront(const std::string& path, const std::string& reportedPath) {
  PatchedFile file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  struct stat info {};
  if (file.Fd() < 0 || ::fstat(file.Fd(), &info) != 0) return WritingProblem(errno, reportedPath);
  const std::uint64_t fileSize = static_cast<std::uint64_t>(info.st_size);

  std::optional<Box> mdat, moov;
  for (std::uint64_t at = 0; at < fileSize;) {
    std::uint8_t head[16] = {};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(16, fileSize - at));
    if (!ReadAt(file.Fd(), head, want, at)) return WritingProblem(errno, reportedPath);
    const auto box = BoxAt(head, at, fileSize);
    if (!box) return Malformed("a box that overruns the file");
    if (IsType(head + 4, "mdat") && !mdat) mdat = box;
    if (IsType(head + 4, "moov") && !moov) moov = box;
    at += box->size;
  }
  if (!mdat || !moov) return Malformed("no media data or no index");
  if (moov->start < mdat->start) return {};
  if (moov->size > kMaxIndexBytes) return Malformed("an index of implausible size");

  std::vector<std::uint8_t> index(static_cast<std::size_t>(moov->size));
  if (!ReadAt(file.Fd(), index.data(), index.size(), moov->start)) return WritingProblem(errno, reportedPath);
  switch (ShiftChunkOffsets(index, static_cast<std::size_t>(moov->header), index.size(), *mdat, moov->size)) {
    case Shifted::Done: break;
    case Shifted::Malformed: return Malformed("an index that points outside its media data");
    // Offsets past 4 GiB need 64-bit chunk offsets, which the muxer chose
    // before it knew the index would move: that file stays as it is.
    case Shifted::Overflows: return {};
  }

  // Everything from the media data up to the index moves up by the index's
  // size, last block first, and the index takes its place.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, moov->start)));
  for (std::uint64_t end = moov->start; end > mdat->start;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - mdat->start));
    end -= n;
    if (!ReadAt(file.Fd(), block.data(), n, end) || !WriteAt(file.Fd(), block.data(), n, end + moov->size))
      return WritingProblem(errno, reportedPath);
  }
  if (!WriteAt(file.Fd(), index.data(), index.size(), mdat->start)) return WritingProblem(errno, reportedPath);
  if (!file.Close()) return WritingProblem(errno, reportedPath);
  return {};
}

}  // namespace reelmill
