/*
 * Finds the encoders' shared library at most once per process. Load tries the installed location
 * and, for a program inside the build tree, also the built one. It opens each candidate with
 * dlopen and takes the first whose entry point returns a module of kEncoderModuleVersion.
 * LoadEncoderModule caches that result, success or failure, for every later caller.
 */
#include "engine/encoder_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "imaging/file_io.h"
#include "imaging/paths.h"
#include "writers/encoders/encoder_module.h"

namespace reelmill {

namespace {

struct Loaded {
  const EncoderModule* module = nullptr;
  Problem why;
};

Loaded Load() {
  std::vector<std::string> candidates;
  // Installed: <prefix>/lib/reelmill/modules/, as the package lays it out.
  candidates.push_back(ModuleFolder() + REELMILL_ENCODERS_FROM_BINDIR);
  // Built: only for a program that itself lies in the build tree, so an
  // installed program never loads code from wherever a build once was.
  const std::string buildTree = REELMILL_BUILD_TREE "/";
  if (ModuleFolder().starts_with(buildTree)) candidates.push_back(REELMILL_ENCODERS_BUILT);
  std::string errors;
  for (const std::string& path : candidates) {
    // Missing candidates add no error text, so when none exists the problem says the encoders are
    // not installed.
    if (!FileSize(path)) continue;
    // RTLD_NOW resolves every symbol at load, so an incomplete library fails here rather than in
    // the middle of an encode.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* error = ::dlerror();
      errors += (errors.empty() ? "" : "; ") + std::string(error ? error : path);
      continue;
    }
    using Entry = const EncoderModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "ReelmillEncoderModule"));
    const EncoderModule* module = entry ? entry() : nullptr;
    if (module && module->version == kEncoderModuleVersion) return Loaded{module, {}};
    errors += (errors.empty() ? "" : "; ") + path + " belongs to another version of the program";
  }
  return Loaded{nullptr, Refusal(ProblemCode::CannotWrite,
                                 "the video and AVIF encoders (reelmill-encoders.so) could not be loaded" +
                                     (errors.empty() ? std::string(": they are not installed") : ": " + errors))};
}

}  // namespace

const EncoderModule* LoadEncoderModule(Problem* why) {
  static std::once_flag once;
  static Loaded loaded;
  // call_once makes concurrent first callers wait on a single Load. A failure is cached too, so
  // the search never runs again.
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.module && why) *why = loaded.why;
  return loaded.module;
}

}  // namespace reelmill
