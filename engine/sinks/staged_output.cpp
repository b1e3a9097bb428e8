#include "engine/sinks/staged_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/plan/input_guard.h"
#include "engine/work_paths.h"
#include "imaging/file_io.h"

namespace reelmill {

StagedOutput::~StagedOutput() { RemoveAll(); }

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : files_(std::exchange(other.files_, {})), sequence_(other.sequence_) {}

StagedOutput& StagedOutput::operator=(StagedOutput&& other) noexcept {
  if (this != &other) {
    RemoveAll();
    files_ = std::exchange(other.files_, {});
    sequence_ = other.sequence_;
  }
  return *this;
}

void StagedOutput::RemoveAll() {
  for (const File& file : files_) ::unlink(file.staged.c_str());
  files_.clear();
}

std::string StagedOutput::Reserve(const std::string& target) {
  std::string staged = ReserveSibling(target);
  if (!staged.empty()) files_.push_back(File{staged, target});
  return staged;
}

Problem StagedOutput::PutInPlace(const std::atomic<bool>* cancel, const std::string& input, bool keepExisting) {
  if (cancel && cancel->load()) return ProblemOf(ProblemCode::Interrupted);
  const auto named = [this](const File& file) {
    return sequence_ ? "its frame file " + file.target : "its output " + file.target;
  };
  // However the names are spelled, the input itself is never written over.
  for (const File& file : files_)
    if (SameFile(file.target, input)) return Refusal(ProblemCode::OutputIsInput, named(file) + " is the input itself");
  // Kept outputs are judged over every file before any takes its name, so
  // none is replaced and no sequence is left half placed.
  if (keepExisting)
    for (const File& file : files_)
      if (EntryExists(file.target))
        return Refusal(ProblemCode::OutputExists,
                       sequence_ ? named(file) + " exists and is kept" : "its output exists and is kept");
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (std::rename(files_[i].staged.c_str(), files_[i].target.c_str()) != 0) {
      const int error = errno;
      // What took its name stays (a sequence is then incomplete, as a full
      // disk leaves it); the rest is removed.
      files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(i));
      return WritingProblem(error != 0 ? error : EIO, files_.front().target);
    }
  }
  files_.clear();
  return {};
}

}  // namespace reelmill
