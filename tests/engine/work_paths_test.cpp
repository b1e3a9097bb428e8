/*
 * Checks the path and name rules shared by the engine's runs: where temporary frames and sequence
 * frames go and how they are numbered, how an output name is made from the GIF's name per kind,
 * and how kinds are found by name, caption and file name. It also checks that resetting the
 * temporary folder creates it, removes only what earlier passes left there, and fails when a file
 * stands where the folder must be.
 */
#include "engine/work_paths.h"
#include "engine/output_kind.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/plan/conversion_settings.h"
#include "tests/support/test_support.h"

namespace reelmill {
namespace {

TEST(WorkPaths, TemporaryFrameFilesKeepTheGifNameAndNumberTheStep) {
  // The temporary folder always sits in a varnle_reelmill/Temp subfolder of the output folder,
  // with its trailing slash.
  EXPECT_EQ(TempFolderOf("/home/ann/out/"), "/home/ann/out/varnle_reelmill/Temp/");
  EXPECT_EQ(TempFramePath("/home/ann/out/", "/home/ann/gifs/cat.gif", 12),
            "/home/ann/out/varnle_reelmill/Temp/cat.gif00012.jpg");
  // A path without '/' is all file name.
  EXPECT_EQ(TempFramePath("/o/", "cat.gif", 0), "/o/varnle_reelmill/Temp/cat.gif00000.jpg");
  // Numbers are padded to five digits but never cut, so 123456 stays six digits.
  EXPECT_EQ(TempFramePath("/o/", "a.gif", 123456), "/o/varnle_reelmill/Temp/a.gif123456.jpg");
}

// One rule for both programs: a name ending in .gif has its last three
// characters replaced, any other name its extension.
TEST(OutputKinds, NameOutputsAlikeForTheWindowAndTheCommandLine) {
  struct Case {
    OutputKind kind;
    const char* gif;
    const char* output;
  };
  // ".GIF" in capitals is still replaced as a .gif name. "clip.jpeg" loses its extension, "ab" has
  // none to lose, and ".hidden" counts as having no extension. A sequence kind names its first
  // frame inside the per-extension folder.
  for (const Case& c :
       {Case{OutputKind::Avi, "/gifs/dance.gif", "/out/dance.avi"},
        Case{OutputKind::Swf, "/gifs/dance.gif", "/out/dance.swf"},
        Case{OutputKind::Avi, "/gifs/DANCE.GIF", "/out/DANCE.avi"},
        Case{OutputKind::Swf, "/gifs/clip.jpeg", "/out/clip.swf"}, Case{OutputKind::WebM, "/gifs/ab", "/out/ab.webm"},
        Case{OutputKind::Mp4, "/gifs/.hidden", "/out/.hidden.mp4"},
        Case{OutputKind::Png, "/gifs/dance.gif", "/out/varnle_reelmill/png/dance.gif00000.png"}})
    EXPECT_EQ(OutputPathOf(c.kind, "/out/", c.gif), c.output) << c.gif;
}

// The window's captions, the command line's names and the file names say
// the same kinds.
TEST(OutputKinds, EveryNameLeadsToItsRow) {
  for (const OutputKindRow& row : OutputKinds()) {
    EXPECT_EQ(KindNamed(row.name), row.kind) << row.name;
    EXPECT_EQ(KindOfCaption(row.caption, row.imageFormat), row.kind) << row.caption;
    // Sequence rows are skipped because a file name never leads to a sequence kind, as "clip.png"
    // shows below.
    if (row.family != OutputFamily::Sequence) {
      EXPECT_EQ(KindOfFileName("clip." + std::string(row.extension)), row.kind) << row.extension;
    }
  }
  // Names are matched regardless of case and accept aliases such as JPEG and tif. An unknown name
  // gives nullopt rather than a default kind.
  EXPECT_EQ(KindNamed("JPEG"), OutputKind::Jpg);
  EXPECT_EQ(KindNamed("tif"), OutputKind::Tiff);
  EXPECT_EQ(KindNamed("mkv"), std::nullopt);
  EXPECT_EQ(KindOfFileName("clip.png"), std::nullopt);  // a sequence names no one file
  // The image format decides only the "Image Sequence" caption; for a video caption it is ignored.
  EXPECT_EQ(KindOfCaption("Image Sequence", "GIF"), OutputKind::Gif);
  EXPECT_EQ(KindOfCaption("Video(AVI)", "PNG"), OutputKind::Avi);
}

TEST(WorkPaths, SequencesLiveInAFolderPerExtension) {
  EXPECT_EQ(SequenceFolderOf("/out/", "png"), "/out/varnle_reelmill/png/");
  EXPECT_EQ(SequenceFramePath("/out/", "/gifs/dance.gif", "png", 3), "/out/varnle_reelmill/png/dance.gif00003.png");
  EXPECT_EQ(SequenceExtensionOf("TIFF"), "tiff");
  EXPECT_EQ(SequenceExtensionOf("JPG"), "jpg");
}

// Only files named like frames or frame lists left by earlier passes are removed. Any other file
// in the folder, here users.gif, must survive, so one entry remains.
TEST(ResetTempFolder, CreatesTheFolderAndRemovesWhatPassesLeftButNothingElse) {
  testing::TempDir dir;
  ASSERT_TRUE(ResetTempFolder(dir.Path()));
  const std::string temp = TempFolderOf(dir.Path());
  EXPECT_TRUE(std::filesystem::is_directory(temp));
  testing::WriteAll(temp + "left.gif00000.jpg", {1});
  testing::WriteAll(temp + "left.gif.frames", {1});
  testing::WriteAll(temp + "users.gif", {2});  // somebody's file, maybe in the list
  ASSERT_TRUE(ResetTempFolder(dir.Path()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp), {}), 1);
  EXPECT_TRUE(std::filesystem::exists(temp + "users.gif"));
}

TEST(ResetTempFolder, FailsWhenTheFolderCannotBeMade) {
  testing::TempDir dir;
  testing::WriteAll(dir / "file", {1});
  // A path through a regular file cannot become a folder, so the reset reports failure instead of
  // throwing.
  EXPECT_FALSE(ResetTempFolder(dir / "file/"));
}

}  // namespace
}  // namespace reelmill
