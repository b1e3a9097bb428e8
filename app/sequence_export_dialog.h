#pragma once
// "Export Process": writes every frame of a GIF as a numbered still image,
// showing "written/count" every 100-ms tick while the engine writes them on
// the work queue. It closes by itself once the sequence is in place; closing
// it earlier ends the export, and nothing of the unfinished sequence stays.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "engine/conversion_job.h"
#include "engine/plan/memory_budget.h"

class QLabel;
class QProgressBar;

namespace reelmill {

class BackgroundConversion;
class Ticker;
class TimeSource;
class WorkQueue;

class SequenceExportDialog final : public QDialog {
  Q_OBJECT

 public:
  // `takeShare` takes the export's share of the memory budget when it starts.
  SequenceExportDialog(WorkQueue& queue, ConversionTarget target, ConversionJob job, TimeSource& time,
                       std::function<MemoryBudget::Share()> takeShare = {}, QWidget* parent = nullptr);
  ~SequenceExportDialog() override;

  // Once closed: whether the export ran to its end, and how it ended.
  bool Finished() const { return finished_; }
  const ConversionOutcome& Outcome() const { return outcome_; }
  QLabel& ProgressLabel() { return *label_; }
  QProgressBar& ProgressBar() { return *bar_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void Tick();

  WorkQueue& queue_;
  const ConversionTarget target_;
  const ConversionJob job_;
  std::function<MemoryBudget::Share()> takeShare_;
  std::unique_ptr<BackgroundConversion> conversion_;
  ConversionOutcome outcome_;
  bool finished_ = false;
  int count_ = 0;  // as the file's blocks announce them, then as written
  std::unique_ptr<Ticker> ticker_;
  QLabel* label_;
  QProgressBar* bar_;
};

}  // namespace reelmill
