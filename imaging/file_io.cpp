/*
 * Reads regular files into memory and writes files so that their target never holds half a file:
 * bytes go to a hidden sibling named "." target "." mark "-" six characters, which
 * AtomicFileWriter creates exclusively, fills and renames over the target on Commit, or unlinks on
 * Abandon and on destruction. The mark pairs the process id with its start time from /proc, tying
 * each sibling to the process that made it. RemoveLeftovers and RemoveLeftoverFolders use it to
 * delete only leftovers whose process no longer runs, and a reused id does not shield a dead
 * process's leftovers. Open must come first: Write, Overwrite and Commit each fail without an open
 * file.
 */
#include "imaging/file_io.h"

#include <atomic>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

namespace reelmill {

// Empty when the path is empty, stat fails or the path names anything but a regular file; stat
// follows symbolic links.
std::optional<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The kind is checked with fstat on the opened descriptor, so the check applies to what was
// actually opened; any other kind is closed and reported as EINVAL.
int OpenRegularForReading(const std::string& path) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer. It
  // changes nothing for regular files, the only kind accepted.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// An empty problem when the path would open; otherwise the most specific cause found: a folder,
// another non-regular kind, or the errno of stat or open.
Problem ReadableFileProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ReadingProblem(errno);
  if (S_ISDIR(st.st_mode)) return ProblemOf(ProblemCode::IsAFolder);
  if (!S_ISREG(st.st_mode)) return ProblemOf(ProblemCode::NotRegularFile);
  const int fd = OpenRegularForReading(path);
  if (fd < 0) return ReadingProblem(errno);
  ::close(fd);
  return {};
}

std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path, std::uint64_t maxBytes,
                                                       Problem* problem) {
  const int fd = OpenRegularForReading(path);
  if (fd < 0) {
    if (problem) *problem = ReadableFileProblem(path);
    // Gone or changed between the two looks: say so all the same.
    if (problem && !*problem) *problem = ReadingProblem(EIO);
    return std::nullopt;
  }
  struct stat st {};
  // The size comes from the open descriptor; a file over maxBytes fails with both its size and the
  // limit recorded in the problem.
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    if (problem) {
      *problem = ProblemOf(ProblemCode::FileTooLarge);
      problem->needed = static_cast<std::uint64_t>(st.st_size);
      problem->limit = maxBytes;
    }
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted read is retried; nothing was read, so done stays where it was.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A disk that fails under the file is not a shorter file.
      if (problem) *problem = ReadingProblem(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;  // the file shrank; keep what was there
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

// Reading stops once 64 KiB are held, so at most one more 4096-byte buffer is taken past that; a
// failed open gives empty text, and a read error keeps what came before it.
std::string ReadSystemText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  while (text.size() < (64u << 10)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

namespace {

bool AllDigits(std::string_view text) {
  // Twenty digits at most, as many as the largest 64-bit unsigned number has; empty text is not a
  // number.
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The start time of process `pid` in clock ticks after boot (field 22 of
// /proc/PID/stat), or empty text when there is no such process.
std::string StartTimeOf(const std::string& pid) {
  const std::string stat = ReadSystemText("/proc/" + pid + "/stat");
  // The name in parentheses may hold spaces: count from its closing one.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // After the closing parenthesis the first token is field 3, so the loop returns the 20th token:
  // for "7 (a b) S 1 …" the token "S" is field 3.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return {};
}

// "<pid>-<start>" made of digits only.
bool IsMark(std::string_view mark) {
  const auto dash = mark.find('-');
  return dash != std::string_view::npos && AllDigits(mark.substr(0, dash)) && AllDigits(mark.substr(dash + 1));
}

}  // namespace

const std::string& ProcessMark() {
  // Computed once per process; without a readable start time the mark ends in "0", e.g. pid 4321
  // started at tick 98765 gives "4321-98765".
  static const std::string mark = [] {
    const std::string pid = std::to_string(::getpid());
    const std::string start = StartTimeOf(pid);
    return pid + "-" + (start.empty() ? "0" : start);
  }();
  return mark;
}

bool MarkedProcessRuns(std::string_view mark) {
  if (!IsMark(mark)) return true;  // not ours to judge: keep it
  const auto dash = mark.find('-');
  const std::string start = StartTimeOf(std::string(mark.substr(0, dash)));
  // Running means the pid exists and its start time equals the marked one, so a pid taken over by
  // a later process counts as not running.
  return !start.empty() && start == mark.substr(dash + 1);
}

std::optional<PartialName> ParsePartialName(std::string_view name) {
  // "." target "." pid "-" start "-" random
  if (name.size() < 7 + kPartialFileRandomChars || name.front() != '.') return std::nullopt;
  const std::size_t randomAt = name.size() - kPartialFileRandomChars;
  if (name[randomAt - 1] != '-') return std::nullopt;
  const auto dot = name.rfind('.', randomAt - 2);
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  const std::string_view mark = name.substr(dot + 1, randomAt - 2 - dot);
  if (!IsMark(mark)) return std::nullopt;
  return PartialName{std::string(name.substr(1, dot - 1)), std::string(mark)};
}

std::optional<std::string> PartialFileTarget(std::string_view name) {
  auto parsed = ParsePartialName(name);
  if (!parsed) return std::nullopt;
  return std::move(parsed->target);
}

// Iteration errors end the scan early; a file that will not be removed is skipped and not counted.
int RemoveLeftovers(const std::string& folder) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    const std::string name = it->path().filename().string();
    std::string mark;
    if (const auto partial = ParsePartialName(name)) {
      mark = partial->mark;
    } else if (name.ends_with(".frames")) {
      // Seven is the length of ".frames"; the mark is what follows the stem's last dot.
      const std::string stem = name.substr(0, name.size() - 7);
      const auto dot = stem.rfind('.');
      if (dot == std::string::npos || !IsMark(std::string_view(stem).substr(dot + 1))) continue;
      mark = stem.substr(dot + 1);
    } else {
      continue;
    }
    if (mark != ProcessMark() && !MarkedProcessRuns(mark) && fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

int RemoveLeftoverFolders(const std::string& parent, std::string_view prefix) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    // lstat sees a symbolic link as a link, so no folder reached through one is removed, and only
    // folders of the current user qualify; eight more characters than the prefix keep the index
    // below in range.
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 8 || ::lstat(it->path().c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (rest[rest.size() - 7] != '-') continue;
    const std::string_view mark = rest.substr(0, rest.size() - 7);
    if (!IsMark(mark) || mark == ProcessMark() || MarkedProcessRuns(mark)) continue;
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  return removed;
}

namespace {

// Creates prefix + six random characters exclusively, with mode 0666 less
// the umask; the descriptor, or -1 with errno set.
int CreateUniqueSibling(const std::string& prefix, std::string& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, seeded once from getrandom, or from random_device when getrandom
  // does not deliver all eight bytes without blocking.
  thread_local std::mt19937_64 random{[] {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) seed = std::random_device{}();
    return seed;
  }()};
  // The upper bound leaves out the terminating NUL, picking among the 62 letters and digits.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = prefix;
    for (std::size_t i = 0; i < kPartialFileRandomChars; ++i) path += kLetters[pick(random)];
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes a taken name fail with EEXIST, the only case retried; any other error returns
    // at once with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string targetPath) : target_(std::move(targetPath)) {}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Open() {
  if (file_) return true;
  // A target ending in '/' has no name and fails; "out/a.png" gives a sibling "out/.a.png.<mark>-"
  // plus six characters.
  const auto slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (name.empty()) return false;
  // Created with mode 0666 so that the kernel applies the umask, as for any
  // plain create. (Reading the umask means setting it, which races with
  // every other thread creating files.)
  std::string path;
  const int fd = CreateUniqueSibling(folder + "." + name + "." + ProcessMark() + "-", path);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  temp_ = path;
  failed_ = false;
  return true;
}

bool AtomicFileWriter::Write(std::span<const std::uint8_t> bytes) { return Write(bytes.data(), bytes.size()); }

bool AtomicFileWriter::Write(const void* data, std::size_t size) {
  if (!file_ || failed_) return false;
  // Once failed_ is set, every later Write, Overwrite and Commit fails, so a short write cannot be
  // followed by a successful Commit.
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
  return !failed_;
}

bool AtomicFileWriter::Overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // Buffered writes are flushed first so that pwrite patches bytes already in the file; pwrite
  // leaves the descriptor's offset unchanged, and any failure sets failed_ while returning false.
  if (!file_ || failed_ || std::fflush(file_) != 0) return !(failed_ = true);
  const int fd = ::fileno(file_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !(failed_ = true);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFileWriter::Commit() {
  if (!file_) return false;
  bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  // fclose runs even after a failure so the descriptor is always released; on any failure the
  // sibling is unlinked and the target stays as it was.
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  // The sibling sits in the target's folder, so rename replaces the target in one step.
  if (ok && ::rename(temp_.c_str(), target_.c_str()) == 0) {
    temp_.clear();
    return true;
  }
  ::unlink(temp_.c_str());
  temp_.clear();
  return false;
}

// Does nothing after Commit or an earlier Abandon, as both leave file_ null and temp_ empty.
void AtomicFileWriter::Abandon() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

std::string SiblingName(const std::string& targetPath) {
  const auto slash = targetPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
  if (name.empty()) {
    errno = EINVAL;
    return {};
  }
  // Six letters of a count no name of this process has had before.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<std::uint64_t> next{0};
  // The count is written in base 62 with its lowest digit last: 63 gives "aaaabb".
  std::uint64_t count = next++;
  std::string letters(kPartialFileRandomChars, 'a');
  for (std::size_t i = 0; i < kPartialFileRandomChars; ++i, count /= sizeof kLetters - 1)
    letters[kPartialFileRandomChars - 1 - i] = kLetters[count % (sizeof kLetters - 1)];
  return folder + "." + name + "." + ProcessMark() + "-" + letters;
}

bool WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A file this process reserved aside is nobody else's and nothing yet:
  // written in place, without another file aside of it.
  const auto slash = path.rfind('/');
  const auto partial = ParsePartialName(slash == std::string::npos ? path : path.substr(slash + 1));
  // Never through a link put in its place.
  if (partial && partial->mark == ProcessMark()) return WriteFileBytes(path, bytes, O_NOFOLLOW);
  AtomicFileWriter writer(path);
  return writer.Open() && writer.Write(bytes) && writer.Commit();
}

bool WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes, int openFlags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | openFlags, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  // close can report a delayed write error, so success needs it to succeed and every byte written;
  // a write returning 0 ends the loop short.
  return closed && done == bytes.size();
}

}  // namespace reelmill
