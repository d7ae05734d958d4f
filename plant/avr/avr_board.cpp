#include "plant/avr/avr_board.h"

#include "plant/avr/firmware_image.h"
#include "plant/avr/map_file.h"
#include "plant/avr/mcu.h"
#include "plant/run_error.h"
#include "run/input_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <simavr/avr_eeprom.h>
#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>
}

namespace pasteurizer::avr {
namespace {

// What simavr's core says of a bad instruction or of an access outside the RAM on this thread's MCU (the
// log has no word of which machine speaks), and the flag that has the board look after the instruction.
thread_local std::string* coreComplaint = nullptr;
thread_local bool* lookAfterInstruction = nullptr;

// simavr's log: silent, but for what tells of a firmware gone wrong.
void quietLog(avr_t* /*avr*/, const int level, const char* format, va_list args) {
    if (level > LOG_ERROR || coreComplaint == nullptr || !coreComplaint->empty()) {
        return;
    }
    std::array<char, 256> text{};
    std::vsnprintf(text.data(), text.size(), format, args); // NOLINT: simavr's printf-style log
    const std::string_view said(text.data());
    if (said.find("CORE: ***") != std::string_view::npos && said.find("Invalid") != std::string_view::npos) {
        *coreComplaint = said;
        *lookAfterInstruction = true;
    }
}

// An access outside the RAM as simavr's core words it: "Invalid write address PC=... Address 9000=55
// out of ram", "Invalid read address ... Address 9000 out of ram (08ff)".
struct WildAccess {
    bool write = false;
    unsigned address = 0;
};
std::optional<WildAccess> wildAccessIn(std::string_view complaint) {
    const bool write = complaint.find("Invalid write address") != std::string_view::npos;
    if (!write && complaint.find("Invalid read address") == std::string_view::npos) {
        return std::nullopt;
    }
    const auto at = complaint.find("Address ");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    unsigned address = 0;
    const std::string_view digits = complaint.substr(at + 8);
    std::from_chars(digits.data(), digits.data() + digits.size(), address, 16);
    return WildAccess{write, address};
}

// Every address an instruction can form lands in memory the board owns. simavr checks a data address
// against the RAM only as it makes the access (and stops the MCU after it), and reads and writes the
// flash at RAMPZ:Z unchecked (ELPM, SPM; where the MCU has no RAMPZ, r0 stands in). So the data space
// spans the 64 KB of a 16-bit data address, the flash the 16 MB of RAMPZ:Z and an SPM page past it. The
// memory beyond the MCU's own is reserved, not touched: it costs no RAM until the firmware goes there.
constexpr std::size_t dataReach = std::size_t{1} << 16;
constexpr std::size_t flashReach = (std::size_t{1} << 24) + 256 + 4;

// simavr's init hook, after it made the MCU's memories: the guarded ones take their place. `guarded`
// says whether they could be had.
void guardMemory(avr_t* avr, void* guarded) {
    auto* data = static_cast<std::uint8_t*>(std::calloc(dataReach, 1));   // NOLINT: simavr frees with free()
    auto* flash = static_cast<std::uint8_t*>(std::calloc(flashReach, 1)); // NOLINT
    if (data == nullptr || flash == nullptr) {
        std::free(data);  // NOLINT
        std::free(flash); // NOLINT
        return;
    }
    std::memcpy(data, avr->data, std::size_t{avr->ramend} + 1);
    std::memcpy(flash, avr->flash, std::size_t{avr->flashend} + 3); // erased flash, the overflow opcode after
    std::free(avr->data);                                           // NOLINT
    std::free(avr->flash);                                          // NOLINT
    avr->data = data;
    avr->flash = flash;
    *static_cast<bool*>(guarded) = true;
}

// UART0 as the chip's reset leaves it: transmitter and receiver off until the firmware turns them on
// (Serial.begin()). simavr's reset turns the transmitter on.
void uartAsAtReset(avr_t* avr, const avr_uart_t* uart) {
    if (uart != nullptr) {
        avr_regbit_clear(avr, uart->txen);
    }
}

unsigned stackPointer(const avr_t* avr) {
    return avr->data[R_SPL] | (static_cast<unsigned>(avr->data[R_SPH]) << 8U);
}

// A simulated MCU never waits for the wall clock: the run paces it.
void noSleep(avr_t* /*avr*/, avr_cycle_count_t /*howLong*/) {}

// simavr's AVR_IOCTL_IOPORT_GETIRQ for a port letter, without its macro's int arithmetic.
constexpr std::uint32_t ioportIrqs(char port) {
    return (std::uint32_t{'i'} << 24U) | (std::uint32_t{'o'} << 16U) | (std::uint32_t{'g'} << 8U) |
           static_cast<std::uint8_t>(port);
}
// simavr's AVR_IOCTL_EEPROM_SET, likewise.
constexpr std::uint32_t eepromSet = (std::uint32_t{'e'} << 24U) | (std::uint32_t{'e'} << 16U) |
                                    (std::uint32_t{'s'} << 8U) | std::uint32_t{'p'};

std::string hex(std::uint32_t value, int digits) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%0*X", digits, value);
    return text.data();
}

std::string fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// UART0 of `avr`: its receiver's state and input FIFO, which tell when it can take a byte.
avr_uart_t* uart0(avr_t* avr) {
    for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next) {
        if (io->kind != nullptr && std::strcmp(io->kind, "uart") == 0) {
            auto* uart = reinterpret_cast<avr_uart_t*>(io); // NOLINT: simavr's io is the uart's first member
            if (uart->name == '0') {
                return uart;
            }
        }
    }
    return nullptr;
}

// True when the UART's input FIFO takes no more bytes (simavr's ring keeps one slot free).
bool fifoFull(const avr_uart_t& uart) {
    const unsigned next =
        (static_cast<unsigned>(uart.input.write) + 1U) & (unsigned{uart_fifo_fifo_size} - 1U);
    return next == uart.input.read;
}

// A note composed in a buffer of the board's own: written on the MCU's thread, so nothing is allocated.
class NoteText {
public:
    explicit NoteText(std::array<char, 512>& buffer)
        : m_buffer(buffer) {}
    NoteText& operator<<(std::string_view text) {
        const std::size_t taken = std::min(text.size(), m_buffer.size() - m_length);
        std::copy_n(text.data(), taken, m_buffer.data() + m_length);
        m_length += taken;
        return *this;
    }
    [[nodiscard]] std::string_view text() const { return {m_buffer.data(), m_length}; }

private:
    std::array<char, 512>& m_buffer;
    std::size_t m_length = 0;
};

// Where a pin comes among others in a note: Arduino's digital pins by number ("3"), then its analog
// pins ("A2"), then pins the board has no number for ("PB6").
int pinOrder(const std::string& name) {
    int number = 0;
    const bool analog = !name.empty() && name[0] == 'A';
    const char* digits = name.data() + (analog ? 1 : 0);
    const auto [end, error] = std::from_chars(digits, name.data() + name.size(), number);
    if (error == std::errc{} && end == name.data() + name.size()) {
        return analog ? 100 + number : number;
    }
    return 1000 + (name.size() == 3 ? (name[1] - 'A') * 8 + (name[2] - '0') : 0);
}

// "pins 4–7" for the plant's outputs: a run of three or more Arduino pin numbers as a range.
std::string plantOutputPins(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return pinOrder(a) < pinOrder(b); });
    std::vector<std::string> parts;
    for (std::size_t first = 0; first < names.size();) {
        std::size_t last = first;
        while (last + 1 < names.size() && pinOrder(names[last]) < 100 &&
               pinOrder(names[last + 1]) == pinOrder(names[last]) + 1) {
            ++last;
        }
        if (last >= first + 2) {
            parts.push_back(names[first] + "\u2013" + names[last]);
        } else {
            for (std::size_t n = first; n <= last; ++n) {
                parts.push_back(names[n]);
            }
        }
        first = last + 1;
    }
    std::string text = parts.size() == 1 && parts[0].find("\u2013") == std::string::npos ? "pin " : "pins ";
    for (std::size_t n = 0; n < parts.size(); ++n) {
        text += (n == 0 ? "" : n + 1 == parts.size() ? " and " : ", ") + parts[n];
    }
    return text;
}

} // namespace

struct AvrBoard::Machine {
    avr_t* avr = nullptr;
    avr_uart_t* uart = nullptr; // UART0
    avr_irq_t* rx = nullptr;    // its input: a byte raised on it is received
    std::array<avr_irq_t*, 8> inputPins{};
    void (*chipReset)(avr_t*) = nullptr; // the MCU's own reset, which the watchdog's reset runs
    bool guarded = false;                // its memories span every address the firmware can form

    ~Machine() {
        if (avr != nullptr) {
            avr_terminate(avr);
            std::free(avr); // NOLINT: simavr allocates the machine with malloc
        }
    }
};

AvrBoard::AvrBoard(AvrSettings settings)
    : m_settings(std::move(settings)) {}

AvrBoard::~AvrBoard() = default;

Failure AvrBoard::refuse(std::string reason) {
    m_mcu.reset();
    return Failure(std::move(reason));
}

namespace {

constexpr const char* exported =
    "; export the compiled binary (Arduino IDE: Sketch > Export Compiled Binary) "
    "and give its .hex or .elf file";

// The flash and EEPROM of the firmware file for `mcu`, read by the board's own readers, bounded by the
// file: nothing of the file reaches libsimavr but these bytes.
Expected<ElfImage> firmwareFor(const std::string& path, const std::string& content, const avr::Mcu& mcu) {
    const ImageKind kind = imageKindOf(content);
    if (kind == ImageKind::Neither) {
        return Failure(path + ": not a firmware image (neither ELF nor Intel HEX)" + exported);
    }
    ElfImage image;
    if (kind == ImageKind::Elf) {
        if (auto avrElf = checkAvrElf(content); !avrElf) {
            return Failure(path + ": not an AVR program: " + avrElf.error().message() + exported);
        }
        // A program for the other board's MCU would run on the wrong registers.
        if (const unsigned built = elfArchitecture(content); built != 0 && built != mcu.elfArchitecture) {
            const bool forMega = built == 6;
            return Failure(path + ": the program is built for another MCU (avr" + std::to_string(built) +
                           (forMega      ? ", such as the atmega2560"
                            : built == 5 ? ", such as the atmega328p"
                                         : "") +
                           ") than the " + std::string(mcu.name) + "; give --avr-mcu " +
                           (forMega      ? "atmega2560"
                            : built == 5 ? "atmega328p"
                                         : "the MCU it is built for") +
                           ", or build it for the " + std::string(mcu.board));
        }
        auto read = readAvrElf(content);
        if (!read) {
            return Failure(path + ": " + read.error().message() + exported);
        }
        image = *std::move(read);
    } else {
        auto hex = parseIntelHex(content, path);
        if (!hex) {
            return Failure(hex.error().message() + exported);
        }
        image.flash = programOf(*std::move(hex), mcu);
        if (image.flash.empty()) {
            return Failure(path + ": the Intel HEX file holds a bootloader and no program" + exported);
        }
    }
    if (image.flash.size() > mcu.flashBytes) {
        return Failure(path + ": the program takes " + std::to_string(image.flash.size()) +
                       " bytes, more than the " + std::to_string(mcu.flashBytes) + " bytes of the " +
                       std::string(mcu.name) +
                       "'s flash; build it for the board's MCU, or give --avr-mcu the one it is built for");
    }
    if (image.eeprom.size() > mcu.eepromBytes) {
        return Failure(path + ": the program's EEPROM data takes " + std::to_string(image.eeprom.size()) +
                       " bytes, more than the " + std::to_string(mcu.eepromBytes) + " bytes of the " +
                       std::string(mcu.name) +
                       "'s EEPROM; build it for the board's MCU, or give --avr-mcu the one it is built for");
    }
    if (auto builtFor = checkBuiltFor(image.flash, mcu); !builtFor) {
        return Failure(path + ": " + builtFor.error().message());
    }
    return image;
}

} // namespace

Expected<void> AvrBoard::load() {
    if (m_mcu) {
        return {};
    }
    const auto mcu = findMcu(m_settings.mcu);
    if (!mcu) {
        return refuse("--avr-mcu \"" + m_settings.mcu + "\" is no microcontroller the board can be: use " +
                      knownMcus());
    }
    if (m_settings.clockHz == 0) {
        return refuse("--avr-clock takes the MCU's clock in Hz, such as 16000000");
    }
    m_flashBytes = mcu->flashBytes;
    m_map = mcu->defaultMap();
    if (!m_settings.mapFile.empty()) {
        auto map = readMapFile(m_settings.mapFile);
        if (!map) {
            return refuse(map.error().message() + " (examples/firmware/uno.toml shows the format)");
        }
        m_map = *map;
        if (auto onPorts = checkPinsOnPorts(m_map, mcu->ports, mcu->name); !onPorts) {
            return refuse(m_settings.mapFile + ": " + onPorts.error().message());
        }
    }

    const std::string& path = m_settings.firmware;
    // A bound far above any AVR program's ELF file.
    const auto read = readInputFile(path, "firmware file", 64'000'000);
    if (!read) {
        return refuse(read.error().message() +
                      "; give the .hex or .elf file the Arduino IDE or arduino-cli exported");
    }
    auto image = firmwareFor(path, *read, *mcu);
    if (!image) {
        return refuse(image.error().message());
    }

    avr_global_logger_set(quietLog);
    auto made = std::make_unique<Machine>();
    made->avr = avr_make_mcu_by_name(std::string(mcu->name).c_str());
    if (made->avr != nullptr) {
        made->avr->custom.init = guardMemory;
        made->avr->custom.data = &made->guarded;
    }
    if (made->avr == nullptr || avr_init(made->avr) != 0) {
        return refuse("libsimavr cannot make an " + std::string(mcu->name) +
                      "; is libsimavr2 installed whole?");
    }
    if (!made->guarded) {
        return refuse("there is no memory for the simulated " + std::string(mcu->name) +
                      "'s 16 MB of address space");
    }
    avr_t* avr = made->avr;
    avr_loadcode(avr, image->flash.data(), static_cast<std::uint32_t>(image->flash.size()), 0);
    avr->codeend = static_cast<std::uint32_t>(image->flash.size());
    if (!image->eeprom.empty()) {
        avr_eeprom_desc_t eeprom{image->eeprom.data(), 0, static_cast<std::uint32_t>(image->eeprom.size())};
        avr_ioctl(avr, eepromSet, &eeprom);
    }
    avr->frequency = m_settings.clockHz;
    avr->sleep = noSleep;
    avr->log = LOG_ERROR;

    // UART0: no console echo and no wall-clock naps while the firmware polls it.
    std::uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(static_cast<std::uint32_t>(AVR_UART_FLAG_POLL_SLEEP) |
               static_cast<std::uint32_t>(AVR_UART_FLAG_STDIO));
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(
        avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
        [](avr_irq_t* /*irq*/, std::uint32_t value, void* board) {
            static_cast<AvrBoard*>(board)->serialByte(static_cast<std::uint8_t>(value));
        },
        this);
    // RX: a byte at a time while the receiver is on and its FIFO has room. XON says there is room again,
    // from inside an instruction: the bytes follow once it has run.
    made->uart = uart0(avr);
    made->rx = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(
        avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
        [](avr_irq_t* /*irq*/, std::uint32_t /*value*/, void* board) {
            static_cast<AvrBoard*>(board)->m_rxReady = true;
            static_cast<AvrBoard*>(board)->m_lookAfterInstruction = true;
        },
        this);
    // A byte written to UDR0 while the transmitter is off goes nowhere (and Arduino's Serial then waits
    // for ever for room to send the next): noted, after simavr's own handling of the write.
    if (made->uart != nullptr) {
        avr_register_io_write(
            avr, made->uart->r_udr,
            [](avr_t* machine, avr_io_addr_t /*address*/, std::uint8_t /*value*/, void* board) {
                auto* self = static_cast<AvrBoard*>(board);
                if (self->m_mcu && avr_regbit_get(machine, self->m_mcu->uart->txen) == 0) {
                    self->m_txOffWrite = true;
                }
            },
            this);
    }

    for (std::size_t n = 0; n < made->inputPins.size(); ++n) {
        const Pin pin = m_map.controllerInputs[n];
        made->inputPins[n] = avr_io_getirq(avr, ioportIrqs(pin.port), pin.bit);
        avr_raise_irq(made->inputPins[n], 0);
    }

    // The watchdog resets the MCU through its own reset: counted, to tell a reset loop.
    made->chipReset = avr->reset;
    avr->custom.data = this;
    avr->reset = [](avr_t* machine) {
        auto* board = static_cast<AvrBoard*>(machine->custom.data);
        if (board->m_mcu && board->m_mcu->chipReset != nullptr) {
            board->m_mcu->chipReset(machine);
        }
        board->resetByWatchdog();
        board->m_uartReset = true; // its modules reset after this: UART0 is set as the chip leaves it next
        board->m_lookAfterInstruction = true;
    };
    uartAsAtReset(avr, made->uart);
    wireNotes(*mcu);
    m_mcu = std::move(made);
    return {};
}

void AvrBoard::wireNotes(const avr::Mcu& mcu) {
    // Every pin of the MCU's ports but those the map wires and UART0's, which Serial keeps.
    m_unwired.clear();
    for (const char letter : mcu.ports) {
        const auto registers = registersOf(letter);
        if (!registers) {
            continue;
        }
        UnwiredPort port;
        port.ddr = registers->ddr;
        port.bits = 0xFF;
        const auto wired = [&](Pin pin) {
            if (pin.port == letter) {
                port.bits = static_cast<std::uint8_t>(port.bits & ~(1U << pin.bit));
            }
        };
        for (const Pin pin : m_map.controllerOutputs) {
            wired(pin);
        }
        for (const Pin pin : m_map.controllerInputs) {
            wired(pin);
        }
        wired(mcu.uartRx);
        wired(mcu.uartTx);
        for (std::uint8_t bit = 0; bit < 8; ++bit) {
            port.names[bit] = arduinoPinName(mcu.name, Pin{letter, bit});
            port.order[bit] = pinOrder(port.names[bit]);
        }
        m_unwired.push_back(std::move(port));
    }
    std::vector<std::string> outputs;
    for (const Pin pin : m_map.controllerOutputs) {
        outputs.push_back(arduinoPinName(mcu.name, pin));
    }
    m_plantOutputs = "(the plant's outputs are " + plantOutputPins(outputs) + ")";
    m_pinsNoted = false;
    m_txOffWrite = false;
    m_txOffNoted = false;
}

Expected<void> AvrBoard::start() {
    auto loaded = load();
    if (!loaded) {
        return loaded;
    }
    m_running = true;
    return {};
}

void AvrBoard::stop() {
    m_running = false;
}

bool AvrBoard::read(std::uint16_t port, std::uint32_t& value) {
    if (!servesRead(m_running, port)) {
        return false;
    }
    const std::uint8_t* data = m_mcu->avr->data;
    value = statusByteFor(outputsFrom(m_map, [data](std::uint16_t address) { return data[address]; }));
    return true;
}

bool AvrBoard::write(std::uint16_t port, std::uint32_t value) {
    if (!servesWrite(m_running, port)) {
        return false;
    }
    const auto byte = static_cast<std::uint8_t>(value);
    const auto changed = static_cast<std::uint8_t>(byte ^ m_inputs);
    m_inputs = byte;
    const auto levels = inputLevels(byte);
    for (std::size_t n = 0; n < levels.size(); ++n) {
        if (((changed >> n) & 1U) != 0) {
            avr_raise_irq(m_mcu->inputPins[n], levels[n] ? 1 : 0);
        }
    }
    return true;
}

std::string AvrBoard::connection() const {
    return m_settings.mcu + " at " + std::to_string(m_settings.clockHz / 1'000'000.0).substr(0, 4) +
           " MHz running " + fileName(m_settings.firmware);
}

std::uint64_t AvrBoard::cycles() const {
    return m_mcu ? m_mcu->avr->cycle : 0;
}

void AvrBoard::runTo(std::uint64_t microseconds) {
    if (!m_mcu) {
        return;
    }
    avr_t* avr = m_mcu->avr;
    const std::uint64_t target = cycleAt(microseconds, m_settings.clockHz);
    if (avr->cycle >= target) {
        return;
    }
    // A timer at the target wakes a sleeping MCU there, so that it never sleeps past the exchange.
    avr_cycle_timer_register(
        avr, target - avr->cycle, [](avr_t*, avr_cycle_count_t, void*) -> avr_cycle_count_t { return 0; },
        nullptr);
    coreComplaint = &m_coreComplaint;
    lookAfterInstruction = &m_lookAfterInstruction;
    feedSerial();
    // Each step runs an instruction or sleeps to the next timer, and takes at least one cycle: the loop
    // ends at the target whatever the firmware does. A stack that grows below the RAM stops it at the
    // instruction that pushed it there, before the pushes go on through the I/O registers. What seldom
    // happens (a byte of RX to hand on, a watchdog reset, a word from simavr's core) raises one flag, so
    // that an instruction costs the loop as few tests as can be.
    const std::uint8_t* stack = avr->data + R_SPL; // SPL, SPH
    const unsigned ramStart = avr->ioend;          // a stack pointer below it has pushed below the RAM
    avr_flashaddr_t last = avr->pc;                // the instruction that ran last, for the message
    while (avr->cycle < target) {
        last = avr->pc;
        avr_run(avr);
        if (m_lookAfterInstruction && !afterInstruction()) {
            break;
        }
        if ((avr->state != cpu_Running && avr->state != cpu_Sleeping) ||
            (stack[0] | (static_cast<unsigned>(stack[1]) << 8U)) < ramStart) {
            break;
        }
    }
    coreComplaint = nullptr;
    lookAfterInstruction = nullptr;
    checkStop(last);
    noteUnwiredPins();
    if (m_txOffWrite && !m_txOffNoted) {
        m_txOffNoted = true;
        note("the firmware writes to the UART with its transmitter off: Serial.begin missing?");
    }
}

bool AvrBoard::afterInstruction() {
    m_lookAfterInstruction = false;
    if (m_rxReady) {
        feedSerial();
    }
    if (m_uartReset) {
        m_uartReset = false;
        uartAsAtReset(m_mcu->avr, m_mcu->uart);
    }
    return m_coreComplaint.empty();
}

void AvrBoard::checkStop(std::uint32_t lastPc) {
    const avr_t* avr = m_mcu->avr;
    const std::string at = " at PC " + hex(lastPc, 4);
    const unsigned sp = stackPointer(avr);
    if (sp < avr->ioend) {
        stopped("its stack overran the RAM (stack pointer " + hex(sp, 4) + ")" + at);
    }
    if (const auto wild = wildAccessIn(m_coreComplaint)) {
        if (sp > avr->ramend) {
            stopped("its stack pointer " + hex(sp, 4) + " lies past the end of the RAM (" +
                    hex(avr->ramend, 4) + "): more returns than calls, or a stack pointer set wrong" + at);
        }
        stopped(wild->write ? "it wrote outside the RAM, to address " + hex(wild->address, 4) +
                                  " (a wild pointer, or an array written past its end)" + at
                            : "it read outside the RAM, from address " + hex(wild->address, 4) +
                                  " (a wild pointer, or an array read past its end)" + at);
    }
    if (!m_coreComplaint.empty() || avr->state == cpu_Crashed || avr->state == cpu_Stopped) {
        stopped("the MCU crashed" + at + " (a bad instruction, or a jump or return outside the program)");
    }
    if (avr->state == cpu_Done) {
        stopped("it went to sleep with interrupts off at PC " + hex(avr->pc, 4) +
                ", and nothing can wake it");
    }
    if (avr->pc > avr->flashend) {
        stopped("it jumped outside the program memory, to PC " + hex(avr->pc, 4));
    }
    if (m_resets.count() >= ResetWatch::loopResets) {
        stopped("the watchdog reset it " + std::to_string(m_resets.count()) +
                " times in a row (a watchdog reset loop)" + at);
    }
}

void AvrBoard::noteUnwiredPins() {
    if (m_pinsNoted) {
        return;
    }
    const std::uint8_t* data = m_mcu->avr->data;
    constexpr std::size_t most = std::size_t{11} * 8; // the pins of the most ports an MCU here has
    std::array<std::pair<int, const std::string*>, most> driven{};
    std::size_t count = 0;
    for (const UnwiredPort& port : m_unwired) {
        const unsigned outputs = data[port.ddr] & port.bits;
        for (std::size_t bit = 0; bit < 8 && outputs != 0; ++bit) {
            if (((outputs >> bit) & 1U) != 0 && count < most) {
                driven[count++] = {port.order[bit], &port.names[bit]};
            }
        }
    }
    if (count == 0) {
        return;
    }
    m_pinsNoted = true;
    std::sort(driven.begin(), driven.begin() + static_cast<std::ptrdiff_t>(count));
    NoteText text(m_noteText);
    text << (count == 1 ? "the firmware drives pin " : "the firmware drives pins ");
    for (std::size_t n = 0; n < count; ++n) {
        text << (n == 0 ? "" : n + 1 == count ? " and " : ", ") << *driven[n].second;
    }
    text << (count == 1 ? ", which is not wired " : ", which are not wired ") << m_plantOutputs;
    note(text.text());
}

void AvrBoard::note(std::string_view text) {
    if (m_noteOutput) {
        m_noteOutput(text);
    }
}

void AvrBoard::stopped(const std::string& why) const {
    throw RunError(firmwareStoppedError, "the firmware stopped: " + why);
}

void AvrBoard::serialByte(std::uint8_t byte) {
    m_serial.put(byte, [this](std::string_view line) {
        if (m_serialOutput) {
            m_serialOutput(line);
        }
    });
}

std::size_t AvrBoard::sendSerial(std::string_view text) {
    return m_rx.push(text);
}

void AvrBoard::feedSerial() {
    m_rxReady = false;
    if (!m_mcu || m_mcu->uart == nullptr) {
        return;
    }
    avr_t* avr = m_mcu->avr;
    avr_uart_t* uart = m_mcu->uart;
    // A byte raised while the receiver is off, or into a full FIFO, would be lost: it waits here instead.
    while (!m_rx.empty() && avr_regbit_get(avr, uart->rxen) != 0 && !fifoFull(*uart)) {
        avr_raise_irq(m_mcu->rx, m_rx.pop());
    }
}

void AvrBoard::resetByWatchdog() {
    // A reset loop: resets each within a second of the one before.
    m_resets.reset(m_mcu ? m_mcu->avr->cycle : 0, m_settings.clockHz);
}

} // namespace pasteurizer::avr
