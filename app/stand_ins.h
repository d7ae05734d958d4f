#pragma once

// Devices the program runs on until the real port drivers and the sound device are wired in.

#include "plant/port_driver.h"
#include "plant/signal_map.h"
#include "sound/sound.h"

namespace pasteurizer {

/// A parallel port with nothing connected: it starts, takes every write, and its status register reads
/// every controller output off.
class UnconnectedPort : public PortDriver {
public:
    bool start() override { return true; }
    void stop() override {}
    bool read(std::uint16_t /*port*/, std::uint32_t& value) override {
        value = signal::disconnectedStatus;
        return true;
    }
    bool write(std::uint16_t /*port*/, std::uint32_t /*value*/) override { return true; }
};

/// No sound device: every cue is silent.
class SilentSound : public Sound {
public:
    void PlayWaveCue(std::string_view /*file*/, int /*plays*/, CueForm /*form*/) override {}
    void PlayMidiFile(std::string_view /*file*/) override {}
    void StopSound(SoundInstance /*instance*/) override {}
};

} // namespace pasteurizer
