// The option pages and the preview, driven through the window: defaults,
// visibility rules, presets and percentages, the Resize tab, Browse,
// collecting the settings; one real-time pass of the preview on the manual
// clock; painting.

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <filesystem>
#include <tuple>

#include "app/file_probe.h"
#include "app/option_pages.h"
#include "app/output_folder.h"
#include "app/preview_widget.h"
#include "app/window_actions.h"
#include "engine/plan/conversion_plan.h"
#include "engine/run/run_conversion.h"
#include "tests/reference/frame_recorder.h"
#include "imaging/image_list.h"
#include "imaging/image_properties.h"
#include "imaging/paths.h"
#include "tests/app/app_test.h"

namespace reelmill::testing {

class OptionPagesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each assertion reads a fresh window found by object name, so a renamed widget makes Find fail
  // here rather than the check.
  void startsFromTheDefaults() {
    WindowEnv env;
    QCOMPARE(env.Find<QComboBox>("outputKind")->currentText(), QString("Flash(SWF)"));
    QCOMPARE(env.Find<QComboBox>("imageFormat")->currentText(), QString("BMP"));
    QCOMPARE(env.Find<QSpinBox>("frameRate")->value(), 10);
    QCOMPARE(env.Find<QSpinBox>("frameRate")->minimum(), 1);  // no writer divides by zero
    QCOMPARE(env.Find<QComboBox>("quality")->currentText(), QString("100"));
    QCOMPARE(env.Find<QLineEdit>("outputFolder")->text().toStdString(), ModuleFolder());
    QVERIFY(env.Find<QCheckBox>("showOutputFolder")->isChecked());
    QVERIFY(!env.Find<QCheckBox>("playWhenDone")->isChecked());
    QVERIFY(env.Find<QRadioButton>("originalSize")->isChecked());
    // Resize starts on Original Size, so every custom-size control is disabled until customSize is
    // clicked.
    for (const char* name : {"preset", "percent"}) QVERIFY(!env.Find<QComboBox>(name)->isEnabled());
    for (const char* name : {"width", "height"}) QVERIFY(!env.Find<QSpinBox>(name)->isEnabled());
    // The image format list is for image sequences only, and the default kind is Flash, so it
    // starts hidden.
    QVERIFY(env.Find<QComboBox>("imageFormat")->isHidden());
    // The three tab captions are joined and compared at once, leading spaces included.
    QCOMPARE(env.window.Tabs().tabText(0) + env.window.Tabs().tabText(1) + env.window.Tabs().tabText(2),
             QString("  Output  Resize  Effect"));
    QCOMPARE(env.window.windowTitle(), QString("Reelmill"));
  }

  // Beside the program as in its build folder; never in the bin folder of an
  // installation, which root could write to.
  void writesBesideTheProgramOnlyWhereItIsNotInstalled() {
    // The temporary root stands in for an install prefix; bin/ beside it is where the program
    // would sit.
    TempDir root;
    const std::string bin = root / "bin/";
    std::filesystem::create_directories(bin);
    // With no installed documentation under the root, the build-folder case applies and the output
    // folder is bin itself.
    QCOMPARE(DefaultOutputFolder(bin), bin);
    // The documentation file under share/doc marks the layout as installed, and from then on bin
    // must not be chosen.
    std::filesystem::create_directories(root / "share/doc/reelmill");
    WriteAll(root / "share/doc/reelmill/varnle_Reelmill.html", {});
    const std::string installed = DefaultOutputFolder(bin);
    QVERIFY2(installed != bin, installed.c_str());
    // The folder used instead must already exist as a directory when DefaultOutputFolder returns.
    QVERIFY(QFileInfo(QString::fromStdString(installed)).isDir());
  }

  void theKindShowsItsControls_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("formatShown");
    QTest::addColumn<bool>("rateShown");
    QTest::addColumn<QString>("codecs");  // the codec list's items; empty: hidden
    // The Flash row matches the default kind, so only the switch through Image Sequence makes its
    // controls go through a change.
    QTest::newRow("Image Sequence") << "Image Sequence" << true << false << "";
    QTest::newRow("Video(AVI)") << "Video(AVI)" << false << true << "";
    QTest::newRow("Flash(SWF)") << "Flash(SWF)" << false << true << "";
    QTest::newRow("Video(MP4)") << "Video(MP4)" << false << false << "H.264 AV1";
    QTest::newRow("Video(WebM)") << "Video(WebM)" << false << false << "VP9 AV1";
    QTest::newRow("Animated WebP") << "Animated WebP" << false << false << "";
  }
  void theKindShowsItsControls() {
    QFETCH(QString, kind);
    QFETCH(bool, formatShown);
    QFETCH(bool, rateShown);
    QFETCH(QString, codecs);
    WindowEnv env;
    // Choosing Image Sequence first makes every row, the default Flash one included, arrive by a
    // real change of kind.
    env.Choose("outputKind", "Image Sequence");
    env.Choose("outputKind", kind);
    QCOMPARE(env.Find<QComboBox>("imageFormat")->isVisible(), formatShown);
    QCOMPARE(env.Find<QSpinBox>("frameRate")->isVisible(), rateShown);
    auto* codec = env.Find<QComboBox>("videoCodec");
    QCOMPARE(codec->isVisible(), !codecs.isEmpty());
    // Only the first two codec items are checked, joined by a space to match the row's text.
    if (!codecs.isEmpty()) QCOMPARE(codec->itemText(0) + " " + codec->itemText(1), codecs);
    // The page's members must follow the combo box, not only its visible controls.
    QCOMPARE(env.window.Output().Members().outputKind, kind);
  }

  void sizesFromPresetsAndPercentages_data() {
    // Each entry names the combo box before the colon and the item to choose after it, applied in
    // order.
    QTest::addColumn<QStringList>("choices");  // "preset:..." or "percent:..."
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("720*567") << QStringList{"preset:720*567"} << 720 << 567;
    // Percentages truncate: 333 × 10% is 33.3, giving 33, and 250 gives 25.
    QTest::newRow("10%") << QStringList{"percent:10%"} << 33 << 25;
    // A percentage scales the current size, not the one typed: 33 and 25 from the 10% step double
    // to 66 and 50.
    QTest::newRow("200% doubles") << QStringList{"percent:10%", "percent:200%"} << 66 << 50;
    // Truncation happens at each step: 333 gives 166 then 83, and 250 gives 125 then 62.
    QTest::newRow("50% twice") << QStringList{"percent:50%", "percent:50%"} << 83 << 62;
    // 333 × 1.75 is 582.75 and 250 × 1.75 is 437.5, both truncated.
    QTest::newRow("175%") << QStringList{"percent:175%"} << 582 << 437;
    // Choosing Custom Size leaves the typed 333 × 250 untouched.
    QTest::newRow("Custom Size keeps") << QStringList{"preset:Custom Size"} << 333 << 250;
  }
  void sizesFromPresetsAndPercentages() {
    QFETCH(QStringList, choices);
    QFETCH(int, width);
    QFETCH(int, height);
    WindowEnv env;
    // The Resize tab is index 1, and it is made current before its controls are used.
    env.window.Tabs().setCurrentIndex(1);
    QTest::mouseClick(env.Find<QRadioButton>("customSize"), Qt::LeftButton);
    QVERIFY(env.Find<QSpinBox>("width")->isEnabled());
    env.Find<QSpinBox>("width")->setValue(333);
    env.Find<QSpinBox>("height")->setValue(250);
    for (const QString& choice : choices) {
      const QStringList parts = choice.split(':');
      // toLatin1 gives the object name as the char pointer that Choose takes.
      env.Choose(parts[0].toLatin1().constData(), parts[1]);
    }
    QCOMPARE(env.Find<QSpinBox>("width")->value(), width);
    QCOMPARE(env.Find<QSpinBox>("height")->value(), height);
  }

  void theResizeTabShowsTheLastCollectedSize() {
    WindowEnv env;
    env.window.Tabs().setCurrentIndex(1);
    QTest::mouseClick(env.Find<QRadioButton>("customSize"), Qt::LeftButton);
    env.Find<QSpinBox>("width")->setValue(120);
    env.Find<QSpinBox>("height")->setValue(90);
    // CollectSettings stores 120 × 90, and only the spin box changes after this point.
    env.window.CollectSettings();
    env.Find<QSpinBox>("width")->setValue(5);
    env.window.Tabs().setCurrentIndex(0);
    // Leaving the tab and entering it again reloads the spin boxes from the collected settings, so
    // the later 5 is dropped.
    env.window.Tabs().setCurrentIndex(1);
    QCOMPARE(env.Find<QSpinBox>("width")->value(), 120);
    QCOMPARE(env.Find<QSpinBox>("height")->value(), 90);
  }

  void browseSetsTheFolder_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("folder");
    // A chosen folder gains a trailing '/'; the root already ends in one and stays "/".
    QTest::newRow("a folder") << "/home/ann/out"
                              << "/home/ann/out/";
    QTest::newRow("the root") << "/"
                              << "/";
    QTest::newRow("cancelled") << ""
                               << "";
  }
  void browseSetsTheFolder() {
    QFETCH(QString, chosen);
    QFETCH(QString, folder);
    WindowEnv env;
    // The fake desktop answers the next folder dialog with this path, and an empty string is a
    // cancelled dialog.
    env.desktop.folders.push_back(chosen);
    QTest::mouseClick(env.Find<QPushButton>("browse"), Qt::LeftButton);
    QCOMPARE(env.Find<QLineEdit>("outputFolder")->text(), folder);
    // The folder dialog is opened exactly once, with the title "Open".
    QCOMPARE(env.desktop.folderTitles, QStringList{"Open"});
  }

  void collectingReadsEveryPage() {
    WindowEnv env;
    // AVI is chosen so that the frame rate spin box is shown and its value is read.
    env.Choose("outputKind", "Video(AVI)");
    env.Find<QSpinBox>("frameRate")->setValue(25);
    env.Find<QLineEdit>("outputFolder")->setText("/tmp/typed");
    env.Find<QCheckBox>("playWhenDone")->setChecked(true);
    env.Choose("quality", "60");
    env.window.CollectSettings();
    const ConversionSettings& s = env.window.Settings();
    QCOMPARE(s.outputKind, OutputKind::Avi);
    QCOMPARE(s.frameRate, 25);
    QCOMPARE(s.quality, 60);
    // showOutputFolder was never touched, so it must still hold its default of checked.
    QVERIFY(s.playWhenDone && s.showOutputFolder);
    // A typed folder gets its final '/', so names are not glued to it.
    QCOMPARE(QString::fromStdString(s.outputFolder), QString("/tmp/typed/"));
    // The work folder follows the collected output folder, trailing '/' included.
    QCOMPARE(QString::fromStdString(env.window.WorkFolder()), QString("/tmp/typed/"));
  }
};

class PreviewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void playIsOnePassInRealTime() {
    WindowEnv env;
    // The delays are in hundredths of a second: 100 ms and 300 ms, while the zero delay is
    // expected to last 100 ms, so one pass takes 500 ms.
    QVERIFY(env.AddFiles(QPaths({WriteGif(env.dir, "d.gif", {10, 30, 0})})));
    env.ClickRow(0);
    std::vector<std::pair<long long, int>> shown;
    const FramePlayer& player = env.window.Preview().Player();
    QObject::connect(&env.window.Preview(), &PreviewWidget::FrameShown,
                     [&] { shown.emplace_back(env.time.Now(), player.CurrentFrame()); });
    long long ended = -1;
    QObject::connect(&env.window.Preview(), &PreviewWidget::PassEnded, [&] { ended = env.time.Now(); });
    env.window.Actions().play->trigger();
    // While a pass plays, Play is disabled and Pause is enabled; the two swap back when the pass
    // ends.
    QVERIFY(!env.window.Actions().play->isEnabled());
    QVERIFY(env.window.Actions().pause->isEnabled());
    // Playback starts on the manual clock only once the stream is open, so nothing is timed before
    // this wait.
    QVERIFY(env.WaitForStream());
    QCOMPARE(env.window.FrameCountLabel().text(), QString("/3"));
    // At 450 ms the third frame, index 2, has been on since 400 ms; 66 matches 2 of 3 frames as a
    // truncated percentage.
    env.time.Advance(450);
    QCOMPARE(env.window.FrameBox().text(), QString("2"));
    QCOMPARE(env.window.Trackbar().value(), 66);
    env.time.Advance(200);
    QCOMPARE(shown, (std::vector<std::pair<long long, int>>{{0, 0}, {100, 1}, {400, 2}}));
    // The pass ends when the last frame's 100 ms runs out, at 400 + 100 = 500, without a loop.
    QCOMPARE(ended, 500);
    QVERIFY(!player.Playing());
    // After the pass the player is rewound to frame 0 and stopped.
    QCOMPARE(player.CurrentFrame(), 0);
    QVERIFY(env.window.Actions().play->isEnabled());
    QVERIFY(!env.window.Actions().pause->isEnabled());
    // Pause stops a pass under way.
    env.window.Actions().play->trigger();
    // The second pass starts its own clock count; the three frames before give 3 entries in shown.
    QVERIFY(env.WaitForStream());
    // 150 ms into this pass shows frames 0 and 1, which makes 5 entries.
    env.time.Advance(150);
    env.window.Actions().pause->trigger();
    QVERIFY(!player.Playing());
    env.time.Advance(1000);
    // The 1000 ms after Pause add nothing, so the count stays at 5.
    QCOMPARE(shown.size(), std::size_t(5));
  }

  // A removed file is not played on: removing its row stops the pass and
  // clears the label; removing another row leaves the pass and the current
  // file as they are.
  void removingThePlayingRowStopsThePreview_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("stops");
    QTest::newRow("Remove All") << "all" << true;
    QTest::newRow("Delete the playing row") << "delete" << true;
    QTest::newRow("Delete a row above it") << "above" << false;
  }
  void removingThePlayingRowStopsThePreview() {
    QFETCH(QString, how);
    QFETCH(bool, stops);
    WindowEnv env;
    // Each a.gif row has one frame; the playing file has three frames of 100 ms each, so its pass
    // takes 300 ms.
    const std::string a = WriteGif(env.dir, "a.gif", {10}), playing = WriteGif(env.dir, "d.gif", {10, 10, 10});
    // a.gif is listed twice, so the playing row sits between two rows of the same file.
    QVERIFY(env.AddFiles(QPaths({a, playing, a})));
    env.ClickRow(1);
    env.window.Actions().play->trigger();
    QVERIFY(env.WaitForStream());
    int shown = 0;
    // The counter is connected after the stream opens, so it counts only frames shown after the
    // removal.
    QObject::connect(&env.window.Preview(), &PreviewWidget::FrameShown, [&] { ++shown; });
    if (how == "all") {
      env.window.Actions().removeAll->trigger();
    } else {
      // One row alone is selected, as keys select it, without becoming the current file.
      const QModelIndex row = env.window.Model().index(how == "above" ? 0 : 1, 0);
      // ClearAndSelect with Rows selects the whole row and nothing else, leaving the current index
      // on the playing row.
      env.window.List().selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      QTest::keyClick(&env.window.List(), Qt::Key_Delete);
    }
    env.time.Advance(150);  // half the pass
    const FramePlayer& player = env.window.Preview().Player();
    // A stopped pass leaves the player inactive and shows no more frames.
    QCOMPARE(player.Active(), !stops);
    QCOMPARE(shown > 0, !stops);
    QCOMPARE(env.window.Actions().play->isEnabled(), stops);
    QCOMPARE(env.window.Actions().pause->isEnabled(), !stops);
    if (stops) {
      QVERIFY(env.window.CurrentFileLabel().text().isEmpty());
      QVERIFY(env.window.CurrentFile().empty());
      // With no current file, the frame count label reads "0" rather than "/n".
      QCOMPARE(env.window.FrameCountLabel().text(), QString("0"));
      return;
    }
    QCOMPARE(env.window.CurrentFile(), playing);
    // Deleting row 0 above moves the playing file from row 1 to row 0, and the current row follows
    // it.
    QCOMPARE(env.window.CurrentRow(), 0);  // it moved up with its row
    QCOMPARE(env.window.Model().Entry(env.window.CurrentRow()).path, playing);
  }

  // However small the screen, every control of the fixed window is on it.
  void theWindowFitsItsScreen() {
    WindowEnv env;
    // availableGeometry leaves out panels and task bars, so the whole window must fit in what
    // remains.
    const QRect screen = env.window.screen()->availableGeometry();
    QVERIFY(env.window.width() <= screen.width() && env.window.height() <= screen.height());
    // A fixed window: the user cannot stretch or maximise it.
    QCOMPARE(env.window.minimumSize(), env.window.maximumSize());
    // The window is created at its fixed size, not just limited to it.
    QCOMPARE(env.window.size(), env.window.minimumSize());
  }

  void playNeedsASelectedFile() {
    WindowEnv env;
    // With no row clicked both actions are triggered, yet only one message is expected, so Pause
    // shows none.
    env.window.Actions().play->trigger();
    env.window.Actions().pause->trigger();
    QCOMPARE(env.desktop.messages, QStringList{"Please select a file!!!"});
  }

  void paintsTheFrameOverTheWholePane() {
    WindowEnv env;
    // The pane is far larger than the 2 × 1 frame, so each source pixel fills half of it.
    GifBuilder builder(2, 1);
    GifFrameSpec frame;
    frame.width = 2;
    frame.height = 1;
    frame.indices = {2, 4};  // red, blue
    // Two identical frames give a stream, and the pane is grabbed while the first is shown.
    builder.Frame(frame).Frame(frame);
    WriteAll(env.dir / "rb.gif", builder.Bytes());
    QVERIFY(env.AddFiles(QPaths({env.dir / "rb.gif"})));
    env.ClickRow(0);
    env.window.Actions().play->trigger();
    QVERIFY(env.WaitForStream());
    const QImage pane = env.window.Preview().grab().toImage();
    const QRect area = env.window.Preview().contentsRect();
    // Nearest neighbour over the whole area, aspect ratio not kept.
    QCOMPARE(QColor(pane.pixel(area.left() + 1, area.top() + 1)), QColor(Qt::red));
    QCOMPARE(QColor(pane.pixel(area.center().x() - 2, area.bottom() - 1)), QColor(Qt::red));
    QCOMPARE(QColor(pane.pixel(area.center().x() + 2, area.top() + 1)), QColor(Qt::blue));
    QCOMPARE(QColor(pane.pixel(area.right() - 1, area.bottom() - 1)), QColor(Qt::blue));
  }
};

namespace {

using Figures = std::tuple<int, int, int>;  // count, width, height
// Each field is copied from the probe into a tuple, so one comparison checks all three.
Figures FiguresOf(const FileProbe& probe) { return {probe.count, probe.width, probe.height}; }

// Why the window's Convert would not convert `path` to an AVI in `folder`:
// the plan's verdict, then the conversion's; empty when it converts.
std::string ConversionRefusal(const std::string& path, const std::string& folder) {
  ConversionJob job;
  job.kind = OutputKind::Avi;
  // The target is the path the AVI would be written to in folder.
  const ConversionTarget target = TargetIn(job.kind, folder, path);
  // The plan's verdict comes first; the conversion is run only when the plan raises no problem.
  Problem why = PlanRefusal(target, job, ProbeInput(path));
  if (!why) {
    // The output folder is created only for a real run, since the plan does not write.
    std::filesystem::create_directories(folder);
    const ConversionOutcome outcome = RunConversion(target, job);
    if (!outcome.ok) why = outcome.problem;
  }
  // The problem is turned into the same text that the list shows for the file.
  return why ? ProblemText(why) : std::string();
}

}  // namespace

// The list's numbers for a file equal what decoding the file gives, and
// its reason what converting it gives.
class FileProbeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void probeEqualsDecoding() {
    TempDir dir;
    // The 9 × 5 animation has four solid frames of different colours.
    GifBuilder animation(9, 5);
    animation.SolidFrame(1).SolidFrame(2).SolidFrame(3).SolidFrame(4);
    const auto good = animation.Bytes();
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files{
        {"good.gif", good}, {"still.gif", GifBuilder(4, 3).SolidFrame(2).Bytes()}, {"text.gif", {'x'}}};
    // Every 7th prefix of the good file is added, from empty upwards, as a truncated copy.
    for (std::size_t cut = 0; cut < good.size(); cut += 7)
      files.push_back({"cut.gif", {good.begin(), good.begin() + cut}});
    // A fixed-seed linear congruential generator gives the same 40 copies on every run.
    std::uint32_t state = 7;
    for (int copy = 0; copy < 40; ++copy) {
      auto bytes = good;
      state = state * 1664525u + 1013904223u;
      // The high bits of the state pick the byte and its low 3 bits pick the bit, so each copy has
      // exactly one flipped bit.
      bytes[(state >> 8) % bytes.size()] ^= static_cast<std::uint8_t>(1u << (state % 8));
      files.push_back({"flipped.gif", bytes});
    }
    // The empty bytes are ignored: this file is written below by saving the decoded still.gif as
    // BMP.
    files.push_back({"still.bmp", {}});  // other formats decode whole
    ProbeCache cache;
    // The cut and flipped entries share one name, so each overwrites the previous file before it
    // is probed.
    for (const auto& [name, bytes] : files) {
      const std::string path = dir / name;
      if (name == "still.bmp") {
        FrameSet set;
        QVERIFY(set.Load(dir / "still.gif"));
        QVERIFY(set.Frame(0)->Save(path, {}));
      } else {
        WriteAll(path, bytes);
      }
      FrameSet decoded;
      // A file that will not decode is expected to probe as zero frames, zero width and zero
      // height.
      const Figures want = decoded.Load(path) ? Figures{static_cast<int>(decoded.Count()), decoded.Frame(0)->Width(),
                                                        decoded.Frame(0)->Height()}
                                              : Figures{};
      const FileProbe probe = ProbeFile(path);
      QCOMPARE(FiguresOf(probe), want);
      // A file that will not convert says why, as the conversion says it.
      QCOMPARE(probe.reason, ConversionRefusal(path, dir / "out/"));
      // A cache probe of the same path must give exactly what a direct probe gives.
      QCOMPARE(cache.Probe(path), probe);
      // The walk of an intact file already gives what the decode gives.
      if (name == "good.gif" || name == "still.gif") QCOMPARE(QuickProbe(path), probe);
      // The BMP is skipped here because it gets no copy under a .gif name.
      if (name == "still.bmp") continue;
      WriteAll(dir / "copy.gif", ReadAll(path));
      // The same bytes copied to another path must give the same probe from the cache.
      QCOMPARE(cache.Probe(dir / "copy.gif"), probe);
    }
  }
};

// Each class is registered as its own application test.
REELMILL_APP_TEST(OptionPagesTest);
REELMILL_APP_TEST(PreviewTest);
REELMILL_APP_TEST(FileProbeTest);

}  // namespace reelmill::testing

#include "options_preview_test.moc"
