#include "app/file_probe.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/plan/conversion_plan.h"
#include "engine/source/frame_source.h"
#include "imaging/animation_reader.h"
#include "imaging/codec_registry.h"
#include "imaging/codecs/animated_gif_control.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/codecs/gif_reader.h"
#include "imaging/file_io.h"
#include "imaging/image_list.h"

namespace reelmill {

namespace {

// Refusals of a GIF that is sound but larger than a conversion takes: its
// row keeps what its blocks say.
bool OnlyTooLarge(const Problem& problem) {
  return problem.code == ProblemCode::TooManyPixels || problem.code == ProblemCode::OverMemory ||
         problem.code == ProblemCode::FileTooLarge;
}

// Another animation: the frames and the size its container announces, as
// its reader opens it; decoding a clip whole only to count it would cost
// the clip's time.
std::optional<FileProbe> MeasureOther(std::span<const std::uint8_t> bytes) {
  const AnimationContainer container = ContainerOf(bytes);
  if (container == AnimationContainer::Gif || container == AnimationContainer::Unknown) return std::nullopt;
  FrameSource source(GifCodec::kMaxDecodedBytes);
  source.OpenBytes(bytes);
  if (source.ReaderWidth() <= 0) return FileProbe{0, 0, 0, ProblemText(source.Ending())};
  return FileProbe{source.Timeline().Announced(), source.ReaderWidth(), source.ReaderHeight(), {}};
}

// The frames the blocks announce and the first frame's size, the screen
// grown to hold the first image as the decoder draws it.
FileProbe Walk(std::span<const std::uint8_t> bytes) {
  if (auto other = MeasureOther(bytes)) return *other;
  GifReader reader(bytes);
  GifImageHeader first;
  if (!reader.Open() || !reader.NextImage(first)) return {};
  const int width = std::max(reader.Screen().width, first.rect.Right());
  const int height = std::max(reader.Screen().height, first.rect.Bottom());
  if (width <= 0 || height <= 0) return {};
  return {AnnouncedFrameCount(bytes), width, height, {}};
}

// The frames as the window streams them: one at a time, none kept, so a
// file counts however many large frames it has. A refused file says why, as
// the conversion's first frame would.
FileProbe MeasureGif(const std::vector<std::uint8_t>& bytes) {
  if (auto other = MeasureOther(bytes)) return *other;
  FileProbe probe;
  GifDecoder decoder(GifCodec::kMaxDecodedBytes);
  const bool decoded = decoder.DecodeEach(bytes, [&](const PixelImage& frame, int) {
    if (probe.count++ == 0) {
      probe.width = frame.Width();
      probe.height = frame.Height();
    }
    return true;
  });
  if (decoded) return probe;
  const Problem why = decoder.Ending() ? decoder.Ending() : ProblemOf(ProblemCode::NoImage);
  FileProbe refused = OnlyTooLarge(why) ? Walk(bytes) : FileProbe{};
  refused.reason = ProblemText(why);
  return refused;
}

FileProbe DecodeWhole(const std::string& path) {
  FrameSet frames;
  if (!frames.Load(path) || frames.Count() == 0) return {};
  const PixelImage* first = frames.Frame(0);
  return {static_cast<int>(frames.Count()), first->Width(), first->Height(), {}};
}

bool IsGifPath(const std::string& path) { return CodecRegistry::Instance().FormatFromPath(path) == ImageFormat::Gif; }

// What both probes share: the plan's verdict on the file first, then
// `measure` on the bytes of a GIF it leaves to the decoder.
template <typename Measure>
FileProbe ProbeWith(const std::string& path, Measure measure) {
  const InputProbe input = ProbeInput(path);
  const Problem& refusal = input.refusal;
  if (refusal && !OnlyTooLarge(refusal)) {
    // Not a GIF to convert: a still of another format still shows its size.
    FileProbe probe = refusal.code == ProblemCode::NotGif && !IsGifPath(path) ? DecodeWhole(path) : FileProbe{};
    probe.reason = ProblemText(refusal);
    return probe;
  }
  Problem unreadable;
  const auto bytes = ReadFileBytes(path, kMaxWholeFileBytes, &unreadable);
  if (!bytes) {
    FileProbe probe{0, input.screenWidth, input.screenHeight, ProblemText(refusal ? refusal : unreadable)};
    if (!OnlyTooLarge(unreadable)) probe.width = probe.height = 0;
    return probe;
  }
  if (refusal) {
    FileProbe probe = Walk(*bytes);
    probe.reason = ProblemText(refusal);
    return probe;
  }
  return measure(*bytes);
}

}  // namespace

FileProbe QuickProbe(const std::string& path) { return ProbeWith(path, Walk); }

FileProbe ProbeFile(const std::string& path) { return ProbeWith(path, MeasureGif); }

FileProbe ProbeCache::Probe(const std::string& path) {
  return ProbeWith(path, [this](const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return MeasureGif(bytes);
    const Key key{bytes.size(), std::hash<std::string_view>{}(
                                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))};
    {
      std::lock_guard lock(mutex_);
      if (auto found = known_.find(key); found != known_.end()) return found->second;
    }
    const FileProbe probe = MeasureGif(bytes);
    std::lock_guard lock(mutex_);
    known_.emplace(key, probe);
    return probe;
  });
}

std::size_t ProbeCache::Size() const {
  std::lock_guard lock(mutex_);
  return known_.size();
}

}  // namespace reelmill
