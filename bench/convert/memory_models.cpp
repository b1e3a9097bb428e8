// Holds each output kind's memory model to what converting really takes:
// for every kind (and AV1 in MP4 and WebM) and each GIF given, the plan's
// estimate for two encoder threads, and the peak resident memory of a child
// process that converts the GIF as reelmill-convert does. A model is right
// when the peak stays within it plus the program's own allowance (64 MiB),
// and it is no more than 1.5 times what the conversion itself took (the
// peak less that of converting a one-pixel GIF to the same kind, which is
// the program and its libraries): a model far above would refuse files that
// fit. The exit status is 1 when a model is off.
//   memory_models [--kind LABEL]... GIF...   (make_hostile_gifs FOLDER --models makes two)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/plan/conversion_plan.h"
#include "engine/run/run_conversion.h"
#include "engine/work_queue.h"

namespace {

using namespace reelmill;

constexpr int kThreads = 2;

struct Case {
  OutputKind kind;
  VideoCodec codec;
  std::string label;
};

// The peak resident memory, in bytes, of converting `gif` in a child process.
long long PeakOf(const Case& c, const std::string& gif, const std::string& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    WorkQueue queue(kThreads);
    ConversionJob job;
    job.kind = c.kind;
    job.codec = c.codec;
    job.fps = RowOf(c.kind).family == OutputFamily::JpegMovie ? 10 : 0;
    job.queue = &queue;
    job.threads = kThreads;
    const ConversionOutcome outcome = RunConversion(TargetIn(c.kind, folder, gif), job);
    std::_Exit(outcome.ok ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> only, gifs;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--kind" && i + 1 < argc)
      only.push_back(argv[++i]);
    else
      gifs.push_back(argv[i]);
  }
  if (gifs.empty()) {
    std::fprintf(stderr, "usage: memory_models [--kind LABEL]... GIF...\n");
    return 2;
  }
  std::vector<Case> cases;
  const auto add = [&](Case c) {
    if (only.empty() || std::find(only.begin(), only.end(), c.label) != only.end()) cases.push_back(std::move(c));
  };
  for (const OutputKindRow& row : OutputKinds()) {
    add({row.kind, VideoCodec::Default, std::string(row.name)});
    if (TakesCodec(row.kind)) add({row.kind, VideoCodec::Av1, std::string(row.name) + " av1"});
  }
  const std::string folder = std::filesystem::temp_directory_path() / ("memory-models-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The program itself: a one-pixel GIF.
  const std::string tiny = folder + "-tiny.gif";
  {
    static const unsigned char kTiny[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                          0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
    std::FILE* file = std::fopen(tiny.c_str(), "wb");
    std::fwrite(kTiny, 1, sizeof kTiny, file);
    std::fclose(file);
  }
  std::vector<long long> baseline;
  for (const Case& c : cases) baseline.push_back(PeakOf(c, tiny, folder + "/"));
  std::remove(tiny.c_str());
  constexpr double kMiB = 1 << 20;
  std::printf("%-14s %-14s %10s %10s %10s %7s  %-8s %s\n", "kind", "gif", "model MiB", "peak MiB", "own MiB", "ratio",
              "verdict", "model: file + base + per thread");
  bool off = false;
  for (const std::string& gif : gifs) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      ConversionJob job;
      job.kind = c.kind;
      job.codec = c.codec;
      const InputProbe probe = ProbeInput(gif);
      const MemoryNeed need = MemoryNeedOf(job, probe, kThreads);
      const long long peak = PeakOf(c, gif, folder + "/");
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      const double model = static_cast<double>(need.most);
      const double own = static_cast<double>(peak - std::max(baseline[k], 0LL));
      std::string verdict = "right";
      if (peak < 0) {
        verdict = "failed";
      } else if (static_cast<double>(peak) > model + static_cast<double>(kProgramAllowance)) {
        verdict = "UNDER";
        off = true;
      } else if (model > 1.5 * own) {
        verdict = "OVER";
        off = true;
      }
      std::printf("%-14s %-14s %10.0f %10.0f %10.0f %7.2f  %-8s %.0f + %.0f + %d x %.0f\n", c.label.c_str(),
                  std::filesystem::path(gif).filename().c_str(), model / kMiB, static_cast<double>(peak) / kMiB,
                  own / kMiB, own > 0 ? model / own : 0.0, verdict.c_str(), static_cast<double>(need.held) / kMiB,
                  static_cast<double>(need.model.base) / kMiB, kThreads,
                  static_cast<double>(need.model.perThread) / kMiB);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(folder);
  return off ? 1 : 0;
}
