// The conformance matrix: every GIF of the corpus, to every output kind, by
// every road: reelmill-convert with one file alone, in a batch of all of
// them at --jobs 2, and the window's Convert All. Each road converts each
// file, or refuses it with the same reason, and writes the same output.
// Then the pipeline's rules, every kind alike, through the options every
// kind takes and what can befall a file: a stop at any point, an older
// output, -n, -y, a dry run.

#include <QComboBox>
#include <QLineEdit>
#include <atomic>
#include <filesystem>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

#include "engine/output_kind.h"
#include "engine/run/run_conversion.h"
#include "tests/app/app_test.h"
#include "tests/support/conformance.h"
#include "tests/tools/run_converter.h"

namespace reelmill::testing {

namespace fs = std::filesystem;

namespace {

// Each input's outcome and reason, by the input's file name, as the report
// of a batch gives them.
std::map<std::string, std::string> Verdicts(const std::string& report) {
  std::map<std::string, std::string> verdicts;
  const auto bytes = ReadAll(report);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  const auto field = [](const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":\"";
    const auto at = line.find(tag);
    if (at == std::string::npos) return std::string();
    std::string value = line.substr(at + tag.size(), line.find("\",\"", at + tag.size()) - at - tag.size());
    for (std::size_t quote; (quote = value.find("\\\"")) != std::string::npos;) value.erase(quote, 1);
    return value;
  };
  for (std::string line; std::getline(in, line);) {
    const std::string outcome = field(line, "outcome");
    // A damaged file converts with a warning; only a refusal has a reason.
    verdicts[fs::path(field(line, "input")).filename().string()] =
        outcome == "failed" ? "failed: " + field(line, "reason") : outcome;
  }
  return verdicts;
}

// The same from the window's failure box: every file it names failed with
// the reason it gives; the others converted.
std::map<std::string, std::string> Verdicts(const QStringList& messages, const std::vector<ConformanceGif>& corpus) {
  std::map<std::string, std::string> verdicts;
  for (const ConformanceGif& gif : corpus) verdicts[gif.name] = "converted";
  for (const QString& message : messages) {
    if (!message.startsWith("These files could not be converted")) continue;
    for (const QString& line : message.split('\n')) {
      if (line.startsWith("These files are damaged")) break;
      const int colon = line.indexOf(": ");
      if (colon < 0 || !line.startsWith('/')) continue;
      const std::string path = line.left(colon).toStdString();
      verdicts[fs::path(path).filename().string()] = "failed: " + line.mid(colon + 2).toStdString();
    }
  }
  return verdicts;
}

QString Text(const std::map<std::string, std::string>& verdicts) {
  QString text;
  for (const auto& [name, verdict] : verdicts) text += QString::fromStdString(name + ": " + verdict + "\n");
  return text;
}

}  // namespace

class ConformanceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void everyRoadGivesTheSameOutputs() {
    if (!HaveTool("ffprobe") || !HaveTool("ffmpeg")) QSKIP("ffprobe and ffmpeg are test dependencies");
    const std::vector<ConformanceGif> corpus = ConformanceCorpus();
    TempDir in;
    std::vector<std::string> inputs;
    for (const ConformanceGif& gif : corpus) {
      WriteAll(in / gif.name, gif.bytes);
      inputs.push_back(in / gif.name);
    }
    for (const OutputKindRow& row : OutputKinds()) {
      const std::string kind(row.name);
      TempDir alone, batch, scratch;
      // One file alone, each with its own report; then all of them at once.
      for (const std::string& input : inputs)
        RunConverter("--quiet --to " + kind + " --report " + Quoted(scratch / "alone.jsonl") + " -o " +
                         Quoted(alone.Path()) + " " + Quoted(input) + "; cat " + Quoted(scratch / "alone.jsonl") +
                         " >> " + Quoted(scratch / "all-alone.jsonl"),
                     scratch.Path());
      std::string all;
      for (const std::string& input : inputs) all += " " + Quoted(input);
      RunConverter("--quiet --jobs 2 --to " + kind + " --report " + Quoted(scratch / "batch.jsonl") + " -o " +
                       Quoted(batch.Path()) + all,
                   scratch.Path());
      // The window's Convert All of the same files.
      ConvertAll window(row, corpus, in);

      const auto batchVerdicts = Verdicts(scratch / "batch.jsonl");
      QCOMPARE(batchVerdicts.size(), corpus.size());
      QCOMPARE(Text(Verdicts(scratch / "all-alone.jsonl")), Text(batchVerdicts));
      QCOMPARE(Text(Verdicts(window.env.desktop.messages, corpus)), Text(batchVerdicts));
      const auto batchFiles = FilesBelow(batch.Path());
      for (const auto& [road, folder] : {std::pair{"alone", alone.Path()}, std::pair{"window", window.out}}) {
        const auto files = FilesBelow(folder);
        QCOMPARE(files.size(), batchFiles.size());
        for (const auto& [name, bytes] : batchFiles) {
          QVERIFY2(files.count(name), qPrintable(QString::fromStdString(kind + " " + road + ": no " + name)));
          std::string why;
          QVERIFY2(SameOutput(row.kind, batch / name, folder + name, why),
                   qPrintable(QString::fromStdString(kind + " " + road + " " + name + ": " + why)));
        }
      }
    }
  }

  void everyKindKeepsThePipelinesRules() {
    if (!HaveTool("ffprobe") || !HaveTool("webpmux") || !HaveTool("avifdec"))
      QSKIP("ffprobe, webpmux and avifdec are test dependencies");
    TempDir in;
    const std::string gif = in / "events.gif", big = in / "big.gif";
    WriteAll(gif, EventsGif());
    WriteAll(big, EventsGif(40, 320, 240));
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    for (const OutputKindRow& row : OutputKinds()) {
      const std::string kind(row.name);
      // Each case in a folder of its own that holds an older output.
      struct Case {
        TempDir out;
        std::string output;
        RunResult run;
      };
      const auto prepare = [&](Case& c, const std::string& input) {
        c.output = OutputPathOf(row.kind, c.out.Path(), input);
        fs::create_directories(fs::path(c.output).parent_path());
        WriteAll(c.output, old);
      };
      const auto convert = [&](const std::string& options) {
        auto c = std::make_unique<Case>();
        prepare(*c, gif);
        c->run = RunConverter("--quiet --to " + kind + " " + options + " -o " + Quoted(c->out.Path()) + " " +
                                  Quoted(gif),
                              c->out.Path());
        return c;
      };
      const auto said = [&](const std::string& what) { return QString::fromStdString(kind + ": " + what); };
      const auto playedMs = [&](const Case& c) {
        const auto durations = FrameDurationsMs(row.kind, c.output);
        for (const long long duration : durations)
          if (duration < row.shortestFrameMs) return -duration;  // a frame browsers would slow down
        return durations.empty() ? -1LL : std::accumulate(durations.begin(), durations.end(), 0LL);
      };
      // An older output: -y replaces it, -n keeps it, a dry run touches nothing.
      auto c = convert("-y");
      QVERIFY2(c->run.status == 0 && ReadAll(c->output) != old, qPrintable(said("-y")));
      c = convert("-n");
      QVERIFY2(c->run.status == 0 && ReadAll(c->output) == old, qPrintable(said("-n")));
      c = convert("--dry-run");
      QVERIFY2(c->run.status == 0 && ReadAll(c->output) == old && c->run.out.find(" -> ") != std::string::npos,
               qPrintable(said("--dry-run")));
      // Laid over a colour, no frame keeps transparency.
      c = convert("--background white");
      QVERIFY2(c->run.status == 0 && !OutputShowsTransparency(row.kind, c->output), qPrintable(said("--background")));
      // Four times as fast, the play lasts a quarter of its 1.08 s, and no
      // frame is one browsers would show for 100 ms.
      c = convert("--speed 4");
      const long long fast = playedMs(*c);
      QVERIFY2(c->run.status == 0 && (fast == -1 || std::abs(fast - 270) <= 10),
               qPrintable(said("--speed 4 plays " + std::to_string(fast) + " ms")));
      // A cut of 0.3 s to 0.6 s lasts 0.3 s.
      c = convert("--start 0.3 --end 0.6");
      const long long cut = playedMs(*c);
      QVERIFY2(c->run.status == 0 && (cut == -1 || std::abs(cut - 300) <= 10),
               qPrintable(said("the cut plays " + std::to_string(cut) + " ms")));
      // A stop at 10, 50 or 90 % of the frames, or once the output is
      // complete and before it is put in place: the older output stays as
      // it was, and nothing else is left.
      for (const int percent : {10, 50, 90, 100}) {
        Case s;
        prepare(s, big);
        const ConversionTarget target = TargetIn(row.kind, s.out.Path(), big);
        ConversionJob job;
        job.kind = row.kind;
        std::atomic<bool> cancel{false}, ended{false};
        ConversionProgress progress;
        job.cancel = &cancel;
        job.progress = &progress;
        long long takenAtStop = 40;
        std::thread stopper([&] {
          while (percent < 100 && !ended && progress.taken < 40 * percent / 100) std::this_thread::yield();
          takenAtStop = progress.taken;
          if (percent < 100) cancel = true;
        });
        PreparedConversion prepared = PrepareConversion(target, job);
        ended = true;
        stopper.join();
        if (percent == 100) cancel = true;
        // A stop that came after the last frame was taken may be too late
        // for the pass: nothing is said of it then.
        const ConversionOutcome outcome = CommitConversion(prepared, target, job);
        if (takenAtStop >= 40) continue;
        const auto files = FilesBelow(s.out.Path());
        QVERIFY2(outcome.cancelled && !outcome.ok && files.size() == 1 && ReadAll(s.output) == old,
                 qPrintable(said("a stop at " + std::to_string(percent) + " %: " + outcome.Error())));
      }
    }
  }

 private:
  // The window set to `row`'s kind, its list holding the corpus, converted
  // into a folder of its own with Convert All.
  struct ConvertAll {
    ConvertAll(const OutputKindRow& row, const std::vector<ConformanceGif>& corpus, const TempDir& in) {
      out = env.dir / "out/";
      fs::create_directories(out);
      env.Choose("outputKind", QString::fromLatin1(row.caption.data(), static_cast<qsizetype>(row.caption.size())));
      if (!row.imageFormat.empty())
        env.Choose("imageFormat",
                   QString::fromLatin1(row.imageFormat.data(), static_cast<qsizetype>(row.imageFormat.size())));
      env.Find<QLineEdit>("outputFolder")->setText(QString::fromStdString(out));
      std::vector<std::string> paths;
      for (const ConformanceGif& gif : corpus) paths.push_back(in / gif.name);
      QVERIFY(env.AddFiles(QPaths(paths)));
      env.window.Actions().convertAll->trigger();
      QVERIFY(env.AdvanceUntil([this] { return !env.window.Driver().Converting(); }));
    }
    WindowEnv env;
    std::string out;
  };
};

REELMILL_APP_TEST(ConformanceTest);

}  // namespace reelmill::testing

#include "conformance_test.moc"
