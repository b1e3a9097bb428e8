// A large and a long GIF through the window as a user takes them: listed,
// played once, converted to AVI. Measured: the longest time the UI thread
// went without running its event loop (a 1-ms timer measures the gaps) and
// the peak resident memory of the whole run. The window's clocks run ten
// times faster than real time, so the pass comes ten times faster than a
// user would see it: a harsher test of the decoding thread keeping up.
// Runs on Qt's offscreen platform.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/conversion_driver.h"
#include "app/desktop.h"
#include "app/file_list_model.h"
#include "app/main_window.h"
#include "app/preview_widget.h"
#include "app/time_source.h"
#include "app/window_actions.h"
#include "bench/app/window_bench.h"
#include "engine/preview/playback_clock.h"
#include "tests/support/screen_recording.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;
using bench::FastTime;
using bench::PeakRssMb;
using bench::QuietDesktop;
using bench::ResetPeakRss;
using bench::RunUntil;

void BM_LargeAndLongGifs(benchmark::State& state) {
  const bool large = state.range(0) == 0;
  testing::TempDir dir;
  const std::string gif = dir / "recording.gif";
  testing::WriteAll(gif,
                    large ? testing::ScreenRecordingGif(1920, 1080, 270) : testing::ScreenRecordingGif(640, 480, 1000));
  for (auto _ : state) {
    ResetPeakRss();
    QuietDesktop desktop;
    FastTime time(10);
    MainWindow window(desktop, time);
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("outputFolder"))->setText(QString::fromStdString(dir / "out/"));
    qint64 longest = 0;
    window.AddPaths({gif});
    const double listed = RunUntil([&] { return !window.Busy(); }, longest);
    window.TakeRowForConversion(0);
    window.Actions().play->trigger();
    const double played =
        RunUntil([&] { return !window.Preview().Player().Active() && !window.PreviewPlaying(); }, longest);
    window.Actions().convert->trigger();
    const double converted = RunUntil([&] { return !window.Driver().Converting(); }, longest);
    // Converted again and stopped half-way: how long Stop takes, and whether
    // the output of the first run is still the whole file it was.
    const std::string avi = dir / "out/recording.avi";
    std::error_code ignored;
    const auto size = fs::file_size(avi, ignored);
    const auto written = fs::last_write_time(avi, ignored);
    window.Actions().convert->trigger();
    RunUntil([&] { return window.Progress().value() >= 50 || !window.Driver().Converting(); }, longest);
    QElapsedTimer stopping;
    stopping.start();
    window.Actions().stop->trigger();
    state.counters["stop_ms"] = stopping.nsecsElapsed() / 1e6;
    const fs::path temp = dir / "out/varnle_reelmill/Temp";
    state.counters["output_kept"] = fs::file_size(avi, ignored) == size && fs::last_write_time(avi, ignored) == written;
    state.counters["left_in_temp"] = fs::exists(temp) ? std::distance(fs::directory_iterator(temp), {}) : 0;
    state.SetIterationTime(listed + played + converted);
    state.counters["listed_s"] = listed;
    state.counters["played_s"] = played;
    state.counters["converted_s"] = converted;
    state.counters["longest_ui_block_ms"] = static_cast<double>(longest);
    state.counters["peak_rss_mb"] = PeakRssMb();
    state.counters["failures"] = desktop.messages.size();
  }
}
// 0: 1920 x 1080, 270 frames; 1: 640 x 480, 1000 frames.
BENCHMARK(BM_LargeAndLongGifs)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace reelmill

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
