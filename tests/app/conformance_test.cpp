// The conformance matrix: every GIF of the corpus, to every output kind, by
// every road: reelmill-convert with one file alone, in a batch of all of
// them at --jobs 2, and the window's Convert All. Each road converts each
// file, or refuses it with the same reason, and writes the same output.

#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <map>
#include <sstream>

#include "engine/output_kind.h"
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
