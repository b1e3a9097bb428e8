// The file list driven through the window: adding by dialog, folder, command
// line and drop; the limit per command; damaged and hostile files; removing,
// moving, selecting by click and keys; the context menu; the key filter.

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <filesystem>

#include "app/file_adder.h"
#include "app/file_probe.h"
#include "tests/app/app_test.h"

namespace reelmill::testing {

namespace fs = std::filesystem;

class FileListTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rowsShowTheDecodedFile() {
    WindowEnv env;
    const std::string a = WriteGif(env.dir, "a.gif", {10, 10, 10}, 20, 10);
    const std::string b = WriteGif(env.dir, "b.gif", {10}, 7, 9);
    QVERIFY(env.AddFiles(QPaths({a, b})));
    QCOMPARE(env.desktop.filters, QStringList{"Flash Files(*.gif);;Animations (*.gif *.webp *.png *.apng *.avif *.mp4 "
                                              "*.m4v *.mov *.webm *.mkv)"});
    const QStringList want[] = {{"1", "a.gif", "20*10", "3", QString::fromStdString(a)},
                                {"2", "b.gif", "7*9", "1", QString::fromStdString(b)}};
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 5; ++column) QCOMPARE(env.Cell(row, column), want[row][column]);
    QCOMPARE(env.window.FileCountBox().text(), QString("2"));
    // Numbers keep counting after Remove All: only Add Folder restarts them.
    env.window.Actions().removeAll->trigger();
    QVERIFY(env.AddFiles(QPaths({b})));
    QCOMPARE(env.Cell(0, 0), QString("3"));
    QCOMPARE(env.window.FileCountBox().text(), QString("1"));
  }

  void addFolderReplacesTheListAndNumbersFromOne() {
    WindowEnv env;
    const std::string one = WriteGif(env.dir, "one.gif", {10});
    QVERIFY(env.AddFiles(QPaths(std::vector<std::string>(10, one))));
    QCOMPARE(env.window.Model().Count(), 10);
    fs::create_directories(env.dir / "folder/sub.gif");  // a folder is not a file
    for (const char* name : {"c.gif", "A.GIF", "b.gif"}) WriteGif(env.dir, std::string("folder/") + name, {10});
    WriteAll(env.dir / "folder/notes.txt", {1, 2, 3});
    env.ClickRow(0);
    env.window.AddPaths(std::vector<std::string>(900, one));  // replaced too, though still being added
    QVERIFY(env.AddFolder(env.dir / "folder"));
    // The file that was current went with its row: Convert converts no file of the old list.
    QVERIFY(env.window.CurrentFile().empty());
    QVERIFY(env.window.CurrentFileLabel().text().isEmpty());
    QCOMPARE(env.desktop.folderTitles, QStringList{"Open"});
    QCOMPARE(env.window.Model().Count(), 3);
    const QString folder = QString::fromStdString(env.dir / "folder/");
    const QStringList names{"A.GIF", "b.gif", "c.gif"};
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(env.Cell(row, FileListModel::kNo), QString::number(row + 1));
      QCOMPARE(env.Cell(row, FileListModel::kFilePath), folder + names[row]);
    }
  }

  void onlyAThousandFilesPerCommand_data() {
    QTest::addColumn<bool>("fromFolder");
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("message");
    QTest::newRow("1200 chosen files") << false << 1200 << "selected file can't more than 1000!";
    QTest::newRow("folder of 3000 GIFs") << true << 3000 << "selected files can't more than 1000!";
    QTest::newRow("999 chosen files") << false << 999 << "";
  }
  void onlyAThousandFilesPerCommand() {
    QFETCH(bool, fromFolder);
    QFETCH(int, files);
    QFETCH(QString, message);
    WindowEnv env;
    fs::create_directories(env.dir / "many");
    const std::string first = WriteGif(env.dir, "many/g0000.gif", {10, 20}, 3, 2);
    QStringList paths;
    for (int i = 0; i < files; ++i) {
      const std::string path = env.dir / QString("many/g%1.gif").arg(i, 4, 10, QChar('0')).toStdString();
      if (i > 0) fs::copy_file(first, path);
      paths << QString::fromStdString(path);
    }
    QVERIFY(fromFolder ? env.AddFolder(env.dir / "many") : env.AddFiles(paths));
    QCOMPARE(env.window.Model().Count(), std::min(files, 1000));
    QCOMPARE(env.desktop.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(env.Cell(std::min(files, 1000) - 1, FileListModel::kFilePath), paths[std::min(files, 1000) - 1]);
    QCOMPARE(env.Cell(999 - (files == 999), FileListModel::kCount), QString("2"));
  }

  // A row shows what decoding gives (0 and 0*0 for what does not decode);
  // a GIF that is only too large keeps what its blocks say, and a GIF under
  // another name is a GIF. Every row that will not convert says why, in its
  // tool tip and accessible description, in the words Convert All then uses.
  void rowsSayWhyAFileWillNotConvert() {
    WindowEnv env;
    GifBuilder animation(6, 4);
    animation.SolidFrame(1).SolidFrame(2).SolidFrame(3);
    const auto good = animation.Bytes();
    auto huge = GifBuilder(1, 1).SolidFrame(1).Bytes();
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;  // a screen of 65535 x 65535
    struct File {
      const char* name;
      std::vector<std::uint8_t> bytes;
      QString dimension, count;
      bool converts;
    };
    const File files[] = {
        {"text.gif", {'h', 'e', 'l', 'l', 'o'}, "0*0", "0", false},
        {"empty.gif", {}, "0*0", "0", false},
        {"header.gif", {good.begin(), good.begin() + 13}, "0*0", "0", false},
        {"screen.gif", huge, "65535*65535", "1", false},
        {"cut.gif", {good.begin(), good.end() - 20}, "6*4", "2", true},  // its whole frames convert
        {"anim.mp4", good, "6*4", "3", true},
        {"folder.gif", {}, "0*0", "0", false},
        {"missing.gif", {}, "0*0", "0", false},
    };
    QStringList paths;
    for (const File& file : files) {
      const std::string path = env.dir / file.name;
      if (file.name == std::string("folder.gif"))
        fs::create_directories(path);
      else if (file.name != std::string("missing.gif"))
        WriteAll(path, file.bytes);
      paths << QString::fromStdString(path);
    }
    QVERIFY(env.AddFiles(paths));
    QCOMPARE(env.window.Model().Count(), paths.size());
    QStringList reasons;
    for (int row = 0; row < paths.size(); ++row) {
      QCOMPARE(env.Cell(row, FileListModel::kDimension), files[row].dimension);
      QCOMPARE(env.Cell(row, FileListModel::kCount), files[row].count);
      const QModelIndex cell = env.window.Model().index(row, FileListModel::kFileName);
      const QString said = cell.data(Qt::AccessibleDescriptionRole).toString();
      QVERIFY2(said.isEmpty() == files[row].converts, qPrintable(paths[row] + ": " + said));
      QCOMPARE(cell.data(Qt::ToolTipRole).toString(), said.isEmpty() ? paths[row] : paths[row] + "\n" + said);
      if (!said.isEmpty()) reasons << paths[row] + ": " + said.section(": ", 1);
    }
    // Convert All refuses each of them with the reason its row gave.
    const std::string out = env.dir / "out/";
    env.Choose("outputKind", "Video(AVI)");
    env.Find<QLineEdit>("outputFolder")->setText(QString::fromStdString(out));
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.AdvanceUntil([&] { return !env.window.Driver().Converting(); }));
    QCOMPARE(env.desktop.messages.size(), 1);
    for (const QString& reason : reasons)
      QVERIFY2(env.desktop.messages[0].contains(reason + "\n") || env.desktop.messages[0].contains(reason + "\n\n"),
               qPrintable(reason + " not in " + env.desktop.messages[0]));
    QVERIFY(fs::exists(out + "anim.avi"));
  }

  void commandLineAndDroppedGifsAreAddedInOrder() {
    WindowEnv env;
    const std::string a = WriteGif(env.dir, "a.gif", {10});
    const std::string b = WriteGif(env.dir, "b.GIF", {10});
    QDir::setCurrent(QString::fromStdString(env.dir.Path()));
    env.window.AddPaths({"a.gif"});  // relative to the folder the program runs in
    QVERIFY(env.WaitIdle());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(env.dir / "notes.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(b))});
    const QPoint at = env.window.List().viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(env.window.List().viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(env.window.List().viewport(), &drop);
    QVERIFY(env.WaitIdle());
    QCOMPARE(env.Cell(0, FileListModel::kFilePath), QString::fromStdString(a));
    QCOMPARE(env.window.Model().Count(), 2);
    QCOMPARE(env.Cell(1, FileListModel::kFilePath), QString::fromStdString(b));
  }

  void waitCursorWhileAdding() {
    WindowEnv env;
    const std::string a = WriteGif(env.dir, "a.gif", {10});
    env.window.AddPaths({a});
    QCOMPARE(env.window.cursor().shape(), Qt::WaitCursor);
    QVERIFY(env.WaitIdle());
    QCOMPARE(env.window.cursor().shape(), Qt::ArrowCursor);
  }

  void overlappingCommandsKeepTheirOrderAndCloseStopsThem() {
    WindowEnv env;
    const std::string a = WriteGif(env.dir, "a.gif", {10, 10});
    const std::string b = WriteGif(env.dir, "b.gif", {10, 10, 10});
    // Every command shares one list, read by all its worker threads at once.
    std::vector<std::string> list;
    for (int i = 0; i < 15; ++i) list.insert(list.end(), {a, b});
    for (int i = 0; i < 40; ++i) env.window.AddPaths(list);
    QVERIFY(env.WaitIdle());
    QCOMPARE(env.window.Model().Count(), 1200);
    for (int row = 0; row < 1200; row += 7) QCOMPARE(env.Cell(row, FileListModel::kCount), row % 2 ? "3" : "2");
    // Closing the window mid-command stops every command: no row follows.
    for (int i = 0; i < 10; ++i) env.window.AddPaths(std::vector<std::string>(900, a));
    QVERIFY(QTest::qWaitFor([&] { return env.window.Model().Count() > 1300; }, 60000));
    env.window.close();
    QVERIFY(!env.window.Busy());
    const int rows = env.window.Model().Count();
    QTest::qWait(100);
    QCOMPARE(env.window.Model().Count(), rows);
    QVERIFY(rows < 1200 + 9000);
    QCOMPARE(env.window.cursor().shape(), Qt::ArrowCursor);
  }

  void moveUpAndDown_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("select");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("order");  // the "No" column afterwards
    QTest::newRow("up from the first row") << 3 << 0 << true << "It's the first row!"
                                           << "123";
    QTest::newRow("down from the last row") << 3 << 2 << false << "It's the last row!"
                                            << "123";
    QTest::newRow("up from the middle") << 3 << 1 << true << ""
                                        << "213";
    QTest::newRow("down from the middle") << 3 << 1 << false << ""
                                          << "132";
    QTest::newRow("empty list") << 0 << -1 << true << "There is no rows!"
                                << "";
  }
  void moveUpAndDown() {
    QFETCH(int, rows);
    QFETCH(int, select);
    QFETCH(bool, up);
    QFETCH(QString, message);
    QFETCH(QString, order);
    WindowEnv env;
    if (rows > 0) QVERIFY(env.AddFiles(QPaths(std::vector<std::string>(rows, WriteGif(env.dir, "g.gif", {10})))));
    if (select >= 0) env.ClickRow(select);
    (up ? env.window.Actions().moveUp : env.window.Actions().moveDown)->trigger();
    QCOMPARE(env.desktop.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QString numbers;
    for (int row = 0; row < rows; ++row) numbers += env.Cell(row, FileListModel::kNo);
    QCOMPARE(numbers, order);
    if (message.isEmpty()) {
      const int moved = select + (up ? -1 : 1);
      QCOMPARE(env.window.CurrentRow(), moved);
      QVERIFY(env.window.List().selectionModel()->isRowSelected(moved, {}));
      QCOMPARE(env.window.List().currentIndex().row(), moved);
      QVERIFY(!env.window.List().selectionModel()->isRowSelected(select, {}));
    }
  }

  void selectingARowTakesItsPathAndSize() {
    WindowEnv env;
    WriteAll(env.dir / "broken.gif", {'G', 'I', 'F'});
    // In a folder of a name too long for the label.
    std::filesystem::create_directory(env.dir / std::string(200, 'x'));
    const TempDir deep(env.dir / std::string(200, 'x'));
    const std::string big = WriteGif(deep, "big.gif", {10, 10}, 720, 567);
    QVERIFY(env.AddFiles(QPaths({env.dir / "broken.gif", big})));
    env.ClickRow(1);
    QCOMPARE(env.window.CurrentFile(), big);
    QCOMPARE(env.window.Settings().width, 720);
    QCOMPARE(env.window.Settings().height, 567);
    QCOMPARE(env.Find<QSpinBox>("width")->value(), 720);
    QCOMPARE(env.Find<QSpinBox>("height")->value(), 567);
    QCOMPARE(env.window.CurrentFileLabel().accessibleName(), "Current Selected File:" + QString::fromStdString(big));
    QCOMPARE(env.window.FrameBox().text(), QString("0%"));
    env.ClickRow(0);
    QCOMPARE(env.window.Settings().width, 0);
    QCOMPARE(env.window.Settings().height, 0);
    // A chosen row shows its first frame at once; one the preview refuses
    // says why there, and Play is not offered.
    QVERIFY(env.AdvanceUntil([&] { return !env.window.Preview().Refusal().isEmpty(); }));
    QVERIFY(env.window.Preview().Refusal().startsWith("Cannot be played: "));
    QCOMPARE(env.window.Preview().accessibleDescription(), env.window.Preview().Refusal());
    QVERIFY(!env.window.Actions().play->isEnabled() && !env.window.Actions().pause->isEnabled());
    env.ClickRow(1);
    QVERIFY(env.AdvanceUntil([&] { return !env.window.Preview().ShownImage().isNull(); }));
    QVERIFY(env.window.Preview().Refusal().isEmpty() && env.window.Actions().play->isEnabled());
    env.ClickRow(0);
    // The arrow keys move the current file with the selection, without
    // touching the Resize page or the label.
    QTest::keyClick(&env.window.List(), Qt::Key_Down);
    QCOMPARE(env.window.CurrentFile(), big);
    QCOMPARE(env.window.CurrentRow(), 1);
    QCOMPARE(env.Find<QSpinBox>("width")->value(), 0);
    // The label follows, so a screen reader says which file is current.
    // The path loses its start on the label, never the file's name.
    const QString shown = env.window.CurrentFileLabel().text();
    QVERIFY2(shown.startsWith("Current Selected File:\u2026") && shown.endsWith("/big.gif"), qPrintable(shown));
    QCOMPARE(env.window.CurrentFileLabel().accessibleName(), "Current Selected File:" + QString::fromStdString(big));
    // A click on empty space changes nothing.
    QTest::mouseClick(env.window.List().viewport(), Qt::LeftButton, {},
                      env.window.List().viewport()->rect().bottomLeft() - QPoint(-5, 5));
    QCOMPARE(env.window.CurrentFile(), big);
  }

  void removeTakesTheSelectedRows() {
    WindowEnv env;
    const std::string g = WriteGif(env.dir, "g.gif", {10});
    QVERIFY(env.AddFiles(QPaths(std::vector<std::string>(4, g))));
    env.ClickRow(1);
    env.ClickRow(3, Qt::ControlModifier);
    env.window.Actions().remove->trigger();
    QCOMPARE(env.window.Model().Count(), 2);
    QCOMPARE(env.Cell(0, FileListModel::kNo) + env.Cell(1, FileListModel::kNo), QString("13"));
    QCOMPARE(env.window.FileCountBox().text(), QString("2"));
    // Removing the last row empties the current-file label.
    env.window.Actions().removeAll->trigger();
    QVERIFY(env.AddFiles(QPaths({g})));
    env.ClickRow(0);
    env.window.Actions().remove->trigger();
    QCOMPARE(env.window.CurrentFileLabel().text(), QString());
    QCOMPARE(env.window.FileCountBox().text(), QString("0"));
  }

  void contextMenuOnRowsOnly() {
    WindowEnv env;
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "g.gif", {10})})));
    env.RightClick(env.RowRect(0).center() + QPoint(0, 3 * env.RowRect(0).height()));
    QVERIFY(!env.window.ContextMenu().isVisible());
    env.RightClick(env.RowRect(0).center());
    QVERIFY(env.window.ContextMenu().isVisible());
    QStringList items;
    for (QAction* action : env.window.ContextMenu().actions()) {
      items << (action->isSeparator() ? "-" : action->text());
      if (action->menu())
        for (QAction* sub : action->menu()->actions()) items << "  " + sub->text();
    }
    QCOMPARE(items,
             (QStringList{"Remove", "Remove All", "-", "Add Files", "Add Folder", "-", "Export", "  Single Image",
                          "  Bmp Sequence", "  Tga Sequence", "  Gif Sequence", "  Jpg Sequence", "  Png Sequence",
                          "  Tiff Sequence", "-", "Convert", "Convert All"}));
    env.window.ContextMenu().hide();
    // Without a mouse: the Export button opens the same menu, and the menu
    // key opens the context menu at the current row.
    QCOMPARE(env.Find<QPushButton>("exportButton")->menu(), &env.window.ExportMenu());
    QCOMPARE(env.Find<QPushButton>("exportButton")->text(), QString("Export"));
    env.ClickRow(0);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1), env.window.List().mapToGlobal(QPoint(1, 1)));
    QCoreApplication::sendEvent(&env.window.List(), &key);
    QVERIFY(env.window.ContextMenu().isVisible());
    env.window.ContextMenu().hide();
  }

  // The row under the pointer is what the context menu acts on.
  void theContextMenuActsOnTheRowUnderThePointer() {
    WindowEnv env;
    const std::string a = WriteGif(env.dir, "a.gif", {10}), b = WriteGif(env.dir, "b.gif", {10});
    QVERIFY(env.AddFiles(QPaths({a, b})));
    env.ClickRow(0);
    env.RightClick(env.RowRect(1).center());
    QCOMPARE(env.window.CurrentFile(), b);
    QVERIFY(env.window.List().selectionModel()->isRowSelected(1, {}));
    env.window.ContextMenu().hide();
  }

  // A worker that fails ends its command with the rows it had and says so;
  // the window goes on.
  void aFailingAddWorkerSaysOpenFileFailed() {
    WindowEnv env;
    const std::string good = WriteGif(env.dir, "good.gif", {10});
    env.window.Adder().SetProbe([&](const std::string& path) -> FileProbe {
      if (path.ends_with("bad.gif")) throw std::bad_alloc();
      return QuickProbe(path);
    });
    WriteAll(env.dir / "bad.gif", {'G', 'I', 'F'});
    QVERIFY(env.AddFiles(QPaths({good, env.dir / "bad.gif", good})));
    QCOMPARE(env.desktop.messages, QStringList{"Open file failed"});
    QVERIFY(env.window.Model().Count() <= 1);
    QVERIFY(env.AddFiles(QPaths({good})));  // the next command works
    QCOMPARE(env.Cell(env.window.Model().Count() - 1, FileListModel::kCount), QString("1"));
  }

  // Keys desktop users expect; Tab walks the controls as they stand.
  void keysAndTabOrder() {
    WindowEnv env;
    const std::string g = WriteGif(env.dir, "g.gif", {10});
    env.desktop.openFiles.push_back(QPaths({g}));
    QTest::keyClick(&env.window, Qt::Key_O, Qt::ControlModifier);
    QVERIFY(env.WaitIdle());
    QCOMPARE(env.window.Model().Count(), 1);
    env.ClickRow(0);
    // Delete acts on the rows only where the rows are.
    env.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&env.window));
    env.Find<QWidget>("convertAllButton")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QCOMPARE(env.window.Model().Count(), 1);
    env.window.List().setFocus();
    QTest::keyClick(&env.window.List(), Qt::Key_Delete);
    QCOMPARE(env.window.Model().Count(), 0);
    QTest::keyClick(&env.window, Qt::Key_F1);
    QCOMPARE(env.desktop.opened.size(), 1);
    QVERIFY(env.desktop.opened[0].toLocalFile().endsWith("varnle_Reelmill.html"));
    QTest::keyClick(&env.window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!env.window.isVisible());
  }

  // Tab walks the controls as they stand, from the list: the page's own controls right
  // after the tab bar, the read-only boxes never, Stop and Export beside
  // the controls of their row.
  void tabWalksTheControlsAsTheyStand() {
    WindowEnv env;
    env.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&env.window));
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "g.gif", {10})})));
    env.ClickRow(0);
    const auto walk = [&] {
      env.Find<QWidget>("fileList")->setFocus();
      QList<QWidget*> stops;
      for (int i = 0; i < 60 && !stops.contains(QApplication::focusWidget()); ++i) {
        stops << QApplication::focusWidget();
        QTest::keyClick(stops.back(), Qt::Key_Tab);
      }
      QStringList names;
      for (const QWidget* stop : stops) names << stop->objectName();
      return names;
    };
    const QStringList idle = walk();
    QCOMPARE(idle.mid(0, 3), (QStringList{"fileList", "addFilesButton", "addFolderButton"}));
    for (const char* never : {"fileCount", "frameNumber", "trackbar", "stopButton"})
      QVERIFY2(!idle.contains(never), never);
    const qsizetype tabBar = idle.indexOf(env.window.Tabs().tabBar()->objectName());
    QCOMPARE(idle.mid(tabBar - 2, 2), (QStringList{"exportButton", "helpButton"}));
    QVERIFY(idle.indexOf("playButton") > idle.indexOf("aboutButton") && idle.indexOf("playButton") < tabBar);
    QCOMPARE(idle.mid(tabBar + 1, 2), (QStringList{"outputKind", "frameRate"}));
    QCOMPARE(idle.mid(idle.indexOf("playWhenDone") + 1), (QStringList{"link", "exitButton"}));
    // While a file converts, Stop is the stop after About; Play waits.
    env.window.Actions().convert->trigger();
    const QStringList converting = walk();
    env.window.Driver().Stop();
    QCOMPARE(converting.mid(converting.indexOf("aboutButton"), 3),
             (QStringList{"aboutButton", "stopButton", "exportButton"}));
  }

  void enterAndEscapeNeverCloseTheWindow_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
  }
  void enterAndEscapeNeverCloseTheWindow() {
    QFETCH(int, key);
    WindowEnv env;
    for (QWidget* target : {static_cast<QWidget*>(&env.window), static_cast<QWidget*>(&env.window.List()),
                            static_cast<QWidget*>(env.Find<QLineEdit>("outputFolder"))})
      QTest::keyClick(target, Qt::Key(key));
    QVERIFY(env.window.isVisible());
  }
};

REELMILL_APP_TEST(FileListTest);

}  // namespace reelmill::testing

#include "file_list_test.moc"
