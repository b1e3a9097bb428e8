#pragma once
// Animations that are not GIFs, made from one GIF by the tools people make
// them with (gif2webp, ffmpeg, avifenc), so that the readers are held to
// files the program did not write itself. Made once per test program.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/gif_builder.h"
#include "tests/support/test_support.h"

namespace reelmill::testing {

struct AnimationInput {
  std::string name;  // a stem of its own, so that no two outputs share a name
  std::vector<std::uint8_t> bytes;
  bool lossless = false;  // its frames are the GIF's, pixel for pixel
  bool keepsAlpha = false;
  int playCount = 1;  // as the reader should give it: 0 for ever
  int lastMs = 400;   // the last frame's time as the file says it
};

// The GIF they are all made from: 36 x 16 blocks (a width no multiple of 8,
// where converters' fast loops stop short) over three frames of 100, 200 and
// 400 ms, played for ever, black transparent where nothing was drawn.
inline constexpr int kAnimationSourceWidth = 36, kAnimationSourceHeight = 16;
inline std::vector<std::uint8_t> AnimationSourceGif() {
  GifBuilder builder(kAnimationSourceWidth, kAnimationSourceHeight);
  builder.Looping(0);
  const int delays[] = {10, 20, 40};
  for (int f = 0; f < 3; ++f) {
    GifFrameSpec spec;
    spec.width = kAnimationSourceWidth, spec.height = kAnimationSourceHeight, spec.delay = delays[f];
    spec.transparentIndex = 0;
    for (int y = 0; y < kAnimationSourceHeight; ++y)
      for (int x = 0; x < kAnimationSourceWidth; ++x) spec.indices.push_back(static_cast<std::uint8_t>((x / 8 + y / 8 + f) % 8));
    builder.Frame(spec);
  }
  return builder.Bytes();
}
inline const std::vector<int> kAnimationSourceMs{100, 200, 400};

// Every input the tools can make here; none when they are missing.
inline const std::vector<AnimationInput>& AnimationInputs() {
  static const std::vector<AnimationInput> inputs = [] {
    std::vector<AnimationInput> made;
    if (!HaveTool("ffmpeg") || !HaveTool("gif2webp") || !HaveTool("avifenc")) return made;
    TempDir dir;
    const std::string gif = dir / "source.gif";
    WriteAll(gif, AnimationSourceGif());
    const std::string ffmpeg = "ffmpeg -v error -y -i " + gif + " ";
    struct Recipe {
      AnimationInput input;
      std::string command;  // writes OUT
    };
    std::vector<Recipe> recipes = {
        {{"sticker.webp", {}, true, true, 0}, "gif2webp -quiet " + gif + " -o OUT"},
        // ffmpeg writes an APNG's last frame for as long as the one before.
        {{"motion.apng", {}, true, true, 0, 200}, ffmpeg + "-plays 0 -f apng OUT"},
        {{"phone.mp4", {}, false, false, 1, 100}, ffmpeg + "-vsync vfr -c:v libx264 -pix_fmt yuv420p OUT"},
        // ffmpeg's muxers give a clip's last frame the length of a frame
        // at its rate, 100 ms, not the GIF frame's.
        {{"screen.webm", {}, false, false, 1, 100}, ffmpeg + "-vsync vfr -c:v libvpx-vp9 -pix_fmt yuv420p OUT"},
        {{"recording.mkv", {}, false, false, 1, 100},
         ffmpeg + "-vsync vfr -c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p OUT"},
        // Three stills of the GIF's frames, each for its own time.
        {{"sequence.avif", {}, true, true, 0},
         ffmpeg + "-vsync passthrough " + dir.Path() + "f%d.png && avifenc -l --timescale 100 --duration 10 " +
             dir.Path() + "f1.png --duration 20 " + dir.Path() + "f2.png --duration 40 " + dir.Path() +
             "f3.png OUT >/dev/null"},
    };
    for (Recipe& recipe : recipes) {
      const std::string out = dir / recipe.input.name;
      std::string command = recipe.command;
      command.replace(command.find("OUT"), 3, out);
      // A recipe that fails leaves its input empty, which the tests refuse.
      int status = 0;
      RunCapture(command + " 2>&1", &status);
      if (status == 0) recipe.input.bytes = ReadAll(out);
      made.push_back(std::move(recipe.input));
    }
    return made;
  }();
  return inputs;
}

}  // namespace reelmill::testing
