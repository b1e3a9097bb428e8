/*
 * Tests for the file helpers. ReadFileBytes and FileSize read whole files up to a limit.
 * AtomicFileWriter and WriteFileAtomically replace a target through a temporary beside it that
 * lasts only until Commit. WriteFileBytes creates or truncates. The leftover scanners recognise
 * partial names by a process mark and remove only those of processes no longer running. Each test
 * works in its own TempDir, so counting directory entries shows whether a temporary remains. A
 * writer runs Open, Write, then Commit, and leaving scope without Commit abandons the write.
 */
#include "imaging/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "tests/support/test_support.h"

namespace reelmill {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Counts every entry, files and folders alike, without recursing; the writer tests use it to see
// whether the temporary sits beside the target.
size_t EntriesIn(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReadFileBytes, ReadsWholeFilesWithinTheLimitOnly) {
  testing::TempDir dir;
  testing::WriteAll(dir / "a", {1, 2, 3});
  EXPECT_EQ(ReadFileBytes(dir / "a"), (Bytes{1, 2, 3}));
  // With a limit of 2 the 3-byte file is refused outright rather than returned as a truncated
  // prefix.
  EXPECT_FALSE(ReadFileBytes(dir / "a", 2));
  EXPECT_FALSE(ReadFileBytes(dir / "missing"));
  EXPECT_FALSE(ReadFileBytes(dir.Path()));  // a folder is not a file
  EXPECT_EQ(FileSize(dir / "a"), 3u);
  EXPECT_FALSE(FileSize(dir / "missing"));
}

TEST(AtomicFileWriter, ReplacesTheTargetOnlyOnCommit) {
  testing::TempDir dir;
  const std::string target = dir / "out.bin";
  testing::WriteAll(target, {9, 9});
  {
    AtomicFileWriter writer(target);
    ASSERT_TRUE(writer.Open());
    EXPECT_TRUE(writer.Write(Bytes{1, 2, 3}));
    EXPECT_EQ(testing::ReadAll(target), (Bytes{9, 9}));  // untouched while writing
    // The temporary lives in the target's own folder, so the count is two while the writer is
    // open.
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);
    EXPECT_TRUE(writer.Commit());
  }
  EXPECT_EQ(testing::ReadAll(target), (Bytes{1, 2, 3}));
  EXPECT_EQ(EntriesIn(dir.Path()), 1u);  // no temporary left behind
}

TEST(AtomicFileWriter, AnAbandonedWriteLeavesTheOldFileAndNoTemporary) {
  testing::TempDir dir;
  const std::string target = dir / "out.bin";
  testing::WriteAll(target, {9, 9});
  {
    AtomicFileWriter writer(target);
    ASSERT_TRUE(writer.Open());
    // The result is ignored; what matters is the writer leaving scope without Commit.
    writer.Write(Bytes{1});
  }
  EXPECT_EQ(testing::ReadAll(target), (Bytes{9, 9}));
  EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

TEST(AtomicFileWriter, NewFilesGetTheUmaskWhateverTheThreadsDo) {
  // The umask belongs to the process: no writer may read it by setting it.
  testing::TempDir dir;
  // With a mask of 022 each new file should get 0666 & ~022 = 0644.
  const mode_t previous = ::umask(022);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) WriteFileAtomically(dir / (std::to_string(t) + "-" + std::to_string(i)), Bytes{5});
    });
  }
  for (auto& thread : threads) thread.join();
  // Restoring hands back the mask in force after all threads finished, so reading 022 shows no
  // writer left it changed.
  const mode_t after = ::umask(previous);
  EXPECT_EQ(after, 022u);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << entry.path();
    ++files;
  }
  // 8 threads times 150 names gives 1200 distinct files, so none was lost or overwritten.
  EXPECT_EQ(files, 8 * 150);
}

TEST(ReadFileBytes, RefusesANamedPipeWithoutWaitingForAWriter) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.gif").c_str(), 0600), 0);
  // Opening a FIFO for reading would normally block until a writer appears, so the test returning
  // at all shows the pipe is refused before any wait.
  EXPECT_FALSE(ReadFileBytes(dir / "pipe.gif"));
  EXPECT_LT(OpenRegularForReading(dir / "pipe.gif"), 0);
}

TEST(AtomicFileWriter, FailsCleanlyInAMissingFolder) {
  testing::TempDir dir;
  AtomicFileWriter writer(dir / "missing/out.bin");
  EXPECT_FALSE(writer.Open());
  // After a failed Open, Write and Commit fail as well rather than acting on no file.
  EXPECT_FALSE(writer.Write(Bytes{1}));
  EXPECT_FALSE(writer.Commit());
  EXPECT_FALSE(WriteFileAtomically(dir / "missing/out.bin", Bytes{1}));
}

}  // namespace
}  // namespace reelmill

namespace reelmill {
namespace {

TEST(WriteFileBytes, CreatesOrTruncatesAndReportsAMissingFolder) {
  testing::TempDir dir;
  const std::string path = dir / "frame.jpg";
  testing::WriteAll(path, {9, 9, 9, 9});
  ASSERT_TRUE(WriteFileBytes(path, std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(testing::ReadAll(path), (std::vector<std::uint8_t>{1, 2}));
  // Empty data still creates the file, with size 0.
  EXPECT_TRUE(WriteFileBytes(dir / "empty", {}));
  EXPECT_EQ(FileSize(dir / "empty"), 0u);
  EXPECT_FALSE(WriteFileBytes(dir / "missing/frame.jpg", std::vector<std::uint8_t>{1}));
}

}  // namespace
}  // namespace reelmill

namespace reelmill {
namespace {

// A process that surely is not running: pid 1 never started at tick 1.
constexpr char kGoneMark[] = "1-1";

TEST(Leftovers, PartialNamesSayWhoseTheyAre) {
  testing::TempDir dir;
  AtomicFileWriter writer(dir / "clip.v2.mp4");
  ASSERT_TRUE(writer.Open());
  // Only the temporary's file name is parsed, and it must give back the target name and this
  // process's mark.
  const auto parsed = ParsePartialName(std::filesystem::path(writer.TempPath()).filename().string());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->target, "clip.v2.mp4");
  EXPECT_EQ(parsed->mark, ProcessMark());
  EXPECT_TRUE(MarkedProcessRuns(ProcessMark()));
  EXPECT_FALSE(MarkedProcessRuns(kGoneMark));
  // None of these names is accepted: a plain dotfile, or names whose mark is absent or malformed,
  // are never taken for temporaries.
  for (const char* name :
       {".bashrc", ".clip.mp4.abcdef", ".clip.mp4.12-x-abcdef", "clip.mp4.1-1-abcdef", "..1-1-abcdef"})
    EXPECT_FALSE(ParsePartialName(name)) << name;
}

TEST(Leftovers, OnlyWhatGoneRunsLeftIsRemoved) {
  testing::TempDir dir;
  const std::string gone = kGoneMark;
  const std::vector<std::string> removed = {".a.avi." + gone + "-abcdef", "a.gif." + gone + ".frames"};
  const std::vector<std::string> kept = {".a.avi." + ProcessMark() + "-abcdef",
                                         "a.gif." + ProcessMark() + ".frames",
                                         ".notes.txt",
                                         "a.gif.frames",
                                         ".a.avi.abcdef",
                                         "a.avi"};
  for (const auto& name : removed) testing::WriteAll(dir / name, {1});
  for (const auto& name : kept) testing::WriteAll(dir / name, {1});
  std::filesystem::create_directory(dir / (".b.avi." + gone + "-abcdef"));  // a folder is no partial file
  // Both the dotted temporary form and the ".frames" form count as leftovers; names with the
  // running process's mark, unmarked names and a folder of temporary shape are kept.
  EXPECT_EQ(RemoveLeftovers(dir.Path()), 2);
  for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;

  for (const std::string& name :
       std::vector<std::string>{"reelmill-" + gone + "-abcdef", "reelmill-" + ProcessMark() + "-abcdef",
                                "reelmill-notes", "reelmill-" + gone + "-x"})
    std::filesystem::create_directories(dir / (name + "/inside"));
  testing::WriteAll(dir / ("reelmill-" + gone + "-fileab"), {1});
  // Only the folder with the prefix, the gone mark and suffix "abcdef" is removed, together with
  // its contents; the live mark, the unmarked name, the "-x" suffix and a plain file of the right
  // shape all stay.
  EXPECT_EQ(RemoveLeftoverFolders(dir.Path(), "reelmill-"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / ("reelmill-" + gone + "-abcdef")));
  for (const std::string& name : std::vector<std::string>{"reelmill-" + ProcessMark() + "-abcdef", "reelmill-notes",
                                                          "reelmill-" + gone + "-x", "reelmill-" + gone + "-fileab"})
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

}  // namespace
}  // namespace reelmill
