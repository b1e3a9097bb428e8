#pragma once
// The conformance matrix: GIFs of every kind the decoder meets and the other
// animations read beside them, and what a
// conversion of one of them left behind, so that every road (one file
// alone, a batch, the window) can be held to the same result: the same
// outcome or reason, the same bytes where the encoder is deterministic
// whatever its threads (AVI, SWF, sequences, WebP), the same decoded frames
// and times for MP4, WebM and AVIF.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <webp/demux.h>

#include "engine/source/frame_source.h"
#include "engine/output_kind.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/image_list.h"
#include "imaging/pixel_image.h"
#include "tests/support/animation_inputs.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_support.h"

namespace reelmill::testing {

struct ConformanceGif {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<ConformanceGif> ConformanceCorpus() {
  std::vector<ConformanceGif> corpus;
  corpus.push_back({"still.gif", GifBuilder(21, 13).SolidFrame(3, 40).Bytes()});
  GifFrameSpec clear;
  clear.width = 9, clear.height = 7, clear.transparentIndex = 2;
  for (int p = 0; p < 63; ++p) clear.indices.push_back(static_cast<std::uint8_t>(p % 3 + 1));
  corpus.push_back({"clear-still.gif", GifBuilder(9, 7).Frame(clear).Bytes()});
  // 1 x 1 frames on a large screen: the memory of the screen, not the frames.
  GifBuilder specks(1200, 900);
  for (int i = 0; i < 4; ++i) {
    GifFrameSpec f;
    f.left = 100 * i, f.top = 50 * i, f.width = f.height = 1, f.indices = {static_cast<std::uint8_t>(i + 2)};
    specks.Frame(f);
  }
  corpus.push_back({"specks.gif", specks.Bytes()});
  GifBuilder woven(16, 12);  // interlaced, with a local palette and transparency
  for (int i = 0; i < 3; ++i) {
    GifFrameSpec f;
    f.width = 16, f.height = 12, f.interlaced = true, f.delay = 20;
    f.localTable = {{10, 20, 30}, {200, 100, 50}, {0, 128, 255}, {255, 255, 255}};
    f.transparentIndex = i == 1 ? 0 : -1;
    for (int p = 0; p < 16 * 12; ++p) f.indices.push_back(static_cast<std::uint8_t>((p / 16 + p % 16 + i) % 4));
    woven.Frame(f);
  }
  corpus.push_back({"woven.gif", woven.Bytes()});
  auto cut = BlockGifWithDelays(32, 16, {10, 10, 10, 10});
  cut.erase(cut.end() - 30, cut.end());
  corpus.push_back({"damaged.gif", cut});
  corpus.push_back({"zero-delays.gif", BlockGifWithDelays(24, 16, {0, 0, 1, 0})});
  corpus.push_back({"long.gif", BlockGif(150, 16, 16, 3)});
  corpus.push_back({"odd.gif", BlockGifWithDelays(33, 17, {7, 13, 2})});
  corpus.push_back({"text.gif", {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F'}});
  // And the animations read beside GIFs: WebP, APNG, AVIF and clips.
  for (const AnimationInput& input : AnimationInputs()) corpus.push_back({input.name, input.bytes});
  return corpus;
}

// What a conversion left in a folder: every file below it, by its path
// relative to the folder, with its bytes.
inline std::map<std::string, std::vector<std::uint8_t>> FilesBelow(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] = ReadAll(entry.path().string());
  return files;
}

// Whether two outputs of one GIF are the same: their bytes, or for MP4,
// WebM and AVIF, whose encoders decide otherwise on other thread counts, the
// frames a player shows (count, times and pictures close to one another).
inline bool SameOutput(OutputKind kind, const std::string& a, const std::string& b, std::string& why) {
  if (kind != OutputKind::Mp4 && kind != OutputKind::WebM && kind != OutputKind::Avif) {
    if (ReadAll(a) == ReadAll(b)) return true;
    why = "the bytes differ";
    return false;
  }
  const auto times = [](const std::string& path) {
    return RunCapture(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time,pkt_duration_time -of csv=p=0 '" + path +
        "' 2>/dev/null");
  };
  if (times(a) != times(b)) {
    why = "the frames' times differ:\n" + times(a) + "/\n" + times(b);
    return false;
  }
  const auto pixels = [](const std::string& path) {
    return RunCapture("ffmpeg -v error -i '" + path +
                      "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  };
  const std::string pa = pixels(a), pb = pixels(b);
  if (pa.size() != pb.size() || pa.empty()) {
    why = "the decoded frames differ in size";
    return false;
  }
  double squared = 0;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    const double d = static_cast<unsigned char>(pa[i]) - static_cast<unsigned char>(pb[i]);
    squared += d * d;
  }
  const double psnr = squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(pa.size()) / squared);
  if (psnr >= 40) return true;
  why = "the decoded frames differ: " + std::to_string(psnr) + " dB";
  return false;
}

// The GIF the pipeline's rules are tried on: 36 frames of 30 ms (browsers
// play it for 1.08 s), 48 x 32, each with transparent pixels and each other
// than the one before.
inline std::vector<std::uint8_t> EventsGif(int frames = 36, int width = 48, int height = 32) {
  GifBuilder gif(width, height);
  gif.Looping(3);
  for (int i = 0; i < frames; ++i) {
    GifFrameSpec f;
    f.width = width, f.height = height, f.delay = 3, f.transparentIndex = 0;
    for (int p = 0; p < width * height; ++p)
      f.indices.push_back(static_cast<std::uint8_t>((p % width + p / width + i) % 4 == 0 ? 0 : 1 + (p + i) % 3));
    gif.Frame(f);
  }
  return gif.Bytes();
}

// Whether any frame of the output `path` of `kind` shows a pixel that is not
// opaque: by the container's own flags where it keeps alpha apart (WebM,
// AVIF, WebP), by decoding it where we can (GIF, PNG, TGA, TIFF); the other
// kinds hold no alpha at all.
inline bool OutputShowsTransparency(OutputKind kind, const std::string& path) {
  const std::string quoted = "'" + path + "'";
  switch (kind) {
    case OutputKind::WebM:
      return RunCapture("ffprobe -v error -show_entries stream_tags=alpha_mode -of csv=p=0 " + quoted).find('1') !=
             std::string::npos;
    case OutputKind::Avif: return RunCapture("avifdec --info " + quoted).find("Absent") == std::string::npos;
    case OutputKind::Webp: {
      // Frames may leave pixels transparent to keep the one before: the
      // canvases as libwebp composites them.
      const std::vector<std::uint8_t> bytes = ReadAll(path);
      const WebPData data{bytes.data(), bytes.size()};
      WebPAnimDecoderOptions options;
      if (!WebPAnimDecoderOptionsInit(&options)) return true;
      options.color_mode = MODE_RGBA;
      const std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(
          WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
      WebPAnimInfo info;
      if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) return true;
      std::uint8_t* canvas = nullptr;
      int timestamp = 0;
      while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return true;
        for (std::size_t i = 3; i < std::size_t{4} * info.canvas_width * info.canvas_height; i += 4)
          if (canvas[i] != 255) return true;
      }
      return false;
    }
    case OutputKind::AnimatedGif:
    case OutputKind::Gif: {
      FrameSource source(GifCodec::kMaxDecodedBytes);
      if (source.Open(path)) return true;
      for (const PixelImage* frame; (frame = source.Next(nullptr));)
        for (int y = 0; y < frame->Height(); ++y)
          for (int x = 0; x < frame->Width(); ++x)
            if (frame->BitCount() == 8 ? frame->Palette()[frame->Row(y)[x]].reserved != 255
                                       : frame->Row(y)[x * 4 + 3] != 255)
              return true;
      return false;
    }
    case OutputKind::Png:
    case OutputKind::Tga:
    case OutputKind::Tiff: {
      FrameSet frames;
      if (!frames.Load(path) || !frames.Frame(0)) return true;
      const PixelImage& frame = *frames.Frame(0);
      if (frame.BitCount() != 32) return false;
      for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x)
          if (frame.Row(y)[x * 4 + 3] != 255) return true;
      return false;
    }
    default: return false;
  }
}

// How long each frame of the output `path` of `kind` shows, in
// milliseconds, as players read it; empty for kinds at a constant rate
// (AVI, SWF) and for sequences.
inline std::vector<long long> FrameDurationsMs(OutputKind kind, const std::string& path) {
  const std::string quoted = "'" + path + "'";
  std::vector<long long> durations;
  const auto numbersAfter = [&](const std::string& text, const std::string& tag, double scale) {
    for (std::size_t at = 0; (at = text.find(tag, at)) != std::string::npos; at += tag.size())
      if (std::isdigit(static_cast<unsigned char>(text[at + tag.size()])))
        durations.push_back(std::llround(std::stod(text.substr(at + tag.size())) * scale));
  };
  switch (kind) {
    case OutputKind::Mp4:
    case OutputKind::WebM: {
      // Frames say when they show; the last lasts to the end of the video.
      numbersAfter(RunCapture("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of default=nw=1 " +
                              quoted),
                   "pts_time=", 1000);
      std::sort(durations.begin(), durations.end());
      numbersAfter(RunCapture("ffprobe -v error -show_entries format=duration -of default=nw=1 " + quoted),
                   "duration=", 1000);
      if (durations.size() < 2) return {};
      for (std::size_t i = 0; i + 1 < durations.size(); ++i) durations[i] = durations[i + 1] - durations[i];
      durations.pop_back();
      break;
    }
    case OutputKind::Avif: {  // "[duration 0.03 (30 timescales)]", in milliseconds
      const std::string info = RunCapture("avifdec --info " + quoted);
      for (std::size_t at = 0; (at = info.find("[duration ", at)) != std::string::npos; ++at)
        durations.push_back(std::stoll(info.substr(info.find('(', at) + 1)));
      break;
    }
    case OutputKind::Webp: {
      // "  1:     8     6   yes        0        0       30 ...": the sixth number.
      std::istringstream info(RunCapture("webpmux -info " + quoted));
      for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string number, w, h, alpha, x, y;
        long long duration = 0;
        if (fields >> number >> w >> h >> alpha >> x >> y >> duration && number.back() == ':' && number != "No.:")
          durations.push_back(duration);
      }
      break;
    }
    case OutputKind::AnimatedGif: {
      FrameSource source(GifCodec::kMaxDecodedBytes);
      if (source.Open(path)) break;
      for (FrameDelay delay; source.Next(&delay);) durations.push_back(delay.centiseconds * 10LL);
      break;
    }
    default: break;
  }
  return durations;
}

}  // namespace reelmill::testing
