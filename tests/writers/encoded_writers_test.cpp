#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <sstream>

#include "tests/support/test_support.h"
#include "writers/video/encoded_video_writer.h"
#include "writers/video/mp4_index.h"
#include "writers/video/webm_last_block.h"
#include "writers/webp/animated_webp_writer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace reelmill {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

constexpr int kWidth = 96, kHeight = 64;

std::string Shell(const std::string& command) { return testing::RunCapture(command + " 2>/dev/null"); }

bool HaveFfmpeg() { return testing::HaveTool("ffprobe") && testing::HaveTool("ffmpeg"); }

std::size_t Entries(const TempDir& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()));
}

// A photo-like picture, BGRA: smooth waves with a little grain, moved
// `shift` pixels to the right, so that successive frames are predictable
// and x264 reorders them.
Bytes Picture(int width, int height, int shift) {
  Bytes pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = x - shift, v = y;
      const unsigned grain =
          (static_cast<unsigned>(u * 7 + 1000) * 2654435761u ^ static_cast<unsigned>(v) * 40503u) >> 27;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(120 + 80 * std::sin(u / 9.0) * std::cos(v / 13.0) + grain);
      p[1] = static_cast<std::uint8_t>(110 + 70 * std::sin((u + v) / 17.0) + grain);
      p[2] = static_cast<std::uint8_t>(130 + 90 * std::cos(u / 23.0 - v / 11.0) + grain);
      p[3] = 255;
    }
  return pixels;
}

VideoFrame FrameOf(const Bytes& pixels, int width, int height, long long startMs, long long durationMs) {
  return VideoFrame{pixels.data(), static_cast<std::ptrdiff_t>(width) * 4, width, height, startMs, durationMs};
}

// Writes frames of Picture, the k-th shown durations[k] ms; the writer's
// first problem, if any.
template <typename Writer, typename Options>
Problem WriteClip(Writer& writer, const std::string& path, const Options& options,
                  const std::vector<long long>& durations) {
  if (Problem problem = writer.Open(path, kWidth, kHeight, options)) return problem;
  long long start = 0;
  for (std::size_t k = 0; k < durations.size(); ++k) {
    const Bytes pixels = Picture(kWidth, kHeight, static_cast<int>(k) * 3);
    if (Problem problem = writer.Add(FrameOf(pixels, kWidth, kHeight, start, durations[k]))) return problem;
    start += durations[k];
  }
  return writer.Close();
}

Problem WriteVideo(const std::string& path, VideoFormat format, const std::vector<long long>& durations) {
  EncodedVideoWriter writer;
  EncodedVideoOptions options;
  options.format = format;
  options.threads = 1;
  return WriteClip(writer, path, options, durations);
}

std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) << 24 | std::uint32_t(b.at(at + 1)) << 16 | std::uint32_t(b.at(at + 2)) << 8 |
         b.at(at + 3);
}

// The MP4's top-level box types in order, and the boxes along one path of
// containers: "moov/trak/mdia/minf/stbl/stts" gives the stts bodies.
std::vector<std::string> TopLevelBoxes(const Bytes& mp4) {
  std::vector<std::string> types;
  for (std::size_t at = 0; at + 8 <= mp4.size() && Be32(mp4, at) >= 8; at += Be32(mp4, at))
    types.push_back(testing::Text(mp4, at + 4, 4));
  return types;
}

Bytes BoxBody(const Bytes& mp4, const std::string& path) {
  std::size_t from = 0, to = mp4.size();
  std::istringstream names(path);
  for (std::string name; std::getline(names, name, '/');) {
    std::size_t at = from;
    while (at + 8 <= to && Be32(mp4, at) >= 8 && testing::Text(mp4, at + 4, 4) != name) at += Be32(mp4, at);
    if (at + 8 > to || Be32(mp4, at) < 8) return {};
    from = at + 8, to = at + Be32(mp4, at);
  }
  return Bytes(mp4.begin() + static_cast<std::ptrdiff_t>(from), mp4.begin() + static_cast<std::ptrdiff_t>(to));
}

struct Sample {
  long long showsAtMs;  // from the first frame shown
  long long durationMs;
  bool operator==(const Sample&) const = default;
};

// The samples as the file's sample table gives them to players: each one's
// composition time (decode time plus its offset) and duration, in the order
// they show. `reordered`: some sample shows before one decoded ahead of it.
std::vector<Sample> SampleTable(const Bytes& mp4, bool* reordered) {
  const std::string table = "moov/trak/mdia/minf/stbl/";
  const Bytes mdhd = BoxBody(mp4, "moov/trak/mdia/mdhd"), stts = BoxBody(mp4, table + "stts"),
              ctts = BoxBody(mp4, table + "ctts");
  if (mdhd.size() < 24 || stts.size() < 8) return {};
  const long long timescale = Be32(mdhd, 12);            // version 0
  std::vector<std::pair<long long, long long>> decoded;  // (composition, duration)
  long long dts = 0;
  for (std::uint32_t e = 0; e < Be32(stts, 4); ++e)
    for (std::uint32_t n = 0; n < Be32(stts, 8 + e * 8); ++n) {
      decoded.emplace_back(dts, Be32(stts, 12 + e * 8));
      dts += Be32(stts, 12 + e * 8);
    }
  std::size_t k = 0;
  for (std::uint32_t e = 0; ctts.size() >= 8 && e < Be32(ctts, 4); ++e)
    for (std::uint32_t n = 0; n < Be32(ctts, 8 + e * 8) && k < decoded.size(); ++n)
      decoded[k++].first += static_cast<std::int32_t>(Be32(ctts, 12 + e * 8));
  *reordered = false;
  for (std::size_t i = 1; i < decoded.size(); ++i) *reordered |= decoded[i].first < decoded[i - 1].first;
  std::sort(decoded.begin(), decoded.end());
  std::vector<Sample> samples;
  for (const auto& [composition, duration] : decoded)
    samples.push_back({(composition - decoded.front().first) * 1000 / timescale, duration * 1000 / timescale});
  return samples;
}

std::string Seconds(long long ms) {
  std::ostringstream text;
  text << ms / 1000 << '.' << std::setw(3) << std::setfill('0') << ms % 1000 << "000";
  return text.str();
}

struct TimingCase {
  std::string name;
  std::vector<long long> durations;
};

// Browsers show the GIF delays 0 and 1 hundredths for 100 ms and 2 for 20 ms;
// the encoded writers are given those times.
const std::vector<TimingCase> kTimings = {
    {"long-last", {100, 100, 3000}},  {"increasing", {20, 40, 60, 80, 100, 120, 140, 160}},   {"one-frame", {100}},
    {"delays-0-1-2", {100, 100, 20}}, {"pause", {100, 60, 100, 2000, 100, 60, 100, 40, 100}},
};

TEST(EncodedVideoWriter, EverySampleLastsItsOwnFrameWhateverTheReordering) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe not installed";
  TempDir dir;
  bool anyReordered = false;
  for (const TimingCase& c : kTimings) {
    std::vector<Sample> want;
    long long total = 0;
    for (long long d : c.durations) want.push_back({total, d}), total += d;
    for (const VideoFormat format : {VideoFormat::Mp4H264, VideoFormat::WebMVp9}) {
      const bool mp4 = format == VideoFormat::Mp4H264;
      const std::string path = dir / (c.name + (mp4 ? ".mp4" : ".webm"));
      ASSERT_FALSE(WriteVideo(path, format, c.durations)) << path;
      // Each packet shows at its frame's start, as ffprobe reads them.
      std::vector<long long> shown;
      std::istringstream pts(Shell("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" + path + "'"));
      for (double seconds; pts >> seconds;) shown.push_back(std::llround(seconds * 1000));
      std::sort(shown.begin(), shown.end());
      std::vector<long long> starts;
      for (const Sample& s : want) starts.push_back(s.showsAtMs);
      EXPECT_EQ(shown, starts) << path;
      const std::string duration = Seconds(total) + "\n";
      EXPECT_EQ(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"), duration) << path;
      if (!mp4) {
        // The last block says how long it lasts; players would guess.
        const std::string last =
            Shell("ffprobe -v error -show_entries packet=duration_time -of csv=p=0 '" + path + "' | tail -n 1");
        EXPECT_EQ(last, Seconds(c.durations.back()) + "\n") << path;
        continue;
      }
      // What players take for the stream's length, and each sample's own
      // duration in the sample table, the last one included.
      EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=duration -of csv=p=0 '" + path + "'"), duration) << path;
      const Bytes bytes = ReadAll(path);
      bool reordered = false;
      EXPECT_EQ(SampleTable(bytes, &reordered), want) << path;
      anyReordered |= reordered;
      // The index comes before the media, so the video plays while it downloads.
      const auto boxes = TopLevelBoxes(bytes);
      const auto moov = std::find(boxes.begin(), boxes.end(), "moov"),
                 mdat = std::find(boxes.begin(), boxes.end(), "mdat");
      EXPECT_TRUE(moov < mdat && mdat != boxes.end()) << path << ": " << ::testing::PrintToString(boxes);
    }
  }
  EXPECT_TRUE(anyReordered) << "no case made x264 reorder frames; the cases test nothing of reordering";
}

// Chromium ends a video when its last frame has shown for that frame's own
// duration in the file (one-frame videos end at once, whoever made them).
TEST(EncodedVideoWriter, ChromiumPlaysVideosForTheirWholeTime) {
  const std::string helper = (fs::path(__FILE__).parent_path() / "browser_playback.py").string();
  if (!testing::HaveTool("chromium") || !testing::HaveTool("python3"))
    GTEST_SKIP() << "chromium or python3 not installed";
  TempDir dir;
  const std::vector<TimingCase> clips = {{"long-last.mp4", {100, 100, 1500}},
                                         {"long-last.webm", {100, 100, 1500}},
                                         {"increasing.mp4", {20, 40, 60, 80, 100, 120, 140, 160}}};
  std::string files;
  for (const TimingCase& clip : clips) {
    const VideoFormat format = clip.name.ends_with(".mp4") ? VideoFormat::Mp4H264 : VideoFormat::WebMVp9;
    ASSERT_FALSE(WriteVideo(dir / clip.name, format, clip.durations));
    files += " '" + dir / clip.name + "'";
  }
  std::istringstream played(testing::RunCapture("python3 '" + helper + "'" + files + " 2>&1"));
  for (const TimingCase& clip : clips) {
    double total = 0, duration = -1, ended = -1;
    for (long long d : clip.durations) total += static_cast<double>(d) / 1000;
    played >> duration >> ended;
    ASSERT_TRUE(played) << clip.name << ": " << played.str();
    EXPECT_NEAR(duration, total, 0.001) << clip.name;
    // From "playing" to "ended": the page's events may come a little late.
    EXPECT_GE(ended, total - 0.1) << clip.name;
    EXPECT_LE(ended, total + 1.5) << clip.name;
  }
}

TEST(EncodedVideoWriter, SizesBeyondTheEncodersAreRefusedBeforeAnyWork) {
  struct Case {
    VideoFormat format;
    int width, height;
    std::string refusal;  // part of it, or empty when the size is taken
  };
  const std::vector<Case> cases = {
      {VideoFormat::WebMVp9, 16384, 16128, ""},
      {VideoFormat::WebMVp9, 16255, 16255, ""},
      {VideoFormat::WebMVp9, 16384, 1, ""},
      {VideoFormat::WebMVp9, 16384, 16384, "VP9 takes frames of at most 16384 x 16128 or 16255 x 16255 pixels"},
      {VideoFormat::WebMVp9, 16256, 16256, "VP9 takes frames of at most 16384 x 16128"},
      {VideoFormat::WebMVp9, 16385, 2, "VP9 takes frames of at most 16384 x 16384 pixels, and these are 16385 x 2"},
      {VideoFormat::Mp4H264, 8192, 8192, ""},
      {VideoFormat::Mp4H264, 8193, 16, "H.264 takes frames of at most 8192 x 8192 pixels"},
      {VideoFormat::Mp4H264, 0, 16, "H.264 takes frames of at most 8192 x 8192 pixels, and these are 0 x 16"},
  };
  for (const Case& c : cases) {
    const Problem refused = EncodedVideoWriter::SizeRefusal(c.format, c.width, c.height);
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    if (c.refusal.empty()) {
      EXPECT_FALSE(refused) << size << ": " << refused.detail;
      continue;
    }
    EXPECT_EQ(refused.code, ProblemCode::Settings) << size;
    EXPECT_NE(refused.detail.find(c.refusal), std::string::npos) << "got " << refused.detail << ", want " << c.refusal;
  }
  // Open refuses it the same way, leaving nothing behind.
  TempDir dir;
  EncodedVideoWriter writer;
  EncodedVideoOptions webm;
  webm.format = VideoFormat::WebMVp9;
  const Problem opened = writer.Open(dir / "huge.webm", 16384, 16384, webm);
  EXPECT_EQ(opened.detail, EncodedVideoWriter::SizeRefusal(VideoFormat::WebMVp9, 16384, 16384).detail);
  EXPECT_EQ(Entries(dir), 0u);
}

// Runs `write` with the process's standard error caught; what it printed.
std::string StandardErrorOf(const std::function<void()>& write, const TempDir& dir) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int caught = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(caught, 2);
  write();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(caught);
  const Bytes text = ReadAll(dir / "stderr.txt");
  fs::remove(dir / "stderr.txt");
  return std::string(text.begin(), text.end());
}

TEST(EncodedVideoWriter, EncodersStayQuietWithoutChangingTheLogLevel) {
  TempDir dir;
  const int level = av_log_get_level();
  const std::string printed = StandardErrorOf(
      [&] {
        for (const VideoFormat format : {VideoFormat::Mp4H264, VideoFormat::WebMVp9})
          EXPECT_FALSE(
              WriteVideo(dir / (format == VideoFormat::Mp4H264 ? "a.mp4" : "a.webm"), format, {100, 100, 300}));
      },
      dir);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(av_log_get_level(), level);
}

TEST(EncodedVideoWriter, NamesWithAColonAreFilesNotProtocols) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.Path());
  // Relative, as a user types it: FFmpeg would take "12" for a protocol.
  const Problem mp4 = WriteVideo("12:30.mp4", VideoFormat::Mp4H264, {100});
  const Problem webm = WriteVideo("12:30.webm", VideoFormat::WebMVp9, {100});
  fs::current_path(previous);
  EXPECT_FALSE(mp4) << mp4.detail;
  EXPECT_FALSE(webm) << webm.detail;
  EXPECT_TRUE(fs::is_regular_file(dir / "12:30.mp4"));
  EXPECT_TRUE(fs::is_regular_file(dir / "12:30.webm"));
}

// Every writer, after its first failure, says that failure again to every
// later call and leaves no file.
TEST(EncodedWriters, TheFirstFailureIsKeptAndNothingIsLeft) {
  TempDir dir;
  const Bytes good = Picture(kWidth, kHeight, 0), small = Picture(kWidth - 2, kHeight, 0);
  struct Step {
    std::string name;
    VideoFrame bad;  // follows a good frame shown 0 ... 100 ms
    std::string why;
  };
  const std::vector<Step> steps = {
      {"resized", FrameOf(small, kWidth - 2, kHeight, 100, 100), "a frame changed size"},
      {"overlapping", FrameOf(good, kWidth, kHeight, 50, 100), "a frame starts at 50 ms, before the one"},
  };
  for (const Step& step : steps) {
    auto check = [&](auto& writer, const std::string& path, const auto& options, const std::string& what) {
      ASSERT_FALSE(writer.Open(path, kWidth, kHeight, options)) << what;
      ASSERT_FALSE(writer.Add(FrameOf(good, kWidth, kHeight, 0, 100))) << what;
      const Problem first = writer.Add(step.bad);
      EXPECT_EQ(first.code, ProblemCode::CannotWrite) << what;
      EXPECT_NE(first.detail.find(step.why), std::string::npos) << what << ": got " << first.detail;
      EXPECT_EQ(writer.Add(FrameOf(good, kWidth, kHeight, 200, 100)).detail, first.detail) << what;
      EXPECT_EQ(writer.Close().detail, first.detail) << what;
      EXPECT_EQ(Entries(dir), 0u) << what;
    };
    EncodedVideoOptions mp4, webm;
    webm.format = VideoFormat::WebMVp9;
    EncodedVideoWriter videoMp4, videoWebm;
    AnimatedWebpWriter webp;
    check(videoMp4, dir / "a.mp4", mp4, step.name + " mp4");
    check(videoWebm, dir / "a.webm", webm, step.name + " webm");
    check(webp, dir / "a.webp", AnimatedWebpOptions{}, step.name + " webp");
  }
}

// A box: its size and type, then `body`.
Bytes Box(const std::string& type, const Bytes& body) {
  const std::uint32_t size = static_cast<std::uint32_t>(body.size() + 8);
  Bytes box = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  box.insert(box.end(), type.begin(), type.end());
  box.insert(box.end(), body.begin(), body.end());
  return box;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An index with one chunk offset, nested as a muxer nests it.
Bytes Index(std::uint32_t offset) {
  const Bytes stco = {0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      1,
                      static_cast<std::uint8_t>(offset >> 24),
                      static_cast<std::uint8_t>(offset >> 16),
                      static_cast<std::uint8_t>(offset >> 8),
                      static_cast<std::uint8_t>(offset)};
  return Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", Box("stco", stco)))) + Box("udta", {})));
}

TEST(Mp4Index, MovesBeforeTheMediaWithItsChunkOffsetsMoved) {
  TempDir dir;
  const Bytes ftyp = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}), free = Box("free", {});
  const Bytes mdat = Box("mdat", {'f', 'r', 'a', 'm', 'e'});
  const std::uint32_t chunk = static_cast<std::uint32_t>(ftyp.size() + free.size() + 8);  // the frame's bytes
  const std::uint32_t moved = chunk + static_cast<std::uint32_t>(Index(chunk).size());
  struct Case {
    std::string name;
    Bytes file;
    Bytes want;  // empty: refused, and left as it was
  };
  const std::vector<Case> cases = {
      {"index last", ftyp + free + mdat + Index(chunk), ftyp + free + Index(moved) + mdat},
      {"index first", ftyp + Index(chunk + 52) + mdat, ftyp + Index(chunk + 52) + mdat},
      {"offset outside the media", ftyp + free + mdat + Index(3), {}},
      {"box overrunning the file", ftyp + free + mdat + Box("moov", Bytes(4, 0x7F)), {}},
  };
  for (Case c : cases) {
    if (c.name == "box overrunning the file") c.file[c.file.size() - 9] = 0x40;  // moov claims more
    WriteAll(dir / "a.mp4", c.file);
    const Problem problem = MoveMp4IndexToFront(dir / "a.mp4", "shown.mp4");
    EXPECT_EQ(ReadAll(dir / "a.mp4"), c.want.empty() ? c.file : c.want) << c.name;
    EXPECT_EQ(static_cast<bool>(problem), c.want.empty()) << c.name << ": " << problem.detail;
  }
}

// An EBML element: its ID's bytes, its size in `width` bytes, then `data`.
Bytes Ebml(const Bytes& id, const Bytes& data, int width = 1) {
  Bytes element = id;
  const std::uint64_t field = data.size() | 1ull << (7 * width);
  for (int i = width - 1; i >= 0; --i) element.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
  return element + data;
}

TEST(WebmLastBlock, BecomesABlockGroupWithItsDurationAndWhatFollowsMovesUp) {
  TempDir dir;
  const Bytes header = Ebml({0x1A, 0x45, 0xDF, 0xA3}, Ebml({0x42, 0x82}, {'w', 'e', 'b', 'm'}));
  const Bytes info = Ebml({0x15, 0x49, 0xA9, 0x66}, Ebml({0x2A, 0xD7, 0xB1}, {0x0F, 0x42, 0x40}));  // 1 ms
  // Track 1 at 0 ms (a keyframe), then at 100 ms (not one).
  const Bytes key = Ebml({0xA3}, {0x81, 0x00, 0x00, 0x80, 'K'}), inter = Ebml({0xA3}, {0x81, 0x00, 0x64, 0x00, 'P'});
  const Bytes cues = Ebml({0x1C, 0x53, 0xBB, 0x6B}, {0xBB, 0x80});
  const auto segment = [&](const Bytes& lastBlock, std::uint8_t cuesAt) {
    const Bytes seekHead =
        Ebml({0x11, 0x4D, 0x9B, 0x74},
             Ebml({0x4D, 0xBB}, Ebml({0x53, 0xAB}, {0x1C, 0x53, 0xBB, 0x6B}) + Ebml({0x53, 0xAC}, {0x00, cuesAt})));
    const Bytes cluster = Ebml({0x1F, 0x43, 0xB6, 0x75}, Ebml({0xE7}, {0x00}) + key + lastBlock);
    return header + Ebml({0x18, 0x53, 0x80, 0x67}, seekHead + info + cluster + cues, 8);
  };
  const std::uint8_t cuesAt = static_cast<std::uint8_t>(segment(inter, 0).size() - header.size() - 12 - cues.size());
  // The Block keeps the SimpleBlock's bytes but its keyframe flag, refers
  // to the block 100 ms before and lasts 3000 ms (0x0BB8).
  const Bytes group =
      Ebml({0xA0}, Ebml({0xA1}, {0x81, 0x00, 0x64, 0x00, 'P'}) + Ebml({0xFB}, {0x9C}) + Ebml({0x9B}, {0x0B, 0xB8}));
  const std::uint8_t grown = static_cast<std::uint8_t>(group.size() - inter.size());
  WriteAll(dir / "a.webm", segment(inter, cuesAt));
  const Problem problem = GiveWebmLastBlockItsDuration(dir / "a.webm", 3000, "shown.webm");
  EXPECT_FALSE(problem) << problem.detail;
  EXPECT_EQ(ReadAll(dir / "a.webm"), segment(group, static_cast<std::uint8_t>(cuesAt + grown)));
  // A file cut short is refused and left as it was.
  Bytes cut = segment(inter, cuesAt);
  cut.resize(cut.size() - cues.size() - 3);
  WriteAll(dir / "cut.webm", cut);
  EXPECT_TRUE(GiveWebmLastBlockItsDuration(dir / "cut.webm", 3000, "shown.webm"));
  EXPECT_EQ(ReadAll(dir / "cut.webm"), cut);
}

// The PSNR of a one-frame video against the BGRA picture it was made of.
double StillPsnr(const std::string& video, const Bytes& bgra) {
  const std::string rgb = Shell("ffmpeg -v error -i '" + video + "' -frames:v 1 -f rawvideo -pix_fmt bgra -");
  if (rgb.size() < bgra.size()) return 0;
  double squared = 0;
  for (std::size_t i = 0; i < bgra.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = static_cast<unsigned char>(rgb[i]) - bgra[i];
    squared += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(bgra.size()) * 3 / 4 / squared);
}

TEST(EncodedVideoWriter, AStillIsCodedAtLeastAsWellAsFfmpegCodesIt) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe not installed";
  TempDir dir;
  constexpr int kSide = 256;
  const Bytes picture = Picture(kSide, kSide, 0);
  // ffmpeg's own choice for a GIF still: its delay (here 1 s) as the frame
  // rate, libx264 at its defaults.
  WriteAll(dir / "still.bgra", picture);
  Shell("ffmpeg -v error -f rawvideo -pix_fmt bgra -s " + std::to_string(kSide) + "x" + std::to_string(kSide) +
        " -r 1 -i '" + dir / "still.bgra" + "' -pix_fmt yuv420p -c:v libx264 '" + dir / "ffmpeg.mp4" + "'");
  ASSERT_TRUE(fs::is_regular_file(dir / "ffmpeg.mp4"));
  EncodedVideoWriter writer;
  ASSERT_FALSE(writer.Open(dir / "ours.mp4", kSide, kSide, EncodedVideoOptions{}));
  ASSERT_FALSE(writer.Add(FrameOf(picture, kSide, kSide, 0, 1000)));
  ASSERT_FALSE(writer.Close());
  const double ours = StillPsnr(dir / "ours.mp4", picture), theirs = StillPsnr(dir / "ffmpeg.mp4", picture);
  const auto oursSize = fs::file_size(dir / "ours.mp4"), theirSize = fs::file_size(dir / "ffmpeg.mp4");
  EXPECT_GE(ours, theirs - 0.1) << "PSNR ours " << ours << " dB, ffmpeg's " << theirs << " dB";
  EXPECT_LE(oursSize, theirSize * 21 / 20) << "ours " << oursSize << " bytes, ffmpeg's " << theirSize;
}

}  // namespace
}  // namespace reelmill
