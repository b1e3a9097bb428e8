// The window's controls, placed as the window template arranges them. The
// template is laid out in dialog units; they are scaled by the font's
// average character width and height, so nothing is clipped at larger fonts.

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>

#include "app/file_list_model.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/option_pages.h"
#include "app/preview_widget.h"
#include "app/product.h"
#include "app/status_line.h"
#include "app/window_actions.h"

namespace reelmill {

namespace {

// The template's units: a quarter of the average character width across, an
// eighth of the line height down, the line height in the proportion of the
// template's own font (13 to 6). The window never grows past `room`, so it
// fits a 1366 x 768 screen, or 1920 x 1080 at a scale of 1.5.
class DialogUnits {
 public:
  DialogUnits(const QFontMetrics& metrics, const QSize& room)
      : x_(std::max(metrics.averageCharWidth(), 6)), y_(std::max(13, x_ * 13 / 6)), natural_(x_) {
    if (room.width() > 0) x_ = std::min(x_, std::max(4, room.width() * 4 / kWidth));
    if (room.height() > 0) y_ = std::min(y_, std::max(9, room.height() * 8 / kHeight));
  }
  static constexpr int kWidth = 569;
  static constexpr int kHeight = 424;
  QRect Rect(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }
  QSize Size(int w, int h) const { return {X(w), Y(h)}; }
  // How much smaller than the font's own the units had to be to fit the
  // screen (1: not at all), which the font follows so captions still fit.
  double Shrink() const { return std::min(static_cast<double>(x_) / natural_, y_ * 6.0 / (natural_ * 13.0)); }

 private:
  int X(int units) const { return units * x_ / 4; }
  int Y(int units) const { return units * y_ / 8; }
  int x_, y_, natural_;
};

QLineEdit* ReadOnlyBox(QWidget* parent, const char* name, const char* accessibleName) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  // Nothing to do there with the keyboard: a click still selects its text.
  box->setFocusPolicy(Qt::ClickFocus);
  box->setObjectName(QString::fromLatin1(name));
  box->setAccessibleName(QString::fromLatin1(accessibleName));
  return box;
}

}  // namespace

namespace {

bool TabStop(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy(); }

// The Tab stops inside `holder` in the order the focus chain has them (the
// order they were made in), its own focus proxy and what that holds left out.
QList<QWidget*> TabStopsWithin(QWidget* window, QWidget* holder) {
  QList<QWidget*> inside;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
    if (w != holder && holder->isAncestorOf(w) && w->window() == window && TabStop(w) &&
        !(holder->focusProxy() && holder->focusProxy()->isAncestorOf(w)))
      inside << w;
  return inside;
}

}  // namespace

// Focusable controls in the order they stand on screen, top to bottom and
// left to right, so Tab walks them as they are seen; the controls a control
// holds (the tab control's pages, the status line's button) come right
// after it, so nothing of the window sits between a tab bar and its page.
void MainWindow::OrderTabStops() {
  QList<QWidget*> controls;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child->focusPolicy() & Qt::TabFocus || !TabStopsWithin(this, child).isEmpty()) controls << child;
  // Controls whose tops lie within one line of text count as one row.
  const int line = std::max(1, fontMetrics().height());
  std::stable_sort(controls.begin(), controls.end(), [line](const QWidget* a, const QWidget* b) {
    const QRect x = a->geometry(), y = b->geometry();
    if (x.top() / line != y.top() / line) return x.top() / line < y.top() / line;
    return x.left() < y.left();
  });
  // The list is what the window is about: Tab reaches it first, then what
  // stands around it in the order seen.
  if (const auto at = controls.indexOf(list_); at > 0) controls.move(at, 0);
  QList<QWidget*> chain;
  for (QWidget* control : controls) {
    if (control->focusPolicy() & Qt::TabFocus) chain << control;
    chain << TabStopsWithin(this, control);
  }
  for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void MainWindow::BuildControls() {
  // The room the screen leaves, less the title bar and the window's frame.
  const QScreen* screen = this->screen();
  const QSize room = screen ? screen->availableGeometry().size() - QSize(16, 48) : QSize();
  const DialogUnits du(fontMetrics(), room);
  // On a screen smaller than the window's own size, the text shrinks with the
  // window, so that no caption is cut.
  if (du.Shrink() < 1) {
    QFont small = font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * du.Shrink()));
    setFont(small);
  }
  setFixedSize(du.Size(DialogUnits::kWidth, DialogUnits::kHeight));
  const auto place = [&](QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(du.Rect(x, y, width, height));
  };

  struct ButtonSpec {
    QAction* action;
    const char* caption;
    int x, y;
  };
  const WindowActions& a = *actions_;
  const ButtonSpec buttons[] = {{a.exit, "Exit", 512, 396},
                                {a.addFiles, "ADD Gif(s)", 14, 20},
                                {a.removeAll, "Remove All", 14, 95},
                                {a.addFolder, "Add Folder", 14, 45},
                                {a.remove, "Remove", 14, 70},
                                {a.about, "About", 14, 220},
                                {a.convertAll, "Convert All", 14, 195},
                                {a.convert, "Convert", 14, 170},
                                {a.moveDown, "Move Down", 14, 145},
                                {a.moveUp, "Move Up", 14, 120},
                                {a.stop, "Stop", 268, 247},
                                {a.pause, "Pause", 386, 247},
                                {a.play, "Play", 326, 247},
                                {a.help, "Help", 506, 247}};
  for (const ButtonSpec& spec : buttons) {
    QPushButton* button = ButtonFor(spec.action, QString::fromLatin1(spec.caption), this);
    button->setAutoDefault(false);
    place(button, spec.x, spec.y, 50, 14);
    if (spec.action == a.stop) stopButton_ = button;
  }
  stopButton_->setAccessibleDescription(
      QStringLiteral("Stops the conversion; the files already written are kept (Esc)"));
  stopButton_->setToolTip(QStringLiteral("Stop the conversion (Esc)"));

  place(preview_, 323, 18, 237, 220);

  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("fileList"));
  list_->setAccessibleName(QStringLiteral("File list"));
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setAcceptDrops(true);
  list_->viewport()->setAcceptDrops(true);
  list_->header()->setStretchLastSection(false);
  list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int column = 0; column < FileListModel::kColumns; ++column)
    list_->setColumnWidth(column, FileListModel::kColumnWidths[column]);
  place(list_, 72, 20, 248, 223);

  auto* countCaption = new QLabel(QStringLiteral("File count"), this);
  place(countCaption, 14, 251, 41, 8);
  fileCount_ = ReadOnlyBox(this, "fileCount", "File count");
  countCaption->setBuddy(fileCount_);
  place(fileCount_, 62, 251, 28, 14);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setAccessibleName(QStringLiteral("Progress"));
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  place(progress_, 92, 248, 145, 14);
  percentLabel_ = new QLabel(QStringLiteral("0%"), this);
  percentLabel_->setObjectName(QStringLiteral("percent"));
  place(percentLabel_, 241, 251, 21, 8);
  // What the last command did, under the progress it followed.
  statusLine_ = new StatusLine(desktop_, this);
  place(statusLine_, 14, 265, 298, 14);
  frameBox_ = ReadOnlyBox(this, "frameNumber", "Frame");
  place(frameBox_, 511, 281, 24, 14);
  trackbar_ = new QSlider(Qt::Horizontal, this);
  trackbar_->setObjectName(QStringLiteral("trackbar"));
  trackbar_->setAccessibleName(QStringLiteral("Position"));
  trackbar_->setRange(0, 100);
  trackbar_->setTickPosition(QSlider::NoTicks);
  // Display only: the position follows the preview, never the other way.
  trackbar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  trackbar_->setFocusPolicy(Qt::NoFocus);
  place(trackbar_, 316, 265, 246, 15);
  frameCountLabel_ = new QLabel(QStringLiteral("0"), this);
  frameCountLabel_->setObjectName(QStringLiteral("frameCount"));
  frameCountLabel_->setAlignment(Qt::AlignCenter);
  place(frameCountLabel_, 541, 280, 18, 13);
  auto* link = new LinkLabel(desktop_, kHomePage, QStringLiteral("Reelmill on the web"), this);
  link->setObjectName(QStringLiteral("link"));
  place(link, 434, 339, 101, 8);
  link->adjustSize();
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  place(tabs_, 7, 280, 416, 137);
  currentFileLabel_ = new QLabel(this);
  currentFileLabel_->setObjectName(QStringLiteral("currentFile"));
  currentFileLabel_->setAccessibleName(QStringLiteral("Current file"));
  place(currentFileLabel_, 74, 8, 242, 8);

  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName(QStringLiteral("contextMenu"));
  contextMenu_->addAction(a.remove);
  contextMenu_->addAction(a.removeAll);
  contextMenu_->addSeparator();
  contextMenu_->addAction(a.addFiles);
  contextMenu_->addAction(a.addFolder);
  contextMenu_->addSeparator();
  exportMenu_ = contextMenu_->addMenu(QStringLiteral("Export"));
  exportMenu_->setObjectName(QStringLiteral("exportMenu"));
  exportMenu_->addAction(a.singleImage);
  for (QAction* sequence : a.sequences) exportMenu_->addAction(sequence);
  contextMenu_->addSeparator();
  contextMenu_->addAction(a.convert);
  contextMenu_->addAction(a.convertAll);

  // The same menu from a button beside the preview it exports from, for
  // the keyboard and screen readers, which reach no context menu.
  auto* exportButton = new QPushButton(QStringLiteral("Export"), this);
  exportButton->setObjectName(QStringLiteral("exportButton"));
  exportButton->setAutoDefault(false);
  exportButton->setMenu(exportMenu_);
  place(exportButton, 446, 247, 50, 14);

  // Keys users of desktop programs expect; Enter does nothing, Escape stops
  // a conversion and does nothing else.
  a.addFiles->setShortcut(QKeySequence::Open);
  a.help->setShortcut(QKeySequence::HelpContents);
  a.exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  a.stop->setShortcut(QKeySequence(Qt::Key_Escape));
  for (QAction* action : {a.addFiles, a.help, a.exit, a.stop}) addAction(action);
  // Delete removes rows only where the rows are: with the focus on the
  // list, not on a button that happens to have it.
  a.remove->setShortcut(QKeySequence::Delete);
  a.remove->setShortcutContext(Qt::WidgetShortcut);
  list_->addAction(a.remove);
}

}  // namespace reelmill
