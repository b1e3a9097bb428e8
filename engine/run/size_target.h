#pragma once
// A size that fits: for an output that may take at most so many bytes (a
// chat's or a forum's upload limit), the best quality whose output fits,
// found in a few encodes. The quality knob is the kind's own: the crf of a
// video (lower is better), the quality of a JPEG movie or a lossy WebP
// (higher is better). The output is never larger than asked: every trial is
// written aside, and only the chosen one is handed on, to be put in place.

#include <optional>
#include <string>

#include "engine/run/conversion_pass.h"

namespace reelmill {

// The knob a kind's size is fitted with, and its range from best to worst.
struct SizeKnob {
  enum class Kind { Crf, Quality };
  Kind kind;
  int best;
  int worst;
  int start;  // the first trial: the job's own setting, or the kind's default
  std::string Name(int value) const { return (kind == Kind::Crf ? "crf " : "quality ") + std::to_string(value); }
};

// The knob of `job`'s kind; none for kinds whose size cannot be chosen (the
// image sequences, which write several files).
std::optional<SizeKnob> SizeKnobOf(const ConversionJob& job);

// Converts `target` aside at the best setting whose output takes at most
// job.maxBytes; fails with both figures when not even the worst fits.
PreparedConversion FitWithin(const ConversionTarget& target, const ConversionJob& job);

}  // namespace reelmill
