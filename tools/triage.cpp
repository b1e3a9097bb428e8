#include "tools/triage.h"

#include <sys/stat.h>

#include <filesystem>

#include "engine/input_guard.h"
#include "engine/work_paths.h"
#include "imaging/codecs/animated_gif_control.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"

namespace reelmill {

namespace fs = std::filesystem;

namespace {

std::optional<std::pair<dev_t, ino_t>> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

std::optional<struct timespec> ModifiedAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mtim;
}

bool NotOlder(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

Verdict End(Outcome outcome, Problem reason) { return Verdict{Verdict::Kind::End, outcome, std::move(reason)}; }

Verdict Refused(ProblemCode code, std::string text) { return End(Outcome::Failed, Refusal(code, std::move(text))); }

Verdict Drop() { return Verdict{Verdict::Kind::Drop, Outcome::Skipped, {}}; }

}  // namespace

Triage::Triage(const Plan& plan, const std::string& reportPath) : plan_(plan) {
  if (reportPath.empty()) return;
  reportKey_ = OutputKey(reportPath);
  report_ = IdentityOf(reportPath);
}

Verdict Triage::Judge(const Task& task, bool own) {
  if (task.item.problem) return own ? End(Outcome::Failed, task.item.problem) : Drop();
  if (const auto id = IdentityOf(task.item.path); id && report_ && *id == *report_)
    return own ? Refused(ProblemCode::OutputIsInput, "refused: it is the report file of this run") : Drop();
  const ConversionTarget target{task.item.path, task.folder, plan_.OneFile() ? task.output : std::string()};
  const Problem claim = claims_.Claim(target, plan_.Kind(), task.number);
  if (!own) return Drop();
  // The same file given again is converted once, and each mention of it is
  // accounted for.
  if (claim.code == ProblemCode::SameInput) return End(Outcome::Skipped, claim);
  if (claim) return End(Outcome::Failed, claim);
  const std::string key = OutputKey(
      plan_.OneFile() ? task.output : SequenceFolderOf(task.folder, plan_.Extension()) + FileNameOf(task.item.path));
  if (!reportKey_.empty() && (key == reportKey_ || (plan_.OneFile() && SameFile(task.output, reportKey_))))
    return Refused(ProblemCode::Collision, "refused: its output " + key + " is the report file of this run");
  return Verdict{};
}

Problem KeptOutput(const Plan& plan, const Task& task) {
  if (!EntryExists(task.output)) return {};
  return Refusal(ProblemCode::OutputExists, plan.OneFile() ? "its output exists and is kept"
                                                           : "its frame file " + task.output + " exists and is kept");
}

bool OutputsComplete(const Plan& plan, const Task& task) {
  const auto input = ModifiedAt(task.item.path);
  if (!input) return false;
  const auto newer = [&](const std::string& path) {
    const auto output = ModifiedAt(path);
    return output && NotOlder(*output, *input);
  };
  if (plan.OneFile()) return newer(task.output);
  const auto data = ReadFileBytes(task.item.path);
  if (!data) return false;
  // Every frame the blocks announce is there: complete. Otherwise complete
  // only when the frames there are all that a conversion writes.
  const int announced = AnnouncedFrameCount(*data);
  int present = 0;
  while (present < announced && newer(SequenceFramePath(task.folder, task.item.path, plan.Extension(), present)))
    ++present;
  if (present == announced) return true;
  GifFrameCursor cursor(*data, GifCodec::kMaxDecodedBytes);
  int decodable = 0;
  while (decodable <= present && cursor.Next()) ++decodable;
  // A file the decoder refuses has no complete output: it fails again.
  return decodable > 0 && decodable <= present;
}

}  // namespace reelmill
