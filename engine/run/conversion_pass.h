#pragma once
// One GIF through one pass of the pipeline, the same way for the window and
// the command line:
//
//   FrameSource -> FrameShaper -> TimingStage -> [ShortFrameDropper] -> OutputSink
//
// The source reads the GIF, the shaper crops and flattens its frames, the
// timing stage decides which frames show and for how long, and the sink its
// kind's row names writes them, aside: the output waits to be put in place
// by the commit (engine/run/run_conversion.h).

#include "engine/conversion_job.h"
#include "engine/sinks/staged_output.h"

namespace reelmill {

// A conversion whose output is complete and waits aside to be put in place.
struct PreparedConversion {
  ConversionOutcome outcome;
  StagedOutput staged;
};

// Converts one GIF in one pass, its output written aside; nothing is put
// in place (RunConversion and CommitConversion do that).
PreparedConversion ConvertAside(const ConversionTarget& target, const ConversionJob& job);

}  // namespace reelmill
