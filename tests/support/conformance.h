#pragma once
// The conformance matrix: GIFs of every kind the decoder meets, and what a
// conversion of one of them left behind, so that every road (one file
// alone, a batch, the window) can be held to the same result: the same
// outcome or reason, the same bytes where the encoder is deterministic
// whatever its threads (AVI, SWF, sequences, WebP), the same decoded frames
// and times for MP4, WebM and AVIF.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/output_kind.h"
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
  cut.resize(cut.size() - 30);
  corpus.push_back({"damaged.gif", cut});
  corpus.push_back({"zero-delays.gif", BlockGifWithDelays(24, 16, {0, 0, 1, 0})});
  corpus.push_back({"long.gif", BlockGif(150, 16, 16, 3)});
  corpus.push_back({"odd.gif", BlockGifWithDelays(33, 17, {7, 13, 2})});
  corpus.push_back({"text.gif", {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F'}});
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

}  // namespace reelmill::testing
