#include "app/conversion_driver.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>

#include "app/desktop.h"
#include "app/local_path.h"
#include "app/sequence_export_dialog.h"
#include "app/time_source.h"
#include "engine/conversion_job.h"
#include "engine/run/background_conversion.h"
#include "engine/work_paths.h"
#include "engine/work_queue.h"
#include "imaging/file_io.h"

namespace reelmill {

namespace {

// Files a failure box lists itself; more go to its details.
constexpr qsizetype kReportedInline = 10;

ConversionJob JobFor(const ConversionRequest& request, const ConversionRow& row) {
  ConversionJob job = JobFromSettings(request.settings);
  if (RowOf(job.kind).family != OutputFamily::Sequence) {
    job.width = row.width;
    job.height = row.height;
  }
  job.workFolder = request.workFolder;
  return job;
}

}  // namespace

ConversionDriver::ConversionDriver(Desktop& desktop, TimeSource& time, WorkQueue& queue, MemoryBudget& memory,
                                   std::function<int()> passShown, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      time_(time),
      queue_(queue),
      memory_(memory),
      passShown_(std::move(passShown)),
      timer1_(time.NewTicker()),
      timer2_(time.NewTicker()) {
  timer1_->SetHandler([this] { Timer1Tick(); });
  timer2_->SetHandler([this] { Timer2Tick(); });
}

ConversionDriver::~ConversionDriver() { Stop(); }

bool ConversionDriver::OutputPending() const { return conversion_ && !conversion_->Done(); }

void ConversionDriver::SetState(State state) {
  if (state == state_) return;
  state_ = state;
  emit StateChanged(state_);
}

// ---- Convert and Convert All ------------------------------------------------

void ConversionDriver::Start(ConversionRequest request) {
  request_ = std::move(request);
  failures_.clear();
  damaged_.clear();
  warned_.clear();
  written_ = 0;
  ended_ = 0;
  stopped_ = false;
  folderFailed_ = false;
  shownPercent_ = 0;
  lastOutput_.clear();
  position_ = 0;
  // The plan over the whole request: the folder once, then the rows in
  // order, so the second of two rows that would write one output is refused
  // whatever comes first on the disk.
  refusals_.assign(request_.rows.size(), Problem{});
  const Problem folder = FolderProblem(request_.workFolder);
  folderIdentity_ = folder ? std::nullopt : IdentityOf(request_.workFolder);
  // What killed runs left where this one writes goes first; never a file of
  // a run that still runs, nor anyone else's.
  if (!folder) {
    RemoveLeftovers(request_.workFolder);
    RemoveLeftovers(TempFolderOf(request_.workFolder));
    const OutputKindRow& row = RowOf(request_.settings.outputKind);
    if (row.family == OutputFamily::Sequence)
      RemoveLeftovers(SequenceFolderOf(request_.workFolder, std::string(row.extension)));
  }
  ListClaims claims;
  for (std::size_t i = 0; i < request_.rows.size(); ++i) {
    const ConversionRow& row = request_.rows[i];
    const ConversionJob job = JobFor(request_, row);
    refusals_[i] = folder ? folder : claims.Claim(TargetIn(job.kind, request_.workFolder, row.path), job.kind, i + 1);
  }
  if (RowOf(request_.settings.outputKind).family == OutputFamily::Sequence) {
    // Each file's frames go out through the export dialog, one file after the other.
    SetState(State::Exporting);
    for (std::size_t i = 0; i < request_.rows.size(); ++i) {
      position_ = static_cast<int>(i);
      const ConversionRow& row = request_.rows[i];
      emit FileStarted(position_, row.id, false);
      Problem refusal = refusals_[i];
      const ConversionJob job = JobFor(request_, row);
      if (!refusal) refusal = FolderGone();
      InputPlan planned;
      if (!refusal) {
        planned = PlanInput(TargetIn(job.kind, request_.workFolder, row.path), job, Rules());
        refusal = planned.reason;
      }
      if (refusal) {
        if (refusal.code != ProblemCode::SameInput) AddFailure(row.path, refusal);
        ++ended_;
        stopped_ = FolderFailure(refusal) && i + 1 < request_.rows.size();
        if (stopped_) break;
        continue;
      }
      // Closing a file's dialog stops the command: a batch is not closed
      // one dialog at a time.
      stopped_ = !RunSequenceDialog(row.path, job, request_.workFolder, planned.need);
      emit FileFinished(position_);
      if (stopped_) break;
      ++ended_;
      stopped_ = folderFailed_ && i + 1 < request_.rows.size();
      if (stopped_) break;
    }
    EndCommand();
    return;
  }
  SetState(request_.all ? State::ConvertingAll : State::ConvertingOne);
  StartFile();
}

void ConversionDriver::StartFile() {
  for (; position_ < static_cast<int>(request_.rows.size()); ++position_) {
    const ConversionRow& row = request_.rows[static_cast<std::size_t>(position_)];
    const ConversionJob job = JobFor(request_, row);
    const ConversionTarget target = TargetIn(job.kind, request_.workFolder, row.path);
    Problem refusal = refusals_[static_cast<std::size_t>(position_)];
    if (refusal.code == ProblemCode::SameInput) {  // converted once already
      ++ended_;
      continue;
    }
    if (!refusal) refusal = FolderGone();
    InputPlan planned;
    if (!refusal) {
      planned = PlanInput(target, job, Rules());
      refusal = planned.reason;
    }
    const MemoryNeed& need = planned.need;
    if (refusal) {
      AddFailure(row.path, refusal);
      ++ended_;
      if (FolderFailure(refusal) && position_ + 1 < static_cast<int>(request_.rows.size())) {
        stopped_ = true;
        break;
      }
      continue;
    }
    fileDone_ = false;
    emit FileStarted(position_, row.id, RowOf(job.kind).family == OutputFamily::JpegMovie);
    // One file at a time: its share is there, as large as it asks.
    MemoryBudget::Share share = memory_.Take(need.least, need.most);
    ConversionJob running = job;
    // The window as it is, its conversion's half of the budget and the
    // preview's.
    running.memoryGuard = MemoryGuard(2 * memory_.Total());
    running.threads = std::max(1, need.model.ThreadsWithin(share.Bytes() - need.held, queue_.Threads()));
    conversion_ = std::make_unique<BackgroundConversion>(queue_, target, running, std::move(share));
    emit Progress(Percent(), 0);
    timer1_->Start(100);
    return;
  }
  EndCommand();
}

bool ConversionDriver::FolderFailure(const Problem& problem) const {
  switch (problem.code) {
    case ProblemCode::NoSpace: return true;
    // Only when the folder itself fails now: one file's trouble ends that file alone.
    case ProblemCode::ReadOnly:
    case ProblemCode::NotAFolder:
    case ProblemCode::CannotWrite: return FolderGone() || FolderProblem(request_.workFolder);
    default: return false;
  }
}

Problem ConversionDriver::FolderGone() const {
  if (!folderIdentity_ || IdentityOf(request_.workFolder) == folderIdentity_) return {};
  return Refusal(ProblemCode::CannotWrite,
                 "the output folder " + request_.workFolder + " was removed or replaced while converting");
}

int ConversionDriver::Percent() {
  // Frames done over the command's frames: the rows before the current one
  // whole, and the share of the current one both written and, while its
  // pass plays, shown. A row that counts no frames weighs one.
  const auto weight = [](const ConversionRow& row) { return std::max(row.frames, 1); };
  long long all = 0, before = 0;
  for (std::size_t i = 0; i < request_.rows.size(); ++i) {
    all += weight(request_.rows[i]);
    if (static_cast<int>(i) < position_) before += weight(request_.rows[i]);
  }
  if (all == 0) return 0;
  double current = 0;
  if (position_ < static_cast<int>(request_.rows.size())) {
    const ConversionRow& row = request_.rows[static_cast<std::size_t>(position_)];
    if (fileDone_) {
      current = 1;
    } else if (conversion_) {
      current = conversion_->Done() ? 1 : conversion_->Share();
      if (const int shown = passShown_ ? passShown_() : -1; shown >= 0)
        current = std::min(current, static_cast<double>(shown) / weight(row));
    }
    before += static_cast<long long>(current * weight(row));
  }
  // 100 only once the command has ended; never back, whatever the engine's count does.
  const int percent = static_cast<int>(std::clamp<long long>(before * 100 / all, 0, 99));
  return shownPercent_ = std::max(shownPercent_, percent);
}

// ---- Timers -----------------------------------------------------------------

void ConversionDriver::Timer1Tick() {
  if (!Converting()) {
    timer1_->Stop();
    return;
  }
  emit Progress(Percent(), conversion_ ? conversion_->FramesTaken() : 0);
  // The file is done once its output is written and its pass has shown the
  // last frame for its whole time (a file without frames has no pass). A
  // file whose output failed has nothing to wait for: its pass ends there.
  if (conversion_ && (conversion_->Failed() || (conversion_->Done() && !(passShown_ && passShown_() >= 0))))
    FinishFile();
}

void ConversionDriver::TakeOutcome() {
  // The file's pass has ended too: its output takes its place now, unless stopped.
  const ConversionOutcome outcome = conversion_->Commit();
  conversion_.reset();
  const std::string& file = request_.rows[static_cast<std::size_t>(position_)].path;
  ++ended_;
  if (!outcome.ok) {
    // A cancelled file is no failure: the user stopped it.
    if (!outcome.cancelled) AddFailure(file, outcome.problem);
    folderFailed_ = FolderFailure(outcome.problem);
    return;
  }
  if (outcome.damage) AddDamage(file, DamageText(outcome.damage, outcome.images, outcome.imagesAnnounced));
  for (const std::string& warning : outcome.warnings)
    warned_ << DisplayPath(file) + QStringLiteral(": ") + QString::fromStdString(warning);
  ++written_;
  lastOutput_ = outcome.outputPath;
}

void ConversionDriver::FinishFile() {
  timer1_->Stop();
  if (conversion_) TakeOutcome();
  fileDone_ = true;
  // A folder that cannot take files fails every file after this one: the
  // batch ends here and says it once.
  if (folderFailed_ && position_ + 1 < static_cast<int>(request_.rows.size())) {
    stopped_ = true;
    emit FileFinished(position_);
    EndCommand();
    return;
  }
  if (position_ + 1 >= static_cast<int>(request_.rows.size())) shownPercent_ = 100;
  emit Progress(Percent(), 0);
  emit FileFinished(position_);
  if (position_ + 1 < static_cast<int>(request_.rows.size())) {
    timer2_->Start(100);
    return;
  }
  EndCommand();
}

void ConversionDriver::Timer2Tick() {
  timer2_->Stop();
  ++position_;
  StartFile();
}

void ConversionDriver::EndCommand() {
  timer1_->Stop();
  timer2_->Stop();
  const ConversionSettings& settings = request_.settings;
  ConversionSummary summary;
  summary.rows = static_cast<int>(request_.rows.size());
  summary.ended = ended_;
  summary.written = written_;
  summary.failed = static_cast<int>(failures_.size());
  summary.stopped = stopped_;
  const OutputKindRow& kind = RowOf(settings.outputKind);
  summary.sequences = kind.family == OutputFamily::Sequence;
  summary.folder =
      summary.sequences ? SequenceFolderOf(request_.workFolder, std::string(kind.extension)) : request_.workFolder;
  // Once for the command, only when something was written there and the
  // command was not stopped: a stopped command is not "done".
  if (!stopped_ && written_ > 0) {
    if (settings.showOutputFolder) {
      summary.openFailed = !desktop_.Open(UrlOfPath(request_.workFolder), [self = QPointer(this)] {
        if (self) emit self->FolderOpenFailed();
      });
    }
    if (state_ == State::ConvertingOne && settings.playWhenDone) desktop_.Open(UrlOfPath(lastOutput_));
  }
  SetState(State::Idle);
  emit Ended(summary);
  ReportFailures();
}

void ConversionDriver::StopCommand() {
  if (!Converting()) return;  // an export's dialog has its own close
  timer1_->Stop();
  timer2_->Stop();
  stopped_ = true;
  // The file under way is abandoned, whether it is still being made or
  // waits for its pass to end: nothing of it takes its place, and the window
  // does not wait for it to stop.
  conversion_.reset();
  if (!fileDone_) {
    fileDone_ = true;
    emit FileFinished(position_);
  }
  EndCommand();
}

void ConversionDriver::Stop() {
  timer1_->Stop();
  timer2_->Stop();
  // Cancelled, not waited for: nothing of it is written.
  conversion_.reset();
  SetState(State::Idle);
}

// ---- Reports ----------------------------------------------------------------

void ConversionDriver::AddFailure(const std::string& path, const Problem& problem) {
  failures_ << DisplayPath(path) + QStringLiteral(": ") + QString::fromStdString(ProblemText(problem));
}

void ConversionDriver::AddDamage(const std::string& path, const std::string& text) {
  damaged_ << DisplayPath(path) + QStringLiteral(": ") + QString::fromStdString(text);
}

void ConversionDriver::ReportFailures() {
  if (failures_.isEmpty() && damaged_.isEmpty() && warned_.isEmpty()) return;
  QString text;
  const auto add = [&text](const QString& heading, const QStringList& lines) {
    if (lines.isEmpty()) return;
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += heading + QStringLiteral("\n\n") + lines.join(u'\n');
  };
  add(QStringLiteral("These files could not be converted:"), failures_);
  add(QStringLiteral("These files are damaged; only their frames before the damage were converted:"), damaged_);
  add(QStringLiteral("These files were converted, but not quite as asked:"), warned_);
  const qsizetype failed = failures_.size(), damaged = damaged_.size(), warned = warned_.size();
  failures_.clear();
  damaged_.clear();
  warned_.clear();
  // A long list would make a box taller than the screen: the counts, and
  // every file with its reason in the box's scrolling details.
  if (failed + damaged + warned <= kReportedInline) return desktop_.Message(text);
  QStringList counts;
  if (failed) counts << QStringLiteral("%1 files could not be converted").arg(failed);
  if (damaged) counts << QStringLiteral("%1 damaged files were converted up to their damage").arg(damaged);
  if (warned) counts << QStringLiteral("%1 files were converted, but not quite as asked").arg(warned);
  desktop_.Report(counts.join(QStringLiteral("; ")) + QStringLiteral(". The details list each with its reason."), text);
}

// ---- Exports ----------------------------------------------------------------

PlanRules ConversionDriver::Rules() const {
  PlanRules rules;
  rules.memory = memory_.Total();
  rules.threads = queue_.Threads();
  // No output replaces a file of the command (a clip.mov and a clip.mp4
  // converted to MP4 in their own folder).
  rules.isInput = [this](const std::string& path) {
    const auto id = IdentityOf(path);
    return id && std::any_of(request_.rows.begin(), request_.rows.end(),
                             [&](const ConversionRow& row) { return IdentityOf(row.path) == id; });
  };
  return rules;
}

bool ConversionDriver::RunSequenceDialog(const std::string& path, const ConversionJob& job, const std::string& folder,
                                         const MemoryNeed& need) {
  ConversionJob running = job;
  running.memoryGuard = MemoryGuard(2 * memory_.Total());
  SequenceExportDialog dialog(queue_, TargetIn(job.kind, folder, path), running, time_,
                              [this, need] { return memory_.Take(need.least, need.most); });
  desktop_.RunModal(dialog);
  const ConversionOutcome& result = dialog.Outcome();
  if (result.cancelled || !dialog.Finished()) return false;
  if (!result.ok) {
    AddFailure(path, result.problem);
    folderFailed_ = FolderFailure(result.problem);
    return true;
  }
  ++written_;
  if (result.damage) AddDamage(path, DamageText(result.damage, result.images, result.imagesAnnounced));
  return true;
}

void ConversionDriver::ExportSequence(const std::string& path, OutputKind kind, const std::string& folder) {
  failures_.clear();
  damaged_.clear();
  warned_.clear();
  written_ = 0;
  SetState(State::Exporting);
  ConversionJob job;
  job.kind = kind;
  // Planned as Convert plans its rows: the folder, the file, what its
  // output would replace, the memory.
  const InputPlan planned = PlanInput(TargetIn(kind, folder, path), job, Rules());
  ConversionSummary summary;
  summary.rows = 1;
  summary.sequences = true;
  summary.folder = SequenceFolderOf(folder, std::string(RowOf(kind).extension));
  if (planned.reason)
    AddFailure(path, planned.reason);
  else
    summary.stopped = !RunSequenceDialog(path, job, folder, planned.need);
  summary.ended = summary.stopped ? 0 : 1;
  summary.written = written_;
  summary.failed = static_cast<int>(failures_.size());
  SetState(State::Idle);
  emit Ended(summary);
  ReportFailures();
}

}  // namespace reelmill
