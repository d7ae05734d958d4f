#include "plant/modbus/modbus_slave.h"

#include "plant/modbus/pdu_fields.h"
#include "plant/signal_map.h"

#include <algorithm>
#include <array>
#include <modbus/modbus.h>

namespace pasteurizer::modbus {
namespace {

// The register map: how many of each object there are, all from address 0.
// Coils 0-3 are the outputs, coil 4 the START button.
constexpr unsigned outputCoilCount = 4;
constexpr unsigned startCoil = 4;
constexpr unsigned coilCount = 5;
constexpr unsigned discreteInputCount = 8;
constexpr unsigned holdingRegisterCount = 1;
constexpr unsigned inputRegisterCount = 4;

// How a function's request is laid out after its function code.
enum class Layout {
    read,          // address, quantity
    writeSingle,   // address, value
    writeMultiple, // address, quantity, byte count, values
};

// What the server checks of a supported function's request.
struct FunctionRule {
    std::uint8_t function;
    Layout layout;
    bool bits;            // coils or discrete inputs (else registers)
    unsigned maxQuantity; // the most objects one request may name
    unsigned objects;     // how many the register map has, from address 0
};

constexpr std::array<FunctionRule, 8> functionRules{{
    {MODBUS_FC_READ_COILS, Layout::read, true, MODBUS_MAX_READ_BITS, coilCount},
    {MODBUS_FC_READ_DISCRETE_INPUTS, Layout::read, true, MODBUS_MAX_READ_BITS, discreteInputCount},
    {MODBUS_FC_READ_HOLDING_REGISTERS, Layout::read, false, MODBUS_MAX_READ_REGISTERS, holdingRegisterCount},
    {MODBUS_FC_READ_INPUT_REGISTERS, Layout::read, false, MODBUS_MAX_READ_REGISTERS, inputRegisterCount},
    {MODBUS_FC_WRITE_SINGLE_COIL, Layout::writeSingle, true, 1, coilCount},
    {MODBUS_FC_WRITE_SINGLE_REGISTER, Layout::writeSingle, false, 1, holdingRegisterCount},
    {MODBUS_FC_WRITE_MULTIPLE_COILS, Layout::writeMultiple, true, MODBUS_MAX_WRITE_BITS, coilCount},
    {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, Layout::writeMultiple, false, MODBUS_MAX_WRITE_REGISTERS,
     holdingRegisterCount},
}};

// A value the map can hold: a coil is written as 0xFF00 (on) or 0 (off); the holding register holds the
// status byte, so nothing above 0xFF.
bool validValue(bool bit, unsigned value) {
    return bit ? value == 0xFF00 || value == 0 : value <= 0xFF;
}

bool writesOutputs(std::uint8_t function) {
    return function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
           function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

std::uint16_t registerValue(std::int32_t value, std::int32_t low, std::int32_t high) {
    return static_cast<std::uint16_t>(std::clamp(value, low, high));
}

} // namespace

// Every length is checked here against the frame, so that the library only ever sees requests whose
// declared counts match the bytes that came. The library's own exception path for a bad count or an
// unknown function also sleeps and flushes the line, which would stall the loop: those answers are
// given by the transports instead.

int exceptionFor(const std::uint8_t* pdu, std::size_t length) {
    const auto rule =
        std::find_if(functionRules.begin(), functionRules.end(),
                     [function = pdu[0]](const FunctionRule& r) { return r.function == function; });
    if (rule == functionRules.end()) {
        // Everything else, among it report server ID (serial lines only, and it would tell the library's
        // version), the combined write-and-read and any code in the exception range: the map has nothing
        // for them.
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
    const std::size_t fixedLength = rule->layout == Layout::writeMultiple ? 6 : 5;
    if (rule->layout == Layout::writeMultiple ? length < fixedLength : length != fixedLength) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    const unsigned address = word(pdu + 1);
    const unsigned quantity = rule->layout == Layout::writeSingle ? 1 : word(pdu + 3);
    if (quantity < 1 || quantity > rule->maxQuantity) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    if (rule->layout == Layout::writeSingle && !validValue(rule->bits, word(pdu + 3))) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    if (rule->layout == Layout::writeMultiple) {
        const unsigned byteCount = pdu[5];
        if (byteCount != (rule->bits ? (quantity + 7) / 8 : 2 * quantity) ||
            length != fixedLength + byteCount) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
    }
    if (address + quantity > rule->objects) {
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
    if (rule->layout == Layout::writeMultiple && !rule->bits) {
        for (unsigned i = 0; i < quantity; ++i) {
            if (!validValue(false, word(pdu + fixedLength + std::size_t{2} * i))) {
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
            }
        }
    }
    return 0;
}

ModbusSlave::ModbusSlave(SafetyRules rules, const MonotonicClock& clock, RateLimitedLog& log)
    : m_rules(rules)
    , m_clock(clock)
    , m_log(&log)
    , m_status(signal::disconnectedStatus) {}

ModbusSlave::~ModbusSlave() {
    close();
}

bool ModbusSlave::open() {
    close();
    m_map = modbus_mapping_new(static_cast<int>(coilCount), static_cast<int>(discreteInputCount),
                               static_cast<int>(holdingRegisterCount), static_cast<int>(inputRegisterCount));
    m_status = signal::disconnectedStatus;
    m_data.store(0, std::memory_order_relaxed);
    m_outputsLive = false;
    m_outputsWriter = 0;
    m_startPresses = 0;
    // Before the server's thread starts: every copy the plant may take reads as nothing connected.
    for (Outputs& copy : m_outputs.copies()) {
        copy = Outputs{m_status, false, {}};
    }
    return m_map != nullptr;
}

void ModbusSlave::close() {
    if (m_map != nullptr) {
        modbus_mapping_free(m_map);
        m_map = nullptr;
    }
    m_startPresses = 0;
}

std::uint8_t ModbusSlave::status() {
    m_outputs.take();
    const Outputs& outputs = m_outputs.front();
    // The server's thread turns them off at that moment too, and says so; the plant need not wait for it.
    if (outputs.expires && m_clock.now() > outputs.until) {
        return signal::disconnectedStatus;
    }
    return outputs.status;
}

std::optional<std::chrono::steady_clock::time_point> ModbusSlave::nextDeadline() const {
    if (!m_outputsLive || !m_rules.watchdog) {
        return std::nullopt;
    }
    // Off once more than the watchdog's time has passed: the first moment after it.
    return m_outputsWritten + *m_rules.watchdog + std::chrono::steady_clock::duration(1);
}

void ModbusSlave::publish() {
    Outputs& outputs = m_outputs.back();
    outputs.status = m_status;
    outputs.expires = m_outputsLive && m_rules.watchdog.has_value();
    outputs.until = outputs.expires ? m_outputsWritten + *m_rules.watchdog : m_outputsWritten;
    m_outputs.publish();
}

_modbus_mapping_t* ModbusSlave::prepare() {
    releaseOutputsIfStale();
    fillMap();
    return m_map;
}

void ModbusSlave::answered(const std::uint8_t* pdu, std::uint64_t writer) {
    if (writesOutputs(pdu[0])) {
        takeWrite(pdu, writer);
    }
}

bool ModbusSlave::writerGone(std::uint64_t writer) {
    if (writer == 0 || writer != m_outputsWriter) {
        return false;
    }
    // The controller that drove the outputs is gone: like a pulled cable, they read as off, unless they
    // are to be held (then only the watchdog turns them off).
    if (m_rules.holdOutputs) {
        m_outputsWriter = 0;
        return false;
    }
    releaseOutputs();
    return true;
}

void ModbusSlave::pressStart() {
    // The button's handler may stop the driver, which closes this map: then the rest are dropped.
    while (m_startPresses > 0 && m_map != nullptr) {
        --m_startPresses;
        if (m_startButton) {
            m_startButton();
        }
    }
    m_startPresses = 0;
}

void ModbusSlave::fillMap() {
    const signal::ControllerOutputs outputs = signal::outputsIn(m_status);
    m_map->tab_bits[0] = outputs.drainPump ? 1 : 0;
    m_map->tab_bits[1] = outputs.inletValve ? 1 : 0;
    m_map->tab_bits[2] = outputs.heater ? 1 : 0;
    m_map->tab_bits[3] = outputs.chiller ? 1 : 0;
    m_map->tab_bits[startCoil] = 0; // a button, not a state
    const std::uint8_t data = m_data.load(std::memory_order_relaxed);
    for (unsigned bit = 0; bit < discreteInputCount; ++bit) {
        m_map->tab_input_bits[bit] = static_cast<std::uint8_t>((unsigned{data} >> bit) & 1U);
    }
    m_map->tab_registers[0] = m_status;
    m_map->tab_input_registers[0] = data;
    if (m_readings != nullptr) {
        const PlantReadings::Values readings = m_readings->values();
        m_map->tab_input_registers[1] = registerValue(readings.level, 0, 0xFFFF);
        // Two's complement, should the product ever be shown below 0 °F.
        m_map->tab_input_registers[2] = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::clamp(readings.temperature, -32768, 32767)));
        m_map->tab_input_registers[3] = registerValue(readings.pasteurizingSeconds, 0, 0xFFFF);
    } else {
        m_map->tab_input_registers[1] = m_map->tab_input_registers[2] = m_map->tab_input_registers[3] = 0;
    }
}

// After a write has been answered from the map: the outputs it wrote reach the status byte, and a 1 it
// wrote to the START coil presses the button.
void ModbusSlave::takeWrite(const std::uint8_t* pdu, std::uint64_t writer) {
    const std::uint8_t function = pdu[0];
    if (function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        m_status = static_cast<std::uint8_t>(m_map->tab_registers[0] & 0xFFU);
    } else {
        const unsigned first = word(pdu + 1);
        const unsigned count = function == MODBUS_FC_WRITE_SINGLE_COIL ? 1 : word(pdu + 3);
        if (first + count > startCoil && m_map->tab_bits[startCoil] != 0) {
            ++m_startPresses;
        }
        if (first >= outputCoilCount) {
            return; // the START coil alone: the outputs are untouched
        }
        const signal::ControllerOutputs outputs{m_map->tab_bits[0] != 0, m_map->tab_bits[1] != 0,
                                                m_map->tab_bits[2] != 0, m_map->tab_bits[3] != 0};
        // The outputs' four lines change; the unused low bits stay as they were.
        m_status = static_cast<std::uint8_t>((m_status & 0x0FU) | (signal::statusByteFor(outputs) & 0xF0U));
    }
    m_outputsLive = true;
    m_outputsWriter = writer;
    m_outputsWritten = m_clock.now();
    publish();
}

void ModbusSlave::releaseOutputs() {
    m_outputsLive = false;
    m_outputsWriter = 0;
    m_status = signal::disconnectedStatus;
    publish();
}

void ModbusSlave::releaseOutputsIfStale() {
    if (m_outputsLive && m_rules.watchdog && m_clock.now() - m_outputsWritten > *m_rules.watchdog) {
        releaseOutputs();
        m_log->line("watchdog", "watchdog: no output write for " + std::to_string(m_rules.watchdog->count()) +
                                    " ms; the outputs read as off");
    }
}

} // namespace pasteurizer::modbus
