#include "tools/convert_plan.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "engine/memory_budget.h"
#include "imaging/paths.h"
#include "tools/command_line.h"
#include "writers/swf/swf_movie.h"

namespace reelmill {

namespace {

// The window's size boxes go from 1 to 5000 as well.
constexpr int kMaxSide = 5000;
constexpr int kMaxFps = 1000;
constexpr int kMaxJobs = 256;
// Below this not even a small GIF converts with its encoder.
constexpr std::uint64_t kMinMemoryBytes = 64ull << 20;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseShard(const std::string& text, int& index, int& count) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string k = text.substr(0, slash), n = text.substr(slash + 1);
  if (!IsSmallNumber(k) || !IsSmallNumber(n)) return false;
  index = std::stoi(k);
  count = std::stoi(n);
  return count >= 1 && index < count;
}

// Where the outputs go: -o names the output file when it ends like one and
// one GIF is given, else a folder.
std::optional<UsageProblem> PlaceOutputs(const ConvertOptions& options, Plan& plan) {
  const std::string output = options.output.empty() ? "." : options.output;
  const std::string extension = plan.Extension();
  const bool namesFile = KindOfFileName(output).has_value() && !IsDirectory(output);
  // A name like a picture or video file that is not one we write would
  // become a folder of that name, surely not what was meant.
  static const char* const kOtherMedia[] = {"gif", "mkv", "mov", "m4v",  "mpg",  "mpeg", "ogv", "flv",
                                            "wmv", "ts",  "3gp", "apng", "avif", "png",  "jpg", "jpeg",
                                            "bmp", "tga", "tif", "tiff", "heic", "jxl"};
  if (!namesFile && !IsDirectory(output))
    for (const char* other : kOtherMedia)
      if (HasExtension(output, other))
        return UsageProblem{
            "-o " + output + ": give a folder" +
            (plan.OneFile() ? ", or a file name ending in ." + extension : " for the " + extension + " files")};
  if (!namesFile) {
    plan.outputFolder = output.back() == '/' ? output : output + "/";
    return std::nullopt;
  }
  if (!plan.OneFile() || !HasExtension(output, extension))
    return UsageProblem{"-o " + output + ": the output kind is " + extension +
                        "; give a folder, or a file name ending in ." + extension};
  const bool oneFile = options.inputs.size() == 1 && options.filesFrom.empty() && !IsDirectory(options.inputs[0]);
  if (!oneFile) return UsageProblem{"-o " + output + " names one output file, so give exactly one GIF file"};
  plan.outputFile = output;
  const auto slash = output.rfind('/');
  plan.outputFolder = slash == std::string::npos ? "./" : output.substr(0, slash + 1);
  return std::nullopt;
}

// An option the output kind has no use for would be dropped in silence, and
// the user would take the file for what they asked.
std::optional<UsageProblem> RefuseOptionsOfOtherKinds(const ConvertOptions& options, const OutputKindRow& row) {
  const auto takers = [](unsigned option) {
    std::string names;
    for (const OutputKindRow& other : OutputKinds())
      if (other.options & option) names += (names.empty() ? "" : " and ") + std::string(other.name);
    return names;
  };
  const struct {
    bool given;
    const char* option;
    unsigned flag;
  } kOptions[] = {{!options.crf.empty(), "--crf", kTakesCrf},
                  {!options.preset.empty(), "--preset", kTakesPreset},
                  {!options.codec.empty(), "--codec", kTakesCodec},
                  {!options.background.empty(), "--background", kTakesBackground},
                  {options.timing == "window", "--timing window", kTakesWindowTiming}};
  for (const auto& option : kOptions)
    if (option.given && !(row.options & option.flag))
      return UsageProblem{std::string(option.option) + " applies to " + takers(option.flag) + ", not " +
                          std::string(row.name)};
  return std::nullopt;
}

// The options of the encoded kinds. A frame rate is taken only when given:
// by default every GIF frame keeps its own duration.
std::optional<UsageProblem> PlanEncoded(const ConvertOptions& options, Plan& plan) {
  ConversionJob& job = plan.job;
  job.preset = options.preset;
  if (!options.background.empty()) {
    const auto colour = ParseColour(options.background);
    if (!colour) return UsageProblem{"--background " + options.background + ": give a colour name or #rrggbb"};
    job.background = *colour;
  }
  if (!options.codec.empty()) {
    const auto codec = CodecNamed(options.codec);
    if (!codec) return UsageProblem{"--codec " + options.codec + ": give h264, vp9 or av1"};
    if (Problem refused = CodecRefusal(job.kind, *codec))
      return UsageProblem{"--codec " + options.codec + ": " + refused.detail};
    job.codec = *codec;
  }
  const int maxCrf = job.kind == OutputKind::WebM || job.codec == VideoCodec::Av1 ? 63 : 51;
  if (!options.crf.empty()) {
    if (!IsSmallNumber(options.crf) || std::stoi(options.crf) > maxCrf)
      return UsageProblem{"--crf " + options.crf + ": give a whole number, 0 to " + std::to_string(maxCrf)};
    job.crf = std::stoi(options.crf);
  }
  static const char* const kPresets[] = {"",     "ultrafast", "superfast", "veryfast", "faster",
                                         "fast", "medium",    "slow",      "slower",   "veryslow"};
  if (std::find(std::begin(kPresets), std::end(kPresets), options.preset) == std::end(kPresets))
    return UsageProblem{"--preset " + options.preset +
                        ": give ultrafast, superfast, veryfast, faster, fast, medium, "
                        "slow, slower or veryslow"};
  return std::nullopt;
}

// Few inputs: the jobs left over encode frames of the files under way. A
// list or a folder may hold any number of files: as many jobs as asked.
void ShareTheCores(const ConvertOptions& options, Plan& plan) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores;
  plan.openList = !options.filesFrom.empty() || std::any_of(options.inputs.begin(), options.inputs.end(),
                                                            [](const std::string& p) { return IsDirectory(p); });
  const std::size_t listed = plan.openList ? wanted : options.inputs.size();
  plan.jobs = std::clamp<std::size_t>(listed, 1, wanted);
  plan.encoderThreads = static_cast<int>(std::max<std::size_t>(1, wanted / plan.jobs));
}

}  // namespace

std::string KindNames() {
  // The kinds that write one file first, then the image sequences.
  std::vector<std::string_view> names;
  for (const bool sequences : {false, true})
    for (const OutputKindRow& row : OutputKinds())
      if ((row.family == OutputFamily::Sequence) == sequences) names.push_back(row.name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
  return text;
}

std::optional<std::uint32_t> ParseColour(const std::string& text) {
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"white", 0xFFFFFF}, {"black", 0x000000}, {"gray", 0x808080},   {"grey", 0x808080},  {"red", 0xFF0000},
      {"green", 0x008000}, {"blue", 0x0000FF},  {"yellow", 0xFFFF00}, {"silver", 0xC0C0C0}};
  const std::string lower = Lower(text);
  for (const auto& [name, value] : kNames)
    if (lower == name) return value;
  if (lower.size() != 7 || lower[0] != '#' ||
      !std::all_of(lower.begin() + 1, lower.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(lower.substr(1), nullptr, 16));
}

std::optional<std::uint64_t> ParseMemorySize(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 12) return std::nullopt;
  std::string unit = Lower(text.substr(digits));
  if (unit.ends_with("ib"))
    unit.resize(unit.size() - 2);
  else if (unit.size() == 2 && unit.back() == 'b')
    unit.pop_back();
  int shift = 0;
  if (unit == "k")
    shift = 10;
  else if (unit == "m")
    shift = 20;
  else if (unit == "g")
    shift = 30;
  else if (unit == "t")
    shift = 40;
  else if (!unit.empty() && unit != "b")
    return std::nullopt;
  const std::uint64_t value = std::stoull(text.substr(0, digits));
  if (value > (std::uint64_t{1} << (62 - shift))) return std::nullopt;
  return value << shift;
}

std::variant<Plan, UsageProblem> MakePlan(const ConvertOptions& options) {
  Plan plan;
  ConversionJob& job = plan.job;
  // Without --to, "-o clip.mp4" says the kind, as users of other converters expect.
  std::optional<OutputKind> kind;
  if (!options.to.empty()) {
    kind = KindNamed(options.to);
    if (!kind) return UsageProblem{"--to " + options.to + ": choose " + KindNames()};
  } else {
    kind = IsDirectory(options.output) ? std::nullopt : KindOfFileName(options.output);
    if (!kind) kind = OutputKind::Avi;
  }
  job.kind = *kind;
  const OutputKindRow& row = RowOf(job.kind);

  if (!IsSmallNumber(options.fps) || std::stoi(options.fps) < 1 || std::stoi(options.fps) > kMaxFps)
    return UsageProblem{"--fps " + options.fps + ": give whole frames per second, 1 to " + std::to_string(kMaxFps)};
  const int fps = std::stoi(options.fps);
  if (job.kind == OutputKind::Swf && fps > SwfMovie::kMaxFrameRate)
    return UsageProblem{"--fps " + options.fps + ": a SWF movie plays at most " +
                        std::to_string(SwfMovie::kMaxFrameRate) + " whole frames per second"};
  if (!options.size.empty()) {
    const auto parsed = ParseSizeArgument(options.size, kMaxSide);
    if (!parsed)
      return UsageProblem{"--size " + options.size + ": give WIDTHxHEIGHT with sides of 1 to " +
                          std::to_string(kMaxSide) + ", for example 320x240"};
    job.width = parsed->width;
    job.height = parsed->height;
  }
  if (options.jobs < 0 || options.jobs > kMaxJobs)
    return UsageProblem{"--jobs " + std::to_string(options.jobs) + ": give 0 (one per core) up to " +
                        std::to_string(kMaxJobs) + " files at once"};
  if (!options.shard.empty() && !ParseShard(options.shard, plan.shardIndex, plan.shardCount))
    return UsageProblem{"--shard " + options.shard + ": give K/N with 0 <= K < N, for example 0/4"};
  plan.memoryBytes = DefaultMemoryBudget();
  if (!options.memory.empty()) {
    const auto bytes = ParseMemorySize(options.memory);
    if (!bytes || *bytes < kMinMemoryBytes)
      return UsageProblem{"--memory " + options.memory + ": give a size of at least 64M, for example 1536M or 2G"};
    plan.memoryBytes = *bytes;
  }
  if (auto problem = RefuseOptionsOfOtherKinds(options, row)) return *problem;
  job.memoryGuard = plan.memoryBytes + kProgramAllowance;
  job.timing = options.timing == "window" ? OutputTiming::Window : OutputTiming::Real;
  // AVI and SWF always play at a rate; the others only when one is given.
  job.fps = row.family == OutputFamily::JpegMovie || options.fpsGiven ? fps : 0;
  job.quality = options.quality > 0 ? options.quality : -1;
  if (auto problem = PlanEncoded(options, plan)) return *problem;
  if (auto problem = PlaceOutputs(options, plan)) return *problem;
  ShareTheCores(options, plan);
  return plan;
}

}  // namespace reelmill
