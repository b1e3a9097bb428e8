#pragma once
// Everything a conversion writes goes aside first: each file under a hidden
// name beside the one it becomes. Sinks only ever see the hidden names; the
// pipeline alone puts the files in place, all of them at once, after
// checking that the conversion was not stopped. Whatever is not put in place
// is removed, so a stopped or failed conversion leaves the older output as
// it was and nothing of its own.

#include <atomic>
#include <string>
#include <vector>

#include "imaging/problem.h"

namespace reelmill {

class StagedOutput {
 public:
  // A sequence's files are frame files in what is said of them.
  explicit StagedOutput(bool sequence = false) : sequence_(sequence) {}
  // Removes every file that was not put in place.
  ~StagedOutput();
  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&& other) noexcept;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // A name beside `target`, a partial file of it (so a later run removes it
  // when this one is killed), for the file to be written in place of
  // `target`; nothing is created. Empty text, errno set, for a target
  // without a file name.
  std::string Reserve(const std::string& target);
  // The files reserved and not yet put in place.
  std::size_t Files() const { return files_.size(); }
  const std::string& TargetOf(std::size_t file) const { return files_[file].target; }
  const std::string& StagedPathOf(std::size_t file) const { return files_[file].staged; }

  // An older file that the output replaces without taking its name (a
  // longer older sequence's last frames): it goes when the output is put in
  // place, and stays when it is not.
  void Supersede(const std::string& path);

  // Puts every file in place over its target. Refused, with nothing moved,
  // once `cancel` is set (Interrupted), when a target is `input` itself
  // however named (OutputIsInput), or with `keepExisting` when any target
  // exists (OutputExists). Several files are put in place all or none: the
  // older files step aside first, and a failure or a stop part-way puts
  // every one of them back.
  Problem PutInPlace(const std::atomic<bool>* cancel, const std::string& input, bool keepExisting);

 private:
  void RemoveAll();

  struct File {
    std::string staged;
    std::string target;
    bool existed = false;  // an older file had its name, as the commit found
  };
  Problem PlaceAll(const std::atomic<bool>* cancel);

  std::vector<File> files_;
  std::vector<std::string> superseded_;
  bool sequence_ = false;
};

}  // namespace reelmill
