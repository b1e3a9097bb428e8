#include "engine/plan/conversion_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "engine/plan/input_guard.h"
#include "engine/plan/memory_models.h"
#include "engine/source/frame_shaper.h"
#include "engine/source/frame_source.h"
#include "engine/source/scale_image.h"
#include "engine/work_paths.h"
#include "imaging/codecs/animated_gif_control.h"
#include "imaging/codecs/gif_codec.h"
#include "imaging/codecs/gif_decoder.h"
#include "imaging/codecs/gif_reader.h"
#include "imaging/animation_reader.h"
#include "imaging/file_io.h"
#include "imaging/paths.h"
#include "imaging/pixel_image.h"

namespace reelmill {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeadBytes = 10;  // signature, version, screen width and height
// Enough to reach the first image's descriptor past the usual extensions.
constexpr std::size_t kProbeBytes = 64 * 1024;

// The first bytes of a regular file; fewer when it is shorter, none when it
// cannot be opened (errno set).
std::size_t ReadHead(const std::string& path, std::uint8_t* head, std::size_t size, bool& opened) {
  const int fd = OpenRegularForReading(path);
  opened = fd >= 0;
  if (!opened) return 0;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, head + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got;
}

bool HasSignature(const std::uint8_t* head, std::size_t size) { return size >= 4 && std::memcmp(head, "GIF8", 4) == 0; }

std::string SizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// An input that is not a GIF: its reader, opened on the whole file, says
// what its frames are without decoding one.
InputProbe ProbeOtherInput(const std::string& path, std::span<const std::uint8_t> head) {
  InputProbe probe;
  if (ContainerOf(head) == AnimationContainer::Unknown) {
    probe.refusal = ProblemOf(ProblemCode::NotGif);
    return probe;
  }
  const auto bytes = ReadFileBytes(path, kMaxWholeFileBytes, &probe.refusal);
  if (!bytes) return probe;
  probe.fileBytes = bytes->size();
  const std::unique_ptr<AnimationReader> reader = OpenAnimationReader(*bytes, GifCodec::kMaxDecodedBytes, probe.refusal);
  if (reader) {
    probe.screenWidth = reader->Facts().width;
    probe.screenHeight = reader->Facts().height;
  }
  return probe;
}

}  // namespace

InputProbe ProbeInput(const std::string& path) {
  InputProbe probe;
  if ((probe.refusal = ReadableFileProblem(path))) return probe;
  // Not zeroed: only what is read is touched, and most files are far smaller.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kProbeBytes);
  const std::span<std::uint8_t> head(buffer.get(), kProbeBytes);
  bool opened = false;
  const std::size_t got = ReadHead(path, head.data(), head.size(), opened);
  if (!opened) {
    probe.refusal = ReadingProblem(errno);
    return probe;
  }
  if (!HasSignature(head.data(), got)) return ProbeOtherInput(path, std::span<const std::uint8_t>(head.data(), got));
  probe.fileBytes = FileSize(path).value_or(got);
  if (got >= kHeadBytes) {
    probe.screenWidth = head[6] | head[7] << 8;
    probe.screenHeight = head[8] | head[9] << 8;
  }
  // The decoder grows the screen to hold the first image (a screen of 0 x 0
  // is common), and the memory it needs follows.
  GifReader reader(std::span<const std::uint8_t>(head.data(), got));
  const bool whole = got < kProbeBytes;
  if (!reader.Open()) {
    // Cut inside its header: refused as the decoder refuses it.
    if (whole)
      probe.refusal = GifProblem(reader.Error(), -1) ? GifProblem(reader.Error(), -1) : ProblemOf(ProblemCode::BadData);
    return probe;
  }
  GifImageHeader first;
  if (!reader.NextImage(first)) {
    // The whole file was read and holds no image: whatever its screen says,
    // nothing would be decoded.
    if (whole)
      probe.refusal = GifProblem(reader.Error(), 0) ? GifProblem(reader.Error(), 0) : ProblemOf(ProblemCode::NoImage);
    return probe;
  }
  const std::int64_t width = std::max<std::int64_t>(probe.screenWidth, first.rect.Right());
  const std::int64_t height = std::max<std::int64_t>(probe.screenHeight, first.rect.Bottom());
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > PixelImage::kMaxPixels) {
    // Said where the image lies: the screen itself may be small.
    probe.refusal.code = ProblemCode::TooManyPixels;
    probe.refusal.width = static_cast<int>(width);
    probe.refusal.height = static_cast<int>(height);
    probe.refusal.limit = PixelImage::kMaxPixels;
    probe.refusal.detail = "its first image lies at " + std::to_string(first.rect.left) + "," +
                           std::to_string(first.rect.top) + " of a " + SizeText(probe.screenWidth, probe.screenHeight) +
                           " screen, which grows to hold it";
    return probe;
  }
  probe.screenWidth = static_cast<int>(width);
  probe.screenHeight = static_cast<int>(height);
  return probe;
}

bool StartsLikeAGif(const std::string& path) {
  std::uint8_t head[kHeadBytes] = {};
  bool opened = false;
  return HasSignature(head, ReadHead(path, head, kHeadBytes, opened));
}

bool StartsLikeAnAnimation(const std::string& path) {
  std::uint8_t head[kContainerHeadBytes] = {};
  bool opened = false;
  const std::size_t got = ReadHead(path, head, sizeof head, opened);
  return ContainerOf({head, got}) != AnimationContainer::Unknown;
}

std::string OutputKey(const std::string& path) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (!error) return resolved.string();
  error.clear();
  return fs::absolute(path, error).lexically_normal().string();
}

Problem FolderProblem(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error && !IsDirectory(folder)) return WritingProblem(error.value(), folder);
  if (!IsDirectory(folder)) return WritingProblem(ENOTDIR, folder);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return WritingProblem(errno, folder);
  return {};
}

Problem LimitRefusal(const ConversionJob& job, const InputProbe& probe) {
  if (Problem crop = CropRefusal(job.crop, probe.screenWidth, probe.screenHeight)) return crop;
  const FrameSize size = OutputSizeOf(job, probe.screenWidth, probe.screenHeight);
  if (Problem refused = SizeRefusal(job.kind, size.width, size.height, job.codec)) return refused;
  // Libraries loaded on first use are asked for before any work: a broken
  // install is said as such, not as a failure of the file.
  if (const auto library = RowOf(job.kind).libraryRefusal)
    if (Problem missing = library()) return missing;
  if (job.width > 0 && job.height > 0) return ScalerRefusal();
  return {};
}

JobMemory ConversionMemory(const ConversionJob& job, int width, int height, std::uint64_t fileBytes) {
  MemoryQuestion question;
  question.fileBytes = fileBytes;
  question.kind = job.kind;
  question.width = std::max(width, 1);
  question.height = std::max(height, 1);
  const FrameSize output = OutputSizeOf(job, question.width, question.height);
  question.outputWidth = output.width;
  question.outputHeight = output.height;
  question.preset = job.preset;
  question.codec = job.codec;
  question.lossless = job.fps <= 0 && (job.quality < 10 || job.quality >= 100) &&
                      output.width == question.width && output.height == question.height;
  const OutputKindRow& row = RowOf(job.kind);
  JobMemory memory = row.memory(question);
  memory.base +=
      GifDecoder::WorkingBytes(question.width, question.height) + ShaperBytes(job, question.width, question.height);
  // Where browsers would slow short frames down, two kept frames wait.
  if (row.shortestFrameMs > 0 && !KeepsOwnDelays(job)) memory.base += 2 * FrameBytes32(question.width, question.height);
  return memory;
}

MemoryNeed MemoryNeedOf(const ConversionJob& job, const InputProbe& probe, int threads) {
  MemoryNeed need;
  need.model = ConversionMemory(job, probe.screenWidth, probe.screenHeight, probe.fileBytes);
  need.held = probe.fileBytes;
  need.least = need.held + need.model.For(1);
  need.most = need.held + need.model.For(std::max(threads, 1));
  return need;
}

Problem MemoryRefusal(const MemoryNeed& need, std::uint64_t total) {
  if (need.least <= total) return {};
  Problem memory = ProblemOf(ProblemCode::OverMemory);
  memory.needed = need.least;
  memory.limit = total;
  return memory;
}

std::string ListClaims::KeyOf(const std::string& path) {
  const auto slash = path.rfind('/');
  struct stat st {};
  // A name that is there may be a link, which resolves as a whole.
  if (slash == std::string::npos || ::lstat(path.c_str(), &st) == 0) return OutputKey(path);
  const std::string folder = path.substr(0, slash + 1);
  auto known = folderKeys_.find(folder);
  if (known == folderKeys_.end()) known = folderKeys_.emplace(folder, OutputKey(folder)).first;
  std::string key = known->second;
  if (!key.empty() && key.back() != '/') key += '/';
  return key + path.substr(slash + 1);
}

Problem ListClaims::Claim(const ConversionTarget& target, OutputKind kind, std::size_t number) {
  if (const auto id = IdentityOf(target.input)) {
    const auto [seen, fresh] = inputs_.emplace(*id, number);
    // The same file given again is converted once.
    if (!fresh)
      return Refusal(ProblemCode::SameInput, "the same file as input " + std::to_string(seen->second) + " of the list");
  }
  const std::string key =
      KeyOf(WritesOneFile(kind)
                ? target.file
                : SequenceFolderOf(target.folder, std::string(RowOf(kind).extension)) + FileNameOf(target.input));
  const auto [claim, fresh] = outputs_.emplace(key, number);
  if (!fresh)
    return Refusal(ProblemCode::Collision,
                   "refused: its output " + key + " would overwrite that of input " + std::to_string(claim->second));
  return {};
}

Problem InputRefusal(const ConversionTarget& target, const ConversionJob& job) {
  if (RowOf(job.kind).family == OutputFamily::JpegMovie && !job.workFolder.empty())
    if (Problem inTemp = InputInTempFolder(target.input, job.workFolder)) return inTemp;
  return WritesOneFile(job.kind) ? OutputReplacesInput(target.file, target.input) : Problem{};
}

Problem PlanRefusal(const ConversionTarget& target, const ConversionJob& job, const InputProbe& probe,
                    const std::function<bool(const std::string&)>& replaceGifs,
                    const std::function<bool(const std::string&)>& isInput) {
  if (probe.refusal) return probe.refusal;
  if (Problem why = InputRefusal(target, job)) return why;
  if (WritesOneFile(job.kind) && isInput && EntryExists(target.file) && isInput(target.file))
    return Refusal(ProblemCode::OutputIsInput, "refused: its output " + target.file +
                                                   " is one of the inputs, which converting would replace "
                                                   "(choose another folder)");
  // A GIF where the output would go is somebody's file, maybe another input
  // of this very list: replaced only when asked and known to be no input.
  if (WritesOneFile(job.kind) && StartsLikeAGif(target.file) && !(replaceGifs && replaceGifs(target.file)))
    return Refusal(ProblemCode::OutputIsInput,
                   "refused: its output " + target.file + " is a GIF file, which converting would replace " +
                       (replaceGifs ? "and which is one of the inputs (choose another folder)"
                                    : "(remove it, choose another folder, or give -y to replace it)"));
  return LimitRefusal(job, probe);
}

Problem FolderWouldFail(const std::string& folder) {
  std::error_code error;
  fs::path existing = fs::absolute(folder, error).lexically_normal();
  while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_parent_path() &&
         existing.parent_path() != existing)
    existing = existing.parent_path();
  if (!fs::is_directory(existing, error)) return WritingProblem(ENOTDIR, folder);
  if (::access(existing.c_str(), W_OK | X_OK) != 0) return WritingProblem(errno, folder);
  return {};
}

namespace {

std::optional<struct timespec> ModifiedAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mtim;
}

bool NotOlder(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// The output file of a one-file kind, or a sequence's first frame.
std::string FirstOutputOf(const ConversionTarget& target, OutputKind kind) {
  return WritesOneFile(kind) ? target.file : OutputPathOf(kind, target.folder, target.input);
}

}  // namespace

Problem KeptOutput(const ConversionTarget& target, OutputKind kind) {
  const std::string output = FirstOutputOf(target, kind);
  if (!EntryExists(output)) return {};
  return Refusal(ProblemCode::OutputExists,
                 WritesOneFile(kind) ? "its output exists and is kept" : "its frame file " + output + " exists and is kept");
}

bool OutputsComplete(const ConversionTarget& target, OutputKind kind) {
  const auto input = ModifiedAt(target.input);
  if (!input) return false;
  const auto newer = [&](const std::string& path) {
    const auto output = ModifiedAt(path);
    return output && NotOlder(*output, *input);
  };
  if (WritesOneFile(kind)) return newer(target.file);
  FrameSource source(GifCodec::kMaxDecodedBytes);
  if (source.Open(target.input)) return false;
  // Every frame the input announces is there: complete. Otherwise complete
  // only when the frames there are all that a conversion writes.
  const std::string extension(RowOf(kind).extension);
  const int announced = source.Timeline().Announced();
  int present = 0;
  while (present < announced && newer(SequenceFramePath(target.folder, target.input, extension, present))) ++present;
  if (present == announced) return true;
  int decodable = 0;
  while (decodable <= present && source.Next(nullptr)) ++decodable;
  // A file the decoder refuses has no complete output: it fails again.
  return decodable > 0 && decodable <= present;
}

InputPlan PlanInput(const ConversionTarget& target, const ConversionJob& job, const PlanRules& rules) {
  InputPlan plan;
  const auto decide = [&plan](InputPlan::Verdict verdict, Problem reason) {
    plan.verdict = verdict;
    plan.reason = std::move(reason);
    return plan;
  };
  if (rules.keepExisting)
    if (Problem kept = KeptOutput(target, job.kind)) return decide(InputPlan::Verdict::Skip, kept);
  if (!rules.folderChecked)
    if (Problem problem = rules.dry ? FolderWouldFail(target.folder) : FolderProblem(target.folder))
      return decide(InputPlan::Verdict::Refuse, problem);
  plan.probe = ProbeInput(target.input);
  if (Problem why = PlanRefusal(target, job, plan.probe, rules.replaceGifs, rules.isInput)) {
    // A complete output is left where the plan would refuse to replace it
    // (an animated GIF's output is a GIF), so a stopped batch resumes;
    // never when it is the GIF itself.
    if (rules.skipComplete && why.code == ProblemCode::OutputIsInput && !InputRefusal(target, job) &&
        OutputsComplete(target, job.kind))
      return decide(InputPlan::Verdict::Skip, ProblemOf(ProblemCode::OutputExists));
    return decide(InputPlan::Verdict::Refuse, why);
  }
  plan.need = MemoryNeedOf(job, plan.probe, rules.threads);
  if (Problem memory = MemoryRefusal(plan.need, rules.memory)) {
    memory.detail = rules.memoryHint;
    return decide(InputPlan::Verdict::Refuse, memory);
  }
  if (rules.skipComplete && OutputsComplete(target, job.kind))
    return decide(InputPlan::Verdict::Skip, ProblemOf(ProblemCode::OutputExists));
  return plan;
}

}  // namespace reelmill
