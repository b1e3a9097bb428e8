#include "engine/source/frame_source.h"

#include <algorithm>

#include "engine/source/frame_timing.h"
#include "imaging/codecs/animated_gif_control.h"
#include "imaging/codecs/gif_block_walker.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/file_io.h"

namespace reelmill {

namespace {

// The window's frame table keeps a little for every frame; a hostile file of
// millions of tiny frames gets one step for the frames past this many.
constexpr int kMaxTableEntries = 1 << 22;

std::vector<int> TableTimes(const AnimatedGifControl& table) {
  std::vector<int> times;
  // Without a table of two or more frames every frame shows for one step.
  for (int i = 0; i < table.FrameCount(); ++i) times.push_back(DisplayMsAt(table, i));
  return times;
}

}  // namespace

void FrameTimeline::Reset(std::span<const std::uint8_t> data) {
  data_ = data;
  walked_ = checked_ = false;
}

void FrameTimeline::Walk() const {
  if (walked_) return;
  walked_ = true;
  AnimatedGifControl described;
  described.LoadPictureData(data_, FramePictures::Describe, kMaxTableEntries);
  windowMs_ = TableTimes(described);
  graphicBlocks_ = described.GraphicBlocks();
  framesLeftOut_ = described.FramesLeftOut();
  announced_ = AnnouncedFrameCount(data_);
  playCount_ = GifPlayCount(data_);
}

int FrameTimeline::Announced() const {
  Walk();
  return announced_;
}

int FrameTimeline::PlayCount() const {
  Walk();
  return playCount_;
}

int FrameTimeline::WindowMs(int index) const {
  Walk();
  if (index < 0 || static_cast<std::size_t>(index) >= windowMs_.size()) return kStepMs;
  return windowMs_[static_cast<std::size_t>(index)];
}

bool FrameTimeline::Settle(int images, int frames) {
  Walk();
  // A still is never a table; otherwise every walked frame must be in the
  // table, and every one of them must have decoded.
  if (checked_ || graphicBlocks_ <= 1 || (framesLeftOut_ == 0 && static_cast<int>(windowMs_.size()) == images))
    return false;
  AnimatedGifControl checked;
  checked.LoadPictureData(data_, FramePictures::Check, std::max(frames, 2));
  const std::vector<int> times = TableTimes(checked);
  bool changed = false;
  for (int i = 0; i < frames && !changed; ++i) {
    const int now = static_cast<std::size_t>(i) < times.size() ? times[static_cast<std::size_t>(i)] : kStepMs;
    changed = now != WindowMs(i);
  }
  windowMs_ = times;
  checked_ = true;
  return changed;
}

long long FrameTimeline::CheckedWindowMs(int frames) const {
  AnimatedGifControl checked;
  checked.LoadPictureData(data_, FramePictures::Check, std::max(frames, 2));
  long long total = 0;
  for (int i = 0; i < frames; ++i) total += DisplayMsAt(checked, i);
  return total;
}

FrameSource::FrameSource(std::uint64_t maxDecodedBytes) : maxDecodedBytes_(maxDecodedBytes) {}

FrameSource::~FrameSource() = default;

Problem FrameSource::Open(const std::string& path) {
  Problem unreadable;
  auto bytes = ReadFileBytes(path, kMaxWholeFileBytes, &unreadable);
  if (!bytes) return unreadable;
  bytes_ = std::move(*bytes);
  OpenBytes(bytes_);
  return {};
}

void FrameSource::OpenBytes(std::span<const std::uint8_t> data) {
  data_ = data;
  timeline_.Reset(data_);
  Rewind();
}

void FrameSource::Rewind() {
  cursor_ = std::make_unique<GifFrameCursor>(data_, maxDecodedBytes_);
  delivered_ = 0;
  still_ = false;
}

const PixelImage* FrameSource::Next(int* delayCentiseconds) {
  if (!cursor_) return nullptr;
  const PixelImage* frame = cursor_->Next(delayCentiseconds);
  if (!frame) return nullptr;
  // Only a file that shows one image gives an 8-bit picture.
  if (delivered_++ == 0) still_ = frame->BitCount() == 8;
  return frame;
}

bool FrameSource::Finished() const { return !cursor_ || cursor_->Finished(); }

bool FrameSource::Refused() const { return cursor_ && cursor_->Refused(); }

Problem FrameSource::Ending() const { return cursor_ ? cursor_->Ending() : Problem{}; }

bool ShowsTransparency(std::span<const std::uint8_t> data) {
  bool transparent = false;
  GifDecoder(GifCodec::kMaxDecodedBytes).DecodeEach(data, [&](const PixelImage& frame, int) {
    if (frame.BitCount() == 8) {
      // A still: transparent where its pixels use an entry of alpha 0.
      const auto palette = frame.Palette();
      for (int y = 0; y < frame.Height() && !transparent; ++y)
        for (int x = 0; x < frame.Width() && !transparent; ++x) transparent = palette[frame.Row(y)[x]].reserved != 255;
    } else {
      for (int y = 0; y < frame.Height() && !transparent; ++y)
        for (int x = 0; x < frame.Width() && !transparent; ++x) transparent = frame.Row(y)[x * 4 + 3] != 255;
    }
    return !transparent;
  });
  return transparent;
}

}  // namespace reelmill
