#pragma once
// "Convert", "Convert All" and the exports, apart from the window. The
// window hands over a request (the settings and the rows as they were when
// the command was given) and follows the driver through its signals; the
// driver owns its timers and never touches a widget of the window.
//
// Before any file is touched the request is planned as reelmill-convert
// plans a batch: two rows that would write one output, an output that is an
// input, an output folder that cannot be written, a size the kind cannot
// take and a file the memory budget cannot afford are refused with their
// reasons. Each file is then converted by the engine on the work queue. For
// an AVI or SWF the window plays the file once in real time meanwhile, and
// the file ends when both are done; an MP4, WebM or WebP is made at full
// speed. Timer 1 follows the work, timer 2 starts the next row. Files that
// fail or are damaged are collected and shown when the command ends, after
// the summary the window shows in its status line.
//
// The user may stop a command: the file under way is abandoned (the engine
// writes nothing of a cancelled file), the files done stay, and the command
// ends with its summary as if it had run out of rows.

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/plan/conversion_plan.h"
#include "engine/plan/conversion_settings.h"
#include "engine/plan/memory_budget.h"
#include "imaging/problem.h"

namespace reelmill {

class BackgroundConversion;
class Desktop;
class Ticker;
class TimeSource;
class WorkQueue;

// One row of the list as a conversion takes it.
struct ConversionRow {
  std::uint64_t id = 0;
  std::string path;  // the system's bytes
  int width = 0;     // the declared size of its output (0 x 0: its own)
  int height = 0;
  int frames = 0;  // as its row counts them, for the progress of a single file
};

// How a command ended, for the window's status line.
struct ConversionSummary {
  int rows = 0;             // files the command was given
  int ended = 0;            // of them, those whose turn came and went (written, failed, refused or skipped)
  int written = 0;          // outputs written, damaged files converted up to their damage included
  int failed = 0;           // files that could not be converted
  bool stopped = false;     // the user stopped the command
  bool sequences = false;   // the outputs are image sequences, one folder of stills per file
  std::string folder;       // where the outputs are (ends in '/'), as the system's bytes
  bool openFailed = false;  // the desktop could not open the folder when the command ended
};

struct ConversionRequest {
  ConversionSettings settings;  // collected when the command was given
  std::string workFolder;       // ends in '/'
  std::vector<ConversionRow> rows;
  bool all = false;  // Convert All: the folder opens once, at the end, and nothing plays
};

class ConversionDriver final : public QObject {
  Q_OBJECT

 public:
  // What the window may do follows from this alone: while anything but Idle,
  // the list, its file and the option pages stay as they are.
  enum class State { Idle, ConvertingOne, ConvertingAll, Exporting };

  // `passShown` gives the frames the window's pass of the current file has
  // shown so far, or -1 when no pass runs.
  ConversionDriver(Desktop& desktop, TimeSource& time, WorkQueue& queue, MemoryBudget& memory,
                   std::function<int()> passShown, QObject* parent = nullptr);
  ~ConversionDriver() override;

  // Converts the request's rows one after the other.
  void Start(ConversionRequest request);
  // One of the six sequence items of the context menu: `path` into `folder`.
  void ExportSequence(const std::string& path, OutputKind kind, const std::string& folder);
  // The user's stop of Convert or Convert All: the file under way is
  // abandoned, nothing of it written; an output already written is kept. The
  // command ends with its summary and its failures.
  void StopCommand();
  // Ends whatever runs, writing nothing more and saying nothing (the window
  // is closing).
  void Stop();

  State CurrentState() const { return state_; }
  bool Converting() const { return state_ == State::ConvertingOne || state_ == State::ConvertingAll; }
  bool ConvertAllRunning() const { return state_ == State::ConvertingAll; }
  // The current file's output is still being made on the work queue.
  bool OutputPending() const;
  // The request's row under conversion, from 0.
  int ListPosition() const { return position_; }
  // "file: reason" of each file that failed in the command under way, and of
  // each damaged file whose frames before the damage were converted.
  const QStringList& Failures() const { return failures_; }
  const QStringList& Damaged() const { return damaged_; }

  // The timers' ticks (tests drive them through the time source).
  void Timer1Tick();
  void Timer2Tick();

 signals:
  void StateChanged(State state);
  // Row `position` of the request is under conversion: the window makes it
  // current and, when `playPass`, plays it once.
  void FileStarted(int position, std::uint64_t rowId, bool playPass);
  // The request's share done so far ("%d%%"): its frames done over all its
  // frames, as reelmill-convert's bar counts them; and the frames the engine
  // took of the current file.
  void Progress(int percent, long long frames);
  // The current file ended; its pass no longer matters.
  void FileFinished(int position);
  // The command ended (stopped or not); its failures are reported next.
  void Ended(const ConversionSummary& summary);
  // The desktop learned after the command's end that it could not show the
  // output folder.
  void FolderOpenFailed();

 private:
  void SetState(State state);
  // Starts row `position_`, or moves on when the plan refused it.
  void StartFile();
  void FinishFile();
  void EndCommand();
  void TakeOutcome();
  // How the window judges its rows: its budget, no -n or --skip-existing.
  PlanRules Rules() const;
  // False when the user closed the dialog before the sequence was written.
  bool RunSequenceDialog(const std::string& path, const ConversionJob& job, const std::string& folder,
                         const MemoryNeed& need);
  void ReportFailures();
  void AddFailure(const std::string& path, const Problem& problem);
  void AddDamage(const std::string& path, const std::string& text);
  int Percent();
  // `problem` is the output folder's (read-only, full, in the way), not one file's.
  bool FolderFailure(const Problem& problem) const;
  // Why no file can go on into the output folder: it was removed or
  // replaced since the command began.
  Problem FolderGone() const;

  Desktop& desktop_;
  TimeSource& time_;
  WorkQueue& queue_;
  MemoryBudget& memory_;
  std::function<int()> passShown_;
  std::unique_ptr<Ticker> timer1_;
  std::unique_ptr<Ticker> timer2_;
  ConversionRequest request_;
  std::vector<Problem> refusals_;  // by row of the request, from the plan
  std::unique_ptr<BackgroundConversion> conversion_;
  State state_ = State::Idle;
  int position_ = 0;
  bool fileDone_ = false;      // the current file has ended
  bool stopped_ = false;       // the user stopped the command, or the folder failed
  bool folderFailed_ = false;  // the last file failed for a reason every next one shares
  // The output folder as the command found it: one removed or put in its
  // place later ends the command, never made again behind the user's back.
  std::optional<FileIdentity> folderIdentity_;
  int written_ = 0;            // outputs the command wrote
  int ended_ = 0;              // rows whose turn has come and gone
  int shownPercent_ = 0;       // the command's share last shown: it never goes back
  std::string lastOutput_;     // the last output written, for "Play when done"
  QStringList failures_;
  QStringList damaged_;
  QStringList warned_;  // converted, with what the output could not keep of what was asked
};

}  // namespace reelmill
