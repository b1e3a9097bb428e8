#pragma once
// Libraries that only some outputs need (TIFF, WebP, the GIF quantiser) are
// loaded the first time one of those is written, not at start-up: every
// library a program links is mapped and relocated before main, with the
// libraries it brings along, and for a run over one small file that is
// most of the run.
//
// A codec lists the functions it calls:
//   #define TIFF_FUNCTIONS(X, a) X(a, TIFFOpen) X(a, TIFFClose)
//   REELMILL_LAZY_LIBRARY(TiffApi, TiffLibrary, "libtiff.so.6", TIFF_FUNCTIONS)
// TiffLibrary() loads them once (null when the library or a function is
// missing), and within the namespace a call such as TIFFClose(tiff) goes to
// the loaded function: each name is a callable object there, which also
// keeps argument-dependent lookup from reaching the header's declaration.
// Call TiffLibrary() and check it before the first such call.

#include <dlfcn.h>

#include <optional>

namespace reelmill {

class LoadedLibrary {
 public:
  // Never closed: functions resolved from it stay valid for the process.
  explicit LoadedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

  template <typename Function>
  bool Resolve(Function& function, const char* name) const {
    function = handle_ ? reinterpret_cast<Function>(::dlsym(handle_, name)) : nullptr;
    return function != nullptr;
  }

 private:
  void* handle_;
};

}  // namespace reelmill

#define REELMILL_LAZY_POINTER(accessor, name) decltype(&::name) name = nullptr;
#define REELMILL_LAZY_RESOLVE(accessor, name) found = library.Resolve(api.name, #name) && found;
#define REELMILL_LAZY_FORWARD(accessor, name) \
  constexpr auto name = [](auto... args) { return accessor()->name(args...); };
#define REELMILL_LAZY_LIBRARY(Api, accessor, soname, FUNCTIONS)              \
  struct Api {                                                               \
    FUNCTIONS(REELMILL_LAZY_POINTER, accessor)                               \
  };                                                                         \
  inline const Api* accessor() {                                             \
    static const std::optional<Api> loaded = []() -> std::optional<Api> {   \
      const ::reelmill::LoadedLibrary library(soname);                       \
      Api api;                                                               \
      bool found = true;                                                     \
      FUNCTIONS(REELMILL_LAZY_RESOLVE, accessor)                             \
      if (!found) return std::nullopt;                                       \
      return api;                                                            \
    }();                                                                     \
    return loaded ? &*loaded : nullptr;                                      \
  }                                                                          \
  FUNCTIONS(REELMILL_LAZY_FORWARD, accessor)
