#pragma once
// An object of a C library (FFmpeg, libwebp, libavif, TurboJPEG), owned and
// freed by the library's own function, whichever of `T*` or `T**` it takes.

#include <memory>
#include <type_traits>

namespace reelmill {

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* object) const {
    // A handle of no type (void*) is freed as it is: a void** would pass for one.
    if constexpr (!std::is_void_v<T> && std::is_invocable_v<decltype(Free), T**>)
      Free(&object);
    else
      Free(object);
  }
};

template <typename T, auto Free>
using CHandle = std::unique_ptr<T, Freer<Free>>;

}  // namespace reelmill
