// Convert All of 1000 different GIFs, stopped when file 500 starts, as a
// user stops a long batch: the files done stay, whole, and nothing partial
// is left. Measured: files converted per second, how long Stop takes, the
// outputs written and any partial file, the longest UI block and the peak
// memory. The window's clocks run ten times faster than real time (each
// AVI's pass of 300 ms takes 30). Runs on Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMetaObject>
#include <filesystem>
#include <string>
#include <vector>

#include "app/conversion_driver.h"
#include "app/main_window.h"
#include "app/status_line.h"
#include "app/window_actions.h"
#include "bench/app/window_bench.h"
#include "tests/support/container_reader.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;

// An AVI written to its end: its RIFF size and frame count agree with its bytes.
bool WholeAvi(const fs::path& path) {
  const auto bytes = testing::ReadAll(path.string());
  if (bytes.size() < 240 ||
      (bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::uint32_t(bytes[7]) << 24) + 8u != bytes.size())
    return false;
  const testing::AviFile avi = testing::ReadAvi(bytes);
  return avi.totalFrames > 0 && avi.frames.size() == avi.totalFrames;
}

void BM_BatchStoppedHalfway(benchmark::State& state) {
  constexpr int kFiles = 1000, kStopAt = 500;
  testing::TempDir dir;
  fs::create_directories(dir / "gifs");
  std::vector<std::string> gifs;
  for (int i = 0; i < kFiles; ++i) {
    // Three frames of 100 ms, each file of its own size and colours.
    testing::GifBuilder builder(48 + i % 32, 36 + i % 24);
    for (int f = 0; f < 3; ++f) builder.SolidFrame(static_cast<std::uint8_t>(1 + (i + f) % 7), 10);
    gifs.push_back(dir / ("gifs/g" + std::to_string(1000 + i) + ".gif"));
    testing::WriteAll(gifs.back(), builder.Bytes());
  }
  for (auto _ : state) {
    bench::ResetPeakRss();
    const fs::path out = dir / "out/";
    fs::remove_all(out);
    bench::QuietDesktop desktop;
    bench::FastTime time(10);
    MainWindow window(desktop, time);
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("outputFolder"))->setText(QString::fromStdString(out.string()));
    auto* kind = window.findChild<QComboBox*>(QStringLiteral("outputKind"));
    kind->setCurrentIndex(kind->findText(QStringLiteral("Video(AVI)")));
    emit kind->activated(kind->currentIndex());
    qint64 longest = 0;
    window.AddPaths(gifs);
    bench::RunUntil([&] { return !window.Busy(); }, longest);
    longest = 0;
    double stopMs = 0;
    // Stopped right after file 500 starts, as a click lands between ticks.
    QObject::connect(&window.Driver(), &ConversionDriver::FileStarted, &window, [&](int position) {
      if (position + 1 != kStopAt) return;
      QMetaObject::invokeMethod(
          &window,
          [&] {
            QElapsedTimer stopping;
            stopping.start();
            window.Actions().stop->trigger();
            stopMs = stopping.nsecsElapsed() / 1e6;
          },
          Qt::QueuedConnection);
    });
    QElapsedTimer starting;
    starting.start();
    window.Actions().convertAll->trigger();
    // The plan of the whole list, made before the first file starts.
    state.counters["start_ms"] = starting.nsecsElapsed() / 1e6;
    const double seconds = bench::RunUntil([&] { return !window.Driver().Converting(); }, longest);
    int whole = 0, partial = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_directory()) continue;
      ++(entry.path().extension() == ".avi" && WholeAvi(entry.path()) ? whole : partial);
    }
    state.SetIterationTime(seconds);
    state.counters["files_per_s"] = whole / seconds;
    state.counters["stop_ms"] = stopMs;
    state.counters["whole_outputs"] = whole;
    state.counters["partial_files"] = partial;
    state.counters["said_stopped"] = window.Status().Text().startsWith(
        QStringLiteral("Stopped after %1 of %2 files: %1 files written").arg(whole).arg(kFiles));
    state.counters["longest_ui_block_ms"] = static_cast<double>(longest);
    state.counters["peak_rss_mb"] = bench::PeakRssMb();
  }
}
BENCHMARK(BM_BatchStoppedHalfway)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace reelmill
