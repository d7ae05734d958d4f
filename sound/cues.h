#pragma once

#include <string_view>

// The sound files, relative to the working directory, with a backslash between folder and file.

namespace pasteurizer::cue {

inline constexpr std::string_view greeting = "open-heineken.wav"; // start-up, reset, START, Audio Test
inline constexpr std::string_view pumpStart = "filling-heineken.wav";
inline constexpr std::string_view inletOpen = "Sounds\\inletOpen.wav";
inline constexpr std::string_view chimes = "Sounds\\clockChimes.wav"; // tank full, high and low limit
inline constexpr std::string_view thankYou = "Sounds\\thank_you.wav"; // tank drained
inline constexpr std::string_view alarm = "Sounds\\alarm.wav";        // boiling and freezing
inline constexpr std::string_view midiTest = "37MAMBO.MID";

} // namespace pasteurizer::cue
