#pragma once
// The window's last word on a command, in one line that never waits for the
// user: what was written and where, with a button that opens that folder
// through the desktop. Screen readers hear the line as its text changes.

#include <QString>
#include <QWidget>
#include <string>

class QLabel;
class QPushButton;

namespace reelmill {

class Desktop;
struct ConversionSummary;

// What the line says when a command ends: the outputs written and their
// folder, the files that failed, and whether the user stopped it.
QString SummaryText(const ConversionSummary& summary);

class StatusLine final : public QWidget {
  Q_OBJECT

 public:
  StatusLine(Desktop& desktop, QWidget* parent = nullptr);
  // Says `text`; with a folder, offers to open it. `openFailed`: the desktop
  // could not open it already, and the line says so.
  void Show(const QString& text, const std::string& folder = {}, bool openFailed = false);
  void Clear();
  // The whole text (the label may show it shortened).
  const QString& Text() const { return text_; }
  QPushButton& OpenButton() { return *open_; }
  // What the line adds when the desktop cannot open the folder.
  static QString OpenFailedText();
  // The desktop could not open the line's folder: the line says so, once.
  void SayOpenFailed();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OpenFolder();
  void Refresh();

  Desktop& desktop_;
  QLabel* label_;
  QPushButton* open_;
  QString text_;
  std::string folder_;
};

}  // namespace reelmill
