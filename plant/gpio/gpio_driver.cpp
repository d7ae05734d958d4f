/*
 * Maps the simulator's two parallel-port registers onto GPIO lines that libgpiod claims from the
 * kernel. start() loads the line map once, then builds a Claim: open the chip, find the lines,
 * request the four inputs, request the eight outputs. The Claim moves into m_claim only when that
 * whole sequence succeeds, so read() and write() take a non-null m_claim as proof that the lines
 * are held. stop() drops the Claim, whose destructor puts the outputs at rest and gives the lines
 * back. The helpers at the top turn errno values and line faults into messages that name a remedy.
 */
#include "plant/gpio/gpio_driver.h"

#include "plant/gpio/map_file.h"
#include "plant/signal_map.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <gpiod.h>
#include <grp.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace pasteurizer::gpio {
namespace {

// Closes the failure messages below, so the text put before it must end in a newline.
const std::string tryVirtual = "To run the simulator without a controller, try --port virtual.";

// The device node of a chip asked for by name, path or number; empty for a label.
std::string deviceOf(const std::string& chip) {
    if (chip.starts_with("/dev/")) {
        return chip;
    }
    // A bare number is a chip number: "4" becomes /dev/gpiochip4. The test for empty is needed
    // because all_of is true for an empty range.
    if (!chip.empty() && std::all_of(chip.begin(), chip.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return "/dev/gpiochip" + chip;
    }
    // A label gives no path here, so the caller has to word its advice without a device name.
    return chip.starts_with("gpiochip") ? "/dev/" + chip : std::string();
}

// Names the group that owns the device when stat and the group database yield one; otherwise it
// tells the user how to look the group up. The text ends in a newline, ready for tryVirtual.
std::string joinTheGroup(const std::string& device) {
    struct stat node {};
    const group* owner = nullptr;
    if (!device.empty() && ::stat(device.c_str(), &node) == 0) {
        owner = ::getgrgid(node.st_gid);
    }
    const std::string where = device.empty() ? "the chip's device /dev/gpiochipN" : device;
    // A node of group 0, root's own, gets the general text below, as does a group id without an
    // entry in the group database.
    if (owner != nullptr && node.st_gid != 0) {
        const std::string name = owner->gr_name;
        return "Join the group " + name + " that owns " + where + " (sudo adduser $USER " + name +
               "), then log out and in again.\n";
    }
    return "Join the group that owns " + where + " (ls -l " + (device.empty() ? "/dev/gpiochip*" : device) +
           " shows it; on Raspberry Pi OS it is gpio: sudo adduser $USER gpio), then log out and in again.\n";
}

std::string openFailure(const std::string& chip, int error) {
    switch (error) {
    case ENOENT:
        return "Cannot use the GPIO chip " + chip +
               ": there is no such chip.\nList the board's chips with gpiodetect (Debian package gpiod) and "
               "name one with --port gpio:CHIP.\n" +
               tryVirtual;
    case EACCES:
    case EPERM:
        return "Cannot open the GPIO chip " + chip + ": permission denied.\n" + joinTheGroup(deviceOf(chip)) +
               tryVirtual;
    case ENOTTY:
    case ENODEV:
    case EINVAL:
        return "Cannot use " + chip + ": it is not a GPIO chip (" + std::strerror(error) +
               ").\nName a chip that gpiodetect lists, such as --port gpio:gpiochip0.\n" + tryVirtual;
    default:
        return "Cannot open the GPIO chip " + chip + ": " + std::strerror(error) + ".\n" + tryVirtual;
    }
}

// How to give a signal another line.
std::string remapHint(const GpioSettings& settings) {
    return settings.mapFile.empty() ? "a map file (--gpio-map FILE)" : "the map file " + settings.mapFile;
}

// The four inputs first, then D0 to D7: the order of the map's signals.
struct Signal {
    const LineRef* line;
    const char* name;
};

// The entries point into `map`, so they are valid only while that map lives unchanged. findLines()
// relies on the controller's outputs coming first.
std::vector<Signal> signalsOf(const LineMap& map) {
    std::vector<Signal> signals;
    for (std::size_t i = 0; i < map.controllerOutputs.size(); ++i) {
        signals.push_back({&map.controllerOutputs[i], controllerOutputNames[i]});
    }
    for (std::size_t i = 0; i < map.controllerInputs.size(); ++i) {
        signals.push_back({&map.controllerInputs[i], controllerInputNames[i]});
    }
    return signals;
}

int biasFlags(Bias bias) {
    switch (bias) {
    case Bias::AsIs:
        // Without a flag the request leaves the line's pull setting as it stands.
        return 0;
    case Bias::Disabled:
        return GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE;
    case Bias::PullUp:
        return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
    case Bias::PullDown:
        return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
    }
    return 0;
}

// claim() asks for a name only when the bias is not AsIs, so the default branch stands for PullUp.
const char* biasName(Bias bias) {
    switch (bias) {
    case Bias::Disabled:
        return "without pull resistors";
    case Bias::PullDown:
        return "with pull-down resistors";
    default:
        return "with pull-up resistors";
    }
}

// EBUSY can still turn up after findLines() saw the lines free: another program may take one
// between that check and the request.
std::string requestFailure(const char* direction, const std::string& chip, int error) {
    std::string fix;
    if (error == EACCES || error == EPERM) {
        fix = joinTheGroup(deviceOf(chip));
    } else if (error == EBUSY) {
        fix = "Another program claimed one of them just now: gpioinfo " + chip + " names it; stop it.\n";
    }
    return std::string("Cannot claim the ") + direction + " lines of " + chip + ": " + std::strerror(error) +
           ".\n" + fix + tryVirtual;
}

// Why a signal's line cannot be used: the cause, then the fix.
struct LineFault {
    // References, not copies: a LineFault lives for one turn of the loop in findLines(), and the
    // chip name and settings outlive it.
    const std::string& chip;
    const GpioSettings& settings;
    const char* signal;

    [[nodiscard]] std::string fix() const {
        return "List the chip's lines with gpioinfo " + chip + " and give " + signal + " another line in " +
               remapHint(settings) + ".\n" + tryVirtual;
    }
    [[nodiscard]] std::string missing(const LineRef& ref, unsigned lineCount) const {
        // The range is given only for a line asked for by number: on a chip of 54 lines, number 60
        // adds "(its lines are 0 to 53)".
        const std::string range =
            ref.name.empty() ? " (its lines are 0 to " + std::to_string(lineCount - 1) + ")" : std::string();
        return "Cannot use " + chip + " for " + signal + ": the chip has no " + ref.describe() + range +
               ".\n" + fix();
    }
    [[nodiscard]] std::string twice(unsigned offset, const char* other) const {
        return "Cannot use " + chip + ": line " + std::to_string(offset) + " is both " + other + " and " +
               signal + ".\n" + fix();
    }
    [[nodiscard]] std::string inUse(unsigned offset, const char* holder) const {
        // The holder may have left no name, so both null and empty text fall back to the general
        // wording.
        const std::string who = holder != nullptr && *holder != '\0' ? "\"" + std::string(holder) + "\""
                                                                     : "another program or a kernel driver";
        return "Cannot claim line " + std::to_string(offset) + " of " + chip + " for " + signal +
               ": it is in use by " + who + ".\nStop the program that holds it (gpioinfo " + chip +
               " names the holder), or give " + signal + " another line in " + remapHint(settings) + ".\n" +
               tryVirtual;
    }
};

// Finds every line of the map on the chip and checks that each is free and used once: the four inputs go
// into `inputs`, D0 to D7 into `outputs`.
Expected<void> findLines(gpiod_chip* handle, const std::string& chip, const LineMap& map,
                         const GpioSettings& settings, gpiod_line_bulk& inputs, gpiod_line_bulk& outputs) {
    // Nothing is requested in this function, so a fault found halfway leaves no line to release.
    const unsigned lineCount = gpiod_chip_num_lines(handle);
    std::vector<std::pair<unsigned, const char*>> offsets; // found so far: a name may hide a number
    for (const Signal& signal : signalsOf(map)) {
        const LineFault fault{chip, settings, signal.name};
        const LineRef& ref = *signal.line;
        gpiod_line* line = ref.name.empty() ? gpiod_chip_get_line(handle, ref.offset)
                                            : gpiod_chip_find_line(handle, ref.name.c_str());
        if (line == nullptr) {
            return Failure(fault.missing(ref, lineCount));
        }
        const unsigned offset = gpiod_line_offset(line);
        for (const auto& [other, name] : offsets) {
            if (other == offset) {
                return Failure(fault.twice(offset, name));
            }
        }
        offsets.emplace_back(offset, signal.name);
        if (gpiod_line_is_used(line)) {
            return Failure(fault.inUse(offset, gpiod_line_consumer(line)));
        }
        // The line just found is already counted: the chiller, fourth, makes the size 4 and goes
        // to `inputs`; D0 makes it 5 and goes to `outputs`. The order of adding is also the order
        // of the level arrays in read() and write().
        gpiod_line_bulk_add(offsets.size() <= map.controllerOutputs.size() ? &inputs : &outputs, line);
    }
    return {};
}

} // namespace

// Owns the open chip and whatever has been claimed on it so far. claim() sets each flag only after
// its request succeeds, so an early return there releases just what was obtained.
struct GpioDriver::Claim {
    gpiod_chip* chip = nullptr;
    gpiod_line_bulk inputs{};
    gpiod_line_bulk outputs{};
    // Must be filled before outputsHeld is set, because the destructor writes it: 0 for an
    // active-high line, 1 for an active-low one.
    std::array<int, 8> rest{}; // the output levels with every controller input off
    bool inputsHeld = false;
    bool outputsHeld = false;

    Claim() {
        gpiod_line_bulk_init(&inputs);
        gpiod_line_bulk_init(&outputs);
    }
    ~Claim() {
        if (outputsHeld) {
            // Every controller input off before the lines go: a released line keeps its last level.
            gpiod_line_set_value_bulk(&outputs, rest.data());
            gpiod_line_release_bulk(&outputs);
        }
        if (inputsHeld) {
            gpiod_line_release_bulk(&inputs);
        }
        // The chip closes last, since the line handles in both bulks belong to it.
        if (chip != nullptr) {
            gpiod_chip_close(chip);
        }
    }
    // A copy would release the same lines and close the same chip a second time.
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
};

GpioDriver::GpioDriver(GpioSettings settings)
    : m_settings(std::move(settings)) {}

GpioDriver::~GpioDriver() {
    stop();
}

Expected<void> GpioDriver::loadMap() {
    // A map once loaded is kept, so start() after an early loadMap(), or after stop(), does not
    // read the file again. After a failure m_map stays empty and the next call tries afresh.
    if (m_map) {
        return {};
    }
    if (m_settings.mapFile.empty()) {
        m_map = raspberryPiMap();
    } else {
        auto read = readMapFile(m_settings.mapFile);
        if (!read) {
            return Failure("The GPIO map cannot be used: " + read.error().message() +
                           ".\nCorrect the file (docs/connecting-a-controller.md describes it).\n" +
                           tryVirtual);
        }
        m_map = *std::move(read);
    }
    // A chip given in the settings outranks the map's. It is written into the map because claim()
    // looks for the chip only there.
    if (!m_settings.chip.empty()) {
        m_map->chip = m_settings.chip;
    }
    return {};
}

Expected<void> GpioDriver::start() {
    // Starting twice keeps the lines already held; a second claim would find them in use by this
    // very program.
    if (m_claim) {
        return {};
    }
    auto loaded = loadMap();
    if (!loaded) {
        return loaded;
    }
    return claim();
}

// Needs m_map to be set, which start() ensures by calling loadMap() first. Each failing return
// destroys `held` and with it the partial claim.
Expected<void> GpioDriver::claim() {
    auto held = std::make_unique<Claim>();
    const LineMap& map = *m_map;
    held->chip = gpiod_chip_open_lookup(map.chip.c_str());
    if (held->chip == nullptr) {
        return Failure(openFailure(map.chip, errno));
    }
    // The map may name the chip by label, path or number; from here on the messages use the
    // kernel's name for it.
    const std::string chip = gpiod_chip_name(held->chip);
    auto found = findLines(held->chip, chip, map, m_settings, held->inputs, held->outputs);
    if (!found) {
        return found;
    }
    held->rest = levelsForDataByte(map, 0);
    if (gpiod_line_request_bulk_input_flags(&held->inputs, consumer, biasFlags(map.inputBias)) != 0) {
        // Saved at once, because the calls that build the message may change errno.
        const int error = errno;
        // EINVAL is put down to the bias only if one was asked for; with AsIs no bias flag was
        // sent, so the general message applies.
        if (error == EINVAL && map.inputBias != Bias::AsIs) {
            return Failure(
                "Cannot claim the input lines of " + chip + " " + biasName(map.inputBias) +
                ": the kernel refuses the bias setting (" + std::strerror(error) +
                "); it needs Linux 5.5 or later and a chip with pull resistors.\nFit the resistors on the "
                "board and set bias = \"as-is\" in " +
                remapHint(m_settings) + ".\n" + tryVirtual);
        }
        return Failure(requestFailure("input", chip, error));
    }
    held->inputsHeld = true;
    // The outputs start inactive: nothing reaches the controller before the program's first write.
    if (gpiod_line_request_bulk_output_flags(&held->outputs, consumer, 0, held->rest.data()) != 0) {
        return Failure(requestFailure("output", chip, errno));
    }
    held->outputsHeld = true;
    m_chipName = chip;
    // Publishing the claim comes last: until here read() and write() still refuse.
    m_claim = std::move(held);
    return {};
}

void GpioDriver::stop() {
    // Does nothing when no claim is held, so calling it again, or from the destructor after a
    // stop, is harmless.
    m_claim.reset();
}

// On failure `value` is left as it was, so the caller must check the result before using it.
bool GpioDriver::read(std::uint16_t port, std::uint32_t& value) {
    if (!m_claim || port != static_cast<std::uint16_t>(signal::statusRegister)) {
        return false;
    }
    // Filled in the order findLines() added the lines: drain pump, inlet valve, heater, chiller.
    std::array<int, 4> levels{};
    if (gpiod_line_get_value_bulk(&m_claim->inputs, levels.data()) != 0) {
        return false;
    }
    value = statusByteFromLevels(*m_map, levels);
    return true;
}

bool GpioDriver::write(std::uint16_t port, std::uint32_t value) {
    if (!m_claim || port != static_cast<std::uint16_t>(signal::dataRegister)) {
        return false;
    }
    // Only the low eight bits have lines: 0x1FF is written as 0xFF.
    const auto levels = levelsForDataByte(*m_map, static_cast<std::uint8_t>(value & 0xFFU));
    return gpiod_line_set_value_bulk(&m_claim->outputs, levels.data()) == 0;
}

std::string GpioDriver::connection() const {
    if (m_claim) {
        return "GPIO " + m_chipName;
    }
    // Without a claim, the chip is the one from the settings, then the loaded map's, then the
    // default map's. After stop() the name therefore goes back from the kernel's to the one asked
    // for.
    const std::string chip =
        !m_settings.chip.empty() ? m_settings.chip : (m_map ? m_map->chip : raspberryPiMap().chip);
    return "GPIO " + chip;
}

} // namespace pasteurizer::gpio
