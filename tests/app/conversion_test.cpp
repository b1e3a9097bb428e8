// Convert and Convert All on the manual clock, the exports, and the window's
// AVI and SWF against the engine's bytes for the same file.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>

#include "app/conversion_driver.h"
#include "app/option_pages.h"
#include "app/preview_widget.h"
#include "app/save_path.h"
#include "app/sequence_export_dialog.h"
#include "app/status_line.h"
#include "app/window_actions.h"
#include "engine/conversion_job.h"
#include "engine/run/run_conversion.h"
#include "engine/work_queue.h"
#include "imaging/image_list.h"
#include "tests/app/app_test.h"
#include "tests/reference/frame_recorder.h"
#include "tests/support/container_reader.h"
#include "tests/support/screen_recording.h"

namespace reelmill::testing {

namespace fs = std::filesystem;

namespace {

constexpr int kTagDefineBitsJpeg2 = 21;

// A window set to convert into the test's own output folder.
struct ConvertEnv : WindowEnv {
  ConvertEnv(const QString& kind) {
    fs::create_directories(dir / "out");
    Choose("outputKind", kind);
    Find<QLineEdit>("outputFolder")->setText(QString::fromStdString(dir / "out/"));
  }
  std::string Out(const std::string& name) { return dir / ("out/" + name); }
  // Runs timers until the command has ended (no recording, no next file).
  bool Finish() {
    return AdvanceUntil([this] { return !window.Driver().Converting() && !window.Driver().ConvertAllRunning(); });
  }
  QStringList OpenedPaths() {
    QStringList paths;
    for (const QUrl& url : desktop.opened) paths << url.toLocalFile();
    return paths;
  }
  // Keys and focus need the window to be the active one.
  bool Activate() {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
  QPushButton* Button(const char* name) { return Find<QPushButton>(name); }
  // Every value the progress bar takes from now on.
  void RecordProgress() {
    QObject::connect(&window.Progress(), &QProgressBar::valueChanged, [this](int value) { percents << value; });
  }
  QList<int> percents;
};

// An AVI written to its end: its RIFF size and frame count agree with its bytes.
bool WholeAvi(const std::string& path) {
  const auto bytes = ReadAll(path);
  if (bytes.size() < 240 ||
      (bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::uint32_t(bytes[7]) << 24) + 8 != bytes.size())
    return false;
  const AviFile avi = ReadAvi(bytes);
  return avi.totalFrames > 0 && avi.frames.size() == avi.totalFrames;
}

// What a folder holds, hidden names and sub-folders' files included.
QStringList FilesUnder(const std::string& folder) {
  QStringList files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files << QString::fromStdString(fs::relative(entry.path(), folder).string());
  files.sort();
  return files;
}

}  // namespace

class ConversionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A single Convert counts its own file's work, not a share of the list.
  void convertShowsTheWorkOfItsFile() {
    ConvertEnv env("Video(AVI)");
    const std::string g = WriteGif(env.dir, "clip.gif", {10, 10, 10});
    QVERIFY(env.AddFiles(QPaths({g, g, g, g})));
    env.ClickRow(2);
    WriteAll(env.Out("clip.avi"), {'o', 'l', 'd'});
    QList<int> percents;
    QObject::connect(&env.window.Progress(), &QProgressBar::valueChanged, [&](int value) { percents << value; });
    env.window.Actions().convert->trigger();
    QVERIFY(!env.window.Actions().remove->isEnabled());  // the list waits for the recording
    QVERIFY(!env.window.Output().isEnabled());           // and so do the pages
    QVERIFY(env.Finish());
    QCOMPARE(env.window.PercentLabel().text(), QString("100%"));
    QCOMPARE(env.window.Progress().value(), 100);
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    QVERIFY(env.window.Output().isEnabled());
    QVERIFY(env.window.Actions().remove->isEnabled());
    // clip.gif gives clip.avi in the work folder, replacing the old one.
    const AviFile avi = ReadAvi(ReadAll(env.Out("clip.avi")));
    QCOMPARE(avi.totalFrames, 3u);
    QCOMPARE(env.OpenedPaths(), QStringList{QString::fromStdString(env.Out(""))});
    // Frames that fit in memory leave no temporary folder; one made is left empty.
    QVERIFY(!fs::exists(env.Out("varnle_reelmill/Temp")) || fs::is_empty(env.Out("varnle_reelmill/Temp")));
    QVERIFY(env.desktop.messages.isEmpty());
  }

  void convertAllWalksTheRows() {
    ConvertEnv env("Flash(SWF)");
    QStringList paths;
    for (const char* name : {"a.gif", "b.gif", "c.gif"})
      paths << QString::fromStdString(WriteGif(env.dir, name, {10, 20}));
    QVERIFY(env.AddFiles(paths));
    // The bar counts frames over the batch's: while file k of three runs it
    // shows between k and k + 1 thirds, and it never goes back.
    QStringList percents;
    QObject::connect(&env.window.Preview(), &PreviewWidget::FrameShown, [&] {
      const QString text = env.window.PercentLabel().text();
      const int percent = text.chopped(1).toInt(), file = env.window.Driver().ListPosition();
      QVERIFY2(percent >= file * 100 / 3 && percent <= (file + 1) * 100 / 3, qPrintable(text));
      QVERIFY(percents.isEmpty() || percents.back().chopped(1).toInt() <= percent);
      if (percents.isEmpty() || percents.back() != text) percents << text;
    });
    env.Find<QCheckBox>("playWhenDone")->setChecked(true);  // no effect in Convert All
    // Each file under way is the one row selected, and the label names it.
    QStringList named;
    QObject::connect(&env.window.Driver(), &ConversionDriver::FileStarted, [&] {
      if (env.window.List().selectionModel()->selectedRows().size() == 1)
        named << env.window.CurrentFileLabel().accessibleName();
    });
    env.ClickRow(0);
    env.ClickRow(1, Qt::ShiftModifier);
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.Finish());
    QCOMPARE(named, (QStringList{"Current Selected File:" + paths[0], "Current Selected File:" + paths[1],
                                 "Current Selected File:" + paths[2]}));
    QCOMPARE(env.window.PercentLabel().text(), QString("100%"));
    QVERIFY(percents.size() > 3);
    // The folder opens once, when the batch ends.
    QCOMPARE(env.OpenedPaths(), QStringList{QString::fromStdString(env.Out(""))});
    for (const char* name : {"a.swf", "b.swf", "c.swf"}) QVERIFY(fs::exists(env.Out(name)));
    // Only the last row converted stays selected: Remove takes it alone.
    QCOMPARE(env.window.List().selectionModel()->selectedRows().front().row(), 2);
    QCOMPARE(env.window.List().selectionModel()->selectedRows().size(), 1);
    QCOMPARE(env.window.CurrentRow(), 2);
    env.window.Actions().remove->trigger();
    QCOMPARE(env.window.Model().Count(), 2);
    QVERIFY(env.window.CurrentFile().empty());
  }

  // Stop ends a command at once, without waiting for the encoder, and keeps
  // what is done: each output is whole or absent, the file under way is
  // abandoned (even when written while its pass still plays) and its older
  // output stays, and the window says how far it went.
  void stopKeepsWhatIsDone_data() {
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QString>("kind");
    QTest::newRow("Convert All, Stop button") << true << false << "Video(AVI)";
    QTest::newRow("Convert All, Esc") << true << true << "Video(AVI)";
    QTest::newRow("Convert, Esc") << false << true << "Video(AVI)";
    QTest::newRow("Convert All, Animated GIF") << true << false << "Animated GIF";
  }
  void stopKeepsWhatIsDone() {
    QFETCH(bool, all);
    QFETCH(bool, escape);
    QFETCH(QString, kind);
    const std::string extension = kind == "Video(AVI)" ? "avi" : "gif";
    ConvertEnv env(kind);
    QVERIFY(env.Activate());
    std::vector<std::string> gifs;
    for (const char* name : {"a.gif", "b.gif", "d.gif"}) gifs.push_back(WriteGif(env.dir, name, {20, 20}, 32, 24));
    // The third file takes seconds to encode: the stop comes while it is under way.
    WriteAll(env.dir / "c.gif", ScreenRecordingGif(640, 480, 600));
    gifs.insert(gifs.begin() + 2, env.dir / "c.gif");
    QVERIFY(env.AddFiles(QPaths(gifs)));
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    WriteAll(env.Out("c." + extension), old);
    env.RecordProgress();
    if (!all) env.ClickRow(2);
    (all ? env.window.Actions().convertAll : env.window.Actions().convert)->trigger();
    QVERIFY(env.AdvanceUntil([&] { return env.window.CurrentFile() == gifs[2] && env.window.Driver().Converting(); }));
    // An AVI is written long before its pass has played: the stop comes then.
    if (extension == "avi") QTRY_VERIFY_WITH_TIMEOUT(!env.window.Driver().OutputPending(), 60000);
    QVERIFY(env.window.Actions().stop->isEnabled());
    if (escape)
      QTest::keyClick(&env.window.List(), Qt::Key_Escape);
    else
      QTest::mouseClick(env.Button("stopButton"), Qt::LeftButton);
    QVERIFY(!env.window.Driver().Converting());  // at once, not at a later tick
    QVERIFY(!env.window.Actions().stop->isEnabled());
    QVERIFY(env.window.Actions().convert->isEnabled() && env.window.Output().isEnabled());
    QVERIFY(!env.window.Preview().Player().Active());
    env.time.Advance(1000);
    QVERIFY(!env.window.Driver().Converting());  // and no next file starts
    // The abandoned file stops on its own within moments and takes what it
    // wrote aside with it: whole outputs of the files done, nothing else.
    const auto hidden = [&] {
      for (const QString& file : FilesUnder(env.Out("")))
        if (QFileInfo(file).fileName().startsWith('.')) return true;
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!hidden(), 10000);
    QStringList written;
    for (const QString& file : FilesUnder(env.Out(""))) {
      const std::string path = env.Out(file.toStdString());
      if (file == QString::fromStdString("c." + extension)) {
        QVERIFY(ReadAll(path) == old);
        continue;
      }
      QVERIFY2(file.endsWith(QString::fromStdString("." + extension)), qPrintable(file));
      if (extension == "avi") QVERIFY2(WholeAvi(path), qPrintable(file));
      written << file;
    }
    const QStringList done =
        all ? QStringList{QString::fromStdString("a." + extension), QString::fromStdString("b." + extension)}
            : QStringList{};
    QCOMPARE(written, done);
    // Every file whose turn came and went was written.
    const int n = static_cast<int>(written.size()), rows = all ? 4 : 1;
    const QString folder = QString::fromStdString(env.Out(""));
    QCOMPARE(env.window.Status().Text(),
             QString("Stopped after %1 of %2 %3: ").arg(n).arg(rows).arg(rows == 1 ? "file" : "files") +
                 (n ? QString("%1 %2 written to %3.").arg(n).arg(n == 1 ? "file" : "files", folder)
                    : QString("no file written.")));
    QCOMPARE(env.window.Status().OpenButton().isVisible(), n > 0);
    QVERIFY(env.desktop.messages.isEmpty());
    QVERIFY(env.OpenedPaths().isEmpty());  // a stopped command is not "done"
    // The row under way stays the one selected and current.
    QCOMPARE(env.window.List().selectionModel()->selectedRows().size(), 1);
    QCOMPARE(env.window.CurrentRow(), 2);
    QVERIFY(std::is_sorted(env.percents.begin(), env.percents.end()));
    QVERIFY(env.percents.isEmpty() || env.percents.back() <= 100);
  }

  // The button the user pressed is disabled while its command runs: the
  // focus waits on Stop, and comes back to the button at the end.
  void focusStaysWhereTheUserActed_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("Convert") << "convertButton";
    QTest::newRow("Convert All") << "convertAllButton";
  }
  void focusStaysWhereTheUserActed() {
    QFETCH(QString, button);
    ConvertEnv env("Video(AVI)");
    QVERIFY(env.Activate());
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "a.gif", {10, 10}), WriteGif(env.dir, "b.gif", {10})})));
    env.ClickRow(0);
    QPushButton* pressed = env.Button(button.toLatin1().constData());
    pressed->setFocus();
    QTest::keyClick(pressed, Qt::Key_Space);
    QVERIFY(env.window.Driver().Converting());
    QCOMPARE(QApplication::focusWidget(), env.Button("stopButton"));
    QVERIFY(env.Finish());
    QCOMPARE(QApplication::focusWidget(), pressed);
  }

  // Closing the window while a file converts asks first; No goes on, Yes
  // stops and closes, leaving no partial file.
  void closingAsksWhileConverting_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("Ctrl+Q, No") << false << false;
    QTest::newRow("Exit, Yes") << true << true;
  }
  void closingAsksWhileConverting() {
    QFETCH(bool, yes);
    QFETCH(bool, exitButton);
    ConvertEnv env("Video(AVI)");
    QVERIFY(env.Activate());
    // Frames large enough that the AVI cannot be written before the click
    // lands, however loaded the machine: one written already would stay.
    WriteAll(env.dir / "long.gif", ScreenRecordingGif(1280, 720, 40));
    QVERIFY(env.AddFiles(QPaths({env.dir / "long.gif"})));
    env.ClickRow(0);
    env.window.Actions().convert->trigger();
    env.desktop.answers.push_back(yes);
    if (exitButton)
      QTest::mouseClick(env.Button("exitButton"), Qt::LeftButton);
    else
      QTest::keyClick(&env.window, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(env.desktop.questions.size(), 1);
    QCOMPARE(env.window.isVisible(), !yes);
    QCOMPARE(env.window.Driver().Converting(), !yes);
    if (yes) {
      QVERIFY(!fs::exists(env.Out("long.avi")));
      QCOMPARE(FilesUnder(env.Out("")), QStringList{});
      return;
    }
    QVERIFY(env.Finish());
    QVERIFY(WholeAvi(env.Out("long.avi")));
    env.window.close();  // nothing runs: no question
    QCOMPARE(env.desktop.questions.size(), 1);
    QVERIFY(!env.window.isVisible());
  }

  // The end of a command is said in the status line, not in a box: what
  // was written where and what failed, with a button that opens the
  // folder; a folder the desktop cannot open is said there too.
  void theEndIsSaidInTheStatusLine_data() {
    QTest::addColumn<bool>("showFolder");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("failsLater");  // the opener started, but no program took the folder
    QTest::newRow("folder shown") << true << true << false;
    QTest::newRow("folder cannot be shown") << true << false << false;
    QTest::newRow("no program shows the folder") << true << true << true;
    QTest::newRow("folder not asked for") << false << false << false;
  }
  void theEndIsSaidInTheStatusLine() {
    QFETCH(bool, showFolder);
    QFETCH(bool, opens);
    QFETCH(bool, failsLater);
    ConvertEnv env("Video(AVI)");
    env.Find<QCheckBox>("showOutputFolder")->setChecked(showFolder);
    env.desktop.openSucceeds = opens;
    env.desktop.openFailsLater = failsLater;
    const auto answerLate = [&env] {
      for (const auto& failed : std::exchange(env.desktop.laterFailures, {})) failed();
    };
    opens = opens && !failsLater;
    WriteAll(env.dir / "bad.gif", {'G', 'I', 'F', '8', '9', 'a'});
    QVERIFY(env.AddFiles(
        QPaths({WriteGif(env.dir, "a.gif", {10}), env.dir / "bad.gif", WriteGif(env.dir, "b.gif", {10})})));
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.Finish());
    answerLate();
    const QString folder = QString::fromStdString(env.Out(""));
    const QString said = "2 files written to " + folder + ", 1 failed.";
    const QString unopened = " " + StatusLine::OpenFailedText();
    QCOMPARE(env.window.Status().Text(), said + (showFolder && !opens ? unopened : QString()));
    QCOMPARE(env.desktop.messages.size(), 1);  // the failure box, as before
    QCOMPARE(env.OpenedPaths(), showFolder ? QStringList{folder} : QStringList{});
    QVERIFY(env.window.Status().OpenButton().isVisible());
    QTest::mouseClick(&env.window.Status().OpenButton(), Qt::LeftButton);
    answerLate();
    QCOMPARE(env.OpenedPaths().last(), folder);
    QCOMPARE(env.window.Status().Text(), said + (opens ? QString() : unopened));
    // The next command starts with an empty line.
    env.ClickRow(0);
    env.window.Actions().convert->trigger();
    QVERIFY(env.window.Status().Text().isEmpty());
    QVERIFY(env.Finish());
    answerLate();
    QCOMPARE(env.window.Status().Text(),
             "1 file written to " + folder + "." + (showFolder && !opens ? unopened : QString()));
  }

  // One file's progress is the share of its frames both written and shown
  // by its pass: a file written at once but still playing is not near its
  // end, and no value goes back or past 100.
  void theProgressOfOneFileFollowsItsPass() {
    ConvertEnv env("Video(AVI)");
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "ten.gif", std::vector<int>(10, 10))})));
    env.ClickRow(0);
    env.RecordProgress();
    env.window.Actions().convert->trigger();
    QVERIFY(env.AdvanceUntil([&] { return env.window.Preview().Player().Playing(); }));
    // Written long before its pass ends; half the pass later it is half done.
    QVERIFY(QTest::qWaitFor([&] { return !env.window.Driver().OutputPending(); }, 60000));
    // Half a second of the pass, each step taken once the player is ready
    // for it, however slowly a loaded machine decodes.
    env.AdvanceUntil([] { return false; }, 500);
    QVERIFY2(env.window.Progress().value() >= 30 && env.window.Progress().value() <= 70,
             qPrintable(env.window.PercentLabel().text()));
    QVERIFY(env.Finish());
    QVERIFY(std::is_sorted(env.percents.begin(), env.percents.end()));
    QCOMPARE(env.percents.back(), 100);
    QCOMPARE(env.window.PercentLabel().text(), QString("100%"));
  }

  void convertAllGoesOnPastFilesThatDoNotDecode() {
    ConvertEnv env("Video(AVI)");
    WriteAll(env.dir / "bad.gif", {'G', 'I', 'F', '8', '9', 'a'});
    // A GIF in the temporary frame folder would be deleted with it: refused.
    fs::create_directories(env.Out("varnle_reelmill/Temp"));
    const std::string inTemp = env.Out("varnle_reelmill/Temp/t.gif");
    fs::copy_file(WriteGif(env.dir, "t.gif", {10}), inTemp);
    const auto kept = ReadAll(inTemp);
    QVERIFY(env.AddFiles(
        QPaths({WriteGif(env.dir, "a.gif", {10}), env.dir / "bad.gif", inTemp, WriteGif(env.dir, "c.gif", {10})})));
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.Finish());
    QVERIFY(fs::exists(env.Out("a.avi")) && fs::exists(env.Out("c.avi")) && !fs::exists(env.Out("bad.avi")));
    QCOMPARE(env.desktop.messages.size(), 1);
    QVERIFY(env.desktop.messages[0].contains(QString::fromStdString(env.dir / "bad.gif") + ": "));
    QVERIFY(
        env.desktop.messages[0].contains(QString::fromStdString(inTemp) + ": it lies in the temporary frame folder"));
    QVERIFY(!env.desktop.messages[0].contains("a.gif"));
    QCOMPARE(ReadAll(inTemp), kept);
    QVERIFY(!fs::exists(env.Out("t.avi")));
  }

  // A folder that fails part-way fails every file after: the batch ends at
  // the first such failure, without waiting for that file's pass, and says
  // it once.
  // The output folder taken away mid-batch, each way: the batch ends there
  // and says so once; a folder removed is not made again behind the user.
  void aFailingFolderEndsTheBatch_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("a file in its place") << "file";
    QTest::newRow("removed") << "removed";
    QTest::newRow("another folder in its place") << "replaced";
  }
  void aFailingFolderEndsTheBatch() {
    QFETCH(QString, how);
    ConvertEnv env("Video(AVI)");
    std::vector<std::string> gifs;
    for (const char* name : {"a.gif", "b.gif", "c.gif", "d.gif"}) gifs.push_back(WriteGif(env.dir, name, {100, 100}));
    QVERIFY(env.AddFiles(QPaths(gifs)));
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.AdvanceUntil([&] { return fs::exists(env.Out("a.avi")); }));
    if (how == "removed") {
      fs::remove_all(env.Out(""));
    } else {
      fs::rename(env.Out(""), env.dir / "moved");
      if (how == "file") WriteAll(env.dir / "out", {'x'});
      if (how == "replaced") fs::create_directory(env.dir / "out");
    }
    const long long failedAt = env.time.Now();
    QVERIFY(env.Finish());
    QVERIFY2(env.time.Now() - failedAt < 1000, "no pass of a file that cannot be written is waited for");
    QCOMPARE(env.desktop.messages.size(), 1);
    QVERIFY(env.desktop.messages[0].contains("b.gif") && !env.desktop.messages[0].contains("c.gif"));
    QVERIFY2(env.window.Status().Text().startsWith("Stopped after 2 of 4 files: 1 file written to "),
             qPrintable(env.window.Status().Text()));
    if (how == "removed") QVERIFY(!fs::exists(env.dir / "out"));
    if (how == "replaced") QVERIFY(fs::is_empty(env.dir / "out"));
  }

  void stepsAndFramesOfTheOutputs_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QList<int>>("delays");
    QTest::addColumn<int>("frames");   // AVI frames, or SWF frames: the GIF's time at 10 fps
    QTest::addColumn<int>("bitmaps");  // SWF bitmaps: the GIF frames the movie shows
    QTest::newRow("AVI of 10, 30, 10") << "Video(AVI)" << QList<int>{10, 30, 10} << 5 << 0;
    QTest::newRow("SWF of 10, 30, 10") << "Flash(SWF)" << QList<int>{10, 30, 10} << 5 << 3;
    QTest::newRow("AVI of 15s") << "Video(AVI)" << QList<int>{15, 15, 15, 15} << 6 << 0;
    QTest::newRow("SWF of 15s") << "Flash(SWF)" << QList<int>{15, 15, 15, 15} << 6 << 4;
    QTest::newRow("one-frame AVI") << "Video(AVI)" << QList<int>{10} << 1 << 0;
    QTest::newRow("one-frame SWF") << "Flash(SWF)" << QList<int>{10} << 1 << 1;
  }
  void stepsAndFramesOfTheOutputs() {
    QFETCH(QString, kind);
    QFETCH(QList<int>, delays);
    QFETCH(int, frames);
    QFETCH(int, bitmaps);
    ConvertEnv env(kind);
    const std::string gif = WriteGif(env.dir, "d.gif", std::vector<int>(delays.begin(), delays.end()), 16, 8);
    QVERIFY(env.AddFiles(QPaths({gif})));
    env.ClickRow(0);
    env.Find<QCheckBox>("playWhenDone")->setChecked(true);
    const long long start = env.time.Now();
    env.window.Actions().convert->trigger();
    QVERIFY(env.Finish());
    // Real time: the frames' display times, plus at most one 100-ms tick; a
    // still has no pass.
    long long shown = 0;
    for (int d : delays) shown += d < 5 ? 100 : d * 10;
    if (delays.size() == 1) shown = 0;
    QVERIFY(env.time.Now() - start <= ((shown + 99) / 100 + 1) * 100 + 10);
    if (kind == "Video(AVI)") {
      const AviFile avi = ReadAvi(ReadAll(env.Out("d.avi")));
      QCOMPARE(int(avi.totalFrames), frames);
      QCOMPARE(avi.width, 16);
      QCOMPARE(avi.height, 8);
    } else {
      const SwfFile swf = ReadSwf(ReadAll(env.Out("d.swf")));
      QCOMPARE(swf.frameCount, frames);
      QCOMPARE(swf.Count(kTagDefineBitsJpeg2), bitmaps);
    }
    // A single Convert opens what it wrote when asked to.
    QCOMPARE(env.OpenedPaths().last(), QString::fromStdString(env.Out(kind == "Video(AVI)" ? "d.avi" : "d.swf")));
  }

  void convertChecksBeforeItStarts_data() {
    QTest::addColumn<bool>("all");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("Convert, empty list") << false << 0 << false << "Video(AVI)"
                                         << "/tmp/"
                                         << "Please select files.There are'n files in list";
    QTest::newRow("Convert All, empty list") << true << 0 << false << "Video(AVI)"
                                             << "/tmp/"
                                             << "Please select files.There are'n files in list";
    QTest::newRow("Convert, no row") << false << 1 << false << "Video(AVI)"
                                     << "/tmp/"
                                     << "Please select the file you want to convert";
    QTest::newRow("Convert All, no folder") << true << 1 << false << "Flash(SWF)"
                                            << ""
                                            << "Please select the directory for converted files";
    QTest::newRow("Convert sequence, no folder") << false << 1 << true << "Image Sequence"
                                                 << ""
                                                 << "Please select the directory for converted files";
    QTest::newRow("Convert AVI, no folder") << false << 1 << true << "Video(AVI)"
                                            << ""
                                            << "Please select the directory for converted files";
  }
  void convertChecksBeforeItStarts() {
    QFETCH(bool, all);
    QFETCH(int, rows);
    QFETCH(bool, select);
    QFETCH(QString, kind);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    ConvertEnv env(kind);
    env.Find<QLineEdit>("outputFolder")->setText(folder);
    if (rows) QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "g.gif", {10, 10})})));
    if (select) env.ClickRow(0);
    (all ? env.window.Actions().convertAll : env.window.Actions().convert)->trigger();
    QCOMPARE(env.desktop.messages, QStringList{message});
    QVERIFY(!env.window.Driver().Converting());
  }

  // While a file converts, the list holds it: a click or an arrow key does not
  // change the file, and Add Folder (which would replace the list) waits.
  void theFileUnderConversionStaysTheCurrentOne() {
    ConvertEnv env("Video(AVI)");
    const std::string a = WriteGif(env.dir, "a.gif", {50, 50}), b = WriteGif(env.dir, "b.gif", {10});
    QVERIFY(env.AddFiles(QPaths({a, b})));
    env.ClickRow(0);
    env.window.Actions().convert->trigger();
    env.ClickRow(1);
    QTest::keyClick(&env.window.List(), Qt::Key_Up);
    QCOMPARE(env.window.CurrentFile(), a);
    QVERIFY(!env.window.Actions().addFolder->isEnabled());
    for (QAction* sequence : env.window.Actions().sequences) QVERIFY(!sequence->isEnabled());  // one command at a time
    QVERIFY(env.Finish());
    QVERIFY(env.desktop.messages.isEmpty());
    QVERIFY(fs::exists(env.Out("a.avi")) && !fs::exists(env.Out("b.avi")));
    QVERIFY(env.window.Actions().addFolder->isEnabled());
  }

  // The window plans its list as reelmill-convert plans a batch: the second
  // of two files that would write one output is refused with the same
  // reason and nothing is overwritten; a folder that cannot be written is
  // found before any pass; a removed row is not converted.
  void theListIsPlannedBeforeAnyFileIsTouched() {
    ConvertEnv env("Video(MP4)");
    fs::create_directories(env.dir / "a");
    fs::create_directories(env.dir / "b");
    const std::string a = env.dir / "a/clip.gif", b = env.dir / "b/clip.gif";
    WriteAll(a, GifBuilder(8, 6).SolidFrame(1, 10).SolidFrame(2, 10).Bytes());
    WriteAll(b, GifBuilder(8, 6).SolidFrame(3, 10).Bytes());
    QVERIFY(env.AddFiles(QPaths({a, b})));
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.Finish());
    QCOMPARE(env.desktop.messages.size(), 1);
    QVERIFY2(env.desktop.messages[0].contains(QString::fromStdString(
                 b + ": refused: its output " + env.Out("clip.mp4") + " would overwrite that of input 1")),
             qPrintable(env.desktop.messages[0]));
    QCOMPARE(ReadAll(env.Out("clip.mp4")).size() > 0, true);
    QCOMPARE(std::string(RunCapture("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                                    env.Out("clip.mp4") + "'")),
             std::string("2\n"));  // a's two frames, not b's one

    // A folder that cannot be written: said once per file with the
    // system's reason, and no pass is played.
    env.desktop.messages.clear();
    WriteAll(env.dir / "plain", {1});
    env.Find<QLineEdit>("outputFolder")->setText(QString::fromStdString(env.dir / "plain/sub/"));
    const long long start = env.time.Now();
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.Finish());
    QVERIFY(env.time.Now() - start < 500);
    QCOMPARE(env.desktop.messages.size(), 1);
    QVERIFY2(env.desktop.messages[0].contains("is not a folder"), qPrintable(env.desktop.messages[0]));

    // Delete the selected row, then Convert: nothing is current any more.
    env.desktop.messages.clear();
    env.Find<QLineEdit>("outputFolder")->setText(QString::fromStdString(env.Out("")));
    env.ClickRow(0);
    QTest::keyClick(&env.window.List(), Qt::Key_Delete);
    QCOMPARE(env.window.Model().Count(), 1);
    QVERIFY(env.window.CurrentFile().empty());
    QVERIFY(env.window.CurrentFileLabel().text().isEmpty());
    env.window.Actions().convert->trigger();
    QCOMPARE(env.desktop.messages, QStringList{"Please select the file you want to convert"});
  }

  // A GIF larger than the arrows reach keeps its own size, and so does a
  // typed frame rate above them.
  void sizesAndRatesAboveTheArrowsAreKept() {
    ConvertEnv env("Video(AVI)");
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "wide.gif", {10, 10}, 6000, 2)})));
    env.ClickRow(0);
    QCOMPARE(env.Find<QSpinBox>("width")->value(), 6000);
    auto* rate = env.Find<QSpinBox>("frameRate");
    rate->setValue(100);
    rate->stepUp();
    QCOMPARE(rate->value(), 100);  // the arrows stop where they always did
    rate->setValue(150);
    env.window.Actions().convert->trigger();
    QVERIFY(env.Finish());
    const AviFile avi = ReadAvi(ReadAll(env.Out("wide.avi")));
    QCOMPARE(avi.width, 6000);
    QCOMPARE(avi.height, 2);
    QCOMPARE(avi.microsecondsPerFrame, 1000000u / 150);
  }

  // Sixty failures give a box that fits the screen: the counts, and every
  // file with its reason in its details.
  void manyFailuresGoToTheDetails() {
    ConvertEnv env("Video(AVI)");
    std::vector<std::string> bad;
    for (int i = 0; i < 12; ++i) {
      bad.push_back(env.dir / ("bad" + std::to_string(i) + ".gif"));
      WriteAll(bad.back(), {'G', 'I', 'F', '8', '9', 'a'});
    }
    QVERIFY(env.AddFiles(QPaths(bad)));
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.Finish());
    QCOMPARE(env.desktop.messages,
             QStringList{"12 files could not be converted. The details list each with its reason."});
    QCOMPARE(env.desktop.details.size(), 1);
    for (const std::string& path : bad)
      QVERIFY(env.desktop.details[0].contains(QString::fromStdString(path) + ": the file ends early"));
    QVERIFY(env.OpenedPaths().isEmpty());  // nothing was written: no folder opens
  }

  // MP4, WebM, WebP, animated GIF and AVIF go at full speed, without a
  // pass: each row's file is written, a damaged file keeps its frames before
  // the damage and is listed, the frame box counts the frames encoded, and
  // no frame rate is offered.
  void encodedKindsConvertAtFullSpeed_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("magicAt");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("MP4") << "Video(MP4)"
                         << "mp4" << 4 << QByteArray("ftyp");
    QTest::newRow("WebM") << "Video(WebM)"
                          << "webm" << 0 << QByteArray("\x1a\x45\xdf\xa3");
    QTest::newRow("WebP") << "Animated WebP"
                          << "webp" << 8 << QByteArray("WEBP");
    QTest::newRow("GIF") << "Animated GIF"
                         << "gif" << 0 << QByteArray("GIF89a");
    QTest::newRow("AVIF") << "Animated AVIF"
                          << "avif" << 8 << QByteArray("avis");
  }
  void encodedKindsConvertAtFullSpeed() {
    QFETCH(QString, kind);
    QFETCH(QString, extension);
    QFETCH(int, magicAt);
    QFETCH(QByteArray, magic);
    ConvertEnv env(kind);
    QVERIFY(env.Find<QSpinBox>("frameRate")->isHidden());
    QVERIFY(env.Find<QComboBox>("imageFormat")->isHidden());
    auto cut = ScreenRecordingGif(32, 24, 12, 20);
    cut.resize(cut.size() - 30);  // inside the last image
    WriteAll(env.dir / "cut.gif", cut);
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "long.gif", {300, 300, 300}, 21, 11), env.dir / "cut.gif"})));
    long long shownFrames = 0;
    QObject::connect(&env.window.FrameBox(), &QLineEdit::textChanged,
                     [&](const QString& text) { shownFrames = std::max(shownFrames, text.toLongLong()); });
    const long long start = env.time.Now();
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.Finish());
    QVERIFY(env.time.Now() - start < 1000);  // the passes would take 9 s and more
    for (const char* name : {"long.", "cut."}) {
      QFile out(QString::fromStdString(env.Out(name + extension.toStdString())));
      QVERIFY(out.open(QIODevice::ReadOnly));
      QCOMPARE(out.read(magicAt + magic.size()).mid(magicAt), magic);
    }
    QCOMPARE(env.window.PercentLabel().text(), QString("100%"));
    QCOMPARE(shownFrames, 11);  // the last file's frames before its damage
    QCOMPARE(env.desktop.messages.size(), 1);
    QVERIFY(env.desktop.messages[0].contains(QString::fromStdString(env.dir / "cut.gif") + ": "));
    QVERIFY(env.desktop.messages[0].startsWith("These files are damaged"));
    QCOMPARE(env.OpenedPaths(), QStringList{QString::fromStdString(env.Out(""))});
  }

  // AV1 chosen on the Output page is what either container holds.
  void av1GoesIntoEitherContainer_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("codecId");
    QTest::newRow("MP4") << "Video(MP4)"
                         << "mp4" << QByteArray("av01");
    QTest::newRow("WebM") << "Video(WebM)"
                          << "webm" << QByteArray("V_AV1");
  }
  void av1GoesIntoEitherContainer() {
    QFETCH(QString, kind);
    QFETCH(QString, extension);
    QFETCH(QByteArray, codecId);
    ConvertEnv env(kind);
    env.Choose("videoCodec", "AV1");
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "clip.gif", {10, 10, 10})})));
    env.window.Actions().convertAll->trigger();
    QVERIFY(env.Finish());
    QFile out(QString::fromStdString(env.Out("clip." + extension.toStdString())));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    QVERIFY(bytes.contains(codecId));
    QVERIFY(!bytes.contains(extension == "mp4" ? QByteArray("avc1") : QByteArray("V_VP9")));
  }

  // The window writes what reelmill-convert writes with real timing: the
  // video lasts as long as the GIF, whatever the frame rate.
  void windowOutputsEqualTheEngines_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("size");  // declared size: 0 the GIF's own
    QTest::newRow("AVI at 10") << "Video(AVI)" << 10 << 0;
    QTest::newRow("SWF at 10") << "Flash(SWF)" << 10 << 0;
    QTest::newRow("AVI at 25") << "Video(AVI)" << 25 << 0;
    QTest::newRow("SWF at 25") << "Flash(SWF)" << 25 << 0;
    QTest::newRow("AVI resized") << "Video(AVI)" << 12 << 24;
    QTest::newRow("SWF resized") << "Flash(SWF)" << 12 << 24;
  }
  void windowOutputsEqualTheEngines() {
    QFETCH(QString, kind);
    QFETCH(int, fps);
    QFETCH(int, size);
    ConvertEnv env(kind);
    const std::string gif = WriteGif(env.dir, "same.gif", {10, 40, 0, 25}, 20, 12);
    QVERIFY(env.AddFiles(QPaths({gif})));
    env.ClickRow(0);
    env.Find<QSpinBox>("frameRate")->setValue(fps);
    env.Choose("quality", "70");
    if (size) {
      env.window.Tabs().setCurrentIndex(1);
      QTest::mouseClick(env.window.findChild<QWidget*>("customSize"), Qt::LeftButton);
      env.Find<QSpinBox>("width")->setValue(size);
      env.Find<QSpinBox>("height")->setValue(size);
    }
    env.window.Actions().convert->trigger();
    QVERIFY(env.Finish());
    const std::string name = kind == "Video(AVI)" ? "same.avi" : "same.swf";
    ConversionJob job;
    job.kind = kind == "Video(AVI)" ? OutputKind::Avi : OutputKind::Swf;
    job.fps = fps;
    job.quality = 70;
    job.width = job.height = size;
    const std::string engine = env.dir / "engine/";
    fs::create_directories(engine);
    QVERIFY(RunConversion(TargetIn(job.kind, engine, gif), job).ok);
    QVERIFY(ReadAll(env.Out(name)) == ReadAll(engine + name));
  }
};

// Large and long GIFs stream through the window: the preview plays them,
// the conversion and the export take every frame, and nothing waits for a
// whole decode.
class StreamingTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void largeAndLongGifsPlayConvertAndExport_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("frames");
    QTest::newRow("1920 x 1080, 30 frames") << 1920 << 1080 << 30;
    QTest::newRow("640 x 480, 1000 frames") << 640 << 480 << 1000;
  }
  void largeAndLongGifsPlayConvertAndExport() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, frames);
    ConvertEnv env("Video(AVI)");
    WriteAll(env.dir / "big.gif", ScreenRecordingGif(width, height, frames));
    QVERIFY(env.AddFiles(QPaths({env.dir / "big.gif"})));
    QCOMPARE(env.Cell(0, FileListModel::kDimension), QString("%1*%2").arg(width).arg(height));
    QCOMPARE(env.Cell(0, FileListModel::kCount), QString::number(frames));
    env.ClickRow(0);
    env.window.Actions().play->trigger();
    int shown = 0;
    QObject::connect(&env.window.Preview(), &PreviewWidget::FrameShown, [&] { ++shown; });
    QVERIFY(env.AdvanceUntil([&] { return !env.window.Preview().Player().Active() && shown > 0; }));
    QCOMPARE(shown, frames);
    QCOMPARE(env.window.FrameCountLabel().text(), QString("/%1").arg(frames));
    env.window.Actions().convert->trigger();
    QVERIFY(env.Finish());
    QVERIFY(env.desktop.messages.isEmpty());
    QCOMPARE(int(ReadAvi(ReadAll(env.Out("big.avi"))).totalFrames), frames);  // 100 ms each at 10 fps
    env.Choose("outputKind", "Image Sequence");
    env.Choose("imageFormat", "PNG");
    env.window.Actions().convert->trigger();
    QCOMPARE(std::distance(fs::directory_iterator(env.Out("varnle_reelmill/png/")), {}), frames);
  }

  // A name that is not UTF-8 reaches the engine as its own bytes, from the
  // command line and from the dialog, and shows as file managers show it.
  void namesThatAreNotUtf8AreKeptToTheByte() {
    ConvertEnv env("Video(AVI)");
    const std::string name =
        "bad\xff\xfe"
        "bytes.gif";
    const std::string gif = WriteGif(env.dir, name, {10, 10});
    env.window.AddPaths({gif});
    QVERIFY(env.WaitIdle());
    QVERIFY(env.AddFiles({QFile::decodeName(QByteArray::fromStdString(gif))}));  // as a dialog spells it
    QCOMPARE(env.window.Model().Count(), 2);
    for (int row = 0; row < 2; ++row) {
      QCOMPARE(env.Cell(row, FileListModel::kFileName),
               QString::fromUtf8("bad\uFFFD\uFFFDbytes.gif (invalid encoding)"));
      QCOMPARE(env.Cell(row, FileListModel::kCount), QString("2"));
    }
    env.ClickRow(1);
    QCOMPARE(env.window.CurrentFile(), gif);
    env.window.Actions().convert->trigger();
    QVERIFY(env.Finish());
    QVERIFY(env.desktop.messages.isEmpty());
    QVERIFY(
        fs::exists(env.Out("bad\xff\xfe"
                           "bytes.avi")));
  }
};

class ExportTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // With Output Path left empty the export writes under the work folder:
  // that of the last Convert.
  void sequenceItemsWriteEveryFrame_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("emptyFolder");
    QTest::newRow("Tga Sequence") << "Tga Sequence"
                                  << "tga" << false;
    QTest::newRow("Tiff Sequence") << "Tiff Sequence"
                                   << "tiff" << false;
    QTest::newRow("Png Sequence") << "Png Sequence"
                                  << "png" << false;
    QTest::newRow("Tga Sequence, Output Path empty") << "Tga Sequence"
                                                     << "tga" << true;
  }
  void sequenceItemsWriteEveryFrame() {
    QFETCH(QString, item);
    QFETCH(QString, extension);
    QFETCH(bool, emptyFolder);
    ConvertEnv env("Flash(SWF)");
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "a.gif", std::vector<int>(12, 300))})));
    env.ClickRow(0);
    if (emptyFolder) {
      env.window.Actions().convert->trigger();
      QVERIFY(env.Finish());
      env.Find<QLineEdit>("outputFolder")->clear();
      env.desktop.opened.clear();
    }
    QString label;
    bool closedItself = false;
    env.desktop.modal = [&](QDialog& dialog) {
      auto& exportDialog = static_cast<SequenceExportDialog&>(dialog);
      dialog.show();
      closedItself = QTest::qWaitFor(
          [&] {
            env.time.Advance(100);
            return !dialog.isVisible();
          },
          60000);
      label = exportDialog.ProgressLabel().text();
      return dialog.result();
    };
    for (QAction* action : env.window.Actions().sequences)
      if (action->text() == item) action->trigger();
    QVERIFY(closedItself);
    QCOMPARE(label, QString("12/12"));
    const std::string folder = env.Out("varnle_reelmill/" + extension.toStdString() + "/");
    for (int i = 0; i < 12; ++i)
      QVERIFY(fs::exists(folder + "a.gif" + QString("%1").arg(i, 5, 10, QChar('0')).toStdString() + "." +
                         extension.toStdString()));
    QCOMPARE(std::distance(fs::directory_iterator(folder), {}), 12);
  }

  // Closing the export stops it: its sequence is there whole, or not at
  // all, and nothing of it hides in the folder.
  void closingTheExportLeavesNoPartialSequence() {
    ConvertEnv env("Image Sequence");
    env.Choose("imageFormat", "PNG");
    WriteAll(env.dir / "a.gif", ScreenRecordingGif(320, 240, 200));
    QVERIFY(env.AddFiles(QPaths({env.dir / "a.gif"})));
    env.ClickRow(0);
    env.desktop.modal = [&](QDialog& dialog) {
      dialog.show();
      env.time.Advance(100);
      dialog.reject();  // the close box
      return dialog.result();
    };
    env.window.Actions().convert->trigger();
    // The window did not wait for the export to stop: it stops on its own
    // within moments, and takes what it wrote aside with it.
    const std::string folder = env.Out("varnle_reelmill/png/");
    const auto files = [&] { return fs::exists(folder) ? std::distance(fs::directory_iterator(folder), {}) : 0; };
    QTRY_VERIFY2_WITH_TIMEOUT(files() == 0 || files() == 200, qPrintable(QString::number(files())), 10000);
  }

  // One dialog per row; closing one stops the batch, keeping the sequences done.
  void convertAllMakesASequencePerRow_data() {
    QTest::addColumn<int>("closed");  // the dialog closed by the user, from 1; 0: none
    QTest::newRow("every row") << 0;
    QTest::newRow("second dialog closed") << 2;
  }
  void convertAllMakesASequencePerRow() {
    QFETCH(int, closed);
    ConvertEnv env("Image Sequence");
    env.Choose("imageFormat", "JPG");
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "a.gif", {10, 10}), WriteGif(env.dir, "b.gif", {10, 10, 10}),
                                 WriteGif(env.dir, "c.gif", {10})})));
    env.desktop.modal = [&](QDialog& dialog) {
      if (env.desktop.dialogs.size() != closed) return env.desktop.RunToEnd(dialog);
      dialog.reject();  // the close box, before the export begins
      return dialog.result();
    };
    env.window.Actions().convertAll->trigger();
    const std::string folder = env.Out("varnle_reelmill/jpg/");
    const QString shown = QString::fromStdString(folder);
    if (!closed) {
      QCOMPARE(env.desktop.dialogs.size(), 3);
      QCOMPARE(FilesUnder(folder).size(), 6);
      QCOMPARE(env.OpenedPaths(), QStringList{QString::fromStdString(env.Out(""))});
      QCOMPARE(env.window.Status().Text(), "3 sequences written to " + shown + ".");
      return;
    }
    QCOMPARE(env.desktop.dialogs.size(), 2);
    QCOMPARE(FilesUnder(folder), (QStringList{"a.gif00000.jpg", "a.gif00001.jpg"}));
    QVERIFY(env.OpenedPaths().isEmpty());
    QCOMPARE(env.window.Status().Text(), "Stopped after 1 of 3 files: 1 sequence written to " + shown + ".");
  }

  void moreFramesThanSixteenBitsCount() {
    TempDir dir;
    GifBuilder builder(1, 1);
    for (int i = 0; i < 70000; ++i) builder.SolidFrame(static_cast<std::uint8_t>(i % 8), 10);
    WriteAll(dir / "long.gif", builder.Bytes());
    ManualTime time;
    WorkQueue queue(1);
    ConversionJob job;
    job.kind = OutputKind::Bmp;
    SequenceExportDialog dialog(queue, TargetIn(job.kind, dir.Path(), dir / "long.gif"), job, time);
    QCOMPARE(dialog.ProgressBar().maximum(), 70000);
    dialog.show();
    time.Advance(200);
    QVERIFY(dialog.ProgressLabel().text().endsWith("/70000"));
    dialog.reject();
  }

  void savePathGetsTheFiltersExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("path");
    QTest::newRow("JPEG filter") << "/home/ann/name" << 3 << "/home/ann/name.jpg";
    QTest::newRow("TIFF filter") << "/home/ann/name" << 5 << "/home/ann/name.tif";
    QTest::newRow("own extension kept") << "/home/ann/name.png" << 1 << "/home/ann/name.png";
    QTest::newRow("dotted folder") << "/home/my.files/name" << 3 << "/home/my.files/name";
  }
  void savePathGetsTheFiltersExtension() {
    QFETCH(QString, typed);
    QFETCH(int, filter);
    QFETCH(QString, path);
    ManualTime time;
    FakeDesktop desktop(time);
    desktop.savePaths.push_back(SaveChoice{typed, filter});
    QCOMPARE(AskImageSavePath(desktop), std::optional<QString>(path));
    QCOMPARE(desktop.saveSelected, 1);
    QCOMPARE(desktop.saveFilters.size(), 5);
    QCOMPARE(desktop.saveFilters[2], QString("JPEG File (*.jpg *.jpeg)"));
  }

  void singleImageSavesTheShownFrame_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("played");
    QTest::addColumn<QString>("size");  // of the saved image; empty: nothing saved
    QTest::newRow("animation frame scaled") << 3 << true << "30*20";
    QTest::newRow("8-bit still keeps its size") << 1 << true << "9*7";
    QTest::newRow("nothing in the preview") << 3 << false << "";
  }
  void singleImageSavesTheShownFrame() {
    QFETCH(int, frames);
    QFETCH(bool, played);
    QFETCH(QString, size);
    ConvertEnv env("Flash(SWF)");
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "s.gif", std::vector<int>(frames, 10), 9, 7)})));
    env.ClickRow(0);
    env.window.Settings().width = 30;
    env.window.Settings().height = 20;
    if (played) {
      env.window.Actions().play->trigger();
      QVERIFY(env.WaitForStream());
    }
    env.desktop.savePaths.push_back(SaveChoice{QString::fromStdString(env.dir / "shot"), 4});
    env.window.Actions().singleImage->trigger();
    if (size.isEmpty()) {
      QCOMPARE(env.desktop.messages, QStringList{"No gif files!"});
      QVERIFY(!fs::exists(env.dir / "shot.png"));
      QVERIFY(env.window.Status().Text().isEmpty());
      return;
    }
    FrameSet saved;
    QVERIFY(saved.Load(env.dir / "shot.png"));
    QCOMPARE(QString("%1*%2").arg(saved.Frame(0)->Width()).arg(saved.Frame(0)->Height()), size);
    QCOMPARE(env.window.Status().Text(), QString::fromStdString("Image written to " + (env.dir / "shot.png") + "."));
  }
};

REELMILL_APP_TEST(ConversionTest);
REELMILL_APP_TEST(ExportTest);
REELMILL_APP_TEST(StreamingTest);

}  // namespace reelmill::testing

#include "conversion_test.moc"
