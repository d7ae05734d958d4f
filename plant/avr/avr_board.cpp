#include "plant/avr/avr_board.h"

#include "plant/avr/firmware_image.h"
#include "plant/avr/map_file.h"
#include "plant/avr/mcu.h"
#include "plant/run_error.h"
#include "run/input_file.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_io.h>
}

namespace pasteurizer::avr {
namespace {

// What simavr's log says of a bad instruction on this thread's MCU: the log has no word of which
// machine speaks.
thread_local std::string* badInstruction = nullptr;

// simavr's log: silent, but for what tells of a firmware gone wrong.
void quietLog(avr_t* /*avr*/, const int level, const char* format, va_list args) {
    if (level > LOG_ERROR || badInstruction == nullptr || !badInstruction->empty()) {
        return;
    }
    std::array<char, 256> text{};
    std::vsnprintf(text.data(), text.size(), format, args); // NOLINT: simavr's printf-style log
    const std::string_view said(text.data());
    if (said.find("Invalid") != std::string_view::npos) {
        *badInstruction = said;
    }
}

// A simulated MCU never waits for the wall clock: the run paces it.
void noSleep(avr_t* /*avr*/, avr_cycle_count_t /*howLong*/) {}

// simavr's AVR_IOCTL_IOPORT_GETIRQ for a port letter, without its macro's int arithmetic.
constexpr std::uint32_t ioportIrqs(char port) {
    return (std::uint32_t{'i'} << 24U) | (std::uint32_t{'o'} << 16U) | (std::uint32_t{'g'} << 8U) |
           static_cast<std::uint8_t>(port);
}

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

} // namespace

struct AvrBoard::Mcu {
    avr_t* avr = nullptr;
    avr_uart_t* uart = nullptr; // UART0
    avr_irq_t* rx = nullptr;    // its input: a byte raised on it is received
    std::array<avr_irq_t*, 8> inputPins{};
    void (*chipReset)(avr_t*) = nullptr; // the MCU's own reset, which the watchdog's reset runs

    ~Mcu() {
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
    const std::string& content = *read;
    const auto exported = "; export the compiled binary (Arduino IDE: Sketch > Export Compiled Binary) "
                          "and give its .hex or .elf file";
    std::vector<std::uint8_t> hexImage;
    const ImageKind kind = imageKindOf(content);
    if (kind == ImageKind::Neither) {
        return refuse(path + ": not a firmware image (neither ELF nor Intel HEX)" + exported);
    }
    if (kind == ImageKind::Elf) {
        if (auto avrElf = checkAvrElf(content); !avrElf) {
            return refuse(path + ": not an AVR program: " + avrElf.error().message() + exported);
        }
        // A program for the other board's MCU would run on the wrong registers.
        if (const unsigned built = elfArchitecture(content); built != 0 && built != mcu->elfArchitecture) {
            const bool forMega = built == 6;
            return refuse(path + ": the program is built for another MCU (avr" + std::to_string(built) +
                          (forMega      ? ", such as the atmega2560"
                           : built == 5 ? ", such as the atmega328p"
                                        : "") +
                          ") than the " + std::string(mcu->name) + "; give --avr-mcu " +
                          (forMega      ? "atmega2560"
                           : built == 5 ? "atmega328p"
                                        : "the MCU it is built for") +
                          ", or build it for the " + std::string(mcu->board));
        }
    } else {
        auto image = parseIntelHex(content, path);
        if (!image) {
            return refuse(image.error().message() + exported);
        }
        hexImage = *std::move(image);
    }

    avr_global_logger_set(quietLog);
    auto made = std::make_unique<Mcu>();
    made->avr = avr_make_mcu_by_name(std::string(mcu->name).c_str());
    if (made->avr == nullptr || avr_init(made->avr) != 0) {
        return refuse("libsimavr cannot make an " + std::string(mcu->name) +
                      "; is libsimavr2 installed whole?");
    }
    avr_t* avr = made->avr;
    const auto tooLarge = [&](std::size_t bytes) {
        return refuse(path + ": the program takes " + std::to_string(bytes) + " bytes, more than the " +
                      std::to_string(mcu->flashBytes) + " bytes of the " + std::string(mcu->name) +
                      "'s flash; build it for the board's MCU, or give --avr-mcu the one it is built for");
    };
    if (kind == ImageKind::Elf) {
        elf_firmware_t firmware{};
        if (elf_read_firmware(path.c_str(), &firmware) != 0) {
            return refuse(path + ": the ELF file cannot be read as an AVR program" + exported);
        }
        const std::size_t bytes = std::size_t{firmware.flashbase} + firmware.flashsize;
        if (bytes > mcu->flashBytes) {
            std::free(firmware.flash);  // NOLINT: simavr allocates with malloc
            std::free(firmware.eeprom); // NOLINT
            return tooLarge(bytes);
        }
        firmware.frequency = m_settings.clockHz;
        firmware.mmcu[0] = '\0';
        firmware.tracecount = 0; // no trace file of simavr's own
        avr_load_firmware(avr, &firmware);
        std::free(firmware.flash);  // NOLINT
        std::free(firmware.eeprom); // NOLINT
    } else {
        if (hexImage.size() > mcu->flashBytes) {
            return tooLarge(hexImage.size());
        }
        avr_loadcode(avr, hexImage.data(), static_cast<std::uint32_t>(hexImage.size()), 0);
        avr->codeend = static_cast<std::uint32_t>(hexImage.size());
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
        },
        this);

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
    };
    m_mcu = std::move(made);
    return {};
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
    badInstruction = &m_badInstruction;
    feedSerial();
    // Each step runs an instruction or sleeps to the next timer, and takes at least one cycle: the loop
    // ends at the target whatever the firmware does.
    avr_flashaddr_t last = avr->pc; // the instruction that ran last, for the message
    while (avr->cycle < target) {
        last = avr->pc;
        avr_run(avr);
        if (m_rxReady) {
            feedSerial();
        }
        if (avr->state == cpu_Crashed || avr->state == cpu_Done || avr->state == cpu_Stopped ||
            !m_badInstruction.empty()) {
            break;
        }
    }
    badInstruction = nullptr;
    const std::string at = " at PC " + hex(last, 4);
    if (!m_badInstruction.empty() || avr->state == cpu_Crashed || avr->state == cpu_Stopped) {
        stopped("the MCU crashed" + at + " (a bad instruction, or a jump or return outside the program)");
    }
    if (avr->state == cpu_Done) {
        stopped("it went to sleep with interrupts off at PC " + hex(avr->pc, 4) +
                ", and nothing can wake it");
    }
    if (avr->pc > avr->flashend) {
        stopped("it jumped outside the program memory, to PC " + hex(avr->pc, 4));
    }
    const unsigned sp = avr->data[R_SPL] | (static_cast<unsigned>(avr->data[R_SPH]) << 8U);
    if (sp < avr->ioend) {
        stopped("its stack overran the RAM (stack pointer " + hex(sp, 4) + ")" + at);
    }
    if (m_resets.count() >= ResetWatch::loopResets) {
        stopped("the watchdog reset it " + std::to_string(m_resets.count()) +
                " times in a row (a watchdog reset loop)" + at);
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
