#include "app/sound_device.h"
#include "sound/sdl/sdl_sound.h"

namespace pasteurizer {

// The sound files lie beside the program (docs/sound.md).
std::unique_ptr<Sound> makeSoundDevice() {
    return std::make_unique<SdlSound>();
}

} // namespace pasteurizer
