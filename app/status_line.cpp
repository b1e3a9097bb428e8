/*
 * Builds the status line and its text. SummaryText turns a ConversionSummary into one sentence.
 * Show stores the full text and folder, shows the Open Folder button only when there is a folder,
 * and has Refresh fit the label to the width left beside it. A custom accessible interface reports
 * the line as a status bar, and Show sends NameChanged so screen readers hear new text. A failure
 * to open the folder, reported at once or later by the desktop, adds OpenFailedText to the line
 * only once.
 */
#include "app/status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/conversion_driver.h"
#include "app/desktop.h"
#include "app/local_path.h"

namespace reelmill {

namespace {

// Screen readers know a status bar: they read it when asked and hear it
// change, which a plain label whose text changes never tells them.
class AccessibleStatusLine final : public QAccessibleWidget {
 public:
  explicit AccessibleStatusLine(StatusLine* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}
  QString text(QAccessible::Text which) const override {
    // An empty line is still named "Status", so the status bar never has an empty name.
    if (which != QAccessible::Name) return QAccessibleWidget::text(which);
    const QString& said = static_cast<const StatusLine*>(widget())->Text();
    return said.isEmpty() ? QStringLiteral("Status") : said;
  }
};

// Returns null for every other object, so Qt goes on to its other factories.
QAccessibleInterface* AccessibleOf(const QString&, QObject* object) {
  auto* line = qobject_cast<StatusLine*>(object);
  return line ? new AccessibleStatusLine(line) : nullptr;
}

}  // namespace

// Example: 3 files written, 1 failed, not stopped gives "3 files written to <folder>, 1 failed.";
// when stopped after 2 of 5 rows, "Stopped after 2 of 5 files: " is put before it, and the
// lower-case start is kept.
QString SummaryText(const ConversionSummary& summary) {
  const bool one = summary.written == 1;
  const QString outputs = summary.sequences ? (one ? QStringLiteral("sequence") : QStringLiteral("sequences"))
                                            : (one ? QStringLiteral("file") : QStringLiteral("files"));
  QString text =
      summary.written > 0
          ? QStringLiteral("%1 %2 written to %3").arg(summary.written).arg(outputs, DisplayPath(summary.folder))
          : QStringLiteral("no file written");
  if (summary.failed > 0) text += QStringLiteral(", %1 failed").arg(summary.failed);
  text += u'.';
  if (summary.stopped) {
    return QStringLiteral("Stopped after %1 of %2 %3: ")
               .arg(summary.ended)
               .arg(summary.rows)
               .arg(summary.rows == 1 ? QStringLiteral("file") : QStringLiteral("files")) +
           text;
  }
  // The text always has at least one character here, so text[0] exists.
  text[0] = text[0].toUpper();
  return text;
}

StatusLine::StatusLine(Desktop& desktop, QWidget* parent)
    : QWidget(parent),
      desktop_(desktop),
      label_(new QLabel(this)),
      open_(new QPushButton(QStringLiteral("Open Folder"), this)) {
  // The static makes the factory install only once per process, when the first StatusLine is
  // built.
  static const bool known = (QAccessible::installFactory(AccessibleOf), true);
  (void)known;
  setObjectName(QStringLiteral("statusLine"));
  label_->setObjectName(QStringLiteral("statusText"));
  label_->setAccessibleName(QStringLiteral("Status"));
  open_->setObjectName(QStringLiteral("openFolderButton"));
  open_->setAutoDefault(false);
  open_->hide();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_, 1);
  layout->addWidget(open_);
  connect(open_, &QPushButton::clicked, this, &StatusLine::OpenFolder);
}

QString StatusLine::OpenFailedText() { return QStringLiteral("The folder could not be opened."); }

void StatusLine::Show(const QString& text, const std::string& folder, bool openFailed) {
  const QString said = openFailed ? text + u' ' + OpenFailedText() : text;
  // Compared before text_ is replaced: repeating the same text, or clearing it, is not announced.
  const bool changed = said != text_;
  text_ = said;
  folder_ = folder;
  open_->setVisible(!folder_.empty());
  open_->setAccessibleDescription(folder_.empty() ? QString() : DisplayPath(folder_));
  Refresh();
  if (changed && !text_.isEmpty()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void StatusLine::Clear() { Show({}); }

void StatusLine::OpenFolder() {
  if (folder_.empty()) return;
  // A late answer about a line that has since changed says nothing.
  const auto failedLater = [self = QPointer(this), shown = text_] {
    if (self && self->text_ == shown) self->SayOpenFailed();
  };
  // A false return means the failure is known at once; otherwise the desktop may call failedLater
  // afterwards.
  if (!desktop_.Open(UrlOfPath(folder_), failedLater)) SayOpenFailed();
}

void StatusLine::SayOpenFailed() {
  if (folder_.empty()) return;
  // The first failure calls Show again with openFailed, which adds the sentence once; a later
  // failure finds it already at the end.
  if (!text_.endsWith(OpenFailedText())) return Show(text_, folder_, true);
  // Failed once more: the line stays, and is said again.
  QAccessibleEvent event(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

// The room for the text depends on the width, so the label is fitted again on every resize.
void StatusLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Refresh();
}

void StatusLine::Refresh() {
  // A long folder loses its start on the line, so the counts and the
  // folder's own name stay; the tool tip and screen readers have it whole.
  const int room = std::max(0, width() - (open_->isVisible() ? open_->sizeHint().width() + 6 : 0));
  label_->setText(ElidedAtPathStart(label_->fontMetrics(), text_, DisplayPath(folder_), room));
  label_->setToolTip(text_);
  label_->setAccessibleName(text_.isEmpty() ? QStringLiteral("Status") : text_);
}

}  // namespace reelmill
