/*
 * Implements a test time source in which clocks and tickers put callbacks into one shared queue,
 * ordered by due time and then by scheduling id, and tag each with their own address. Advance runs
 * the due callbacks in order, sets the current time to each one's due time, then processes pending
 * Qt events. Destroying a clock or ticker cancels its pending callbacks. FakeDesktop drives a
 * sequence export dialog by advancing this time until the dialog hides.
 */
#include "tests/app/fakes.h"

#include <QElapsedTimer>
#include <QThread>

#include <QCoreApplication>

namespace reelmill::testing {

namespace {

class ManualClock final : public PlaybackClock {
 public:
  explicit ManualClock(ManualTime& time) : time_(time) {}
  ~ManualClock() override { Cancel(); }
  void After(int milliseconds, std::function<void()> tick) override {
    time_.Schedule(milliseconds, std::move(tick), this);
  }
  void Cancel() override { time_.CancelAll(this); }

 private:
  ManualTime& time_;
};

class ManualTicker final : public Ticker {
 public:
  explicit ManualTicker(ManualTime& time) : time_(time) {}
  ~ManualTicker() override { Stop(); }
  void Start(int periodMs) override {
    Stop();
    period_ = periodMs;
    active_ = true;
    Arm();
  }
  void Stop() override {
    active_ = false;
    time_.CancelAll(this);
  }
  bool Active() const override { return active_; }

 private:
  void Arm() {
    // Re-arming before firing lets a Stop called from the tick's handler also cancel the tick just
    // scheduled.
    time_.Schedule(
        period_,
        [this] {
          Arm();  // the next tick is due one period on, whatever this one does
          Fire();
        },
        this);
  }
  ManualTime& time_;
  int period_ = 100;
  bool active_ = false;
};

}  // namespace

std::unique_ptr<PlaybackClock> ManualTime::NewClock() { return std::make_unique<ManualClock>(*this); }

std::unique_ptr<Ticker> ManualTime::NewTicker() { return std::make_unique<ManualTicker>(*this); }

int ManualTime::Schedule(long long delay, std::function<void()> tick, const void* owner) {
  const int id = nextId_++;
  // The key ends with the rising id, so two callbacks due at the same time run in the order they
  // were scheduled.
  const long long due = now_ + delay;
  events_.emplace(std::make_pair(due, id), Event{due, id, owner, std::move(tick)});
  return id;
}

void ManualTime::CancelAll(const void* owner) {
  std::erase_if(events_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

void ManualTime::Advance(long long ms) {
  const long long end = now_ + ms;
  // The queue is re-read each pass because a tick may add or cancel events. With a period of 100,
  // Advance(250) fires at 100 and 200, then leaves the time at 250.
  while (!events_.empty() && events_.begin()->first.first <= end) {
    Event event = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    now_ = event.due;
    event.tick();
  }
  now_ = end;
  QCoreApplication::processEvents();
}

bool ManualTime::AdvanceUntil(const std::function<bool()>& done, long long limit, long long step) {
  for (long long passed = 0; passed <= limit; passed += step) {
    // With limit 100 and step 10 this advances at most 11 times, then checks once more.
    if (done()) return true;
    Advance(step);
  }
  return done();
}

int FakeDesktop::RunModal(QDialog& dialog) {
  dialogs << dialog.objectName();
  return modal ? modal(dialog) : RunToEnd(dialog);
}

int FakeDesktop::RunToEnd(QDialog& dialog) {
  if (dialog.objectName() != QLatin1String("sequenceExportDialog")) return QDialog::Accepted;
  // The export runs on the window's workers: its ticks follow real work.
  dialog.show();
  QElapsedTimer waited;
  waited.start();
  // The cap is real time, since the export waits on worker threads.
  while (dialog.isVisible() && waited.elapsed() < 60000) {
    time_.Advance(100);
    QThread::msleep(1);
  }
  return dialog.result();
}

}  // namespace reelmill::testing
