#pragma once
// The options the window's pages give every conversion and export.

#include <algorithm>
#include <string>

#include "engine/conversion_job.h"
#include "engine/output_kind.h"

namespace reelmill {

struct ConversionSettings {
  OutputKind outputKind = OutputKind::Swf;  // a sequence kind stands for "Image Sequence" and its format
  std::string imageFormat = "BMP";          // the "Image Format:" item: "BMP", "TGA", "JPG", "GIF", "PNG" or "TIFF"
  int frameRate = 10;                       // frames per second of AVI and SWF output
  std::string outputFolder;                 // ends in '/'
  bool showOutputFolder = true;
  bool playWhenDone = true;
  int width = 0;  // declared output size; 0 means the GIF's own size
  int height = 0;
  int quality = 100;                       // JPEG quality of recorded frames, 10..100
  VideoCodec codec = VideoCodec::Default;  // MP4 and WebM: the codec in the container
};

// What the window's settings ask of one conversion. AVI and SWF record JPEG
// frames at the File Quality and the frame rate, at the declared size; the
// image sequences are written as the export writes them, at the frames' own
// size and the encoders' own quality; MP4, WebM and WebP keep each frame's
// own time, and a File Quality below 100 makes them smaller step by step.
inline ConversionJob JobFromSettings(const ConversionSettings& settings) {
  ConversionJob job;
  job.kind = settings.outputKind;
  switch (RowOf(settings.outputKind).family) {
    case OutputFamily::JpegMovie:
      job.fps = EffectiveFrameRate(settings.frameRate);
      job.quality = settings.quality;
      job.width = settings.width;
      job.height = settings.height;
      break;
    case OutputFamily::Sequence: break;
    case OutputFamily::Encoded:
      job.width = settings.width;
      job.height = settings.height;
      if (settings.quality < 100) job.quality = std::clamp(settings.quality, 10, 100);
      if (TakesCodec(settings.outputKind)) job.codec = settings.codec;
      break;
  }
  return job;
}

}  // namespace reelmill
