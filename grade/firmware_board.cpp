/*
 * Picks the board for a firmware file by trying its signs in a fixed order: the ELF header's
 * architecture, the number of interrupt vectors, then the program's size. The first sign that
 * points to the Mega returns it with a note saying why. Everything else, including a failed
 * lookup, read or parse, ends in an empty FirmwareBoard, which stands for the Uno.
 */
#include "grade/firmware_board.h"

#include "plant/avr/firmware_image.h"
#include "plant/avr/mcu.h"
#include "run/input_file.h"

#include <optional>
#include <vector>

namespace pasteurizer::grade {
namespace {

// The largest firmware file read: an Intel HEX file of the Mega's whole flash is below 1 MB.
constexpr std::size_t largestFirmware = 16'000'000;

FirmwareBoard onTheMega(const avr::Mcu& mega, const std::string& why) {
    return {std::string(mega.name), "graded on the " + std::string(mega.board) + " (--avr-mcu " +
                                        std::string(mega.name) + "): " + why};
}

} // namespace

FirmwareBoard firmwareBoard(const std::string& path) {
    const std::optional<avr::Mcu> uno = avr::findMcu("atmega328p");
    const std::optional<avr::Mcu> mega = avr::findMcu("atmega2560");
    const auto content = readRegularFile(path, largestFirmware);
    if (!uno || !mega || !content) {
        return {};
    }
    std::vector<std::uint8_t> program;
    std::vector<std::uint8_t> onMega;
    switch (avr::imageKindOf(*content)) {
    case avr::ImageKind::Elf: {
        if (!avr::checkAvrElf(*content)) {
            return {};
        }
        // Comes before the shared checks below because the header alone settles the board: the
        // flash image is not read for such a file.
        if (avr::elfArchitecture(*content) == mega->elfArchitecture) {
            return onTheMega(*mega, "the ELF file is built for avr6, the Mega's MCU");
        }
        auto image = avr::readAvrElf(*content);
        if (!image) {
            return {};
        }
        program = image->flash;
        onMega = program;
        break;
    }
    case avr::ImageKind::IntelHex: {
        auto hex = avr::parseIntelHex(*content, path);
        if (!hex) {
            return {};
        }
        // The program is worked out once per MCU, as the size check below needs both results. Only
        // the second call may move from hex, since the first still reads it.
        program = avr::programOf(*hex, *uno);
        onMega = avr::programOf(*std::move(hex), *mega);
        break;
    }
    case avr::ImageKind::Neither:
        return {};
    }
    // Tested before the size, so that a Mega program small enough for the Uno's flash is still
    // recognised.
    if (avr::vectorTableEntries(program) == mega->vectors) {
        return onTheMega(*mega, "its interrupt vector table has the Mega's " + std::to_string(mega->vectors) +
                                    " entries");
    }
    if (program.size() > uno->flashBytes && onMega.size() <= mega->flashBytes) {
        return onTheMega(*mega, "the program (" + std::to_string(program.size()) +
                                    " bytes) is too large for the Uno's flash of " +
                                    std::to_string(uno->flashBytes) + " bytes");
    }
    return {};
}

} // namespace pasteurizer::grade
