#pragma once
// The one main window: the file list and its commands, the playing preview,
// the option pages and the progress display. It composes the collaborators
// that do the work and keeps the little state that ties them together.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/plan/conversion_settings.h"
#include "engine/plan/memory_budget.h"
#include "engine/work_queue.h"

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QTreeView;

namespace reelmill {

class ConversionDriver;
class Desktop;
class EffectPage;
class FileAdder;
class FileListModel;
class OutputPage;
class PreviewWidget;
class ResizePage;
class StatusLine;
class Ticker;
struct ConversionSummary;
struct FileProbe;
class TimeSource;
struct WindowActions;

class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  MainWindow(Desktop& desktop, TimeSource& time, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Adds paths (the system's bytes) as one Add Files command adds the files
  // a dialog returns.
  void AddPaths(const std::vector<std::string>& paths);
  // Closes as Close does, without asking first: for a signal from the
  // system (logout, shutdown, kill), which no one is there to answer.
  void CloseWithoutAsking();

  // Reads the three pages into the settings, sets the work folder and the
  // recorder's quality.
  void CollectSettings();
  // Makes sure the temporary frame folder exists and is empty.
  void ResetTempFolder();
  // The Play/Pause toggle.
  void TogglePreview();
  // The pass a conversion shows of the current file, and its end.
  void PlayPass();
  void EndPass();
  // The current file shown at its first frame while its output is made at
  // full speed, and the timer following that work started.
  void ShowFileUnplayed();
  void RefreshFileCount();
  // Makes row `row` the only selected row and the current one, as Convert
  // All walks the list: its path becomes the current file, named by the
  // label, and its size the settings' size.
  void TakeRowForConversion(int row);
  // The pool every worker of the window runs on, and the memory the
  // conversions may take.
  WorkQueue& Queue() { return queue_; }
  MemoryBudget& Memory() { return memory_; }

  ConversionSettings& Settings() { return settings_; }
  const std::string& WorkFolder() const { return workFolder_; }
  // The current file's path, as the system's bytes.
  const std::string& CurrentFile() const { return currentFile_; }
  int CurrentRow() const { return currentRow_; }
  bool Busy() const;
  bool PreviewPlaying() const { return previewPlaying_; }

  // Collaborators and controls, for the driver and for tests.
  WindowActions& Actions() { return *actions_; }
  FileListModel& Model() { return *model_; }
  QTreeView& List() { return *list_; }
  PreviewWidget& Preview() { return *preview_; }
  OutputPage& Output() { return *outputPage_; }
  ResizePage& Resize() { return *resizePage_; }
  EffectPage& Effect() { return *effectPage_; }
  QTabWidget& Tabs() { return *tabs_; }
  QMenu& ContextMenu() { return *contextMenu_; }
  QMenu& ExportMenu() { return *exportMenu_; }
  StatusLine& Status() { return *statusLine_; }
  Ticker& Timer1() { return *timer1_; }
  QLineEdit& FrameBox() { return *frameBox_; }
  QLabel& FrameCountLabel() { return *frameCountLabel_; }
  QLabel& PercentLabel() { return *percentLabel_; }
  QProgressBar& Progress() { return *progress_; }
  QSlider& Trackbar() { return *trackbar_; }
  QLabel& CurrentFileLabel() { return *currentFileLabel_; }
  QLineEdit& FileCountBox() { return *fileCount_; }
  ConversionDriver& Driver() { return *driver_; }
  FileAdder& Adder() { return *adder_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool closingWithoutAsking_ = false;

 private:
  void BuildControls();
  void ConnectCommands();
  void SetUpPages();
  // Tab walks the controls as they stand on screen, the pages' own right
  // after the tab bar; once the pages are there.
  void OrderTabStops();

  // The list's commands.
  void AddFiles();
  void AddFolder();
  void Remove();
  void RemoveAll();
  void MoveUp();
  void MoveDown();
  void MoveCurrentRow(int by, const QString& endMessage, bool atEnd);
  void RowAdded(std::uint64_t id, const std::string& path, const FileProbe& probe);
  void RowChecked(std::uint64_t id, const FileProbe& probe);
  void ShowFrameCount();
  void ShowCurrentFile(const QString& text);
  void StopPreview();
  // The current file's row is gone: nothing plays or is current.
  void ForgetCurrentFile();
  // What the list and the play buttons allow follows the conversion's state.
  void ShowConversionState();
  bool ListHeld() const;
  void AddCommandFinished(bool fromFolder, bool limitReached);
  void BusyChanged(bool busy);
  void ListClicked(const QModelIndex& index);
  void ShowContextMenu(const QPoint& position);
  // Current file, size and row from the first selected row.
  void TakeFirstSelectedRow(bool touchResizePage);
  int FirstSelectedRow() const;
  void ResetProgress();

  void Play();
  void Pause();
  // Convert, Convert All and the exports, after the checks the window makes.
  void Convert();
  void ConvertAll();
  void ExportSequence(OutputKind kind);
  void ExportSingleImage();
  // The driver's news.
  void FileStarted(int position, std::uint64_t rowId, bool playPass);
  void ShowProgress(int percent, long long frames);
  void FileFinished();
  void CommandEnded(const ConversionSummary& summary);
  void PreviewTick();
  void ShowAbout();
  void ShowHelp();
  void TabChanged(int index);

  Desktop& desktop_;
  TimeSource& time_;
  // First: every worker stops before what it works for goes.
  MemoryBudget memory_;
  WorkQueue queue_;
  ConversionSettings settings_;
  std::string workFolder_;
  std::string currentFile_;
  int currentRow_ = 0;
  bool previewPlaying_ = false;

  std::unique_ptr<WindowActions> actions_;
  FileListModel* model_;
  FileAdder* adder_;
  QTreeView* list_;
  PreviewWidget* preview_;
  QTabWidget* tabs_;
  OutputPage* outputPage_;
  ResizePage* resizePage_;
  EffectPage* effectPage_;
  QMenu* contextMenu_;
  QMenu* exportMenu_;
  StatusLine* statusLine_;
  QPushButton* stopButton_;
  QLabel* currentFileLabel_;
  QLineEdit* fileCount_;
  QProgressBar* progress_;
  QLabel* percentLabel_;
  QLineEdit* frameBox_;
  QSlider* trackbar_;
  QLabel* frameCountLabel_;
  std::unique_ptr<Ticker> timer1_;  // follows the preview
  std::unique_ptr<ConversionDriver> driver_;
  std::vector<std::uint64_t> rowsOfRequest_;  // the ids of the rows the driver converts
  // Where the user gave the command that holds the list, and where its focus
  // went meanwhile: it goes back when the command ends, unless the user
  // moved it.
  bool heldShown_ = false;
  QPointer<QWidget> actedFrom_;
  QPointer<QWidget> parkedAt_;
};

}  // namespace reelmill
