// Encodes one GIF as an animated AVIF with a chosen AV1 encoder, quantizer
// and speed, each frame for the time it plays in a browser, over white where
// it is transparent; prints the processor seconds the encoding took, all
// its threads together (a shared machine's load changes them less than the
// time on the clock). For compare_avif_codecs.sh, which measures what each
// encoder gives.
//   avif_codecs aom|svt|rav1e QUANTIZER SPEED THREADS IN.gif OUT.avif

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/timing/play_window.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/file_io.h"
#include "writers/avif/animated_avif_writer.h"

using namespace reelmill;

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: avif_codecs aom|svt|rav1e QUANTIZER SPEED THREADS IN.gif OUT.avif\n");
    return 2;
  }
  const std::string codec = argv[1];
  AnimatedAvifOptions options;
  options.codec = codec == "svt" ? AvifCodec::Svt : codec == "rav1e" ? AvifCodec::Rav1e : AvifCodec::Aom;
  options.quantizer = std::atoi(argv[2]);
  options.speed = std::atoi(argv[3]);
  options.threads = std::atoi(argv[4]);
  const auto data = ReadFileBytes(argv[5]);
  if (!data) return std::fprintf(stderr, "cannot read %s\n", argv[5]), 1;

  // Every frame first, so only the encoding is timed.
  struct Frame {
    std::vector<std::uint8_t> bgra;
    long long ms;
  };
  std::vector<Frame> frames;
  int width = 0, height = 0;
  GifDecoder(GifCodec::kMaxDecodedBytes).DecodeEach(*data, [&](const PixelImage& image, int delay) {
    width = image.Width(), height = image.Height();
    Frame frame{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4), PlayedDurationMs(delay)};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = frame.bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        if (image.BitCount() == 8) {
          const PaletteEntry& e = image.Palette()[image.Row(y)[x]];
          p[0] = e.blue, p[1] = e.green, p[2] = e.red, p[3] = e.reserved;
        } else {
          std::memcpy(p, image.Row(y) + x * 4, 4);
        }
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
        p[3] = 255;
      }
    frames.push_back(std::move(frame));
    return true;
  });
  if (frames.empty()) return std::fprintf(stderr, "no frames in %s\n", argv[5]), 1;

  const double start = ProcessorSeconds();
  AnimatedAvifWriter writer;
  Problem problem = writer.Open(argv[6], width, height, options);
  long long at = 0;
  for (const Frame& frame : frames) {
    if (problem) break;
    problem = writer.Add(VideoFrame{frame.bgra.data(), width * 4, width, height, at, frame.ms});
    at += frame.ms;
  }
  if (!problem) problem = writer.Close();
  if (problem) return std::fprintf(stderr, "%s\n", ProblemText(problem).c_str()), 1;
  std::printf("%.3f\n", ProcessorSeconds() - start);
  return 0;
}
