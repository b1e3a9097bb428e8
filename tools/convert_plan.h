#pragma once
// The options of a conversion run, checked and turned into what the work
// needs, or the reason they cannot be.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/plan/input_guard.h"
#include "tools/convert_options.h"

namespace reelmill {

struct Plan {
  // What every file's conversion takes; the runner fills in its resources.
  ConversionJob job;
  std::string outputFolder;  // ends in '/'
  std::string outputFile;    // -o NAME.avi with one input
  int shardIndex = 0;
  int shardCount = 1;
  std::size_t jobs = 1;            // files at once
  int encoderThreads = 1;          // threads that encode the frames of each file
  std::uint64_t memoryBytes = 0;   // what the files under way may take together
  bool openList = false;           // inputs come from lists or folders, so their number is unknown
  bool fromStandardInput = false;  // the one input is "-": a GIF on standard input
  bool toStandardOutput = false;   // -o -: the one output goes to standard output once complete
  int outputDescriptor = -1;       // where it is copied then (standard output's descriptor)
  bool discardOutputs = false;     // -o /dev/null: each output is made, then dropped (timing a run)
  bool noClobber = false;          // existing outputs are kept, their inputs skipped
  // -y without lists: a GIF where an output goes is replaced unless it is
  // one of the files named as inputs (folders' walks never take the output
  // folder's files; a list may name any file, so with one it is refused).
  bool replaceGifs = false;
  std::vector<FileIdentity> namedInputs;
  // The folders named as inputs (ending in '/'), walked one level or, with
  // -r, all the way down: the files a walk takes are inputs too.
  std::vector<std::string> inputFolders;
  bool recursive = false;
  OutputKind Kind() const { return job.kind; }
  // One output file per input (a video of any kind), not a sequence.
  bool OneFile() const { return WritesOneFile(job.kind); }
  std::string Extension() const { return std::string(RowOf(job.kind).extension); }
};

struct UsageProblem {
  std::string message;
};

std::variant<Plan, UsageProblem> MakePlan(const ConvertOptions& options);

// "25", "29.97", ".5" or "30000/1001" as a fraction in its lowest terms
// (numerator and denominator below a billion); nullopt for anything else.
std::optional<Fraction> ParseFraction(const std::string& text);

// A time of a play in milliseconds (the nearest): seconds ("90", "1.5") or
// [hh:]mm:ss[.fraction] ("1:30", "00:01:02.250"); nullopt for anything else.
std::optional<long long> ParsePlayTime(const std::string& text);

// A colour by name (white, black, ...) or as #rrggbb; nullopt for anything else.
std::optional<std::uint32_t> ParseColour(const std::string& text);

// An upload limit: "8M", "1.5M", "25MB", "500K" (powers of 1000), "8MiB"
// (of 1024) or plain bytes, above 0; nullopt for anything else.
std::optional<std::uint64_t> ParseFileSize(const std::string& text);

// "1536M", "2G", "2GiB", "512MB" or plain bytes (units of 1024); nullopt for
// anything else.
std::optional<std::uint64_t> ParseMemorySize(const std::string& text);

// The --to values, as --help and a refusal list them: "avi, swf, ... or tiff".
std::string KindNames();

}  // namespace reelmill
