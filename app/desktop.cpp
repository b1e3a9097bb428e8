/*
 * Implements Desktop with Qt's standard message boxes, file dialogs and modal exec, titling
 * message boxes with the application's display name and parenting most dialogs to owner_. Report
 * keeps long details in the box's scrolling details area. Open runs xdg-open itself when it is
 * found, so that a failure the desktop learns only after the program starts can still reach the
 * caller through failedLater; otherwise it falls back to QDesktopServices.
 */
#include "app/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

namespace reelmill {

void QtDesktop::Message(const QString& text) {
  QMessageBox::information(owner_, QApplication::applicationDisplayName(), text);
}

void QtDesktop::Warning(const QString& text) {
  QApplication::beep();
  QMessageBox::warning(owner_, QApplication::applicationDisplayName(), text);
}

void QtDesktop::Report(const QString& text, const QString& details) {
  QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), text, QMessageBox::Ok, owner_);
  box.setDetailedText(details);
  box.exec();
}

QStringList QtDesktop::AskOpenFiles(const QString& filter) {
  return QFileDialog::getOpenFileNames(owner_, QString(), QString(), filter);
}

QString QtDesktop::AskFolder(const QString& title) {
  return QFileDialog::getExistingDirectory(owner_, title, QString(), QFileDialog::ShowDirsOnly);
}

std::optional<SaveChoice> QtDesktop::AskSavePath(const QStringList& filters, int selectedFilter) {
  // No overwrite question: an existing image of the chosen name is replaced.
  QFileDialog dialog(nullptr, QString());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setNameFilters(filters);
  // selectedFilter is 1-based: with three filters, 3 selects the last; 0 or 4 leaves the dialog's
  // own default.
  if (selectedFilter >= 1 && selectedFilter <= filters.size()) dialog.selectNameFilter(filters[selectedFilter - 1]);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // Back to 1-based: the second entry gives 1 + 1 = 2; a selected filter not found in the list
  // gives -1 + 1 = 0.
  return SaveChoice{dialog.selectedFiles().front(), static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

bool QtDesktop::Ask(const QString& question) {
  return QMessageBox::question(owner_, QApplication::applicationDisplayName(), question,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool QtDesktop::Open(const QUrl& url, std::function<void()> failedLater) {
  // xdg-open tells whether the desktop had a program for the URL only by
  // its exit status, which QDesktopServices drops: run it here and hear it.
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  // On this path only whether opening could start is known, so failedLater is never called.
  if (opener.isEmpty()) return QDesktopServices::openUrl(url);
  // No parent: the program it starts may outlive the window, and so may it.
  auto* process = new QProcess();
  process->setProgram(opener);
  process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  // The process is the connection's context, so the handler goes with it; a non-zero exit code or
  // a crash of xdg-open means no program took the URL, which is reported through failedLater when
  // one was given.
  QObject::connect(process, &QProcess::finished, process,
                   [process, failedLater = std::move(failedLater)](int code, QProcess::ExitStatus status) {
                     if ((code != 0 || status != QProcess::NormalExit) && failedLater) failedLater();
                     process->deleteLater();
                   });
  process->start();
  // Only a process that could not start counts as failing now; it is deleted here because its
  // finished signal, and so its deleteLater, never comes.
  if (process->waitForStarted()) return true;
  delete process;
  return false;
}

int QtDesktop::RunModal(QDialog& dialog) { return dialog.exec(); }

}  // namespace reelmill
