/*
 * Builds the paths of temporary frame files and image-sequence files by plain concatenation,
 * recovers step numbers from temporary file names, and clears leftover frame files from the
 * temporary folder. RecordedSteps relies on NumberedFrameOf to accept only names that
 * TempFramePath could have written.
 */
#include "engine/work_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "imaging/paths.h"

namespace reelmill {

// The work folder must already end in '/', since the subfolder is appended as is.
std::string TempFolderOf(const std::string& workFolder) { return workFolder + "varnle_reelmill/Temp/"; }

std::string TempFramePath(const std::string& workFolder, const std::string& gifPath, long long step) {
  return TempFolderOf(workFolder) + FileNameOf(gifPath) + ZeroPadded(step, 5) + ".jpg";
}

std::optional<long long> NumberedFrameOf(std::string_view name, std::string_view gifFileName,
                                         std::string_view extension) {
  // 18 digits stay below a long long's maximum of about 9.2e18, so stoll cannot overflow.
  constexpr std::size_t kMaxDigits = 18;  // well inside a long long
  // The name must be longer than the prefix, the dot and the extension together, so at least one
  // digit lies between them.
  if (name.size() <= gifFileName.size() + extension.size() + 1 || !name.starts_with(gifFileName) ||
      !name.ends_with(extension) || name[name.size() - extension.size() - 1] != '.')
    return std::nullopt;
  const std::string digits(name.substr(gifFileName.size(), name.size() - gifFileName.size() - extension.size() - 1));
  if (digits.size() > kMaxDigits ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const long long number = std::stoll(digits);
  // Exactly the name the number is written under (no other padding).
  if (ZeroPadded(number, 5) != digits) return std::nullopt;
  return number;
}

std::vector<long long> RecordedSteps(const std::string& workFolder, const std::string& gifPath, long long totalSteps) {
  namespace fs = std::filesystem;
  const std::string gif = FileNameOf(gifPath);
  std::vector<long long> steps;
  std::error_code error;
  // A listing error ends the loop quietly and returns the steps found so far; numbers at or past
  // totalSteps are skipped.
  for (fs::directory_iterator it(TempFolderOf(workFolder), error), end; !error && it != end; it.increment(error))
    if (const auto step = NumberedFrameOf(it->path().filename().string(), gif, "jpg"); step && *step < totalSteps)
      steps.push_back(*step);
  // Directory order is unspecified, hence the sort.
  std::sort(steps.begin(), steps.end());
  return steps;
}

std::string SequenceFolderOf(const std::string& folder, const std::string& extension) {
  return folder + "varnle_reelmill/" + extension + "/";
}

std::string SequenceFramePath(const std::string& folder, const std::string& gifPath, const std::string& extension,
                              long long frame) {
  return SequenceFolderOf(folder, extension) + FileNameOf(gifPath) + ZeroPadded(frame, 5) + "." + extension;
}

std::string SequenceExtensionOf(const std::string& imageFormat) {
  std::string extension = imageFormat;
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool ResetTempFolder(const std::string& workFolder) {
  const std::string folder = TempFolderOf(workFolder);
  // Creation may fail without a report, so the folder is checked again.
  if (!IsDirectory(folder)) CreateFolderPath(folder);
  if (!IsDirectory(folder)) return false;
  namespace fs = std::filesystem;
  std::error_code error;
  bool ok = true;
  // Only what passes leave there (frame files, frame packs): anything else a
  // user keeps in the folder stays.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code removeError;
    const std::string name = it->path().filename().string();
    const bool left = name.ends_with(".jpg") || name.ends_with(".frames");
    // A directory with such a name is kept; a failed delete marks failure but the other entries
    // are still tried.
    if (left && !it->is_directory(removeError) && !fs::remove(it->path(), removeError)) ok = false;
  }
  return ok && !error;
}

bool EntryExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace reelmill
