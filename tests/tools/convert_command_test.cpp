// reelmill-convert's GIF mode, run as a user would: outputs checked against
// the window's road, ffprobe and ffmpeg as a second opinion on the AVI, and
// failures that must stay contained to their own file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>

#include "engine/conversion_job.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/image_list.h"
#include "imaging/image_properties.h"
#include "tests/support/container_reader.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recorded_pass.h"
#include "tests/support/test_support.h"
#include "tests/tools/convert_fixture.h"
#include "tests/tools/run_converter.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::BlockGif;
using testing::Quoted;
using testing::RunResult;
using testing::Workspace;

// Peak signal-to-noise ratio between one RGB24 frame held in rgb from byte offset on and a decoded
// frame whose pixels are stored blue, green, red, alpha. It reads w*h*3 bytes from offset, so the
// caller must pass a buffer that holds the whole frame.
double Psnr(const std::string& rgb, const PixelImage& frame, std::size_t offset) {
  double squared = 0;
  const int w = frame.Width(), h = frame.Height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* bgra = frame.PixelAddress(x, y);
      // Packed row-major RGB24 with no row padding, as ffmpeg's rawvideo rgb24 output is: in a
      // 96-wide frame, pixel (x, y) starts at offset + (y*96 + x)*3.
      const auto* got = reinterpret_cast<const std::uint8_t*>(rgb.data()) + offset + (std::size_t(y) * w + x) * 3;
      for (int c = 0; c < 3; ++c) {
        // Channel c of the RGB triple meets byte 2 - c of the BGRA pixel, so red pairs with byte 2
        // and blue with byte 0; alpha is never compared.
        const double d = double(got[c]) - double(bgra[2 - c]);
        squared += d * d;
      }
    }
  // The mean is over every channel of every pixel, so a single-pixel error weighs less in a bigger
  // frame.
  const double mse = squared / (double(w) * h * 3);
  // Identical frames give mse 0, and 99 is returned rather than dividing by zero. Otherwise the 35
  // dB bar used below means mse at most 65025 / 10^3.5 ≈ 20.6, an RMS error near 4.5 levels per
  // channel.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A 12-frame 96x64 GIF with 100 ms delays becomes an MJPEG AVI, which outside decoders must read
// without complaint and whose frames must match the GIF's.
TEST(ConvertCommand, AviIsReadByFfprobeAndEveryFrameMatchesItsGifFrame) {
  // The test is skipped rather than failed on machines without the two decoders.
  if (!testing::HaveTool("ffprobe") || !testing::HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  const Workspace ws;
  const std::string gif = ws.Write("blocks.gif", BlockGif(12, 96, 64, 10));
  const RunResult run = ws.Run("--to avi --fps 10 -o " + Quoted(ws.out.Path()) + " " + Quoted(gif));
  ASSERT_EQ(run.status, 0) << run.err;
  // No progress bar when stderr is not a terminal.
  EXPECT_EQ(run.err, "1 of 1 files converted; outputs in " + ws.out.Path() + "\n");
  const std::string avi = ws.out / "blocks.avi";
  int status = -1;
  // -count_frames makes ffprobe decode the first video stream to count frames, and csv=p=0 prints
  // the chosen fields as one bare line.
  const std::string probe = testing::RunCapture(
      "ffprobe -v error -count_frames -select_streams v:0 -of csv=p=0 -show_entries "
      "stream=codec_name,width,height,r_frame_rate,nb_read_frames " +
          Quoted(avi),
      &status);
  // 12 frames of 100 ms last 1.2 s, and at 10 fps that is 12 AVI frames, one per GIF frame; the
  // frame-by-frame comparison below depends on this.
  EXPECT_EQ(probe, "mjpeg,96,64,10/1,12\n");
  // Decoding the whole file to the null muxer must print nothing; 2>&1 brings ffmpeg's errors into
  // the captured text.
  const std::string errors = testing::RunCapture("ffmpeg -nostdin -v error -i " + Quoted(avi) + " -f null - 2>&1");
  EXPECT_EQ(errors, "");
  // Every decoded frame as packed RGB24, back to back, so frame i starts at byte i * frameBytes.
  const std::string rgb =
      testing::RunCapture("ffmpeg -nostdin -v error -i " + Quoted(avi) + " -f rawvideo -pix_fmt rgb24 -");
  FrameSet frames;
  ASSERT_TRUE(frames.Load(gif));
  const std::size_t frameBytes = 96 * 64 * 3;
  // Checks the frame count and the frame size in one step, before Psnr indexes into the buffer.
  ASSERT_EQ(rgb.size(), frames.Count() * frameBytes);
  for (std::size_t i = 0; i < frames.Count(); ++i)
    EXPECT_GE(Psnr(rgb, *frames.Frame(static_cast<long long>(i)), i * frameBytes), 35.0) << "frame " << i;
  EXPECT_TRUE(ws.NoTemporaryFilesLeft());
}

// With window timing, the converter's AVI and SWF must equal, byte for byte, files written by the
// test support from a recorded pass over the same GIF, both with the defaults and with size,
// quality and rate given.
TEST(ConvertCommand, WindowTimingWritesTheWindowsFilesAndTheSwfCarriesTheRecordedJpegs) {
  const Workspace ws;
  const std::string gif = ws.Write("clip.gif", BlockGif(5, 48, 32, 30));
  for (const char* to : {"avi", "swf"}) {
    // The empty string keeps every default; the second set asks for 40x30, quality 55 and 25 fps.
    for (const char* extra : {"", "--size 40x30 --quality 55 --fps 25"}) {
      const RunResult run = ws.Run(std::string("--quiet --timing window --to ") + to + " " + extra + " -o " +
                                   Quoted(ws.out.Path()) + " " + Quoted(gif));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      testing::TempDir work;
      // The height is derived as width * 3 / 4, so 40 gives 30 and matches --size 40x30, while 0
      // stays 0. The defaults are taken as quality 100 and 10 fps.
      const int size = *extra ? 40 : 0;
      const auto pass = testing::RecordPass(gif, work.Path(), *extra ? 55 : 100, size, size * 3 / 4);
      const std::string reference = work / "reference";
      ASSERT_TRUE(testing::WriteRecordedPass(pass, gif, work.Path(), *KindNamed(to), *extra ? 25 : 10, size,
                                             size * 3 / 4, reference));
      EXPECT_EQ(testing::ReadAll(ws.out / (std::string("clip.") + to)), testing::ReadAll(reference))
          << to << " " << extra;
    }
  }
  // Each DefineBitsJPEG2 tag holds the JPEG that the AVI carries as that frame.
  ASSERT_EQ(ws.Run("--quiet --timing window --to avi -o " + Quoted(ws.out.Path()) + " " + Quoted(gif)).status, 0);
  ASSERT_EQ(ws.Run("--quiet --timing window --to swf -o " + Quoted(ws.out.Path()) + " " + Quoted(gif)).status, 0);
  const auto avi = testing::ReadAvi(testing::ReadAll(ws.out / "clip.avi"));
  const auto swf = testing::ReadSwf(testing::ReadAll(ws.out / "clip.swf"));
  std::size_t bitmap = 0;
  for (const auto& tag : swf.tags) {
    // Only code 21 tags are compared; bitmap counts them and picks the AVI frame each one must
    // equal.
    if (tag.code != 21) continue;
    ASSERT_LT(bitmap, avi.frames.size());
    Bytes jpeg = testing::JpegOfBitsTag(tag);
    // The AVI's copy of each JPEG carries "AVI1" in bytes 6 to 9, so the SWF's JPEG is given the
    // same bytes there before comparing.
    std::copy_n("AVI1", 4, jpeg.begin() + 6);
    // Rounds up to a multiple of 4 with zero bytes, as the AVI's frame data is padded: 1001 bytes
    // become 1004, and 1004 stays 1004.
    jpeg.resize((jpeg.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(avi.frames[bitmap++], jpeg);
  }
  EXPECT_EQ(bitmap, 5u);
  // Tag code 1 is counted: 5 frames of 300 ms last 1.5 s, which at the default 10 fps is 15 shown
  // frames, though only 5 pictures are defined.
  EXPECT_EQ(swf.Count(1), 15);  // five frames of 300 ms
}

// With the default timing an output lasts as long as the GIF's delays add up to, whatever the
// rate, so a frame count is duration times fps.
TEST(ConvertCommand, RealTimingLastsAsLongAsTheGifPlays) {
  const Workspace ws;
  const std::string minute = ws.Write("minute.gif", BlockGif(60, 16, 16, 100));  // sixty 1-second frames
  const std::string quick = ws.Write("quick.gif", BlockGif(4, 16, 16, 5));       // four 50-ms frames
  for (const int fps : {10, 25}) {
    // Each rate writes into its own subfolder so the two passes' files never meet.
    const std::string folder = ws.out / std::to_string(fps);
    const std::string common = "--quiet --fps " + std::to_string(fps) + " -o " + Quoted(folder) + " ";
    ASSERT_EQ(ws.Run(common + "--to avi " + Quoted(minute) + " " + Quoted(quick)).status, 0);
    ASSERT_EQ(ws.Run(common + "--to swf " + Quoted(minute)).status, 0);
    const auto avi = testing::ReadAvi(testing::ReadAll(folder + "/minute.avi"));
    // 60 s at 10 fps is 600 frames and at 25 fps 1500, far more than the GIF's 60.
    EXPECT_EQ(avi.totalFrames, 60u * fps);
    EXPECT_EQ(avi.frames.size(), 60u * fps);
    // 100000 µs at 10 fps and 40000 at 25; the integer division is exact for both rates.
    EXPECT_EQ(avi.microsecondsPerFrame, 1000000u / fps);
    // quick plays 4 × 50 ms = 200 ms, so 0.2 s × 10 = 2 frames and 0.2 s × 25 = 5.
    EXPECT_EQ(testing::ReadAvi(testing::ReadAll(folder + "/quick.avi")).totalFrames, fps == 10 ? 2u : 5u);
    const auto swf = testing::ReadSwf(testing::ReadAll(folder + "/minute.swf"));
    EXPECT_EQ(swf.frameCount, 60 * fps);
    EXPECT_EQ(swf.frameRate, fps);
    EXPECT_EQ(swf.Count(21), 60);  // each picture defined once, then shown again
    // Without ffprobe the container checks above are the whole test for this rate.
    if (!testing::HaveTool("ffprobe")) continue;
    const std::string probe = testing::RunCapture(
        "ffprobe -v error -count_frames -select_streams v:0 -of csv=p=0 -show_entries stream=nb_read_frames " +
        Quoted(folder + "/minute.avi"));
    EXPECT_EQ(probe, std::to_string(60 * fps) + "\n");
    const std::string duration = testing::RunCapture("ffprobe -v error -of csv=p=0 -show_entries format=duration " +
                                                     Quoted(folder + "/minute.avi"));
    // The duration must be within a millisecond of the GIF's 60 seconds.
    EXPECT_NEAR(std::stod(duration), 60.0, 1e-3) << duration;
    EXPECT_EQ(testing::RunCapture("ffmpeg -nostdin -v error -i " + Quoted(folder + "/minute.avi") + " -f null - 2>&1"),
              "");
  }
}

// One good file, three that cannot be converted, then another good one, for a single-file kind and
// an image-sequence kind.
TEST(ConvertCommand, EachFailureIsReportedAndTheOtherFilesStillConvert) {
  const Workspace ws;
  const std::string good = ws.Write("good.gif", BlockGif(2, 16, 16, 10));
  // A file that begins like a GIF but holds no image.
  const std::string empty = ws.Write("empty.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B});
  const std::string text = ws.Write("text.gif", {'h', 'e', 'l', 'l', 'o'});
  // Never written, so the file does not exist.
  const std::string missing = ws.in / "missing.gif";
  const std::string last = ws.Write("last.gif", BlockGif(3, 16, 16, 10));
  for (const char* to : {"avi", "png"}) {
    // Two jobs run failing inputs alongside good ones, so a failure in one file must not reach
    // another.
    const RunResult run =
        ws.Run(std::string("--to ") + to + " --jobs 2 -o " + Quoted(ws.out.Path()) + " " + Quoted(good) + " " +
               Quoted(empty) + " " + Quoted(text) + " " + Quoted(missing) + " " + Quoted(last));
    // Any failed input makes the exit status 1, even though other files converted.
    EXPECT_EQ(run.status, 1) << to;
    for (const std::string& bad : {empty, text, missing})
      EXPECT_NE(run.err.find(bad + ": "), std::string::npos) << to << "\n" << run.err;
    // A converted file gets no line of its own on standard error.
    EXPECT_EQ(run.err.find(good + ": "), std::string::npos);
    EXPECT_NE(run.err.find("2 of 5 files converted, 3 failed; outputs in "), std::string::npos) << run.err;
    EXPECT_TRUE(ws.NoTemporaryFilesLeft());
  }
  EXPECT_TRUE(fs::exists(ws.out / "good.avi"));
  EXPECT_TRUE(fs::exists(ws.out / "last.avi"));
  EXPECT_TRUE(fs::exists(ws.out / "varnle_reelmill/png/last.gif00002.png"));
  // good.avi and last.avi, the varnle_reelmill and png folders, good's two PNGs and last's three:
  // 2 + 2 + 2 + 3 = 9.
  EXPECT_EQ(ws.OutputEntries(), 2u + 2u /* varnle_reelmill/png */ + 2u + 3u);
}

// out/file is a regular file, so out/file/sub can never be made as a folder.
TEST(ConvertCommand, AnOutputFolderThatCannotBeMadeFailsEveryFileCleanly) {
  const Workspace ws;
  const std::string a = ws.Write("a.gif", BlockGif(2, 16, 16, 10));
  const std::string b = ws.Write("b.gif", BlockGif(2, 16, 16, 10));
  testing::WriteAll(ws.out / "file", {1});
  for (const char* to : {"avi", "swf", "bmp"}) {
    const RunResult run = ws.Run(std::string("--quiet --to ") + to + " -o " + Quoted(ws.out / "file/sub") + " " +
                                 Quoted(a) + " " + Quoted(b));
    EXPECT_EQ(run.status, 1) << to;
    for (const std::string& input : {a, b})
      EXPECT_NE(run.err.find(input + ": " + ws.out / "file/sub/ is not a folder"), std::string::npos) << run.err;
    EXPECT_TRUE(ws.NoTemporaryFilesLeft());
    // Only the regular file made above remains.
    EXPECT_EQ(ws.OutputEntries(), 1u);
  }
}

// A library loaded on first use that cannot be loaded (a broken install) is
// named before any work, and nothing is written.
TEST(ConvertCommand, ALibraryThatCannotBeLoadedIsNamed) {
  const Workspace ws;
  const std::string gif = ws.Write("a.gif", BlockGif(2, 16, 16, 10));
  // Each option set paired with a library that set must load.
  const struct {
    const char* options;
    const char* library;
  } kCases[] = {{"--to png", REELMILL_PNG_SONAME},
                {"--to png", REELMILL_DEFLATE_SONAME},
                {"--to tiff", REELMILL_TIFF_SONAME},
                {"--to avi --size 8x8", REELMILL_PIXMAN_SONAME}};
  for (const auto& c : kCases) {
    const testing::TempDir broken;
    // An empty file with the library's name, in a folder put first on LD_LIBRARY_PATH, is found
    // before the installed one and cannot be loaded.
    testing::WriteAll(broken / c.library, {});  // found first, and no library
    // RunConverter is called directly so the environment prefix can be set for this run alone.
    const RunResult run = testing::RunConverter(std::string(c.options) + " -o " + Quoted(ws.out / "x/") + " " + Quoted(gif),
                                                ws.scratch.Path(), "LD_LIBRARY_PATH=" + Quoted(broken.Path()));
    EXPECT_EQ(run.status, 1) << c.library;
    EXPECT_NE(run.err.find(c.library), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("could not be loaded"), std::string::npos) << run.err;
    EXPECT_EQ(ws.OutputEntries(), 1u) << "only the empty output folder";
  }
}

// Two inputs with one base name share the output same.avi, and the third argument repeats the
// first.
TEST(ConvertCommand, TheSameFileTwiceIsConvertedOnceAndAnotherWithItsOutputNameIsRefused) {
  const Workspace ws;
  const std::string first = ws.Write("one/same.gif", BlockGif(2, 16, 16, 10));
  const std::string second = ws.Write("two/same.gif", BlockGif(3, 32, 16, 10));
  // One job keeps the order fixed: the first converts, the second is refused, and the repeat of
  // the first is skipped.
  const RunResult run = ws.Run("--to avi --jobs 1 -o " + Quoted(ws.out.Path()) + " " + Quoted(first) + " " +
                               Quoted(second) + " " + Quoted(first));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(second + ": refused: its output " + ws.out / "same.avi" + " would overwrite that of input 1"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("1 of 3 files converted, 1 failed, 1 skipped"), std::string::npos) << run.err;
  // The first GIF is 16 wide and the second 32, so a width of 16 shows the first one's output is
  // the one kept.
  EXPECT_EQ(testing::ReadAvi(testing::ReadAll(ws.out / "same.avi")).width, 16);  // the first one's
  EXPECT_EQ(ws.OutputEntries(), 1u);
}

TEST(ConvertCommand, OutputsAreNamedAsUsersExpect) {
  const Workspace ws;
  const Bytes gif = BlockGif(2, 16, 16, 10);
  // Names ending in .gif are named as the window names them; other names get
  // their extension replaced or added.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"clip.gif", "clip.avi"}, {"LOUD.GIF", "LOUD.avi"},  {"anim", "anim.avi"},      {"a", "a.avi"},
      {"ab", "ab.avi"},         {"shot.jpeg", "shot.avi"}, {".hidden", ".hidden.avi"}};
  std::string inputs;
  // Every name gets the same GIF bytes, so the name alone decides the output name.
  for (const auto& [name, output] : names) inputs += " " + Quoted(ws.Write(name, gif));
  // No --to is given, so the expected names show that AVI is the default kind.
  const RunResult run = ws.Run("--quiet -o " + Quoted(ws.out.Path()) + inputs);
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& [name, output] : names) EXPECT_TRUE(fs::exists(ws.out / output)) << name;
  // Exactly one output per input, with no extra file or folder.
  EXPECT_EQ(ws.OutputEntries(), names.size());

  // -o NAME.swf with one GIF names the file.
  const std::string named = ws.out / "deep/movie.SWF";
  // The upper-case .SWF is accepted, and the missing deep folder is made for it.
  ASSERT_EQ(ws.Run("--quiet --to swf -o " + Quoted(named) + " " + Quoted(ws.in / "anim")).status, 0);
  // "FWS" is the signature of an uncompressed SWF file.
  EXPECT_EQ(testing::Text(testing::ReadAll(named), 0, 3), "FWS");
  // A sequence of a GIF named without .gif, at the quality and size asked.
  ASSERT_EQ(
      ws.Run("--quiet --to JPEG --quality 30 --size 8x6 -o " + Quoted(ws.out.Path()) + " " + Quoted(ws.in / "anim"))
          .status,
      0);
  FrameSet frame;
  // --to JPEG writes .jpg files under varnle_reelmill/jpg, named from the input's own name.
  ASSERT_TRUE(frame.Load(ws.out / "varnle_reelmill/jpg/anim00001.jpg"));
  EXPECT_EQ(frame.Frame(0)->Width(), 8);
  EXPECT_EQ(frame.Frame(0)->Height(), 6);
}

TEST(ConvertCommand, InputsAreNeverOverwrittenAndPipesNeverWaitedOn) {
  const Workspace ws;
  const Bytes gif = BlockGif(2, 16, 16, 10);
  const std::string named = ws.Write("b.avi", gif);  // a GIF named like an output
  const std::string other = ws.Write("b.gif", gif);  // whose output would be b.avi
  const std::string pipe = ws.in / "pipe.gif";
  // A FIFO with no writer: opening it to read would block, so a run that ends shows it was never
  // waited on.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string fine = ws.Write("fine.gif", gif);
  // The output folder is the input folder, so outputs can land on inputs.
  const RunResult run = ws.Run("--to avi --jobs 1 -o " + Quoted(ws.in.Path()) + " " + Quoted(named) + " " +
                               Quoted(other) + " " + Quoted(pipe) + " " + Quoted(fine));
  EXPECT_EQ(run.status, 1);
  for (const std::string& refused : {named, other, pipe})
    EXPECT_NE(run.err.find(refused + ": "), std::string::npos) << run.err;
  // The existing comment means the pipe has no writer; it is refused by its kind, not read.
  EXPECT_NE(run.err.find(pipe + ": not a GIF file"), std::string::npos) << run.err;  // nobody writes to it
  // The GIF named b.avi keeps its bytes, though it sits where other's output would go.
  EXPECT_EQ(testing::ReadAll(named), gif);
  EXPECT_TRUE(fs::exists(ws.in / "fine.avi"));
}

TEST(ConvertCommand, SequencesLandWhereTheWindowsImageSequencePutsThem) {
  const Workspace ws;
  // Five-second delays do not matter to a sequence: each kind writes one image per GIF frame,
  // three in all.
  const std::string gif = ws.Write("seq.gif", BlockGif(3, 16, 16, 500));
  ASSERT_EQ(ws.Run("--quiet --to tiff -o " + Quoted(ws.out.Path()) + " " + Quoted(gif)).status, 0);
  ASSERT_EQ(ws.Run("--quiet --to tga -o " + Quoted(ws.out.Path()) + " " + Quoted(gif)).status, 0);
  for (int i = 0; i < 3; ++i) {
    // The input's full name, .gif included, is followed by a five-digit index that starts at
    // 00000.
    const std::string n = "seq.gif0000" + std::to_string(i);
    EXPECT_TRUE(fs::exists(ws.out / ("varnle_reelmill/tiff/" + n + ".tiff"))) << n;
    EXPECT_TRUE(fs::exists(ws.out / ("varnle_reelmill/tga/" + n + ".tga"))) << n;
  }
  // The varnle_reelmill, tiff and tga folders, then three TIFFs and three TGAs.
  EXPECT_EQ(ws.OutputEntries(), 3u + 3u + 3u);
}

// The colour of the video's first frame at (x, y), as ffmpeg decodes it.
std::array<int, 3> FirstFramePixel(const std::string& video, int width, int x, int y) {
  // Only the first frame is decoded, as packed RGB24.
  const std::string rgb =
      testing::RunCapture("ffmpeg -v error -i " + Quoted(video) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  // width must be the video's own width: (4, 16) in a 32-wide frame starts at (16*32 + 4)*3 =
  // 1548.
  const std::size_t at = (std::size_t(y) * width + x) * 3;
  // Short output, as when decoding fails, gives -1 in every channel, which fails the callers'
  // checks instead of reading past the end.
  if (rgb.size() < at + 3) return {-1, -1, -1};
  return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
          static_cast<unsigned char>(rgb[at + 2])};
}

TEST(ConvertCommand, VideoAndWebpOutputsFollowTheirOptions) {
  if (!testing::HaveTool("ffmpeg") || !testing::HaveTool("webpmux")) GTEST_SKIP() << "ffmpeg/webpmux not installed";
  const Workspace ws;
  // Left half transparent, right half colour 0 (black), two frames.
  testing::GifBuilder builder(32, 32);
  for (int f = 0; f < 2; ++f) {
    testing::GifFrameSpec frame;
    frame.width = frame.height = 32;
    frame.transparentIndex = 3;
    // i % 32 is the column: columns 0 to 15 get index 3, the transparent one, and columns 16 to 31
    // get index f, so each frame uses its own colour there.
    for (int i = 0; i < 32 * 32; ++i) frame.indices.push_back(i % 32 < 16 ? 3 : static_cast<std::uint8_t>(f));
    builder.Frame(frame);
  }
  // Quoted once here and reused in every run below.
  const std::string gif = Quoted(ws.Write("clear.gif", builder.Bytes()));
  const std::string out = Quoted(ws.out.Path());
  ASSERT_EQ(ws.Run("--quiet --to mp4 -o " + out + " " + gif).status, 0);
  ASSERT_EQ(ws.Run("--quiet --to webm -o " + out + " " + gif).status, 0);
  ASSERT_EQ(ws.Run("--quiet --to webp --quality 75 -o " + out + " " + gif).status, 0);
  const std::string named = ws.out / "named.mp4";
  // No --to is given, so the kind comes from the .mp4 name.
  ASSERT_EQ(ws.Run("--quiet --crf 40 --preset ultrafast --background '#0000ff' -o " + Quoted(named) + " " + gif).status,
            0);
  // A quality below 100 raises the crf from its default; 100 is the default.
  const std::string rated = ws.out / "rated.mp4";
  ASSERT_EQ(ws.Run("--quiet --preset ultrafast --quality 70 -o " + Quoted(rated) + " " + gif).status, 0);
  // AV1 in either container, any case, with a crf past H.264's 51.
  const std::string av1 = ws.out / "av1.mp4", av1Webm = ws.out / "av1.webm";
  ASSERT_EQ(ws.Run("--quiet --codec AV1 --crf 55 -o " + Quoted(av1) + " " + gif).status, 0);
  ASSERT_EQ(ws.Run("--quiet --codec av1 --background '#0000ff' -o " + Quoted(av1Webm) + " " + gif).status, 0);
  // clear.mp4, clear.webm, clear.webp, named.mp4, rated.mp4, av1.mp4 and av1.webm.
  EXPECT_EQ(ws.OutputEntries(), 7u);
  for (const std::string& path : {av1, av1Webm})
    EXPECT_EQ(testing::RunCapture("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,"
                                  "pix_fmt,nb_read_frames -of csv=p=0 " +
                                  Quoted(path)),
              "av1,32,32,yuv420p,2\n")
        << path;
  // (4, 16) lies in the transparent left half, so it must show the blue background, each channel
  // within 8 levels.
  const auto av1Blue = FirstFramePixel(av1Webm, 32, 4, 16);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(av1Blue[c], c == 2 ? 255 : 0, 8) << c;

  // Transparent pixels show white by default and the colour asked for; x264
  // writes the settings it ran with into the stream.
  const auto white = FirstFramePixel(ws.out / "clear.mp4", 32, 4, 16);
  const auto blue = FirstFramePixel(named, 32, 4, 16);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(white[c], 255, 8) << c;
    EXPECT_NEAR(blue[c], c == 2 ? 255 : 0, 8) << c;
  }
  // The whole file is read as text to search the settings string x264 stores in the stream.
  const std::string settings = testing::Text(testing::ReadAll(named), 0, std::size_t(fs::file_size(named)));
  // crf=40.0 comes from --crf 40, and subme=0 is what x264's ultrafast preset sets.
  for (const char* used : {"crf=40.0", "subme=0"}) EXPECT_NE(settings.find(used), std::string::npos) << used;
  const std::string ratedSettings = testing::Text(testing::ReadAll(rated), 0, std::size_t(fs::file_size(rated)));
  // --quality 70 alone must yield crf 32.
  EXPECT_NE(ratedSettings.find("crf=32.0"), std::string::npos);
  // webpmux -info must report the frames as lossy when a quality of 75 is asked for.
  EXPECT_NE(testing::RunCapture("webpmux -info " + Quoted(ws.out / "clear.webp")).find("lossy"), std::string::npos);
  // The four bytes a WebM file begins with.
  EXPECT_EQ(testing::Text(testing::ReadAll(ws.out / "clear.webm"), 0, 4), "\x1A\x45\xDF\xA3");
}

TEST(ConvertCommand, AnAnimatedGifIsNamedByItsExtensionAndNeverReplacesAGif) {
  const Workspace ws;
  const Bytes gif = BlockGif(3, 32, 16, 10);
  const std::string clip = ws.Write("clip.gif", gif);
  // Without --to, -o NAME.gif says the kind: one animated GIF, the GIF's frames.
  const std::string named = ws.out / "small.gif";
  // No --to is given, so the .gif name makes the kind one animated GIF.
  ASSERT_EQ(ws.Run("--quiet -o " + Quoted(named) + " " + Quoted(clip)).status, 0);
  ImageList frames;
  std::unique_ptr<ImageProperties> properties;
  // The output is read back with the project's own GIF codec to count its frames.
  ASSERT_TRUE(GifCodec().LoadMemory(testing::ReadAll(named), frames, properties));
  EXPECT_EQ(frames.Count(), 3u);
  // The re-encoded GIF must come out smaller than the input.
  EXPECT_LT(fs::file_size(named), gif.size());
  // --loop sets how often it plays, even where the GIF itself would do.
  const std::string looped = ws.out / "looped.gif";
  ASSERT_EQ(ws.Run("--quiet --loop 3 -o " + Quoted(looped) + " " + Quoted(clip)).status, 0);
  const Bytes loopedBytes = testing::ReadAll(looped);
  const std::string text(loopedBytes.begin(), loopedBytes.end());
  // The length 15 is given because the expected bytes hold a NUL, at which a plain C string would
  // end; the count in the block comes from --loop 3.
  EXPECT_NE(text.find(std::string("NETSCAPE2.0\x03\x01\x02\x00", 15)), std::string::npos);
  // Into the GIF's own folder its output would be the GIF itself; over
  // another GIF it would replace somebody's file: both refused, both kept.
  const RunResult same = ws.Run("--to animated-gif -o " + Quoted(ws.in.Path()) + " " + Quoted(clip));
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(testing::ReadAll(clip), gif);
  const Bytes other = BlockGif(2, 8, 8, 10);
  // A different GIF already sits where clip.gif's output would go.
  testing::WriteAll(ws.out / "clip.gif", other);
  const RunResult over = ws.Run("--to animated-gif -o " + Quoted(ws.out.Path()) + " " + Quoted(clip));
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("is a GIF file, which converting would replace"), std::string::npos) << over.err;
  EXPECT_EQ(testing::ReadAll(ws.out / "clip.gif"), other);
  // --skip-existing turns the same refusal into a skip, and the run ends with status 0.
  EXPECT_EQ(ws.Run("--quiet --skip-existing --to animated-gif -o " + Quoted(ws.out.Path()) + " " + Quoted(clip)).status,
            0);
  // --help tells the animated GIF from the sequence of still GIFs.
  const RunResult help = ws.Run("--help");
  EXPECT_NE(help.out.find("animated-gif (one animated GIF"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("gif is a sequence of"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("animated-gif: 100 keeps every pixel"), std::string::npos) << help.out;
}

TEST(ConvertCommand, UsageErrorsExitWithTwoAndAHint) {
  const Workspace ws;
  const std::string gif = ws.Write("u.gif", BlockGif(2, 16, 16, 10));
  // A leading space, so each case can be built by plain concatenation.
  const std::string g = " " + Quoted(gif);
  // Each case is the arguments and a part of the message standard error must hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no GIF files given"},
      {"--to mkv" + g, "--to mkv: choose swf, avi, mp4, webm, webp, animated-gif, avif, bmp"},
      {"--size 0x5" + g, "--size 0x5: give WIDTHxHEIGHT with sides of 1 to 5000"},
      {"--size big" + g, "--size big: give WIDTHxHEIGHT"},
      {"--size 5001x10" + g, "--size 5001x10: give WIDTHxHEIGHT"},
      {"--size 20000x20000" + g, "--size 20000x20000: give WIDTHxHEIGHT"},
      {"--to swf --fps 256" + g, "--fps 256: a SWF movie plays fewer than 256 frames per second"},
      {"--fps 0" + g, "--fps 0: give frames per second, 0.1 to 1000"},
      {"--fps 2.5.1" + g, "--fps 2.5.1: give frames per second"},
      {"--to animated-gif --fps 51" + g, "--fps 51: an animated GIF plays at most 50 frames per second, not 51"},
      {"--to animated-gif --crf 20" + g, "--crf applies to mp4, webm and avif, not animated-gif"},
      {"--quality 5" + g, "--quality"},
      {"--jobs -1" + g, "--jobs -1: give 0 (one per core) up to 256 files at once"},
      {"--jobs 100000000000000000000" + g, "--jobs"},
      {"--shard 3/3" + g, "--shard 3/3: give K/N with 0 <= K < N"},
      {"--timing late" + g, "--timing"},
      {"--files-from " + Quoted(ws.in / "nolist.txt") + g,
       "--files-from " + ws.in / "nolist.txt" + ": No such file or directory"},
      {"--to png -o out.avi" + g, "-o out.avi: the output kind is png"},
      {"-o two.avi" + g + g, "-o two.avi names one output file, so give exactly one GIF file"},
      {"--to mp4 --crf 52" + g, "--crf 52: give a whole number, 0 to 51"},
      {"--to webm --crf 64" + g, "--crf 64: give a whole number, 0 to 63"},
      {"--to mp4 --crf -1" + g, "--crf -1: give a whole number, 0 to 51"},
      {"--to mp4 --crf 2.5" + g, "--crf 2.5: give a whole number, 0 to 51"},
      {"--to avif --crf 0" + g, "--crf 0: give a whole number, 1 to 63"},
      {"--to avif --crf 64" + g, "--crf 64: give a whole number, 1 to 63"},
      {"--to webm --timing window" + g, "--timing window applies to swf and avi, not webm"},
      {"-o clip.mkv" + g, "-o clip.mkv: give a folder, or a file name ending in .avi"},
      {"--to png -o frames.png" + g, "-o frames.png: give a folder for the png files"},
      {"--to gif -o frames.gif" + g, "-o frames.gif: the output kind is gif, an image sequence; give a folder"},
      {"--to mp4 --preset quick" + g, "--preset quick: give ultrafast,"},
      {"--to webm --background mauve" + g, "--background mauve: give a colour name or #rrggbb"},
      {"--crf 20" + g, "--crf applies to mp4, webm and avif, not avi"},
      {"--to webp --preset slow" + g, "--preset applies to mp4, webm and avif, not webp"},
      {"--to png --max-size 8M" + g, "--max-size applies to one output file, not to png sequences"},
      {"--max-size 8Q" + g, "--max-size 8Q: give a size in bytes, for example 8M, 1.5M, 25MB or 500K"},
      {"-o clip.mp5" + g, "-o clip.mp5: give a folder, or a file name ending in .avi (a folder's name with a dot"},
      {"--to avi --loop 2" + g, "--loop applies to webp and animated-gif, not avi"},
      {"--to webm --codec h264" + g, "--codec h264: webm takes vp9 or av1, not h264"},
      {"--to mp4 --codec VP9" + g, "--codec VP9: mp4 takes h264 or av1, not vp9"},
      {"--to mp4 --codec hevc" + g, "--codec hevc: give h264, vp9 or av1"},
      {"--to webp --codec av1" + g, "--codec applies to mp4 and webm, not webp"},
      {"--to mp4 --codec av1 --crf 64" + g, "--crf 64: give a whole number, 0 to 63"},
      {"--bogus" + g, "--bogus"}};
  for (const auto& [arguments, message] : cases) {
    const bool namesOutput = arguments.find("-o ") != std::string::npos;
    // -o is added when a case names none, so the error comes from the option under test and not
    // from a missing output.
    const RunResult run = ws.Run(namesOutput ? arguments : "-o " + Quoted(ws.out.Path()) + " " + arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_NE(run.err.find(message), std::string::npos) << arguments << "\n" << run.err;
    // Every usage error names the program first and ends with the same hint, whatever went wrong.
    EXPECT_TRUE(run.err.starts_with("reelmill-convert: ")) << arguments << "\n" << run.err;
    EXPECT_TRUE(run.err.ends_with("Run with --help for more information.\n")) << arguments << "\n" << run.err;
    EXPECT_LT(run.err.size(), 300u) << arguments << "\n" << run.err;  // a line, not a 309-digit range
  }
  // No rejected command line may write anything.
  EXPECT_EQ(ws.OutputEntries(), 0u);
  // A size to fit: the report says the setting chosen, and the file fits.
  const RunResult sized = ws.Run("--to mp4 --max-size 100K --report " + Quoted(ws.scratch / "sized.jsonl") + " -o " +
                                 Quoted(ws.out / "sized.mp4") + " " + Quoted(ws.in / "u.gif"));
  ASSERT_EQ(sized.status, 0) << sized.err;
  // Here 100K is held to 100000 bytes.
  EXPECT_LE(fs::file_size(ws.out / "sized.mp4"), 100000u);
  const auto sizedReport = testing::ReadAll(ws.scratch / "sized.jsonl");
  // The report is JSON lines, and it must name the crf the search settled on.
  EXPECT_NE(std::string(sizedReport.begin(), sizedReport.end()).find("\"setting\":\"crf "), std::string::npos);
  // The next run starts from an empty output folder.
  fs::remove_all(ws.out.Path());
  fs::create_directories(ws.out.Path());
  // A report that cannot be made fails the run (1), it is no usage error.
  const RunResult report = ws.Run("--report " + Quoted(ws.in / "no/such/folder.jsonl") + " -o " +
                                  Quoted(ws.out.Path()) + " " + Quoted(ws.in / "u.gif"));
  // Status 1, not the usage status 2: the command line was valid.
  EXPECT_EQ(report.status, 1) << report.err;
  EXPECT_TRUE(report.err.starts_with("reelmill-convert: --report ")) << report.err;
  const RunResult help = ws.Run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"--jobs", "--timing", "--files-from", "--skip-existing", "--report", "--shard", "--codec"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  const RunResult version = ws.Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("reelmill-convert ")) << version.out;
}

}  // namespace
}  // namespace reelmill

namespace reelmill {
namespace {

// What users of other converters expect, one habit a row: the command run
// again with -y, a pipe as input, sizes as they write them, nothing to do,
// a mistyped name, -o /dev/null, and a stream that is no GIF.
TEST(ConvertCommand, BehavesAsItsPeersUsersExpect) {
  const Workspace ws;
  const std::string gif = ws.Write("clip.gif", BlockGif(3, 16, 16, 10));
  const std::string g = " " + Quoted(gif), out = " -o " + Quoted(ws.out.Path());
  // A folder named like a GIF: it is no file, so no GIF input is left.
  fs::create_directories(ws.in / "empty.gif");
  const std::string pipe = ws.in / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // One run: its arguments, its expected exit status, and text expected on standard error.
  struct Case {
    std::string arguments;
    int status;
    std::string said;  // in standard error; empty: nothing asked
  };
  // The cases run in order: the first writes clip.gif, the second finds it there, and the third
  // replaces it.
  const std::vector<Case> cases = {
      // Run again, an animated GIF's output is a GIF: -y replaces it, which
      // the refusal without it says.
      {"--to animated-gif" + out + g, 0, ""},
      {"--to animated-gif" + out + g, 1, "give -y to replace it"},
      {"-y --to animated-gif" + out + g, 0, ""},
      {"--to mp4" + out + " " + Quoted(pipe), 0, ""},  // read as standard input is, while cat writes it
      {"--to mp4 --max-size 1.5M" + out + g, 0, ""},
      {"--to mp4 --max-size 5000" + out + g, 0, ""},
      // A size no encode meets fails the file with the smallest it reached.
      {"--to mp4 --max-size 1000" + out + g, 1, "more than the 1.0 KiB asked"},
      {"--to mp4" + out + " " + Quoted(ws.in / "empty.gif"), 1, "no GIF files among the inputs"},
      {"-o " + Quoted(ws.out / "clip.mp5") + g, 2, "a folder's name with a dot ends in /"},
      {"-o /dev/null" + g, 0, "outputs dropped"},
      {"-o " + Quoted(ws.out / "z.mp4") + " - < /dev/zero", 1, "-: not a GIF file"},
  };
  for (const Case& c : cases) {
    // Cases that read the FIFO are spotted by its path in their arguments.
    const bool piped = c.arguments.find(pipe) != std::string::npos;
    // The prefix starts cat writing the GIF into the FIFO in the background, and TMPDIR points at
    // the workspace so leftover temporary files can be checked.
    const RunResult run = piped ? testing::RunConverter(c.arguments, ws.scratch.Path(),
                                               "cat" + g + " > " + Quoted(pipe) + " & TMPDIR=" + Quoted(ws.tmp.Path()))
                                : ws.Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    if (!c.said.empty()) {
      EXPECT_NE(run.err.find(c.said), std::string::npos) << c.arguments << "\n" << run.err;
    }
  }
  // The refused -o clip.mp5 made neither a file nor a folder.
  EXPECT_FALSE(fs::exists(ws.out / "clip.mp5"));
  EXPECT_TRUE(ws.NoTemporaryFilesLeft());
}

}  // namespace
}  // namespace reelmill
