#pragma once
// Names of the temporary frame files, the AVI/SWF outputs and the image
// sequences. Folders are texts ending in '/', joined by plain concatenation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelmill {

// <work folder>varnle_reelmill/Temp/
std::string TempFolderOf(const std::string& workFolder);
// <temp folder><gif file name><step, 5 digits at least>.jpg
std::string TempFramePath(const std::string& workFolder, const std::string& gifPath, long long step);
// The steps 0 to totalSteps - 1 that have a temporary frame file of
// `gifPath`, in increasing order. The folder is listed once, so the cost
// follows the files there, not the steps of the pass.
std::vector<long long> RecordedSteps(const std::string& workFolder, const std::string& gifPath, long long totalSteps);
// The number of the file `name` when it is named <gif file name><number,
// 5 digits at least, as ZeroPadded writes it>.<extension>; nullopt otherwise.
std::optional<long long> NumberedFrameOf(std::string_view name, std::string_view gifFileName,
                                         std::string_view extension);

// <folder>varnle_reelmill/<extension>/
std::string SequenceFolderOf(const std::string& folder, const std::string& extension);
// <sequence folder><gif file name><frame, 5 digits at least>.<extension>
std::string SequenceFramePath(const std::string& folder, const std::string& gifPath, const std::string& extension,
                              long long frame);
// The extension of the "Image Sequence" format: "BMP" gives "bmp", "TIFF" gives "tiff".
std::string SequenceExtensionOf(const std::string& imageFormat);

// Whether anything is at `path`: a file, a folder, or a link, even one
// that leads nowhere.
bool EntryExists(const std::string& path);

// Makes sure the temporary frame folder exists and holds no frame files
// (".jpg") or frame packs (".frames"); other files are left alone. False when
// it cannot be created or a frame file cannot be deleted.
bool ResetTempFolder(const std::string& workFolder);

}  // namespace reelmill
