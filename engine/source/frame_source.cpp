#include "engine/source/frame_source.h"

#include <algorithm>
#include <cstring>

#include "engine/encoder_loader.h"
#include "engine/source/frame_timing.h"
#include "imaging/codecs/animated_gif_control.h"
#include "imaging/codecs/gif_block_walker.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/file_io.h"
#include "writers/encoders/encoder_module.h"
#include "writers/webp/animated_webp_reader.h"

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
  walked_ = checked_ = fixed_ = false;
}

void FrameTimeline::Fix(const AnimationFacts& facts) {
  walked_ = checked_ = fixed_ = true;
  windowMs_.clear();
  // The window shows a frame for its time, but for at least half a step, as
  // it does a GIF's; frames shorter than that for one step.
  for (const int ms : facts.durationsMs) windowMs_.push_back(ms < kStepMs / 2 ? kStepMs : ms);
  announced_ = std::max<int>(1, static_cast<int>(windowMs_.size()));
  playCount_ = facts.playCount;
  graphicBlocks_ = announced_;
  framesLeftOut_ = 0;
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
  if (checked_ || fixed_ || graphicBlocks_ <= 1 || (framesLeftOut_ == 0 && static_cast<int>(windowMs_.size()) == images))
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
  if (fixed_) {
    long long total = 0;
    for (int i = 0; i < frames; ++i) total += WindowMs(i);
    return total;
  }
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
  container_ = ContainerOf(data_);
  timeline_.Reset(data_);
  Rewind();
}

void FrameSource::OpenReader() {
  readerRefusal_ = {};
  reader_ = OpenAnimationReader(data_, maxDecodedBytes_, readerRefusal_);
  if (reader_) timeline_.Fix(reader_->Facts());
  // A refused file announces no frame of its own: the timeline says one.
  else timeline_.Fix(AnimationFacts{0, 0, {kStepMs}, 1, false});
}

void FrameSource::Rewind() {
  delivered_ = 0;
  still_ = false;
  // A GIF, or what is none of the inputs: the GIF decoder says why not.
  if (container_ == AnimationContainer::Gif || container_ == AnimationContainer::Unknown) {
    cursor_ = std::make_unique<GifFrameCursor>(data_, maxDecodedBytes_);
    return;
  }
  cursor_.reset();
  OpenReader();
}

const PixelImage* FrameSource::Next(FrameDelay* delay) {
  if (reader_) {
    const std::uint8_t* pixels = reader_->Next();
    if (!pixels) return nullptr;
    const AnimationFacts& facts = reader_->Facts();
    if (readerFrame_.IsEmpty() && !readerFrame_.Create(facts.width, facts.height, 32)) return nullptr;
    const std::size_t rowBytes = static_cast<std::size_t>(facts.width) * 4;
    for (int y = 0; y < facts.height; ++y) std::memcpy(readerFrame_.Row(y), pixels + rowBytes * y, rowBytes);
    const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(delivered_), facts.durationsMs.size() - 1);
    if (delay) *delay = FrameDelay::OfMs(facts.durationsMs[index]);
    still_ = facts.durationsMs.size() == 1;
    ++delivered_;
    return &readerFrame_;
  }
  if (!cursor_) return nullptr;
  int centiseconds = 0;
  const PixelImage* frame = cursor_->Next(&centiseconds);
  if (!frame) return nullptr;
  if (delay) *delay = FrameDelay::OfGif(centiseconds);
  // Only a file that shows one image gives an 8-bit picture.
  if (delivered_++ == 0) still_ = frame->BitCount() == 8;
  return frame;
}

double FrameSource::ReaderMeanFrameMs() const {
  if (!reader_) return 0;
  const std::vector<int>& times = reader_->Facts().durationsMs;
  double total = 0;
  for (const int ms : times) total += ms;
  return times.empty() ? 0 : total / static_cast<double>(times.size());
}

bool FrameSource::Finished() const {
  if (cursor_) return cursor_->Finished();
  // A reader has finished once it gave no frame, which it says by Ending or
  // by having given all it announced.
  return !reader_ || reader_->Ending() || delivered_ >= static_cast<int>(reader_->Facts().durationsMs.size());
}

bool FrameSource::Refused() const {
  if (cursor_) return cursor_->Refused();
  return !reader_ || (delivered_ == 0 && reader_->Ending());
}

Problem FrameSource::Ending() const {
  if (cursor_) return cursor_->Ending();
  return reader_ ? reader_->Ending() : readerRefusal_;
}

namespace {

bool AnyPixelNotOpaque(const PixelImage& frame) {
  if (frame.BitCount() == 8) {
    // A still: transparent where its pixels use an entry of alpha 0.
    const auto palette = frame.Palette();
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x)
        if (palette[frame.Row(y)[x]].reserved != 255) return true;
    return false;
  }
  for (int y = 0; y < frame.Height(); ++y)
    for (int x = 0; x < frame.Width(); ++x)
      if (frame.Row(y)[x * 4 + 3] != 255) return true;
  return false;
}

}  // namespace

bool FrameSource::ShowsTransparency() const {
  if (container_ == AnimationContainer::Gif || container_ == AnimationContainer::Unknown) {
    bool transparent = false;
    GifDecoder(GifCodec::kMaxDecodedBytes).DecodeEach(data_, [&](const PixelImage& frame, int) {
      transparent = AnyPixelNotOpaque(frame);
      return !transparent;
    });
    return transparent;
  }
  if (!reader_ || !reader_->Facts().mayShowAlpha) return false;
  FrameSource pass(maxDecodedBytes_);
  pass.OpenBytes(data_);
  while (const PixelImage* frame = pass.Next(nullptr))
    if (AnyPixelNotOpaque(*frame)) return true;
  return false;
}

std::unique_ptr<AnimationReader> OpenAnimationReader(std::span<const std::uint8_t> data, std::uint64_t maxDecodedBytes,
                                                     Problem& problem) {
  const AnimationContainer container = ContainerOf(data);
  if (container == AnimationContainer::Webp) return OpenWebpAnimation(data, maxDecodedBytes, problem);
  if (container == AnimationContainer::Gif || container == AnimationContainer::Unknown) {
    problem = ProblemOf(ProblemCode::NotGif);
    return nullptr;
  }
  // AVIF and clips are read by the libraries the encoders module holds.
  Problem unloaded;
  const EncoderModule* module = LoadEncoderModule(&unloaded);
  if (!module) {
    problem = unloaded ? unloaded : ProblemOf(ProblemCode::CannotRead);
    return nullptr;
  }
  return (container == AnimationContainer::Avif ? module->openAvifReader : module->openVideoReader)(
      data, maxDecodedBytes, problem);
}

}  // namespace reelmill
