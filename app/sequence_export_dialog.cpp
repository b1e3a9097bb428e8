/*
 * Runs one sequence export behind a small progress dialog. The constructor builds the icon,
 * caption, "written/count" label and bar, and takes the frame count the input announces. The first
 * show starts the BackgroundConversion and the 100-ms ticker. Each Tick reads Done and
 * FramesTaken, and when the conversion is done it commits, sets finished_ and accepts. done() is
 * the single exit: it stops the ticker and, unless finished_ is already set, drops the conversion.
 */
#include "app/sequence_export_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include "app/time_source.h"
#include "engine/run/background_conversion.h"
#include "engine/source/frame_source.h"
#include "imaging/codecs/gif_codec.h"

namespace reelmill {

SequenceExportDialog::SequenceExportDialog(WorkQueue& queue, ConversionTarget target, ConversionJob job,
                                           TimeSource& time, std::function<MemoryBudget::Share()> takeShare,
                                           QWidget* parent)
    : QDialog(parent),
      queue_(queue),
      target_(std::move(target)),
      job_(std::move(job)),
      takeShare_(std::move(takeShare)),
      ticker_(time.NewTicker()) {
  setObjectName(QStringLiteral("sequenceExportDialog"));
  setWindowTitle(QApplication::applicationDisplayName());
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(32, 32));
  auto* caption = new QLabel(QStringLiteral("Export Process"), this);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("exportProgressText"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("exportProgress"));
  bar_->setAccessibleName(QStringLiteral("Export Process"));
  bar_->setTextVisible(false);
  bar_->setMinimumWidth(240);

  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(caption, 1);
  top->addWidget(label_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(bar_);

  // The file's blocks announce the count, so the range is known before the
  // first tick.
  FrameSource source(GifCodec::kMaxDecodedBytes);
  count_ = source.Open(target_.input) ? 0 : source.Timeline().Announced();
  bar_->setRange(0, std::max(count_, 1));
  bar_->setValue(0);
  ticker_->SetHandler([this] { Tick(); });
}

SequenceExportDialog::~SequenceExportDialog() {
  ticker_->Stop();
  conversion_.reset();
}

// The conversion is made only on the first show, and only then is the memory share taken; a dialog
// without takeShare runs with an empty Share.
void SequenceExportDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!conversion_)
    conversion_ =
        std::make_unique<BackgroundConversion>(queue_, target_, job_, takeShare_ ? takeShare_() : MemoryBudget::Share{});
  if (!ticker_->Active()) ticker_->Start(100);
}

// Example: 40 frames announced and 45 written mid-way give a bar of 40/40 and a label of "45/45",
// because the value is clamped to the maximum and the label's count is never below written.
void SequenceExportDialog::Tick() {
  if (!conversion_) return;
  const bool done = conversion_->Done();
  const long long written = conversion_->FramesTaken();
  // A damaged file ends early: the count becomes the frames it gave.
  if (done) count_ = static_cast<int>(written);
  bar_->setMaximum(std::max(count_, 1));
  bar_->setValue(static_cast<int>(std::min<long long>(written, std::max(count_, 1))));
  label_->setText(QStringLiteral("%1/%2").arg(written).arg(std::max<long long>(count_, written)));
  // finished_ must be set before accept(), which goes through done(); otherwise done() would drop
  // the conversion that has just been committed.
  if (done) {
    outcome_ = conversion_->Commit();
    finished_ = true;
    accept();
  }
}

void SequenceExportDialog::done(int result) {
  // Stopped first so no tick runs during or after closing.
  ticker_->Stop();
  // Closed before the end: the export stops, and its unfinished sequence goes.
  if (!finished_) conversion_.reset();
  QDialog::done(result);
}

}  // namespace reelmill
