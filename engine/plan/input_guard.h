#pragma once
// Keeps a conversion or export from costing the user one of its own inputs,
// however the paths name them (other spellings, hard links, symbolic links).

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "imaging/problem.h"

namespace reelmill {

// What names one file however it is spelled: its device and inode.
using FileIdentity = std::pair<dev_t, ino_t>;
// The identity of the file `path` leads to; nullopt when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

// Why recording `gifPath` under `workFolder` would destroy it (OutputIsInput),
// or no problem: the temporary frame folder is emptied of frame files, so an
// input kept in it would be deleted.
Problem InputInTempFolder(const std::string& gifPath, const std::string& workFolder);

// Why writing `outputPath` would destroy the input `gifPath` (OutputIsInput),
// or no problem.
Problem OutputReplacesInput(const std::string& outputPath, const std::string& gifPath);

}  // namespace reelmill
