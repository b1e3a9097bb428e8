/*
 * Makes a movie of one JPEG per frame: each frame defines its picture as a bitmap, then a
 * movie-sized rectangle shape filled with the latest bitmap, places it at a new depth and ends the
 * frame. The pictures come through a PictureOf callback, either whole files or byte ranges read by
 * PieceReader, which keeps one descriptor open across consecutive pieces of the same file. Any
 * false return leaves the SwfMovie unclosed, so the target is never written.
 */
#include "writers/swf/swf_movie_composition.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/file_io.h"
#include "writers/swf/swf_jpeg_bitmap.h"
#include "writers/swf/swf_movie.h"
#include "writers/swf/swf_shape.h"

namespace reelmill {

namespace {

// Frame i's JPEG; nullopt when the frame has no picture of its own, an empty
// vector when its picture cannot be read.
using PictureOf = std::function<std::optional<std::vector<std::uint8_t>>(std::size_t)>;

// Frame i uses shape id 2i+1, bitmap id 2i+2 and depth i+1; for i = 3 that is shape 7, bitmap 8,
// depth 4. The frame limit keeps the largest bitmap id, 65534, within 16 bits.
bool ComposeMovie(const std::string& outputPath, float width, float height, SwfFrameRate rate, std::size_t frames,
                  const PictureOf& pictureOf, const std::atomic<bool>* cancel = nullptr) {
  if (frames > kMaxJpegMovieFrames) return false;
  SwfMovie movie;
  if (!movie.Open(outputPath, width, height, rate)) return false;
  movie.SetBackgroundColor(255, 255, 255);

  // A first frame without a picture refers to id 2, the id the first frame's own picture would
  // have had.
  std::uint16_t bitmapId = 2;
  for (std::size_t i = 0; i < frames; ++i) {
    if (cancel && cancel->load()) return false;
    const auto shapeId = static_cast<std::uint16_t>(2 * i + 1);
    const auto depth = static_cast<std::uint16_t>(i + 1);
    if (const auto picture = pictureOf(i)) {
      SwfJpegBitmap bitmap(static_cast<std::uint16_t>(2 * i + 2), std::span<const std::uint8_t>(*picture));
      // A picture that cannot be read would leave its shape filled with a
      // bitmap no tag defines.
      if (!bitmap.Loaded()) return false;
      // Bitmaps are only defined, never placed, so the depth is not used.
      movie.AddCharacter(&bitmap, -1, false);
      bitmapId = bitmap.CharacterId();
    }

    SwfShape shape(shapeId, 0, 0, width, height, depth);
    shape.AddLineStyle(0, 0, 0, 0, 0);
    const SwfRect frame(0, 0, width, height);
    shape.AddBitmapFill(bitmapId, SwfShape::kFillClippedBitmap, frame, frame);
    shape.ChangeStyle(1, 1, 0, SwfPoint{0, 0});
    // The four edges go right, down, left and up, closing the rectangle at the origin.
    shape.AddStraightEdge(width, 0);
    shape.AddStraightEdge(0, height);
    shape.AddStraightEdge(-width, 0);
    shape.AddStraightEdge(0, -height);
    // Every frame takes a depth one higher and nothing is removed, so each new shape covers the
    // ones before it.
    movie.AddCharacter(&shape, depth, true);
    movie.ShowFrame();
  }
  return movie.Close();
}

// Reads byte ranges, keeping the last file open: pieces mostly share one.
class PieceReader {
 public:
  ~PieceReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::vector<std::uint8_t> Read(const JpegFramePiece& piece) {
    // Empty results make the bitmap fail to load, which ComposeMovie treats as a failure.
    if (piece.size == 0 || piece.size > kMaxWholeFileBytes) return {};
    // A failed open is also remembered (`fd_` of -1), so later pieces of the same path fail
    // without another attempt.
    if (piece.path != path_) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = OpenRegularForReading(piece.path);
      path_ = piece.path;
    }
    if (fd_ < 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(piece.size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      // pread leaves the file offset alone and is looped over short reads; a zero return (end of
      // file before `size` bytes) or an error gives empty.
      const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(piece.offset + done));
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    return bytes;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

bool WriteJpegFrameMovie(const std::string& outputPath, float width, float height, int fps,
                         std::span<const std::string> frameFiles) {
  return ComposeMovie(outputPath, width, height, SwfFrameRate::Whole(fps), frameFiles.size(),
                      [&](std::size_t i) -> std::optional<std::vector<std::uint8_t>> {
                        std::error_code error;
                        // The error_code form does not throw; when the check fails, exists is
                        // false and the frame is taken as missing, repeating the previous picture.
                        if (!std::filesystem::exists(frameFiles[i], error)) return std::nullopt;
                        auto bytes = ReadFileBytes(frameFiles[i]);
                        return bytes ? std::move(*bytes) : std::vector<std::uint8_t>();
                      });
}

bool WriteJpegFrameMovie(const std::string& outputPath, float width, float height, int fps,
                         std::span<const JpegFramePiece> frames) {
  return WriteJpegFrameMovie(outputPath, width, height, SwfFrameRate::Whole(fps), frames);
}

bool WriteJpegFrameMovie(const std::string& outputPath, float width, float height, SwfFrameRate rate,
                         std::span<const JpegFramePiece> frames, const std::atomic<bool>* cancel) {
  // Lives for the whole composition, so consecutive pieces of one file share one descriptor,
  // closed when it goes.
  PieceReader reader;
  return ComposeMovie(
      outputPath, width, height, rate, frames.size(),
      [&](std::size_t i) -> std::optional<std::vector<std::uint8_t>> {
        if (frames[i].path.empty()) return std::nullopt;
        return reader.Read(frames[i]);
      },
      cancel);
}

}  // namespace reelmill
