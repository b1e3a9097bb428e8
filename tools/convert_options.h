#pragma once
// The options of reelmill-convert's default mode, as given on the command
// line: GIF files to any output kind (engine/output_kind.h), for batches of
// any size.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace reelmill {

struct ConvertOptions {
  std::string to;            // avi, swf, mp4, webm, webp or a sequence (any case); empty: not given
  std::string output = ".";  // a folder, or with one input and a one-file output a file name
  std::string fps = "10";    // frames per second: 25, 29.97 or 30000/1001, checked
  bool fpsGiven = false;     // --fps was given (the kinds but avi and swf keep each frame's own time without it)
  std::string crf;           // mp4 and webm, checked; empty: not given
  std::string preset;        // mp4 and webm encoder speed
  std::string codec;         // mp4 and webm: h264, vp9 or av1, checked; empty: the kind's own
  std::string background;    // colour under transparent pixels; given: nothing keeps transparency
  int quality = 0;           // 0: not given (100 for avi/swf, the encoder's default for jpg)
  std::string size;          // "WxH", "Wx", "xH", "Wx-1"; empty: the GIF's own size
  std::string crop;          // "WxH+X+Y"; empty: the whole frame
  std::string loop;          // plays of a kind with a loop count, 0 for ever; empty: as the GIF plays
  std::string timing = "real";
  std::string start;  // the cut, on the GIF's play: seconds or [[hh:]mm:]ss[.ms]; empty: not given
  std::string end;
  std::string duration;
  std::string frames;   // "A-B", "A-" or "A": the cut by frame number
  std::string speed;    // 0.1 to 10; empty: the GIF's own pace
  int jobs = 0;         // 0: one per core
  std::string memory;   // "2G", "1536M"...; empty: the default budget
  std::string maxSize;  // "8M", "25MB"...; empty: no limit
  bool recursive = false;
  std::vector<std::string> filesFrom;
  bool nullSeparated = false;  // list entries end in NUL bytes, as find -print0 writes them
  bool skipExisting = false;
  bool noClobber = false;  // -n: every existing output is kept, its input skipped
  bool overwrite = false;  // -y: existing outputs are replaced (the default)
  bool dryRun = false;     // print what would be done, touch nothing
  bool strict = false;     // a damaged GIF is a failure
  std::string report;
  std::string shard;  // "K/N"
  bool quiet = false;
  std::vector<std::string> inputs;
};

// Registers the options and the input arguments on `app`.
void AddConvertOptions(CLI::App& app, ConvertOptions& options);

}  // namespace reelmill
