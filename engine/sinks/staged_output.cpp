#include "engine/sinks/staged_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/plan/input_guard.h"
#include "engine/work_paths.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"

namespace reelmill {

StagedOutput::~StagedOutput() { RemoveAll(); }

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : files_(std::exchange(other.files_, {})),
      superseded_(std::exchange(other.superseded_, {})),
      sequence_(other.sequence_) {}

StagedOutput& StagedOutput::operator=(StagedOutput&& other) noexcept {
  if (this != &other) {
    RemoveAll();
    files_ = std::exchange(other.files_, {});
    superseded_ = std::exchange(other.superseded_, {});
    sequence_ = other.sequence_;
  }
  return *this;
}

void StagedOutput::RemoveAll() {
  for (const File& file : files_) ::unlink(file.staged.c_str());
  files_.clear();
  superseded_.clear();
}

void StagedOutput::Supersede(const std::string& path) { superseded_.push_back(path); }

std::string StagedOutput::Reserve(const std::string& target) {
  std::string staged = SiblingName(target);
  if (!staged.empty()) files_.push_back(File{staged, target});
  return staged;
}

Problem StagedOutput::PutInPlace(const std::atomic<bool>* cancel, const std::string& input, bool keepExisting) {
  if (cancel && cancel->load()) return ProblemOf(ProblemCode::Interrupted);
  const auto named = [this](const File& file) {
    return sequence_ ? "its frame file " + file.target : "its output " + file.target;
  };
  // However the names are spelled, the input itself is never written over;
  // kept outputs are judged over every file before any takes its name, so
  // none is replaced and no sequence is left half placed. Each target is
  // looked at once.
  const auto inputId = IdentityOf(input);
  for (File& file : files_) {
    struct stat st {};
    file.existed = ::lstat(file.target.c_str(), &st) == 0;
    if (!file.existed) continue;
    if (inputId && (S_ISLNK(st.st_mode) ? IdentityOf(file.target) == inputId
                                        : FileIdentity{st.st_dev, st.st_ino} == *inputId))
      return Refusal(ProblemCode::OutputIsInput, named(file) + " is the input itself");
    if (keepExisting)
      return Refusal(ProblemCode::OutputExists,
                     sequence_ ? named(file) + " exists and is kept" : "its output exists and is kept");
  }
  // One file takes its name in one step, which replaces the older at once.
  if (files_.size() == 1 && superseded_.empty()) {
    if (std::rename(files_[0].staged.c_str(), files_[0].target.c_str()) != 0)
      return WritingProblem(errno != 0 ? errno : EIO, files_[0].target);
    files_.clear();
    return {};
  }
  return PlaceAll(cancel);
}

namespace {

// A name an older file steps aside under while a sequence takes its place:
// hidden, and never taken for a dead run's partial file, so a run killed
// part-way leaves it rather than removing it.
std::string AsideName(const std::string& path) {
  std::string aside = SiblingName(path);
  return aside.empty() ? aside : aside + ".older";
}

}  // namespace

Problem StagedOutput::PlaceAll(const std::atomic<bool>* cancel) {
  // Each older file that the output replaces steps aside; each new one takes
  // its name. `aside` keeps where the older ones went, `placed` how many of
  // the new ones took theirs.
  struct Step {
    std::string path, aside;
  };
  std::vector<Step> asides;
  std::size_t placed = 0;
  Problem problem;
  const auto stepAside = [&](const std::string& path, bool exists) {
    if (!exists) return true;
    // A folder is nobody's older output: it is never moved.
    if (IsDirectory(path)) {
      errno = EISDIR;
      return false;
    }
    std::string aside = AsideName(path);
    if (aside.empty() || std::rename(path.c_str(), aside.c_str()) != 0) return false;
    asides.push_back(Step{path, std::move(aside)});
    return true;
  };
  for (const std::string& path : superseded_)
    if (!problem && !stepAside(path, EntryExists(path))) problem = WritingProblem(errno != 0 ? errno : EIO, path);
  for (; !problem && placed < files_.size(); ++placed) {
    const File& file = files_[placed];
    // A stop comes between any two files: everything goes back.
    if (cancel && cancel->load()) {
      problem = ProblemOf(ProblemCode::Interrupted);
      break;
    }
    if (!stepAside(file.target, file.existed) || std::rename(file.staged.c_str(), file.target.c_str()) != 0) {
      problem = WritingProblem(errno != 0 ? errno : EIO, file.target);
      break;
    }
  }
  if (problem) {
    // The new files go back aside, the older ones to their names.
    for (std::size_t i = 0; i < placed; ++i) std::rename(files_[i].target.c_str(), files_[i].staged.c_str());
    for (auto step = asides.rbegin(); step != asides.rend(); ++step)
      std::rename(step->aside.c_str(), step->path.c_str());
    return problem;
  }
  for (const Step& step : asides) ::unlink(step.aside.c_str());
  files_.clear();
  superseded_.clear();
  return {};
}

}  // namespace reelmill
