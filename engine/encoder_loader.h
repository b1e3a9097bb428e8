#pragma once
// Finds and loads the encoders module (writers/encoders/encoder_module.h)
// the first time an output needs it. It is looked for where the package
// installs it, beside the program's folder; a program run from its build
// tree also finds the one built there.

#include "imaging/problem.h"

namespace reelmill {

struct EncoderModule;

// The module, loaded once for the process; null with why when it cannot be
// found or loaded, or was built for another version of the program.
const EncoderModule* LoadEncoderModule(Problem* why = nullptr);

}  // namespace reelmill
