/*
 * Turns the parsed ConvertOptions into a Plan, which holds one ConversionJob template plus the
 * batch settings, or returns the first UsageProblem it finds. MakePlan fixes the output kind
 * first, from --to or from -o's file name. It then calls a fixed series of Plan* and Refuse*
 * helpers, and each one returns early with a message naming the option and what to give. Order
 * matters because later steps read what earlier ones stored: job.kind, job.codec,
 * fromStandardInput and the memory budget. The text parsers for fractions, play times, colours and
 * sizes check every number with IsSmallNumber before std::stoi or std::stoll reads it, and they
 * enforce the limits declared at the top.
 */
#include "tools/convert_plan.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <thread>

#include "engine/plan/memory_budget.h"
#include "engine/run/size_target.h"
#include "imaging/paths.h"
#include "tools/command_line.h"

namespace reelmill {

namespace {

// The window's size boxes go from 1 to 5000 as well.
constexpr int kMaxSide = 5000;
// This is the upper limit PlanRate applies to --fps, compared without division as num <= 1000 *
// den.
constexpr int kMaxFps = 1000;
// Frames per second and speeds are fractions below a billion on each side.
constexpr long long kMaxTerm = 999'999'999;
// Far beyond any GIF's play (65535 frames of 655.35 s are 43 million seconds).
constexpr long long kMaxPlayMs = 1'000'000'000'000LL;
// A WebP keeps its loop count in 16 bits.
constexpr int kMaxLoop = 65535;
// Crops are sides and corners of a GIF's screen, which has 16-bit sides.
constexpr int kMaxCropSide = 65535;
// This is the largest value MakePlan accepts for --jobs.
constexpr int kMaxJobs = 256;
// Below this not even a small GIF converts with its encoder.
constexpr std::uint64_t kMinMemoryBytes = 64ull << 20;

// Each char is cast to unsigned char before std::tolower, because passing a negative char value,
// such as a byte above 127, is undefined.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits the text at the first '/' into K and N, and both must pass IsSmallNumber. The result is
// accepted only when N >= 1 and K < N. For example, "0/4" gives index 0 and count 4, while "0/0"
// fails the count test.
bool ParseShard(const std::string& text, int& index, int& count) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string k = text.substr(0, slash), n = text.substr(slash + 1);
  if (!IsSmallNumber(k) || !IsSmallNumber(n)) return false;
  index = std::stoi(k);
  count = std::stoi(n);
  return count >= 1 && index < count;
}

// std::all_of is true on an empty range, so an empty string counts as all digits. Callers that
// must refuse empty text check for it first, as ParseFraction does with "5.".
bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One side of --size: 1 to kMaxSide, or kKeepAspect for "" and "-1".
std::optional<int> ParseSide(const std::string& text) {
  // "" and "-1" both mean "follow the aspect ratio", so "320x" and "320x-1" parse the same.
  if (text.empty() || text == "-1") return kKeepAspect;
  if (!IsSmallNumber(text)) return std::nullopt;
  const int side = std::stoi(text);
  if (side < 1 || side > kMaxSide) return std::nullopt;
  return side;
}

// "WxH", or one side alone ("320x", "x240", "320x-1"): the other keeps the
// aspect ratio.
std::optional<SizeArgument> ParseFrameSize(const std::string& text) {
  // The first x or X splits the two sides. For example, "320x" gives {320, kKeepAspect}, while "x"
  // leaves both sides to the aspect and is refused below.
  const auto cross = text.find_first_of("xX");
  if (cross == std::string::npos) return std::nullopt;
  const auto width = ParseSide(text.substr(0, cross)), height = ParseSide(text.substr(cross + 1));
  if (!width || !height || (*width == kKeepAspect && *height == kKeepAspect)) return std::nullopt;
  return SizeArgument{*width, *height};
}

// "WxH+X+Y".
std::optional<CropRect> ParseCrop(const std::string& text) {
  // The expected form is WxH+X+Y. For "200x100+40+0", cross is 3, plus is 7 and second is 10,
  // which gives the parts "200", "100", "40" and "0". Requiring cross < plus refuses forms such as
  // "200+100x40+0", where the x comes after the first '+'.
  const auto cross = text.find_first_of("xX");
  const auto plus = text.find('+');
  const auto second = plus == std::string::npos ? plus : text.find('+', plus + 1);
  if (cross == std::string::npos || second == std::string::npos || cross > plus) return std::nullopt;
  const std::string parts[] = {text.substr(0, cross), text.substr(cross + 1, plus - cross - 1),
                               text.substr(plus + 1, second - plus - 1), text.substr(second + 1)};
  int values[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (!IsSmallNumber(parts[i])) return std::nullopt;
    values[i] = std::stoi(parts[i]);
    // Every value may be at most 65535. Only the first two, width and height, must be at least 1,
    // so X and Y may be 0.
    if (values[i] > kMaxCropSide || (i < 2 && values[i] < 1)) return std::nullopt;
  }
  // The aggregate receives the corner before the size: X, Y, then width, height.
  return CropRect{values[2], values[3], values[0], values[1]};
}

// "A-B", "A-" or "A": GIF frames from 0.
bool ParseFrames(const std::string& text, PlayCut& cut) {
  // "10-19" gives frames 10 to 19, and "10-" leaves `last` empty, so lastFrame is -1 for "to the
  // end". With no dash, substr(0, npos) is the whole text and `last` copies it, so "10" gives 10
  // to 10. "19-10" fails the final test.
  const auto dash = text.find('-');
  const std::string first = text.substr(0, dash), last = dash == std::string::npos ? first : text.substr(dash + 1);
  if (!IsSmallNumber(first) || (!last.empty() && !IsSmallNumber(last))) return false;
  cut.firstFrame = std::stoi(first);
  cut.lastFrame = last.empty() ? -1 : std::stoi(last);
  return cut.lastFrame < 0 || cut.lastFrame >= cut.firstFrame;
}

// The part of the play asked for, by time or by frame.
std::optional<UsageProblem> PlanCut(const ConvertOptions& options, ConversionJob& job) {
  // The cut is by time as soon as any of the three time options is non-empty, whether or not it
  // parses.
  const bool byTime = !options.start.empty() || !options.end.empty() || !options.duration.empty();
  if (!options.frames.empty()) {
    if (byTime)
      return UsageProblem{"--frames " + options.frames +
                          ": choose the part by frame or by time (--start, --end, --duration), not both"};
    if (!ParseFrames(options.frames, job.cut))
      return UsageProblem{"--frames " + options.frames + ": give A-B, A- or A, frames from 0, A at most B"};
    return std::nullopt;
  }
  // The lambda leaves `ms` untouched for an empty option, so the defaults below survive: start 0,
  // end -1 and duration -1.
  const auto time = [](const std::string& option, const std::string& text,
                       long long& ms) -> std::optional<UsageProblem> {
    if (text.empty()) return std::nullopt;
    const auto parsed = ParsePlayTime(text);
    if (!parsed) return UsageProblem{option + " " + text + ": give seconds (1.5) or [hh:]mm:ss[.ms] (00:01:02.5)"};
    ms = *parsed;
    return std::nullopt;
  };
  // An end of -1 means "until the play ends", and the check at the end only applies to an end of 0
  // or more.
  long long start = 0, end = -1, duration = -1;
  if (auto problem = time("--start", options.start, start)) return problem;
  if (auto problem = time("--end", options.end, end)) return problem;
  if (auto problem = time("--duration", options.duration, duration)) return problem;
  // This test comes after all three parses, so a badly written value is reported before the clash
  // between --end and --duration.
  if (!options.end.empty() && !options.duration.empty())
    return UsageProblem{"--duration " + options.duration + ": give --end or --duration, not both"};
  if (!options.duration.empty()) {
    if (duration <= 0) return UsageProblem{"--duration " + options.duration + ": give a time above 0"};
    // For example, --start 1.5 --duration 2 gives start 1500 and end 3500.
    end = start + duration;
  }
  // For example, --start 5 --end 4.25 gives 4250 <= 5000 and is refused. The message shows "0" as
  // the start when --start was not given.
  if (end >= 0 && end <= start)
    return UsageProblem{"--end " + options.end + ": the end must come after the start (" +
                        (options.start.empty() ? "0" : options.start) + ")"};
  job.cut.startMs = start;
  job.cut.endMs = end;
  return std::nullopt;
}

// Where the outputs go: -o names the output file when it ends like one and
// one GIF is given, else a folder.
std::optional<UsageProblem> PlaceOutputs(const ConvertOptions& options, Plan& plan) {
  // An empty -o is treated as "." here as well.
  const std::string output = options.output.empty() ? "." : options.output;
  const std::string extension = plan.Extension();
  // oneInput needs exactly one positional input, no lists, and that input being standard input or
  // not a folder. MakePlan must set plan.fromStandardInput before it calls this function.
  const bool oneInput = options.inputs.size() == 1 && options.filesFrom.empty() &&
                        (plan.fromStandardInput || !IsDirectory(options.inputs[0]));
  // "-" is accepted only for a one-file kind and a single input. The file is then written to
  // standard output.
  if (output == "-") {
    if (!plan.OneFile())
      return UsageProblem{"-o -: " + extension +
                          " writes a file per frame, and standard output takes one file; give a folder"};
    if (!oneInput) return UsageProblem{"-o - writes one output file to standard output, so give exactly one GIF file"};
    // The file is made aside and copied out once complete (RunConvert).
    plan.toStandardOutput = true;
    return std::nullopt;
  }
  // Each output made and dropped: a run timed, as ffmpeg users time theirs.
  if (output == "/dev/null") {
    plan.discardOutputs = true;
    return std::nullopt;
  }
  // namesFile is true when the name ends in some kind's extension and is not an existing folder.
  // An existing folder named "x.mp4" therefore stays a folder.
  const bool namesFile = KindOfFileName(output).has_value() && !IsDirectory(output);
  // A name with an extension that is no kind's would become a folder of that
  // name (clip.mp5/ holding an AVI), surely not what was meant; a final '/'
  // or an existing folder says a folder is.
  const auto lastSlash = output.rfind('/');
  const std::string last = lastSlash == std::string::npos ? output : output.substr(lastSlash + 1);
  const auto dot = last.rfind('.');
  // `named` means the last path part has a dot that is neither first nor last, and the part is not
  // "..". For example, "out/clip.mp5" counts as named, but ".hidden", "clip." and ".." do not.
  const bool named = dot != std::string::npos && dot > 0 && dot + 1 < last.size() && last != "..";
  if (!namesFile && named && !IsDirectory(output))
    return UsageProblem{"-o " + output + ": give a folder" +
                        (plan.OneFile() ? ", or a file name ending in ." + extension
                                        : " for the " + extension + " files") +
                        " (a folder's name with a dot ends in /: " + last + "/)"};
  if (!namesFile) {
    // The folder always ends in '/'.
    plan.outputFolder = output.back() == '/' ? output : output + "/";
    return std::nullopt;
  }
  if (!plan.OneFile())
    return UsageProblem{"-o " + output + ": the output kind is " + extension +
                        ", an image sequence; give a folder for the " + extension + " files"};
  // An output name must end in the chosen kind's extension. For example, -o clip.mp4 --to webm is
  // refused here.
  if (!HasExtension(output, extension))
    return UsageProblem{"-o " + output + ": the output kind is " + extension +
                        "; give a folder, or a file name ending in ." + extension};
  if (!oneInput) return UsageProblem{"-o " + output + " names one output file, so give exactly one GIF file"};
  plan.outputFile = output;
  const auto slash = output.rfind('/');
  // The folder is the file's directory with its slash kept. "out/clip.mp4" gives "out/", and a
  // bare "clip.mp4" gives "./".
  plan.outputFolder = slash == std::string::npos ? "./" : output.substr(0, slash + 1);
  return std::nullopt;
}

// An option the output kind has no use for would be dropped in silence, and
// the user would take the file for what they asked.
std::optional<UsageProblem> RefuseOptionsOfOtherKinds(const ConvertOptions& options, const OutputKindRow& row) {
  // Lists every kind whose options mask has the bit, joined as "a, b and c", for use in the
  // refusal message.
  const auto takers = [](unsigned option) {
    std::vector<std::string_view> names;
    for (const OutputKindRow& other : OutputKinds())
      if (other.options & option) names.push_back(other.name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
      text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
  };
  // Each entry pairs "was it given" with the kind-table bit that allows it. --timing counts as
  // given only for window, because real is the default and every kind takes it.
  const struct {
    bool given;
    const char* option;
    unsigned flag;
  } kOptions[] = {{!options.crf.empty(), "--crf", kTakesCrf},
                  {!options.preset.empty(), "--preset", kTakesPreset},
                  {!options.codec.empty(), "--codec", kTakesCodec},
                  {!options.loop.empty(), "--loop", kTakesLoop},
                  {options.timing == "window", "--timing window", kTakesWindowTiming}};
  // The first given option that the row lacks is the one reported, so the order of the table
  // decides which message a user sees when several options apply.
  for (const auto& option : kOptions)
    if (option.given && !(row.options & option.flag))
      return UsageProblem{std::string(option.option) + " applies to " + takers(option.flag) + ", not " +
                          std::string(row.name)};
  return std::nullopt;
}

// The window's recording takes the whole GIF at its own pace.
std::optional<UsageProblem> RefuseCutsOfTheWindowsTiming(const ConvertOptions& options) {
  // With real timing, every cut and --speed is allowed, and nothing here is checked.
  if (options.timing != "window") return std::nullopt;
  const std::pair<const std::string*, const char*> kCuts[] = {{&options.start, "--start"},
                                                              {&options.end, "--end"},
                                                              {&options.duration, "--duration"},
                                                              {&options.frames, "--frames"},
                                                              {&options.speed, "--speed"}};
  for (const auto& [value, name] : kCuts)
    if (!value->empty())
      return UsageProblem{std::string(name) +
                          " applies to --timing real, not window: the window's recording "
                          "takes the whole GIF at its own pace"};
  return std::nullopt;
}

// The frames per second asked for, as the kind's container can say them.
std::optional<UsageProblem> PlanRate(const ConvertOptions& options, Plan& plan) {
  // The checks compare without dividing. num * 10 < den catches rates below 0.1, and num > 1000 *
  // den catches rates above 1000. ParseFraction limits both terms to 999,999,999, so these
  // products fit in a long long. For example, 30000/1001 passes both tests.
  ConversionJob& job = plan.job;
  const auto rate = ParseFraction(options.fps);
  if (!rate || rate->num * 10 < rate->den || rate->num > kMaxFps * rate->den)
    return UsageProblem{"--fps " + options.fps + ": give frames per second, 0.1 to " + std::to_string(kMaxFps) +
                        ": whole (25), decimal (29.97) or a fraction (30000/1001)"};
  // AVI and SWF always play at a rate; the others only when one is given.
  const bool rated = RowOf(job.kind).family == OutputFamily::JpegMovie || options.fpsGiven;
  // The int casts hold because neither term exceeds 999,999,999.
  job.fps = rated ? static_cast<int>(rate->num) : 0;
  job.fpsDivisor = rated ? static_cast<int>(rate->den) : 1;
  // JobRefusal is asked about a job that holds only the kind and the rate, so any refusal it
  // returns is reported as a --fps problem.
  ConversionJob alone;
  alone.kind = job.kind;
  alone.fps = job.fps;
  alone.fpsDivisor = job.fpsDivisor;
  if (Problem refused = JobRefusal(alone)) return UsageProblem{"--fps " + options.fps + ": " + ProblemText(refused)};
  return std::nullopt;
}

// What each frame becomes: its rectangle, its size, its background, and how
// often the output plays.
std::optional<UsageProblem> PlanPictures(const ConvertOptions& options, Plan& plan) {
  ConversionJob& job = plan.job;
  // A side given as "" or "-1" is stored as kKeepAspect in job.width or job.height.
  if (!options.size.empty()) {
    const auto parsed = ParseFrameSize(options.size);
    if (!parsed)
      return UsageProblem{"--size " + options.size + ": give WIDTHxHEIGHT with sides of 1 to " +
                          std::to_string(kMaxSide) + ", for example 320x240, or one side alone: 320x or x240"};
    job.width = parsed->width;
    job.height = parsed->height;
  }
  if (!options.crop.empty()) {
    const auto crop = ParseCrop(options.crop);
    if (!crop) return UsageProblem{"--crop " + options.crop + ": give WIDTHxHEIGHT+X+Y, for example 200x100+40+0"};
    job.crop = *crop;
  }
  if (!options.background.empty()) {
    const auto colour = ParseColour(options.background);
    if (!colour) return UsageProblem{"--background " + options.background + ": give a colour name or #rrggbb"};
    job.background = *colour;
    // Any --background flattens every frame over that colour, so no output keeps transparency.
    job.flatten = true;
  }
  if (!options.loop.empty()) {
    // The loop count may be 0, meaning for ever, up to 65535. It is parsed twice: once to compare
    // and once to store.
    if (!IsSmallNumber(options.loop) || std::stoi(options.loop) > kMaxLoop)
      return UsageProblem{"--loop " + options.loop + ": give how often it plays, 0 (for ever) to " +
                          std::to_string(kMaxLoop)};
    job.loop = std::stoi(options.loop);
  }
  if (!options.speed.empty()) {
    const auto speed = ParseFraction(options.speed);
    // The checks bound the speed to 0.1 to 10 by cross-multiplying, and cap the denominator with
    // kMaxSpeedDivisor. For example, "0.5" reduces to 1/2 and passes, since 1 * 10 >= 2 and 1 <=
    // 20.
    if (!speed || speed->num * 10 < speed->den || speed->num > 10 * speed->den || speed->den > kMaxSpeedDivisor)
      return UsageProblem{"--speed " + options.speed +
                          ": give 0.1 to 10, with three decimals at most, for example 2 or 0.5"};
    job.speed = *speed;
  }
  // The cut is planned last, and its problem, if any, becomes this function's result.
  return PlanCut(options, job);
}

// The options of the encoded kinds. A frame rate is taken only when given:
// by default every GIF frame keeps its own duration.
std::optional<UsageProblem> PlanEncoded(const ConvertOptions& options, Plan& plan) {
  ConversionJob& job = plan.job;
  // The preset is copied before it is validated. On a refusal the whole plan is thrown away, so
  // the early copy does no harm.
  job.preset = options.preset;
  if (!options.codec.empty()) {
    const auto codec = CodecNamed(options.codec);
    if (!codec) return UsageProblem{"--codec " + options.codec + ": give h264, vp9 or av1"};
    // CodecRefusal rejects a codec that the kind does not take, such as one named for mp4 but used
    // with a webm output.
    if (Problem refused = CodecRefusal(job.kind, *codec))
      return UsageProblem{"--codec " + options.codec + ": " + refused.detail};
    job.codec = *codec;
  }
  // The codec's own levels (an AVIF's start at 1: 0 would be lossless).
  const CodecRow* codec = CodecRowOf(job.kind, job.codec);
  if (!options.crf.empty() && codec) {
    const int minCrf = codec->crfLowest, maxCrf = codec->crfHighest;
    // The bounds come from the codec row. For example, if crfLowest is 1, a --crf of 0 is refused.
    if (!IsSmallNumber(options.crf) || std::stoi(options.crf) < minCrf || std::stoi(options.crf) > maxCrf)
      return UsageProblem{"--crf " + options.crf + ": give a whole number, " + std::to_string(minCrf) + " to " +
                          std::to_string(maxCrf)};
    job.crf = std::stoi(options.crf);
  }
  // The list starts with "", so an absent --preset, stored as "", passes the search.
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
  // std::thread::hardware_concurrency may return 0, and std::max makes it at least one core. For
  // example, with 8 cores, no --jobs and two GIFs: wanted is 8, listed is 2, jobs is 2 and
  // encoderThreads is 4. With a folder input, jobs is 8 and encoderThreads is 1. With --jobs 3 and
  // one file, jobs is 1 and encoderThreads is 3.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = options.jobs > 0 ? static_cast<std::size_t>(options.jobs) : cores;
  plan.openList = !options.filesFrom.empty() || std::any_of(options.inputs.begin(), options.inputs.end(),
                                                            [](const std::string& p) { return IsDirectory(p); });
  const std::size_t listed = plan.openList ? wanted : options.inputs.size();
  // The clamp keeps at least one job even when no input was named.
  plan.jobs = std::clamp<std::size_t>(listed, 1, wanted);
  plan.encoderThreads = static_cast<int>(std::max<std::size_t>(1, wanted / plan.jobs));
}

}  // namespace

// Makes two passes over the table, one-file kinds first and then sequences. The names are joined
// with ", ", and " or " goes before the last; for example, names a, b and c give "a, b or c".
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

// "30000/1001" is read as two integers. "29.97" is built digit by digit: 29/1, then 299/10, then
// 2997/100. ".5" is allowed and gives 5/10, which reduces to 1/2. "5." and "." are refused, and at
// most six decimals are read.
std::optional<Fraction> ParseFraction(const std::string& text) {
  Fraction value;
  if (const auto slash = text.find('/'); slash != std::string::npos) {
    const std::string num = text.substr(0, slash), den = text.substr(slash + 1);
    // A zero denominator is refused before any division by it can happen.
    if (!IsSmallNumber(num) || !IsSmallNumber(den) || std::stoll(den) == 0) return std::nullopt;
    value = Fraction{std::stoll(num), std::stoll(den)};
  } else {
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot), decimals = dot == std::string::npos ? "" : text.substr(dot + 1);
    if ((!whole.empty() && !IsSmallNumber(whole)) || (dot != std::string::npos && decimals.empty()) ||
        (whole.empty() && decimals.empty()) || decimals.size() > 6 || !AllDigits(decimals))
      return std::nullopt;
    value = Fraction{whole.empty() ? 0 : std::stoll(whole), 1};
    for (const char digit : decimals) value = Fraction{value.num * 10 + (digit - '0'), value.den * 10};
  }
  // Reduction comes before the term limit, so "12.500000", which is 12500000/1000000, becomes 25/2
  // and passes.
  if (const long long common = std::gcd(value.num, value.den); common > 1)
    value = Fraction{value.num / common, value.den / common};
  if (value.num > kMaxTerm || value.den > kMaxTerm) return std::nullopt;
  return value;
}

// Splits the text on ':' into at most three fields, with the last field holding the seconds. For
// example, "00:01:02.5" gives 2500 ms from "02.5", plus 60,000 for the minute, for a total of
// 62,500 ms.
std::optional<long long> ParsePlayTime(const std::string& text) {
  std::vector<std::string> fields;
  for (std::size_t from = 0;;) {
    const auto colon = text.find(':', from);
    fields.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (fields.size() > 3) return std::nullopt;
  // The seconds, with their fraction rounded to the nearest millisecond.
  const std::string& last = fields.back();
  const auto dot = last.find('.');
  const std::string whole = last.substr(0, dot), decimals = dot == std::string::npos ? "" : last.substr(dot + 1);
  if (!IsSmallNumber(whole) || (dot != std::string::npos && (decimals.empty() || !AllDigits(decimals))))
    return std::nullopt;
  long long ms = std::stoll(whole) * 1000;
  // Four decimals are kept, and the fourth rounds the milliseconds. For example, "1.2345" becomes
  // 234 + 1, so 1235 ms. Digits past the fourth are ignored.
  const std::string padded = (decimals + "0000").substr(0, 4);
  ms += std::stoll(padded.substr(0, 3)) + (padded[3] >= '5' ? 1 : 0);
  // Minutes and hours before it; a field after another counts to 60.
  if (fields.size() > 1 && std::stoll(whole) >= 60) return std::nullopt;
  long long scale = 60'000;
  // The loop walks from the minutes back to the first field, and the scale grows by 60 each step.
  // Only fields after the first are capped at 60, so "90:00" is 5,400,000 ms.
  for (std::size_t i = fields.size() - 1; i-- > 0; scale *= 60) {
    if (!IsSmallNumber(fields[i])) return std::nullopt;
    const long long value = std::stoll(fields[i]);
    if (i > 0 && value >= 60) return std::nullopt;
    ms += value * scale;
  }
  // This rejects times beyond kMaxPlayMs, a bound far above any GIF's play.
  if (ms > kMaxPlayMs) return std::nullopt;
  return ms;
}

// Names are matched without regard to case, and "grey" is accepted beside "gray". Otherwise the
// text must be '#' and exactly six hex digits, returned as 0xRRGGBB. For example, "#102030" gives
// 0x102030.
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

std::optional<std::uint64_t> ParseFileSize(const std::string& text) {
  // A number of bytes or units, with decimals ("1.5M", "0.5M", "1000").
  std::size_t digits = 0;
  // The number part is the leading run of digits and dots. It must be 1 to 12 characters, hold at
  // most one dot, and neither start nor end with one.
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.'))
    ++digits;
  const std::string number = text.substr(0, digits);
  if (number.empty() || number.size() > 12 || std::count(number.begin(), number.end(), '.') > 1 ||
      number.front() == '.' || number.back() == '.')
    return std::nullopt;
  // The unit is matched without regard to case after lowering, so "KiB", "kib" and "KIB" all match
  // the same entry.
  const std::string unit = Lower(text.substr(digits));
  // Upload limits are said in powers of 1000; a limit read that way is never
  // larger than meant.
  static const std::pair<const char*, std::uint64_t> kUnits[] = {
      {"", 1},         {"b", 1},         {"k", 1000},       {"kb", 1000},       {"kib", 1024},   {"m", 1000000},
      {"mb", 1000000}, {"mib", 1 << 20}, {"g", 1000000000}, {"gb", 1000000000}, {"gib", 1 << 30}};
  for (const auto& [name, factor] : kUnits) {
    if (unit != name) continue;
    const auto dot = number.find('.');
    const std::uint64_t whole = std::stoull(number.substr(0, dot));
    // The decimals, exactly: 1.5M is 1,500,000 bytes, 0.5K 500.
    std::uint64_t bytes = whole * factor;
    if (dot != std::string::npos) {
      std::uint64_t scale = 1;
      const std::string decimals = number.substr(dot + 1);
      for (std::size_t i = 0; i < decimals.size(); ++i) scale *= 10;
      bytes += std::stoull(decimals) * factor / scale;
    }
    // A size that works out to zero bytes, such as "0K", is refused.
    if (bytes == 0) return std::nullopt;
    return bytes;
  }
  // No entry matched the unit, so the text is not a size.
  return std::nullopt;
}

// Only whole numbers are accepted, and K, M, G and T are all powers of 1024. After lowering, an
// "ib" suffix is dropped, and so is the "b" of a two-letter unit. "4G", "4GB" and "4GiB" therefore
// all give 4 << 30.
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
  // Capping the value at 2^(62 - shift) keeps value << shift at 2^62 or less, so the shift cannot
  // overflow. For example, "1536M" gives 1,610,612,736.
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
    // An existing folder named like a file does not set the kind. When neither --to nor -o names a
    // kind, the kind is avi.
    kind = IsDirectory(options.output) ? std::nullopt : KindOfFileName(options.output);
    if (!kind) kind = OutputKind::Avi;
  }
  job.kind = *kind;
  // Every later check reads this row of the kind table, which is why the kind must be decided
  // first.
  const OutputKindRow& row = RowOf(job.kind);

  // The rate and the pictures are checked before the batch options. Their messages therefore come
  // first when several options are wrong.
  if (auto problem = PlanRate(options, plan)) return *problem;
  if (auto problem = PlanPictures(options, plan)) return *problem;
  if (options.jobs < 0 || options.jobs > kMaxJobs)
    return UsageProblem{"--jobs " + std::to_string(options.jobs) + ": give 0 (one per core) up to " +
                        std::to_string(kMaxJobs) + " files at once"};
  if (!options.shard.empty() && !ParseShard(options.shard, plan.shardIndex, plan.shardCount))
    return UsageProblem{"--shard " + options.shard + ": give K/N with 0 <= K < N, for example 0/4"};
  // The default budget is stored first, and --memory replaces it only when it parses and is at
  // least 64 MiB.
  plan.memoryBytes = DefaultMemoryBudget();
  if (!options.memory.empty()) {
    const auto bytes = ParseMemorySize(options.memory);
    if (!bytes || *bytes < kMinMemoryBytes)
      return UsageProblem{"--memory " + options.memory + ": give a size of at least 64M, for example 1536M or 2G"};
    plan.memoryBytes = *bytes;
  }
  if (auto problem = RefuseOptionsOfOtherKinds(options, row)) return *problem;
  if (!options.maxSize.empty()) {
    const auto bytes = ParseFileSize(options.maxSize);
    // A size too small to meet is the file's failure, with the smallest size
    // reached; only what is no size at all is refused here.
    if (!bytes)
      return UsageProblem{"--max-size " + options.maxSize + ": give a size in bytes, for example 8M, 1.5M, 25MB or 500K"};
    // When SizeKnobOf finds nothing it can adjust for the job, --max-size is refused. The message
    // treats that case as an image-sequence kind.
    if (!SizeKnobOf(job))
      return UsageProblem{"--max-size applies to one output file, not to " + std::string(row.name) + " sequences"};
    job.maxBytes = *bytes;
  }
  if (auto problem = RefuseCutsOfTheWindowsTiming(options)) return *problem;
  if (options.noClobber && options.overwrite)
    return UsageProblem{"-n (--no-clobber) keeps existing outputs and -y (--overwrite) replaces them: give one"};
  plan.noClobber = job.keepExisting = options.noClobber;
  // GIFs at output places are replaced only with -y and no --files-from lists.
  plan.replaceGifs = options.overwrite && options.filesFrom.empty();
  // Folders are stored with a final '/'. A non-folder input is added to namedInputs only when
  // IdentityOf gives it an identity.
  for (const std::string& input : options.inputs) {
    if (IsDirectory(input)) plan.inputFolders.push_back(input.back() == '/' ? input : input + "/");
    else if (const auto id = IdentityOf(input)) plan.namedInputs.push_back(*id);
  }
  plan.recursive = options.recursive;
  // The memory guard is built after --memory has been read, so it uses the final budget.
  job.memoryGuard = MemoryGuard(plan.memoryBytes);
  job.timing = options.timing == "window" ? OutputTiming::Window : OutputTiming::Real;
  // A quality of -1 marks "not given", which is the value 0 that CLI11 leaves when --quality is
  // absent.
  job.quality = options.quality > 0 ? options.quality : -1;
  if (auto problem = PlanEncoded(options, plan)) return *problem;
  // The standard-input flag must be set here, before PlaceOutputs, which reads it when deciding
  // whether there is a single input.
  if (std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
    if (options.inputs.size() > 1 || !options.filesFrom.empty())
      return UsageProblem{"- (a GIF on standard input) must be the only input"};
    plan.fromStandardInput = true;
  }
  if (auto problem = PlaceOutputs(options, plan)) return *problem;
  // Sharing the cores comes last. It only sets plan.openList, plan.jobs and plan.encoderThreads
  // and never fails.
  ShareTheCores(options, plan);
  return plan;
}

}  // namespace reelmill
