#pragma once
// The default mode of reelmill-convert: GIF files to AVI, SWF or image
// sequences, several files at once, for batches of any size.

#include <iosfwd>

#include "tools/convert_options.h"

namespace reelmill {

// Where a run reads and writes besides its files.
struct StandardStreams {
  int input = 0;       // a list or a GIF named "-"
  int output = 1;      // -o -: the output file, copied once complete
  std::ostream& text;  // --dry-run's lines
};

// Converts every input; failures go to `err` as "FILE: reason". Returns the
// exit status: 0 when all converted, 1 when any failed, 2 for a usage error,
// 128 + the signal's number when interrupted.
int RunConvert(const ConvertOptions& options, const StandardStreams& streams, std::ostream& err);

}  // namespace reelmill
