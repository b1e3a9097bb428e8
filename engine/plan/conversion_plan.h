#pragma once
// What both programs decide before any file is touched: what each input is,
// where its output goes, whether two inputs would write one output, whether
// an output would replace an input, whether its folder can be written,
// whether its size fits the kind, and what it needs of the memory budget.
// The window's Convert All and reelmill-convert judge their lists alike.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "engine/conversion_job.h"
#include "engine/plan/input_guard.h"
#include "engine/plan/memory_budget.h"
#include "imaging/problem.h"

namespace reelmill {

// What can be learned of an input before converting it: whether it is a GIF
// at all, and the size of its screen as decoded, on which its memory and
// the kinds' size limits depend. Named pipes and devices are refused
// without being opened.
struct InputProbe {
  Problem refusal;  // why it is not a GIF to convert
  int screenWidth = 0;
  int screenHeight = 0;
  std::uint64_t fileBytes = 0;
};
InputProbe ProbeInput(const std::string& path);

// True when `path` is a regular file that starts like a GIF ("GIF8").
bool StartsLikeAGif(const std::string& path);
// True when `path` is a regular file that starts like any input: a GIF, a
// WebP, a PNG, an AVIF or a clip.
bool StartsLikeAnAnimation(const std::string& path);

// `path` made absolute with its existing folders resolved, so that two
// spellings of one output give one key.
std::string OutputKey(const std::string& path);

// Makes `folder` (ends in '/') when it is missing; the system's reason when
// nothing can be created in it.
Problem FolderProblem(const std::string& folder);

// Why `job` cannot convert a GIF of this screen, before any decoding: a crop
// that reaches past it, the kind's side limit, or the pixel limit, for the
// size it would write.
Problem LimitRefusal(const ConversionJob& job, const InputProbe& probe);

// What converting a GIF of `fileBytes` whose frames are `width` x `height`
// (the screen as decoded) holds in memory beside its bytes: the decoder's
// canvases, the frame shaper's copy and the kind's sink.
JobMemory ConversionMemory(const ConversionJob& job, int width, int height, std::uint64_t fileBytes);

// What one input needs of the memory budget: at least `least` to run on one
// encoder thread, `most` for `threads`; `held` of it is the file itself.
struct MemoryNeed {
  JobMemory model;
  std::uint64_t held = 0;
  std::uint64_t least = 0;
  std::uint64_t most = 0;
};
MemoryNeed MemoryNeedOf(const ConversionJob& job, const InputProbe& probe, int threads);
// Why an input that needs `need` can never run within `total`; none when it can.
Problem MemoryRefusal(const MemoryNeed& need, std::uint64_t total);

// The outputs and inputs of a list, judged in list order over the whole
// list: the second of two inputs that map to one output is refused, and a
// file given twice is converted once.
class ListClaims {
 public:
  // The verdict on input `number` (1-based): none when it may be converted;
  // SameInput for a file given before, Collision for an output claimed before.
  Problem Claim(const ConversionTarget& target, OutputKind kind, std::size_t number);

 private:
  // OutputKey, with each folder resolved once: the outputs of a list share
  // a few folders, and a batch of thousands would resolve them thousands
  // of times.
  std::string KeyOf(const std::string& path);

  std::map<FileIdentity, std::size_t> inputs_;  // by identity, the number that gave it first
  std::map<std::string, std::size_t> outputs_;  // output key, the number that claimed it
  std::map<std::string, std::string> folderKeys_;
};

// Why writing `target` would cost the user one of its own inputs (its output
// is the GIF itself, or the GIF lies where the frames wait); no problem
// when it would not.
Problem InputRefusal(const ConversionTarget& target, const ConversionJob& job);

// Everything one input must pass before it is converted, in the order the
// programs report it: what the file is, what its output would replace, and
// whether its size fits the kind. A file where the output would go that
// `isInput` says is one of the run's inputs is refused; so is a GIF there,
// unless `replaceGifs` says it may go (-y, where it is known to be no input
// of the run).
Problem PlanRefusal(const ConversionTarget& target, const ConversionJob& job, const InputProbe& probe,
                    const std::function<bool(const std::string&)>& replaceGifs = {},
                    const std::function<bool(const std::string&)>& isInput = {});

// Why `folder` could not be made or written, judged without making it: the
// first part of it that exists must be a folder this process may write in.
Problem FolderWouldFail(const std::string& folder);

// Why the output of `target` is kept under --no-clobber: its file exists, or
// a sequence's first frame (the commit judges the others); none otherwise.
Problem KeptOutput(const ConversionTarget& target, OutputKind kind);

// The output of `target` exists whole and is at least as new as its input:
// the file of a one-file kind; for a sequence, every frame that converting
// the input would write (a damaged GIF gives fewer than its blocks announce).
bool OutputsComplete(const ConversionTarget& target, OutputKind kind);

// How the programs judge their inputs.
struct PlanRules {
  bool keepExisting = false;  // an output that exists is kept, its input skipped (-n)
  bool skipComplete = false;  // an output as new as its input is not made again (--skip-existing)
  bool dry = false;           // folders are judged, not made (--dry-run)
  bool folderChecked = false;  // the output's folder was found writable before in this run
  std::uint64_t memory = 0;   // the budget the files under way share
  int threads = 1;            // encoder threads a file may take
  std::string memoryHint;     // said with a refusal for memory: how to raise the limit
  // Whether the GIF at an output's path may be replaced (-y): never one of
  // the run's inputs. Null: a GIF in the way is refused.
  std::function<bool(const std::string&)> replaceGifs;
  // Whether a file is one of the run's inputs, taken or still to come: an
  // output never replaces one (a folder of clips converted into itself).
  std::function<bool(const std::string&)> isInput;
};

// What becomes of one input, decided before any of it is decoded.
struct InputPlan {
  enum class Verdict { Convert, Skip, Refuse };
  Verdict verdict = Verdict::Convert;
  Problem reason;  // why it is skipped or refused
  InputProbe probe;
  MemoryNeed need;  // what converting it takes of the memory budget
};

// The one judgement of an input both programs make, every road alike (the
// window's Convert, Convert All and exports, reelmill-convert's runs and its
// dry runs): a kept output, the output's folder, the file and what its
// output would replace (an output that is complete is skipped rather than
// refused under skipComplete), the kind's limits, the memory budget, and a
// complete output under skipComplete.
InputPlan PlanInput(const ConversionTarget& target, const ConversionJob& job, const PlanRules& rules);

}  // namespace reelmill
