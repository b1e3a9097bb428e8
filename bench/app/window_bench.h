#pragma once
// What the window benchmarks share: a desktop that answers at once, the
// window's clocks run faster than real time, the UI thread's longest gap
// and the process's peak memory.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/desktop.h"
#include "app/time_source.h"
#include "engine/preview/playback_clock.h"

namespace reelmill::bench {

// Records messages instead of showing them, says Yes to every question and
// opens nothing.
class QuietDesktop final : public Desktop {
 public:
  void Message(const QString& text) override { messages << text; }
  void Warning(const QString&) override {}
  void Report(const QString& text, const QString&) override { messages << text; }
  QStringList AskOpenFiles(const QString&) override { return {}; }
  QString AskFolder(const QString&) override { return {}; }
  std::optional<SaveChoice> AskSavePath(const QStringList&, int) override { return std::nullopt; }
  bool Ask(const QString&) override { return true; }
  bool Open(const QUrl&, std::function<void()> = {}) override { return false; }
  int RunModal(QDialog&) override { return 0; }
  QStringList messages;
};

// Qt's event loop, every period divided by `speed`.
class FastTime final : public TimeSource {
 public:
  explicit FastTime(int speed) : speed_(speed) {}
  std::unique_ptr<PlaybackClock> NewClock() override {
    class Clock final : public PlaybackClock {
     public:
      Clock(std::unique_ptr<PlaybackClock> inner, int speed) : inner_(std::move(inner)), speed_(speed) {}
      void After(int ms, std::function<void()> tick) override { inner_->After(ms / speed_, std::move(tick)); }
      void Cancel() override { inner_->Cancel(); }

     private:
      std::unique_ptr<PlaybackClock> inner_;
      int speed_;
    };
    return std::make_unique<Clock>(real_.NewClock(), speed_);
  }
  std::unique_ptr<Ticker> NewTicker() override {
    class Fast final : public Ticker {
     public:
      Fast(std::unique_ptr<Ticker> inner, int speed) : inner_(std::move(inner)), speed_(speed) {
        inner_->SetHandler([this] { Fire(); });
      }
      void Start(int periodMs) override { inner_->Start(std::max(1, periodMs / speed_)); }
      void Stop() override { inner_->Stop(); }
      bool Active() const override { return inner_->Active(); }

     private:
      std::unique_ptr<Ticker> inner_;
      int speed_;
    };
    return std::make_unique<Fast>(real_.NewTicker(), speed_);
  }

 private:
  EventLoopTime real_;
  int speed_;
};

// Peak resident memory since the last reset, in MB.
inline double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
inline void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs the event loop until `done`, recording the longest gap between the
// probe timer's ticks.
template <typename Done>
double RunUntil(Done done, qint64& longest) {
  QElapsedTimer clock, gap;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
  clock.start();
  gap.start();
  probe.start(1);
  // The program's own event loop, as the window runs it.
  QEventLoop loop;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  watch.start(5);
  loop.exec();
  probe.stop();
  return clock.nsecsElapsed() / 1e9;
}

}  // namespace reelmill::bench
