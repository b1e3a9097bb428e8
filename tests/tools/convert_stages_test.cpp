// reelmill-convert's stages as users type them: cuts, speeds, rates, sizes,
// crops, loops and backgrounds, each read back by ffprobe, webpmux or
// ImageMagick; what is refused and why; the standard streams; kept outputs
// and dry runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "tests/support/container_reader.h"
#include "tests/tools/convert_fixture.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::Quoted;
using testing::RunResult;
using testing::Workspace;

std::string Shell(const std::string& command) { return testing::RunCapture(command + " 2>/dev/null"); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Ms(const std::string& seconds) { return std::to_string(std::llround(std::stod(seconds) * 1000)); }

// A video as ffprobe reads it: "WxH" then, for a variable rate, when each
// frame starts and where the last ends (ms); for a constant one, the rate
// and the frames counted.
std::string ProbeVideo(const std::string& path) {
  const auto stream =
      Lines(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                  "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
                  Quoted(path)));
  if (stream.empty()) return "unreadable";
  std::string width, height, rate, frames;
  std::istringstream fields(stream[0]);
  std::getline(fields, width, ',');
  std::getline(fields, height, ',');
  std::getline(fields, rate, ',');
  std::getline(fields, frames, ',');
  std::string text = width + "x" + height;
  if (path.ends_with(".avi")) return text + " " + rate + " " + frames + " frames";
  if (path.ends_with(".swf"))
    return text + " " + rate + " " + std::to_string(testing::ReadSwf(testing::ReadAll(path)).frameCount) + " frames";
  for (const std::string& start :
       Lines(Shell("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + Quoted(path))))
    text += " " + Ms(start.substr(0, start.find(',')));
  return text + " end " + Ms(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(path)));
}

// An animated WebP as webpmux reads it: its canvas, loop count and each
// frame's duration; and "opaque" when ImageMagick finds every frame, as
// shown, without a transparent pixel.
std::string ProbeWebp(const std::string& path) {
  std::string canvas, loop, durations;
  for (const std::string& line : Lines(Shell("webpmux -info " + Quoted(path)))) {
    if (line.starts_with("Canvas size: ")) canvas = line.substr(13);
    if (const auto at = line.find("Loop Count : "); at != std::string::npos) loop = line.substr(at + 13);
    std::istringstream row(line);
    std::string number, width, height, alpha, x, y, duration;
    if (row >> number >> width >> height >> alpha >> x >> y >> duration && number.ends_with(":") &&
        std::isdigit(static_cast<unsigned char>(number[0])))
      durations += " " + duration;
  }
  canvas.erase(std::remove(canvas.begin(), canvas.end(), ' '), canvas.end());
  const std::string opaque = Shell("convert " + Quoted(path) + " -coalesce -format '%[opaque]\\n' info:");
  const bool allOpaque = !opaque.empty() && opaque.find("false") == std::string::npos;
  return canvas + " loop " + loop + durations + (allOpaque ? " opaque" : "");
}

// A sequence: its files, and the first one's size, pixel format and top
// left pixel as ffmpeg decodes them.
std::string ProbeSequence(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
  if (files.empty()) return "no files";
  std::sort(files.begin(), files.end());
  const auto stream =
      Lines(Shell("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0:s=x " + Quoted(files[0])));
  const std::string rgb = Shell("ffmpeg -v error -i " + Quoted(files[0]) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  char pixel[8] = "?";
  if (rgb.size() >= 3)
    std::snprintf(pixel, sizeof pixel, "%02x%02x%02x", static_cast<unsigned char>(rgb[0]),
                  static_cast<unsigned char>(rgb[1]), static_cast<unsigned char>(rgb[2]));
  return std::to_string(files.size()) + " files " + (stream.empty() ? "unreadable" : stream[0]) + " " + pixel;
}

bool HaveCheckers() {
  return testing::HaveTool("ffprobe") && testing::HaveTool("ffmpeg") && testing::HaveTool("webpmux") &&
         testing::HaveTool("convert");
}

TEST(ConvertStages, OptionLinesGiveWhatTheCheckersReadBack) {
  if (!HaveCheckers()) GTEST_SKIP() << "ffprobe, ffmpeg, webpmux or ImageMagick not installed";
  const Workspace ws;
  // 48 x 32, frames of 100, 200, 300 and 400 ms: the play runs 0-100-300-600-1000 ms.
  const std::string gif = ws.Write("clip.gif", testing::BlockGifWithDelays(48, 32, {10, 20, 30, 40}));
  // The same with colour 0 transparent: the top left pixel of the first frame is.
  const std::string clear = ws.Write("clear.gif", testing::BlockGifWithDelays(48, 32, {10, 20, 30, 40}, 0));
  struct Case {
    std::string options;
    std::string input;
    std::string output;  // in the output folder; a folder for a sequence
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"--to mp4", gif, "clip.mp4", "48x32 0 100 300 600 end 1000"},
      // The frame on screen at 150 ms shows for the rest of its time.
      {"--to mp4 --start 0.15 --end 0.7", gif, "clip.mp4", "48x32 0 150 450 end 550"},
      {"--to webm --start 00:00:00.150 --duration 0.55", gif, "clip.webm", "48x32 0 150 450 end 550"},
      {"--to webm --frames 1-2", gif, "clip.webm", "48x32 0 200 end 500"},
      {"--to mp4 --speed 2", gif, "clip.mp4", "48x32 0 50 150 300 end 500"},
      {"--to mp4 --speed 0.5 --frames 3", gif, "clip.mp4", "48x32 0 end 800"},
      // At 2 frames per second the 200-ms frame falls between two output frames.
      {"--to mp4 --fps 2", gif, "clip.mp4", "48x32 0 500 end 1000"},
      // A last frame shorter than the rate's, decoded ahead of the frames
      // before it, still decodes after them.
      {"--to mp4 --fps 12 --end 0.2", gif, "clip.mp4", "48x32 0 83 167 end 201"},
      {"--to webp --speed 2 --loop 3", gif, "clip.webp", "48x32 loop 3 50 100 150 200 opaque"},
      {"--to webp --start 0.25", gif, "clip.webp", "48x32 loop 1 50 300 400 opaque"},
      {"--to webp --loop 0 --frames 0-1", clear, "clear.webp", "48x32 loop 0 100 200"},
      {"--to webp --background '#ff0000' --frames 0-1", clear, "clear.webp", "48x32 loop 1 100 200 opaque"},
      // Rates the container keeps exactly: frame k at k / rate, to the end of the cut.
      {"--to avi --fps 29.97 --end 0.5", gif, "clip.avi", "48x32 2997/100 15 frames"},
      {"--to avi --fps 30000/1001", gif, "clip.avi", "48x32 30000/1001 30 frames"},
      {"--to avi --fps 2.5 --speed 2", gif, "clip.avi", "48x32 5/2 2 frames"},
      {"--to swf --fps 12.5", gif, "clip.swf", "48x32 25/2 13 frames"},
      // The window's recording: one AVI frame per GIF frame, at the rate asked.
      {"--to avi --timing window --fps 12.5", gif, "clip.avi", "48x32 25/2 4 frames"},
      // One side keeps the aspect ratio, H.264's to an even number.
      {"--to mp4 --size 50x --frames 0", gif, "clip.mp4", "50x34 0 end 100"},
      {"--to webm --size 50x-1 --frames 0", gif, "clip.webm", "50x33 0 end 100"},
      {"--to avi --size x20", gif, "clip.avi", "30x20 10/1 10 frames"},
      {"--to webm --crop 32x16+8+8 --size 64x --frames 0", gif, "clip.webm", "64x32 0 end 100"},
      {"--to png", clear, "varnle_reelmill/png", "4 files 48x32xrgba 000000"},
      {"--to png --background '#ff0000' --crop 8x8+0+0", clear, "varnle_reelmill/png", "4 files 8x8xrgb24 ff0000"},
      {"--to tga --background blue --frames 0-1", clear, "varnle_reelmill/tga", "2 files 48x32xbgr24 0000ff"},
      {"--to png --fps 5 --size 24x", gif, "varnle_reelmill/png", "5 files 24x16xrgba 000000"},
  };
  for (const Case& c : cases) {
    fs::remove_all(ws.out.Path());
    const RunResult run = ws.Run("--quiet " + c.options + " -o " + Quoted(ws.out.Path()) + " " + Quoted(c.input));
    ASSERT_EQ(run.status, 0) << c.options << "\n" << run.err;
    const std::string output = ws.out / c.output;
    const std::string got = c.output.ends_with(".webp") ? ProbeWebp(output)
                            : fs::is_directory(output)  ? ProbeSequence(output)
                                                        : ProbeVideo(output);
    EXPECT_EQ(got, c.expected) << c.options;
  }
}

TEST(ConvertStages, RefusalsSayWhy) {
  const Workspace ws;
  const std::string gif = ws.Write("r.gif", testing::BlockGif(2, 16, 16, 10));
  const std::string g = " " + Quoted(gif);
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--start 1.2.3" + g, 2, "--start 1.2.3: give seconds (1.5) or [hh:]mm:ss[.ms] (00:01:02.5)"},
      {"--start 1:60" + g, 2, "--start 1:60: give seconds"},
      {"--end 0.5 --start 1" + g, 2, "--end 0.5: the end must come after the start (1)"},
      {"--end 1 --duration 1" + g, 2, "--duration 1: give --end or --duration, not both"},
      {"--duration 0" + g, 2, "--duration 0: give a time above 0"},
      {"--frames 3-1" + g, 2, "--frames 3-1: give A-B, A- or A, frames from 0, A at most B"},
      {"--frames 1 --start 0.1" + g, 2, "--frames 1: choose the part by frame or by time"},
      {"--speed 20" + g, 2, "--speed 20: give 0.1 to 10"},
      {"--speed 1.0005" + g, 2, "--speed 1.0005: give 0.1 to 10, with three decimals at most"},
      {"--timing window --start 0.5" + g, 2, "--start applies to --timing real, not window"},
      {"--fps 1/0" + g, 2, "--fps 1/0: give frames per second, 0.1 to 1000"},
      {"--to swf --fps 29.97" + g, 2,
       "--fps 29.97: a SWF movie keeps its frame rate in 256ths of a frame per second, which cannot say 29.97 "
       "exactly (29.96875 and 29.97265625 are the nearest)"},
      {"--size -1x" + g, 2, "--size -1x: give WIDTHxHEIGHT"},
      {"--crop 10x10+5" + g, 2, "--crop 10x10+5: give WIDTHxHEIGHT+X+Y"},
      {"--to avi --loop 2" + g, 2, "--loop applies to webp and animated-gif, not avi"},
      {"--to webp --loop 70000" + g, 2, "--loop 70000: give how often it plays, 0 (for ever) to 65535"},
      {"-n -y" + g, 2, "-n (--no-clobber) keeps existing outputs and -y (--overwrite) replaces them"},
      {"--to png -o -" + g, 2, "-o -: png writes a file per frame, and standard output takes one file"},
      {"--to mp4 -o -" + g + g, 2, "-o - writes one output file to standard output, so give exactly one GIF file"},
      {"-" + g, 2, "- (a GIF on standard input) must be the only input"},
      // What only the GIF can tell: its frames' size, its length.
      {"--crop 17x4+0+0" + g, 1, gif + ": the crop 17x4+0+0 reaches past the frames, which are 16 x 16"},
      {"--to mp4 --start 0.2" + g, 1, gif + ": the GIF plays for 0.2 s, and the part asked for starts at 0.2 s"},
      {"--to png --frames 5-" + g, 1, gif + ": the GIF has 2 frames, and the part asked for starts at frame 5"},
  };
  for (const Case& c : cases) {
    const bool namesOutput = c.arguments.find("-o ") != std::string::npos;
    const RunResult run = ws.Run(namesOutput ? c.arguments : "-o " + Quoted(ws.out.Path()) + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.arguments;
  }
  EXPECT_EQ(ws.OutputEntries(), 0u);
  EXPECT_TRUE(ws.NoTemporaryFilesLeft());
}

TEST(ConvertStages, StandardStreamsCarryOneWholeFileOrNothing) {
  const Workspace ws;
  // 40 s at 10 frames per second: far more than a pipe holds.
  const std::string gif = ws.Write("long.gif", testing::BlockGif(40, 96, 64, 100));
  ASSERT_EQ(ws.Run("--quiet --to avi -o " + Quoted(ws.out / "file.avi") + " " + Quoted(gif)).status, 0);
  const Bytes expected = testing::ReadAll(ws.out / "file.avi");
  ASSERT_GT(expected.size(), 256u << 10);

  // From standard input to standard output: the same bytes, named "-" in the report.
  const std::string piped = ws.scratch / "piped.avi";
  const RunResult run =
      ws.Run("--to avi --report " + Quoted(ws.scratch / "r.jsonl") + " -o - - <" + Quoted(gif) + " >" + Quoted(piped));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "1 of 1 files converted; output written to standard output\n");
  EXPECT_EQ(testing::ReadAll(piped), expected);
  const Bytes report = testing::ReadAll(ws.scratch / "r.jsonl");
  EXPECT_TRUE(
      std::string(report.begin(), report.end()).starts_with(R"({"input":"-","output":"-","outcome":"converted")"));
  // From standard input into a folder: the GIF is named stdin.
  EXPECT_EQ(ws.Run("--quiet --to avi -o " + Quoted(ws.out / "in/") + " - <" + Quoted(gif)).status, 0);
  EXPECT_EQ(testing::ReadAll(ws.out / "in/stdin.avi"), expected);

  // A failure writes nothing to standard output.
  const std::string text = ws.Write("text.gif", {'n', 'o', 'p', 'e'});
  const RunResult bad = ws.Run("--to mp4 -o - - <" + Quoted(text) + " >" + Quoted(piped));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "-: not a GIF file (it does not start with \"GIF8\") nor a WebP, PNG, AVIF or clip\n0 of 1 files converted, 1 failed\n");
  EXPECT_EQ(fs::file_size(piped), 0u);

  // A reader that goes away is a failure that says so, not a crash.
  const std::string status = ws.scratch / "status";
  testing::RunCapture("(" + Quoted(std::string(REELMILL_BINARY_DIR) + "/tools/reelmill-convert") +
                      " --quiet --to avi -o - " + Quoted(gif) + " 2>" + Quoted(ws.scratch / "err") + "; echo $? >" +
                      Quoted(status) + ") | true");
  const Bytes code = testing::ReadAll(status);
  EXPECT_EQ(std::string(code.begin(), code.end()), "1\n");
  const Bytes err = testing::ReadAll(ws.scratch / "err");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            gif + ": standard output was closed before the whole output was written\n");

  // Neither stream may be a terminal.
  if (testing::HaveTool("script")) {
    const std::string typed =
        Shell("script -qec " + Quoted(std::string(REELMILL_BINARY_DIR) + "/tools/reelmill-convert -o - " + gif) +
              " /dev/null");
    EXPECT_NE(typed.find("-o -: standard output is a terminal"), std::string::npos) << typed;
  }
  EXPECT_TRUE(ws.NoTemporaryFilesLeft());
}

TEST(ConvertStages, KeptOutputsAreSkippedAndDryRunsTouchNothing) {
  const Workspace ws;
  const Bytes gif = testing::BlockGif(3, 16, 16, 10);
  const std::string a = ws.Write("a.gif", gif), b = ws.Write("b.gif", gif);
  const std::string text = ws.Write("c.gif", {'n', 'o'});
  const Bytes mine = {'m', 'i', 'n', 'e'};
  testing::WriteAll(ws.out / "a.avi", mine);
  fs::create_directories(ws.out / "varnle_reelmill/png");
  // Frame 1 only: the sequence learns it is there when its frames are done.
  testing::WriteAll(ws.out / "varnle_reelmill/png/b.gif00001.png", mine);

  const std::string report = ws.scratch / "r.jsonl";
  const RunResult dry = ws.Run("--dry-run -n --report " + Quoted(report) + " -o " + Quoted(ws.out / "new/") + " " +
                               Quoted(a) + " " + Quoted(text) + " " + Quoted(ws.in / "gone.gif"));
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out, a + " -> " + ws.out / "new/a.avi\n" + text +
                         ": not a GIF file (it does not start with \"GIF8\") nor a WebP, PNG, AVIF or clip\n" +
                         ws.in / "gone.gif: it does not exist\n");
  EXPECT_EQ(dry.err, "dry run: 1 of 3 files would be converted, 2 would fail; nothing was written, not even --report " +
                         report + "\n");
  EXPECT_FALSE(fs::exists(ws.out / "new"));
  EXPECT_FALSE(fs::exists(report));

  for (const char* to : {"avi", "png"}) {
    const std::string options = std::string("--to ") + to + " -n -o " + Quoted(ws.out.Path()) + " ";
    const RunResult planned = ws.Run("--dry-run " + options + Quoted(a) + " " + Quoted(b));
    EXPECT_EQ(planned.status, 0);
    const RunResult run = ws.Run(options + "--report " + Quoted(report) + " " + Quoted(a) + " " + Quoted(b));
    EXPECT_EQ(run.status, 0) << run.err;
    if (std::string(to) == "avi") {
      EXPECT_EQ(planned.out, a + ": skipped: its output exists and is kept\n" + b + " -> " + ws.out / "b.avi\n");
      EXPECT_TRUE(run.err.starts_with("1 of 2 files converted, 1 skipped")) << run.err;
    } else {
      // The dry run sees frame 0 alone; the sequence finds frame 1 as it ends.
      EXPECT_EQ(planned.out, a + " -> " + ws.out / "varnle_reelmill/png/a.gif00000.png\n" + b + " -> " +
                                 ws.out / "varnle_reelmill/png/b.gif00000.png\n");
      EXPECT_TRUE(run.err.starts_with("1 of 2 files converted, 1 skipped")) << run.err;
      EXPECT_FALSE(fs::exists(ws.out / "varnle_reelmill/png/b.gif00000.png"));
      const Bytes lines = testing::ReadAll(report);
      EXPECT_NE(std::string(lines.begin(), lines.end())
                    .find(R"("outcome":"skipped","code":"output-exists","reason":"its frame file )" + ws.out.Path() +
                          R"(varnle_reelmill/png/b.gif00001.png exists and is kept")"),
                std::string::npos);
    }
  }
  EXPECT_EQ(testing::ReadAll(ws.out / "a.avi"), mine);
  EXPECT_EQ(testing::ReadAll(ws.out / "varnle_reelmill/png/b.gif00001.png"), mine);
  // -y, as without it, replaces.
  EXPECT_EQ(ws.Run("--quiet -y -o " + Quoted(ws.out.Path()) + " " + Quoted(a)).status, 0);
  EXPECT_EQ(testing::ReadAvi(testing::ReadAll(ws.out / "a.avi")).totalFrames, 3u);
  EXPECT_EQ(ws.HiddenOutputFiles(), 0u);
}

}  // namespace
}  // namespace reelmill
