#include "app/main_window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSlider>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/about_dialog.h"
#include "app/conversion_driver.h"
#include "app/desktop.h"
#include "app/file_adder.h"
#include "app/file_list_model.h"
#include "app/link_label.h"
#include "app/local_path.h"
#include "app/option_pages.h"
#include "app/output_folder.h"
#include "app/preview_widget.h"
#include "app/product.h"
#include "app/save_path.h"
#include "app/settings_rules.h"
#include "app/status_line.h"
#include "app/time_source.h"
#include "app/window_actions.h"
#include "engine/output_kind.h"
#include "engine/plan/input_guard.h"
#include "engine/sinks/recorded_frame.h"
#include "engine/source/scale_image.h"
#include "engine/work_paths.h"
#include "imaging/image_properties.h"
#include "imaging/paths.h"

namespace reelmill {

namespace {

// Screen readers announce the window as a window (a frame), not as a filler.
QAccessibleInterface* WindowAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("reelmill::MainWindow") && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window, kProductName);
  return nullptr;
}

}  // namespace

MainWindow::MainWindow(Desktop& desktop, TimeSource& time, QWidget* parent)
    : QWidget(parent),
      desktop_(desktop),
      time_(time),
      // Half of the budget for what a conversion holds, half for the preview,
      // which plays the file while an AVI or SWF is made.
      memory_(DefaultMemoryBudget() / 2),
      // One worker more than the cores: the add command's background checks
      // keep one for themselves at the lowest priority.
      queue_(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 1),
      actions_(std::make_unique<WindowActions>(this)),
      model_(new FileListModel(this)),
      adder_(new FileAdder(queue_, this)),
      preview_(new PreviewWidget(time.NewClock(), this)),
      timer1_(time.NewTicker()) {
  static const bool accessible = (QAccessible::installFactory(WindowAccessible), true);
  (void)accessible;
  InstallLinkAccessibility();
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(kProductName);
  BuildControls();
  SetUpPages();
  preview_->Player().SetMemoryLimit(memory_.Total());
  // The frames the pass has shown: a pass waiting for its first frame has shown none.
  driver_ = std::make_unique<ConversionDriver>(desktop_, time, queue_, memory_, [this] {
    const FramePlayer& player = preview_->Player();
    return player.Playing() ? player.CurrentFrame() + 1 : player.Active() ? 0 : -1;
  });
  connect(driver_.get(), &ConversionDriver::StateChanged, this, &MainWindow::ShowConversionState);
  connect(driver_.get(), &ConversionDriver::FileStarted, this, &MainWindow::FileStarted);
  connect(driver_.get(), &ConversionDriver::Progress, this, &MainWindow::ShowProgress);
  connect(driver_.get(), &ConversionDriver::FileFinished, this, &MainWindow::FileFinished);
  connect(driver_.get(), &ConversionDriver::Ended, this, &MainWindow::CommandEnded);
  connect(driver_.get(), &ConversionDriver::FolderOpenFailed, statusLine_, &StatusLine::SayOpenFailed);
  timer1_->SetHandler([this] { PreviewTick(); });
  ConnectCommands();
  OrderTabStops();
  list_->viewport()->installEventFilter(this);
  // Keys are looked at before any control of the window sees them.
  qApp->installEventFilter(this);
  RefreshFileCount();
  ShowConversionState();  // nothing plays yet: Pause is not offered
}

MainWindow::~MainWindow() {
  adder_->StopAll();
  timer1_->Stop();
}

void MainWindow::SetUpPages() {
  outputPage_ = new OutputPage(desktop_, tabs_);
  resizePage_ = new ResizePage(tabs_);
  effectPage_ = new EffectPage(tabs_);
  tabs_->addTab(outputPage_, QStringLiteral("  Output"));
  tabs_->addTab(resizePage_, QStringLiteral("  Resize"));
  tabs_->addTab(effectPage_, QStringLiteral("  Effect"));
  tabs_->setCurrentIndex(0);
  workFolder_ = DefaultOutputFolder();
  outputPage_->Members().outputFolder = QFile::decodeName(QByteArray::fromStdString(workFolder_));
  outputPage_->RefreshControls();
}

void MainWindow::ConnectCommands() {
  const WindowActions& a = *actions_;
  connect(a.addFiles, &QAction::triggered, this, &MainWindow::AddFiles);
  connect(a.addFolder, &QAction::triggered, this, &MainWindow::AddFolder);
  connect(a.remove, &QAction::triggered, this, &MainWindow::Remove);
  connect(a.removeAll, &QAction::triggered, this, &MainWindow::RemoveAll);
  connect(a.moveUp, &QAction::triggered, this, &MainWindow::MoveUp);
  connect(a.moveDown, &QAction::triggered, this, &MainWindow::MoveDown);
  connect(a.play, &QAction::triggered, this, &MainWindow::Play);
  connect(a.pause, &QAction::triggered, this, &MainWindow::Pause);
  connect(a.about, &QAction::triggered, this, &MainWindow::ShowAbout);
  connect(a.help, &QAction::triggered, this, &MainWindow::ShowHelp);
  connect(a.exit, &QAction::triggered, this, &QWidget::close);
  connect(a.convert, &QAction::triggered, this, &MainWindow::Convert);
  connect(a.convertAll, &QAction::triggered, this, &MainWindow::ConvertAll);
  connect(a.stop, &QAction::triggered, driver_.get(), &ConversionDriver::StopCommand);
  connect(a.singleImage, &QAction::triggered, this, &MainWindow::ExportSingleImage);
  for (std::size_t i = 0; i < a.sequences.size(); ++i) {
    connect(a.sequences[i], &QAction::triggered, this,
            [this, i] { ExportSequence(KindNamed(kSequenceExtensions[i]).value_or(OutputKind::Bmp)); });
  }
  connect(adder_, &FileAdder::RowReady, this, &MainWindow::RowAdded);
  connect(adder_, &FileAdder::RowChecked, this, &MainWindow::RowChecked);
  connect(adder_, &FileAdder::CommandFailed, this, [this] { desktop_.Message(QStringLiteral("Open file failed")); });
  connect(preview_, &PreviewWidget::StreamChanged, this, [this] {
    ShowFrameCount();
    ShowConversionState();  // a file the preview refuses takes Play away
  });
  connect(adder_, &FileAdder::CommandFinished, this, &MainWindow::AddCommandFinished);
  connect(adder_, &FileAdder::BusyChanged, this, &MainWindow::BusyChanged);
  connect(list_, &QTreeView::clicked, this, &MainWindow::ListClicked);
  connect(list_, &QTreeView::customContextMenuRequested, this, &MainWindow::ShowContextMenu);
  connect(tabs_, &QTabWidget::currentChanged, this, &MainWindow::TabChanged);
}

bool MainWindow::Busy() const { return adder_->Busy(); }

// ---- Settings and folders ---------------------------------------------------

void MainWindow::CollectSettings() {
  resizePage_->ReadControls();
  settings_.width = resizePage_->Members().width;
  settings_.height = resizePage_->Members().height;
  effectPage_->ReadControls();
  settings_.quality = effectPage_->Members().quality;
  outputPage_->ReadControls();
  OutputPage::Values& output = outputPage_->Members();
  // A typed folder without its final '/' would glue the file names to it.
  // The folder is kept as the system's bytes; the box shows it as text.
  settings_.outputFolder = FolderWithSlash(PathFromText(output.outputFolder));
  output.outputFolder = QFile::decodeName(QByteArray::fromStdString(settings_.outputFolder));
  outputPage_->RefreshControls();
  settings_.frameRate = output.frameRate;
  settings_.outputKind =
      KindOfCaption(output.outputKind.toStdString(), output.imageFormat.toStdString()).value_or(OutputKind::Swf);
  settings_.imageFormat = output.imageFormat.toStdString();
  settings_.codec = output.av1 ? VideoCodec::Av1 : VideoCodec::Default;
  settings_.showOutputFolder = output.showOutputFolder;
  settings_.playWhenDone = output.playWhenDone;
  workFolder_ = settings_.outputFolder;
}

void MainWindow::ResetTempFolder() { reelmill::ResetTempFolder(workFolder_); }

void MainWindow::TabChanged(int index) {
  if (tabs_->widget(index) != resizePage_) return;
  resizePage_->Members().width = settings_.width;
  resizePage_->Members().height = settings_.height;
  resizePage_->RefreshControls();
}

// ---- The file list ----------------------------------------------------------

void MainWindow::RefreshFileCount() { fileCount_->setText(QString::number(model_->Count())); }

void MainWindow::ResetProgress() {
  progress_->setValue(0);
  frameBox_->setText(QStringLiteral("0%"));
}

void MainWindow::AddFiles() {
  const QStringList chosen = desktop_.AskOpenFiles(QStringLiteral("Flash Files(*.gif);;"
                                                                      "Animations (*.gif *.webp *.png *.apng *.avif *.mp4 "
                                                                      "*.m4v *.mov *.webm *.mkv)"));
  if (chosen.isEmpty()) return;
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(PathFromText(path));
  AddPaths(paths);
}

void MainWindow::AddPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> absolute;
  for (const std::string& path : paths) {
    std::error_code ignored;
    absolute.push_back(std::filesystem::absolute(path, ignored).lexically_normal().string());
  }
  adder_->AddFiles(absolute);
  RefreshFileCount();
  ResetProgress();
}

void MainWindow::AddFolder() {
  const QString chosen = desktop_.AskFolder(QStringLiteral("Open"));
  if (chosen.isEmpty()) return;
  const std::string folder = FolderWithSlash(PathFromText(chosen));
  // The folder's files replace the list, numbered from 1 again, and so also
  // the rows of earlier commands still being added.
  adder_->StopAll();
  model_->RestartNumbering();
  model_->RemoveAll();
  ForgetCurrentFile();
  adder_->AddFolder(folder);
  ResetProgress();
  RefreshFileCount();
}

void MainWindow::RowAdded(std::uint64_t id, const std::string& path, const FileProbe& probe) {
  model_->Add(path, probe.count, probe.width, probe.height, id, QString::fromStdString(probe.reason));
  RefreshFileCount();
}

void MainWindow::RowChecked(std::uint64_t id, const FileProbe& probe) {
  const int width = probe.width, height = probe.height;
  model_->Correct(id, probe.count, width, height, QString::fromStdString(probe.reason));
  // The current file's size is the settings' size: it follows the row.
  for (int row = 0; row < model_->Count(); ++row)
    if (model_->Entry(row).id == id && row == currentRow_ && model_->Entry(row).path == currentFile_ && !ListHeld()) {
      settings_.width = width;
      settings_.height = height;
    }
}

void MainWindow::AddCommandFinished(bool fromFolder, bool limitReached) {
  RefreshFileCount();
  if (limitReached) {
    desktop_.Message(fromFolder ? QStringLiteral("selected files can't more than 1000!")
                                : QStringLiteral("selected file can't more than 1000!"));
  }
}

void MainWindow::BusyChanged(bool busy) {
  if (busy) {
    setCursor(Qt::WaitCursor);
  } else {
    unsetCursor();
  }
}

void MainWindow::Remove() {
  if (model_->Count() == 1) {
    timer1_->Stop();
    ShowCurrentFile({});
  }
  std::vector<int> rows;
  bool currentGone = false;
  int before = 0;  // rows removed above the current one: it moves up by as many
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
    currentGone |= index.row() == currentRow_;
    before += index.row() < currentRow_;
  }
  model_->RemoveRows(rows);
  if (!currentGone && currentRow_ >= 0) currentRow_ -= before;
  RefreshFileCount();
  if (currentGone) ForgetCurrentFile();
}

void MainWindow::ForgetCurrentFile() {
  // A removed file is no longer the user's to convert or to watch: the
  // preview lets it go, Play is back, and nothing is current until a row is
  // chosen.
  StopPreview();
  timer1_->Stop();
  preview_->Load({});
  currentFile_.clear();
  currentRow_ = -1;
  frameCountLabel_->setText(QStringLiteral("0"));
  ShowCurrentFile({});
}

void MainWindow::RemoveAll() {
  model_->RemoveAll();
  RefreshFileCount();
  ForgetCurrentFile();
}

void MainWindow::MoveUp() { MoveCurrentRow(-1, QStringLiteral("It's the first row!"), currentRow_ == 0); }

void MainWindow::MoveDown() {
  MoveCurrentRow(+1, QStringLiteral("It's the last row!"), currentRow_ + 1 == model_->Count());
}

void MainWindow::MoveCurrentRow(int by, const QString& endMessage, bool atEnd) {
  list_->setFocus();
  if (model_->Count() == 0) {
    desktop_.Message(QStringLiteral("There is no rows!"));
    return;
  }
  if (currentRow_ < 0 || currentRow_ >= model_->Count()) return;
  if (atEnd) {
    desktop_.Message(endMessage);
    return;
  }
  // Other selected rows keep their selection; the moved row becomes selected
  // and focused in its new place.
  const int from = currentRow_, to = currentRow_ + by;
  const bool otherWasSelected = list_->selectionModel()->isRowSelected(to, {});
  model_->MoveRow(from, to);
  currentRow_ = to;
  auto* selection = list_->selectionModel();
  selection->select(
      model_->index(from, 0),
      (otherWasSelected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
  selection->setCurrentIndex(model_->index(to, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int MainWindow::FirstSelectedRow() const {
  int first = -1;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows())
    if (first < 0 || index.row() < first) first = index.row();
  return first;
}

void MainWindow::TakeFirstSelectedRow(bool touchResizePage) {
  const int row = FirstSelectedRow();
  if (row >= 0) {
    const GifListEntry& entry = model_->Entry(row);
    currentFile_ = entry.path;
    const Dimension size = ParseDimension(entry.dimension);
    settings_.width = size.width;
    settings_.height = size.height;
    if (touchResizePage) {
      resizePage_->Members().width = size.width;
      resizePage_->Members().height = size.height;
      resizePage_->RefreshControls();
    }
    // The label follows every selection, keys included, so a screen reader
    // says which file is current.
    ShowCurrentFile(QStringLiteral("Current Selected File:") + entry.filePath);
    ResetProgress();
    // A chosen file shows its first frame until Play; one already playing
    // goes on until then.
    if (!previewPlaying_) ShowFileUnplayed();
  }
  currentRow_ = row;
}

void MainWindow::ListClicked(const QModelIndex& index) {
  // The file under conversion stays the current file until it is done.
  if (ListHeld() || !index.isValid()) return;
  TakeFirstSelectedRow(true);
}

void MainWindow::TakeRowForConversion(int row) {
  // Only this row stays selected, so that a Remove after the batch takes
  // the row the user sees, not the whole list. The focus stays where the
  // user gave the command: the row becomes the list's current one only
  // while the list has the focus, for a current row that changes tells
  // screen readers the focus moved there.
  auto* selection = list_->selectionModel();
  if (list_->hasFocus())
    selection->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else
    selection->select(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list_->scrollTo(model_->index(row, 0));
  const GifListEntry& entry = model_->Entry(row);
  currentRow_ = row;
  currentFile_ = entry.path;
  ShowCurrentFile(QStringLiteral("Current Selected File:") + entry.filePath);
  const Dimension size = ParseDimension(entry.dimension);
  settings_.width = size.width;
  settings_.height = size.height;
  resizePage_->Members().width = size.width;
  resizePage_->Members().height = size.height;
  resizePage_->RefreshControls();
}

void MainWindow::ShowCurrentFile(const QString& text) {
  // A long path loses its start, so the file's name stays in sight.
  const QString prefix = QStringLiteral("Current Selected File:");
  currentFileLabel_->setText(ElidedAtPathStart(currentFileLabel_->fontMetrics(), text,
                                               text.startsWith(prefix) ? text.mid(prefix.size()) : QString(),
                                               currentFileLabel_->contentsRect().width()));
  currentFileLabel_->setToolTip(text);
  // Screen readers say the label's text: it names the current file.
  currentFileLabel_->setAccessibleName(text.isEmpty() ? QStringLiteral("Current file") : text);
}

void MainWindow::ShowContextMenu(const QPoint& position) {
  const QModelIndex index = list_->indexAt(position);
  if (!index.isValid()) return;
  // The menu acts on the row under the pointer: it becomes the current file
  // first, unless a conversion holds the current file.
  if (!ListHeld()) {
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    TakeFirstSelectedRow(true);
  }
  contextMenu_->popup(list_->viewport()->mapToGlobal(position));
}

// ---- Preview ----------------------------------------------------------------

void MainWindow::Play() {
  if (currentFile_.empty()) {
    desktop_.Message(QStringLiteral("Please select a file!!!"));
    return;
  }
  if (!preview_->Refusal().isEmpty() && preview_->Player().FilePath() == currentFile_) return;
  ResetTempFolder();
  TogglePreview();
}

void MainWindow::Pause() {
  if (!currentFile_.empty()) TogglePreview();
}

void MainWindow::TogglePreview() {
  FramePlayer& player = preview_->Player();
  player.StopPlayback();
  // Stopping keeps the frame shown; starting streams the file afresh. The
  // frames come on the player's own thread: nothing here waits for them.
  if (!previewPlaying_ || player.FilePath() != currentFile_) preview_->Load(currentFile_);
  if (previewPlaying_) {
    previewPlaying_ = false;
    player.StopPlayback();
    preview_->Refresh();
  } else {
    previewPlaying_ = true;
    player.StartPlayback();
  }
  ShowConversionState();
  timer1_->Start(100);
  ShowFrameCount();
}

bool MainWindow::ListHeld() const { return driver_->CurrentState() != ConversionDriver::State::Idle; }

void MainWindow::ShowConversionState() {
  const bool idle = !ListHeld();
  const bool starting = !idle && !heldShown_, ending = idle && heldShown_;
  heldShown_ = !idle;
  if (starting) {
    actedFrom_ = focusWidget();
    statusLine_->Clear();
  }
  // Stop first, so that the focus of a button the command disables can go there.
  if (!idle) actions_->stop->setEnabled(driver_->Converting());
  // ... before that button is disabled: Qt would hand its focus to the next
  // control first, and a screen reader would say that one too. A button or a
  // page's control that stays enabled gets its focus back below.
  const QList<QWidget*> pages{outputPage_, resizePage_, effectPage_};
  const bool heldControl = actedFrom_ && (qobject_cast<QAbstractButton*>(actedFrom_) ||
                                          std::any_of(pages.begin(), pages.end(),
                                                      [&](QWidget* page) { return page->isAncestorOf(actedFrom_); }));
  if (starting && heldControl && stopButton_->isEnabled()) stopButton_->setFocus();
  actions_->SetListCommandsEnabled(idle);
  // What a conversion took when it started is what it converts: the pages
  // wait for it.
  for (QWidget* page : pages) page->setEnabled(idle);
  // Pausing would end a conversion's pass before its last frame: Play and
  // Pause wait for the file to finish.
  actions_->play->setEnabled(idle && !previewPlaying_ && preview_->Refusal().isEmpty());
  actions_->pause->setEnabled(idle && previewPlaying_);
  // The button the user pressed is disabled while its command runs: its
  // focus waits on Stop and comes back when the command ends, unless the
  // user moved it meanwhile.
  if (starting) {
    if (actedFrom_ && stopButton_->isEnabled()) (actedFrom_->isEnabled() ? actedFrom_ : stopButton_)->setFocus();
    parkedAt_ = focusWidget();
  }
  if (ending) {
    if (actedFrom_ && actedFrom_ != parkedAt_ && focusWidget() == parkedAt_ && actedFrom_->isEnabled())
      actedFrom_->setFocus();
    actions_->stop->setEnabled(false);
  }
}

void MainWindow::PlayPass() {
  previewPlaying_ = false;
  TogglePreview();
}

void MainWindow::ShowFileUnplayed() {
  preview_->Player().StopPlayback();
  previewPlaying_ = false;
  if (preview_->Player().FilePath() != currentFile_) preview_->Load(currentFile_);
  ShowConversionState();
  timer1_->Start(100);
  ShowFrameCount();
}

void MainWindow::EndPass() {
  preview_->Player().StopPlayback();
  previewPlaying_ = false;
  ShowConversionState();
}

void MainWindow::StopPreview() {
  preview_->Player().StopPlayback();
  previewPlaying_ = false;
  ShowConversionState();
}

void MainWindow::ShowFrameCount() {
  // No file in the preview (its row was removed): the label as it starts.
  const FramePlayer& player = preview_->Player();
  frameCountLabel_->setText(player.FilePath().empty() ? QStringLiteral("0")
                                                      : QStringLiteral("/%1").arg(player.FrameCount()));
}

// ---- Convert, Convert All and the exports ------------------------------------

namespace {

const QString kNoFiles = QStringLiteral("Please select files.There are'n files in list");
const QString kNoFolder = QStringLiteral("Please select the directory for converted files");
const QString kNoGif = QStringLiteral("No gif files!");

}  // namespace

void MainWindow::Convert() {
  CollectSettings();
  if (model_->Count() == 0) return desktop_.Message(kNoFiles);
  if (currentFile_.empty() || currentRow_ < 0 || currentRow_ >= model_->Count())
    return desktop_.Message(QStringLiteral("Please select the file you want to convert"));
  // Without a folder nothing could be written, whatever the kind.
  if (workFolder_.size() < 2) return desktop_.Message(kNoFolder);
  const GifListEntry& entry = model_->Entry(currentRow_);
  ConversionRequest request;
  request.settings = settings_;
  request.workFolder = workFolder_;
  request.rows.push_back(ConversionRow{entry.id, currentFile_, settings_.width, settings_.height, entry.count.toInt()});
  rowsOfRequest_ = {entry.id};
  driver_->Start(std::move(request));
}

void MainWindow::ConvertAll() {
  if (model_->Count() == 0) return desktop_.Message(kNoFiles);
  CollectSettings();
  if (workFolder_.size() < 2) return desktop_.Message(kNoFolder);
  ConversionRequest request;
  request.settings = settings_;
  request.workFolder = workFolder_;
  request.all = true;
  rowsOfRequest_.clear();
  // Each row at its own size, as its dimension text gives it.
  for (int row = 0; row < model_->Count(); ++row) {
    const GifListEntry& entry = model_->Entry(row);
    const Dimension size = ParseDimension(entry.dimension);
    request.rows.push_back(ConversionRow{entry.id, entry.path, size.width, size.height, entry.count.toInt()});
    rowsOfRequest_.push_back(entry.id);
  }
  driver_->Start(std::move(request));
}

void MainWindow::FileStarted(int, std::uint64_t rowId, bool playPass) {
  if (driver_->ConvertAllRunning() || driver_->CurrentState() == ConversionDriver::State::Exporting) {
    for (int row = 0; row < model_->Count(); ++row)
      if (model_->Entry(row).id == rowId) TakeRowForConversion(row);
  }
  if (driver_->CurrentState() == ConversionDriver::State::Exporting) return;
  timer1_->Stop();
  if (playPass)
    PlayPass();
  else
    ShowFileUnplayed();
}

void MainWindow::ShowProgress(int percent, long long frames) {
  percent = std::clamp(percent, 0, 100);
  percentLabel_->setText(QStringLiteral("%1%").arg(percent));
  progress_->setValue(percent);
  // A pass shows its own frame; a file made at full speed the frames taken.
  if (!preview_->Player().Active()) frameBox_->setText(QString::number(frames));
}

void MainWindow::FileFinished() {
  EndPass();
  trackbar_->setValue(0);
}

void MainWindow::CommandEnded(const ConversionSummary& summary) {
  statusLine_->Show(SummaryText(summary), summary.written > 0 ? summary.folder : std::string(), summary.openFailed);
}

void MainWindow::PreviewTick() {
  FramePlayer& player = preview_->Player();
  player.Refresh();
  const int frames = player.FrameCount();
  if (player.Active()) frameBox_->setText(QString::number(player.CurrentFrame()));
  trackbar_->setValue(frames > 0 ? std::min(player.CurrentFrame() * 100 / frames, 100) : 0);
  // The preview stops after its last frame has shown for its full time.
  if (!ListHeld() && previewPlaying_ && !player.Active()) {
    player.ResetPosition();
    TogglePreview();
  }
}

void MainWindow::ExportSequence(OutputKind kind) {
  if (workFolder_.size() < 2) return desktop_.Message(kNoFolder);
  if (currentFile_.empty()) return desktop_.Message(kNoGif);
  // The folder the Output page shows, text typed into it included; left
  // empty, the work folder (the last Convert's, or the program's own).
  outputPage_->ReadControls();
  std::string folder = FolderWithSlash(PathFromText(outputPage_->Members().outputFolder));
  if (folder.empty()) folder = workFolder_;
  driver_->ExportSequence(currentFile_, kind, folder);
}

void MainWindow::ExportSingleImage() {
  if (currentFile_.empty()) return desktop_.Message(kNoGif);
  const auto chosen = AskImageSavePath(desktop_);
  if (!chosen) return;
  const std::string path = PathFromText(*chosen);
  const std::shared_ptr<const PixelImage> frame = preview_->Player().CurrentImage();
  // The preview holds no frame (nothing played yet, or a file that does not
  // decode): there is nothing to copy.
  if (!frame) return desktop_.Message(kNoGif);
  // The GIF the frame comes from is never written over, whatever the names.
  if (SameFile(path, preview_->Player().FilePath()))
    return desktop_.Message(QStringLiteral("The image was not written: ") + *chosen +
                            QStringLiteral(" is the GIF it comes from."));
  // A still's transparency stays where the format keeps alpha, as in the
  // sequences.
  const QString lower = chosen->toLower();
  const bool alpha =
      lower.endsWith(".png") || lower.endsWith(".tif") || lower.endsWith(".tiff") || lower.endsWith(".tga");
  const std::optional<PixelImage> clear = alpha ? StillWithAlpha(*frame) : std::nullopt;
  PixelImage copy(clear ? *clear : *frame);
  if (!clear) ScaleImage(copy, settings_.width, settings_.height);  // a still keeps its own size
  ImageProperties properties;
  properties.Set(QualityKey, "-1");
  if (!copy.Save(path, properties))
    return desktop_.Message(QStringLiteral("The image could not be written to ") + *chosen);
  statusLine_->Show(QStringLiteral("Image written to ") + *chosen + u'.',
                    FolderWithSlash(std::filesystem::path(path).parent_path().string()));
}

// ---- About, help, keys, closing ----------------------------------------------

void MainWindow::ShowAbout() {
  AboutDialog about(desktop_, this);
  about.setWindowIcon(windowIcon());
  desktop_.RunModal(about);
}

void MainWindow::ShowHelp() { desktop_.Open(QUrl::fromLocalFile(HelpFilePath())); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool inThisWindow = watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this;
  if (inThisWindow && (type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Neither key closes the window nor reaches a control of it (Escape
    // stops a conversion through its shortcut, which comes first).
    if (key == Qt::Key_Escape || (type == QEvent::KeyPress && (key == Qt::Key_Return || key == Qt::Key_Enter)))
      return true;
    // Seen before the list moves its selection: a press takes the row that
    // was selected, its release the row that now is.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && watched == list_ && FirstSelectedRow() >= 0 && !ListHeld())
      TakeFirstSelectedRow(false);
  }
  // The file a batch took while the focus was elsewhere became selected but
  // not current: the arrow keys go on from it once the list has the focus.
  if (watched == list_ && type == QEvent::FocusIn && FirstSelectedRow() >= 0 &&
      list_->currentIndex().row() != FirstSelectedRow()) {
    list_->selectionModel()->setCurrentIndex(model_->index(FirstSelectedRow(), 0), QItemSelectionModel::NoUpdate);
  }
  // The menu key opens the context menu at the current row: where the
  // pointer happens to be says nothing then.
  if (watched == list_ && type == QEvent::ContextMenu &&
      static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
    const QModelIndex current = list_->currentIndex();
    if (current.isValid()) ShowContextMenu(list_->visualRect(current).center());
    return true;
  }
  if (watched == list_->viewport() && (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)) {
    auto* drop = static_cast<QDropEvent*>(event);
    std::vector<std::string> gifs;
    for (const QUrl& url : drop->mimeData()->urls()) {
      if (!url.isLocalFile()) continue;
      const std::string path = PathFromUrl(url);
      if (IsAnimationName(path)) gifs.push_back(path);
    }
    if (gifs.empty()) return false;
    drop->acceptProposedAction();
    if (type == QEvent::Drop) AddPaths(gifs);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::CloseWithoutAsking() {
  closingWithoutAsking_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing would abandon the file under way: the user says so first.
  if (driver_->Converting() && !closingWithoutAsking_ &&
      !desktop_.Ask(QStringLiteral("A conversion is running. Stop it and close the window? "
                                   "The files already written are kept."))) {
    event->ignore();
    return;
  }
  adder_->StopAll();
  driver_->Stop();
  timer1_->Stop();
  preview_->Player().StopPlayback();
  QWidget::closeEvent(event);
}

}  // namespace reelmill
