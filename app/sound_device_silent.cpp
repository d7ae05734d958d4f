/*
 * Supplies the program with a device that ignores every cue.
 */
#include "app/silent_sound.h"
#include "app/sound_device.h"

namespace pasteurizer {

std::unique_ptr<Sound> makeSoundDevice() {
    return std::make_unique<SilentSound>();
}

} // namespace pasteurizer
