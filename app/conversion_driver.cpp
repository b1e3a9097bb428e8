#include "app/conversion_driver.h"

#include <QUrl>
#include <algorithm>

#include "app/desktop.h"
#include "app/local_path.h"
#include "app/sequence_export_dialog.h"
#include "app/time_source.h"
#include "engine/background_conversion.h"
#include "engine/conversion.h"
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
                                   std::function<bool()> passActive, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      time_(time),
      queue_(queue),
      memory_(memory),
      passActive_(std::move(passActive)),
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
  wroteAny_ = false;
  position_ = 0;
  // The plan over the whole request: the folder once, then the rows in
  // order, so the second of two rows that would write one output is refused
  // whatever comes first on the disk.
  refusals_.assign(request_.rows.size(), Problem{});
  const Problem folder = FolderProblem(request_.workFolder);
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
      if (refusals_[i].code == ProblemCode::SameInput) continue;
      if (refusals_[i]) {
        AddFailure(row.path, refusals_[i]);
        continue;
      }
      RunSequenceDialog(row.path, JobFor(request_, row), request_.workFolder);
      emit FileFinished(position_);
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
    if (refusal.code == ProblemCode::SameInput) continue;  // converted once already
    MemoryNeed need;
    if (!refusal) {
      const InputProbe probe = ProbeInput(row.path);
      refusal = PlanRefusal(target, job, probe);
      need = MemoryNeedOf(job, probe, queue_.Threads());
      if (!refusal) refusal = MemoryRefusal(need, memory_.Total());
    }
    if (refusal) {
      AddFailure(row.path, refusal);
      continue;
    }
    fileDone_ = false;
    emit FileStarted(position_, row.id, RowOf(job.kind).family == OutputFamily::JpegMovie);
    // One file at a time: its share is there, as large as it asks.
    share_ = memory_.Take(need.least, need.most);
    ConversionJob running = job;
    // The window as it is, its conversion's half of the budget and the
    // preview's.
    running.memoryGuard = ResidentBytes() + 2 * memory_.Total();
    running.threads = std::max(1, need.model.ThreadsWithin(share_.Bytes() - need.held, queue_.Threads()));
    conversion_ = std::make_unique<BackgroundConversion>(queue_, target, running);
    emit Progress(Percent(), 0);
    timer1_->Start(100);
    return;
  }
  EndCommand();
}

int ConversionDriver::Percent() const {
  const int rows = static_cast<int>(request_.rows.size());
  if (rows == 0) return 0;
  if (request_.all) return std::min(100, (position_ + 1) * 100 / rows);
  // A single file: the share of its frames taken so far.
  const long long frames = std::max(request_.rows.front().frames, 1);
  const long long done = fileDone_     ? frames
                         : conversion_ ? (conversion_->Done() ? frames : conversion_->FramesDone())
                                       : 0;
  return static_cast<int>(std::min<long long>(100, done * 100 / frames));
}

// ---- Timers -----------------------------------------------------------------

void ConversionDriver::Timer1Tick() {
  if (!Converting()) {
    timer1_->Stop();
    return;
  }
  emit Progress(Percent(), conversion_ ? conversion_->FramesDone() : 0);
  // The file is done once its output is written and its pass has shown the
  // last frame for its whole time (a file without frames has no pass).
  if (conversion_ && conversion_->Done() && !(passActive_ && passActive_())) FinishFile();
}

void ConversionDriver::TakeOutcome() {
  const ConversionOutcome outcome = conversion_->Outcome();
  conversion_.reset();
  share_ = {};
  const std::string& file = request_.rows[static_cast<std::size_t>(position_)].path;
  if (!outcome.ok) {
    AddFailure(file, outcome.problem);
    return;
  }
  if (outcome.damage) AddDamage(file, DamageText(outcome.damage, outcome.images, outcome.imagesAnnounced));
  wroteAny_ = true;
  const ConversionSettings& settings = request_.settings;
  // Convert All opens the folder once, when it ends.
  if (!request_.all && settings.showOutputFolder) desktop_.Open(UrlOfPath(request_.workFolder));
  if (!request_.all && settings.playWhenDone) desktop_.Open(UrlOfPath(outcome.outputPath));
}

void ConversionDriver::FinishFile() {
  timer1_->Stop();
  if (conversion_) TakeOutcome();
  fileDone_ = true;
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
  // Once for the batch, and only when something was written there.
  const bool opensFolder = request_.all || State::Exporting == state_;
  if (opensFolder && request_.settings.showOutputFolder && wroteAny_) desktop_.Open(UrlOfPath(request_.workFolder));
  SetState(State::Idle);
  ReportFailures();
}

void ConversionDriver::Stop() {
  timer1_->Stop();
  timer2_->Stop();
  // Cancelled and waited for: nothing of it is written.
  conversion_.reset();
  share_ = {};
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
  if (failures_.isEmpty() && damaged_.isEmpty()) return;
  QString text;
  if (!failures_.isEmpty()) text = QStringLiteral("These files could not be converted:\n\n") + failures_.join(u'\n');
  if (!damaged_.isEmpty()) {
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += QStringLiteral("These files are damaged; only their frames before the damage were converted:\n\n") +
            damaged_.join(u'\n');
  }
  const qsizetype failed = failures_.size(), damaged = damaged_.size();
  failures_.clear();
  damaged_.clear();
  // A long list would make a box taller than the screen: the counts, and
  // every file with its reason in the box's scrolling details.
  if (failed + damaged <= kReportedInline) return desktop_.Message(text);
  QStringList counts;
  if (failed) counts << QStringLiteral("%1 files could not be converted").arg(failed);
  if (damaged) counts << QStringLiteral("%1 damaged files were converted up to their damage").arg(damaged);
  desktop_.Report(counts.join(QStringLiteral("; ")) + QStringLiteral(". The details list each with its reason."), text);
}

// ---- Exports ----------------------------------------------------------------

void ConversionDriver::RunSequenceDialog(const std::string& path, const ConversionJob& job, const std::string& folder) {
  SequenceExportDialog dialog(queue_, TargetIn(job.kind, folder, path), job, time_);
  desktop_.RunModal(dialog);
  const ConversionOutcome& result = dialog.Outcome();
  if (result.cancelled || !dialog.Finished()) return;
  if (!result.ok) {
    AddFailure(path, result.problem);
    return;
  }
  wroteAny_ = true;
  if (result.damage) AddDamage(path, DamageText(result.damage, result.images, result.imagesAnnounced));
}

void ConversionDriver::ExportSequence(const std::string& path, OutputKind kind, const std::string& folder) {
  failures_.clear();
  damaged_.clear();
  SetState(State::Exporting);
  ConversionJob job;
  job.kind = kind;
  const ConversionTarget target = TargetIn(kind, folder, path);
  const Problem refusal = PlanRefusal(target, job, ProbeInput(path));
  if (refusal)
    AddFailure(path, refusal);
  else
    RunSequenceDialog(path, job, folder);
  SetState(State::Idle);
  ReportFailures();
}

}  // namespace reelmill
