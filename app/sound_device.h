#pragma once

#include "sound/sound.h"

#include <memory>

namespace pasteurizer {

/// The program's speakers: the SDL sound device when the program is built with sound, else silence.
std::unique_ptr<Sound> makeSoundDevice();

} // namespace pasteurizer
