#pragma once
// The window's recording done the way the frame recorder does it: a pass
// with an immediate clock leaves numbered JPEG files in the temporary frame
// folder, one per 100-ms step at which a frame starts, and the AVI takes the
// files of steps 0 to T - 1 one after the other, the SWF shows each at its
// step. The pipeline's window timing must give the same bytes; tests and
// fuzz targets hold it to this reference.

#include <string>
#include <vector>

#include "engine/conversion_job.h"
#include "tests/reference/frame_recorder.h"
#include "engine/preview/playback_clock.h"
#include "engine/work_paths.h"
#include "imaging/file_io.h"
#include "imaging/null_stream.h"
#include "writers/avi/avi_writer.h"
#include "writers/swf/swf_movie_composition.h"

namespace reelmill::testing {

struct RecordedPass {
  bool ok = false;
  long long totalSteps = 0;
  int width = 0;  // the frames' own size
  int height = 0;
};

// Records `gif` into `workFolder`'s temporary frame folder, emptied first.
inline RecordedPass RecordPass(const std::string& gif, const std::string& workFolder, int quality, int width,
                               int height) {
  RecordedPass pass;
  if (!ResetTempFolder(workFolder)) return pass;
  ImmediateClock clock;
  FrameRecorder recorder(clock);
  recorder.SetWorkFolder(workFolder);
  recorder.SetJpegQuality(quality);
  recorder.LoadForPass(gif);
  if (recorder.FrameCount() == 0) return pass;
  recorder.SetOutputSize(width, height);
  recorder.SetRecording(true);
  recorder.SetFileCounter(0);
  recorder.ResetPosition();
  recorder.StartPlayback();
  recorder.SetRecording(false);
  pass.ok = recorder.LastFrameRecorded() && recorder.RecordFailures() == 0;
  pass.totalSteps = recorder.TotalSteps();
  pass.width = recorder.Frames().Frame(0)->Width();
  pass.height = recorder.Frames().Frame(0)->Height();
  return pass;
}

// The AVI or SWF of a recorded pass at `fps`, at the declared size (0 x 0:
// the frames' own); false where the window would write nothing.
inline bool WriteRecordedPass(const RecordedPass& pass, const std::string& gif, const std::string& workFolder,
                              OutputKind kind, int fps, int width, int height, const std::string& output) {
  if (!pass.ok) return false;
  if (width <= 0 || height <= 0) width = pass.width, height = pass.height;
  const std::vector<long long> steps = RecordedSteps(workFolder, gif, pass.totalSteps);
  if (kind == OutputKind::Avi) {
    NullStream quiet;
    AviWriter writer(quiet, quiet);
    for (const long long step : steps) writer.AddFrameFile(TempFramePath(workFolder, gif, step));
    writer.SetOutputPath(output);
    writer.SetFrameRate(EffectiveFrameRate(fps));
    writer.SetFrameSize(width, height);
    return writer.Write() == AviWriter::kOk;
  }
  if (pass.totalSteps > static_cast<long long>(kMaxJpegMovieFrames)) return false;
  std::vector<std::string> files;
  for (long long step = 0; step < pass.totalSteps; ++step) files.push_back(TempFramePath(workFolder, gif, step));
  return WriteJpegFrameMovie(output, static_cast<float>(width), static_cast<float>(height), EffectiveFrameRate(fps),
                             files);
}

}  // namespace reelmill::testing
