#pragma once

#include <string>

namespace pasteurizer::grade {

/// The board a firmware submission runs on when the class names none (no --avr-mcu).
struct FirmwareBoard {
    std::string mcu;  // what --avr-mcu takes; empty for the board's default, the Arduino Uno
    std::string note; // why another board than the Uno, for the student's row; empty for the Uno
};

/// The board a firmware file says it was built for, where it says: an ELF file by its header's
/// architecture (avr6: the Arduino Mega 2560), any image by its interrupt vector table (57 entries: the
/// Mega), and a program too large for the Uno's flash that fits the Mega's on the Mega. The Uno otherwise,
/// and for a file that cannot be read as firmware: its run says what is wrong with it.
FirmwareBoard firmwareBoard(const std::string& path);

} // namespace pasteurizer::grade
