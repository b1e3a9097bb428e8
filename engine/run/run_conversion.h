#pragma once
// One GIF converted and its output put in place, the same way for the window
// and the command line: a single pass (engine/conversion.h), or for a size
// to fit the trials of engine/size_target.h, written aside; then the one
// commit step, which puts the output in place only when it is complete and
// the conversion was not stopped.

#include "engine/run/conversion_pass.h"

namespace reelmill {

// The output of `target`, complete and aside: one pass, or with a size to
// fit the trial that fits best.
PreparedConversion PrepareConversion(const ConversionTarget& target, const ConversionJob& job);

// Puts a prepared output in place, once: refused when job.cancel is set
// (the outcome says cancelled, and the older output stays as it was), when
// an output would be the GIF itself, or with job.keepExisting when one exists.
ConversionOutcome CommitConversion(PreparedConversion& prepared, const ConversionTarget& target,
                                   const ConversionJob& job);

// Both: an existing output is replaced only by a complete new one and never
// when it is the GIF itself; a failed or cancelled conversion leaves nothing
// of its own behind.
ConversionOutcome RunConversion(const ConversionTarget& target, const ConversionJob& job);

}  // namespace reelmill
