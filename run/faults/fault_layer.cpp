/*
 * Sits between the plant and its port driver and alters the bytes that pass, as each line's fault
 * says. write() keeps the plant's data byte and sends dataOnWire() of it; read() hands the plant
 * statusForPlant() of the byte on the wire. arm() queues a fault, tickBegins() and the condition
 * check at a tick's end pick the due ones, and applyAt() passes them to set(). m_armed,
 * m_conditions and m_dueNow go by the same index, so whatever moves an armed fault must move its
 * condition too.
 */
#include "run/faults/fault_layer.h"

#include "plant/signal_map.h"
#include "run/signals/signal_sampler.h"

#include <algorithm>

namespace pasteurizer::faults {
namespace {

// One slot more than the longest delay, so the ring holds the current tick and the 4096 before it
// without the two ends meeting.
constexpr std::size_t historySize = maxDelay + 1;

constexpr std::array<signal::StatusLine, 4> statusLines{signal::S4, signal::S5, signal::S6, signal::S7};

std::uint64_t mix(std::uint64_t x) {
    // splitmix64's finaliser: every input bit moves every output bit.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31U);
}

bool bitOf(std::uint8_t byte, std::uint8_t mask) {
    return (byte & mask) != 0;
}

std::uint8_t withBit(std::uint8_t byte, std::uint8_t mask, bool set) {
    return static_cast<std::uint8_t>(set ? byte | mask : byte & ~mask);
}

// The remainder of a negative number is negative in C++, so it is lifted by one size and reduced
// again. Tick -1, which a delay asks for early in a run, gives -1, then 4096, the last slot.
std::size_t slot(std::int64_t tick) {
    const auto size = static_cast<std::int64_t>(historySize);
    return static_cast<std::size_t>(((tick % size) + size) % size);
}

// The comparisons are "at or after", so a time that lies between two ticks falls due on the next
// one, and a fault armed for a tick already past is due at the next check.
bool due(const When& when, RunTime time, std::uint32_t scan) {
    switch (when.at) {
    case When::At::Now:
        return true;
    case When::At::Time:
        return time >= when.time;
    case When::At::Tick:
        return scan >= when.tick;
    case When::At::Condition:
        return false; // judged on the tick's end, by applyHolding()
    }
    return false;
}

} // namespace

FaultLayer::FaultLayer(PortDriver& driver, std::uint64_t seed)
    : m_driver(driver)
    , m_seed(seed)
    , m_plantStatus(signal::disconnectedStatus)
    , m_wireStatus(signal::disconnectedStatus) {
    m_statusHistory.fill(signal::disconnectedStatus);
}

Expected<void> FaultLayer::start() {
    auto started = m_driver.start();
    // Only a driver that started lets refreshWire() write.
    m_running = started.has_value();
    return started;
}

void FaultLayer::stop() {
    // The faults end with the run: the wire carries the plant's last byte, every input low at shutdown.
    if (m_running && m_wrote && m_wireData != m_plantData &&
        m_driver.write(signal::dataRegister, m_plantData)) {
        m_wireData = m_plantData;
        report();
    }
    // From here on refreshWire() returns early, so a fault set or cleared after the run no longer
    // writes to the driver.
    m_running = false;
    m_driver.stop();
}

bool FaultLayer::read(std::uint16_t port, std::uint32_t& value) {
    // refreshWire() has no caller to give an error to, so it leaves m_writeFailed set and the
    // plant's next read or write reports the failure.
    if (m_writeFailed) {
        return false;
    }
    const bool done = m_driver.read(port, value);
    if (!done || port != static_cast<std::uint16_t>(signal::statusRegister)) {
        return done;
    }
    const auto wire = static_cast<std::uint8_t>(value & 0xFFU);
    // The first byte read fills the whole history, so a delayed output shows that byte, not the
    // disconnected one, until enough ticks have passed.
    if (!m_read) {
        m_statusHistory.fill(wire);
        m_read = true;
    }
    m_statusHistory[slot(m_tick)] = wire;
    m_wireStatus = wire;
    m_plantStatus = statusForPlant(wire);
    // Only the low eight bits are the status byte; the higher ones go back as the driver gave
    // them.
    value = (value & ~std::uint32_t{0xFF}) | m_plantStatus;
    report();
    return true;
}

bool FaultLayer::write(std::uint16_t port, std::uint32_t value) {
    if (m_writeFailed) {
        return false;
    }
    if (port != static_cast<std::uint16_t>(signal::dataRegister)) {
        return m_driver.write(port, value);
    }
    // The plant's byte is kept even if the driver's write fails, while m_wireData changes only on
    // success: one is what the plant wants, the other what the wire carries.
    m_plantData = static_cast<std::uint8_t>(value & 0xFFU);
    if (!m_wrote) {
        m_dataHistory.fill(m_plantData);
        m_wrote = true;
    }
    const std::uint8_t wire = dataOnWire(m_plantData);
    const bool done = m_driver.write(port, (value & ~std::uint32_t{0xFF}) | wire);
    if (done) {
        m_wireData = wire;
        report();
    }
    return done;
}

void FaultLayer::tickBegins(Timer timer, RunTime time, std::uint32_t scan) {
    if (timer == Timer::Scan) {
        m_tick = scan;
        // Slot n holds the byte as tick n found it, which is the one the tick before left. It is
        // stored before the faults are applied because a delay of one tick reads this very slot.
        m_dataHistory[slot(scan)] = m_plantData;
    }
    applyDue(time, scan);
    // Needed even when no fault fell due: a delayed or intermittent line can change with the tick
    // alone, without a write by the plant.
    refreshWire();
}

void FaultLayer::started() {
    applyHolding();
}

void FaultLayer::tickEnds(Timer timer) {
    if (timer == Timer::Scan) {
        applyHolding();
    }
}

void FaultLayer::applyDue(RunTime time, std::uint32_t scan) {
    // A tick with nothing due ends here and leaves m_dueNow as it was.
    if (std::none_of(m_armed.begin(), m_armed.end(),
                     [&](const ArmedFault& a) { return due(a.when, time, scan); })) {
        return;
    }
    m_dueNow.clear();
    for (const ArmedFault& armed : m_armed) {
        m_dueNow.push_back(due(armed.when, time, scan));
    }
    applyAt();
}

// The faults armed on a condition whose condition holds on the signals as the tick left them.
void FaultLayer::applyHolding() {
    const auto armed = [](const std::optional<Condition>& c) { return c.has_value(); };
    if (m_sampler == nullptr || std::none_of(m_conditions.begin(), m_conditions.end(), armed)) {
        return;
    }
    // The conditions are judged on the sampler's values, so these must be brought up to date
    // before holds() is asked.
    m_sampler->sample();
    const auto holds = [](const std::optional<Condition>& c) { return c && c->holds(); };
    const auto first = std::find_if(m_conditions.begin(), m_conditions.end(), holds);
    if (first == m_conditions.end()) {
        return; // nothing holds yet
    }
    // Those before `first` are known not to hold. An armed fault without a condition gives false
    // too, so one waiting for a time or a tick stays armed.
    m_dueNow.assign(m_conditions.size(), false);
    for (auto it = first; it != m_conditions.end(); ++it) {
        m_dueNow[static_cast<std::size_t>(it - m_conditions.begin())] = holds(*it);
    }
    applyAt();
}

// Takes the faults marked due in m_dueNow out of the armed ones, in their order, then sets them: a
// listener may arm more meanwhile (into the room m_fallen leaves while it is borrowed here).
void FaultLayer::applyAt() {
    std::vector<Fallen> fallen;
    fallen.swap(m_fallen);
    fallen.clear();
    std::size_t kept = 0;
    for (std::size_t n = 0; n < m_armed.size(); ++n) {
        if (m_dueNow[n]) {
            fallen.push_back({m_armed[n].fault, m_armed[n].origin});
            continue;
        }
        // Closes the gaps in place and keeps the order: if fault 0 of three is due, 1 moves to 0
        // and 2 to 1. The test avoids moving an element onto itself.
        if (kept != n) {
            m_armed[kept] = std::move(m_armed[n]);
            m_conditions[kept] = std::move(m_conditions[n]);
        }
        ++kept;
    }
    m_armed.resize(kept);
    m_conditions.resize(kept);
    // The faults are set only after both vectors are whole again, since a listener called from
    // set() may change them through arm() or clearAll().
    for (const Fallen& due : fallen) {
        set(due.fault, due.origin);
    }
    // Keeps the larger buffer: if a listener's arm() reserved more in m_fallen meanwhile, that one
    // stays.
    if (fallen.capacity() >= m_fallen.capacity()) {
        fallen.swap(m_fallen);
    }
}

void FaultLayer::set(const Fault& fault, Origin origin) {
    if (!fits(fault.line, fault.kind)) {
        return; // a physics fault of another part: nothing to break here
    }
    // Looks at the old fault as well as the new, so it must come before the assignment. Replacing
    // a weak heater with a stuck one has to give the plant its full heat back.
    const bool physics = isPhysics(fault.kind) || isPhysics(this->fault(fault.line).kind);
    m_faults[static_cast<std::size_t>(fault.line)] = fault;
    m_origins[static_cast<std::size_t>(fault.line)] = origin;
    if (physics) {
        applyPhysics();
    }
    // Listeners hear of the fault before refreshWire() reports the wire it changes, and find the
    // new fault already in place.
    for (FaultListener* listener : m_listeners) {
        listener->faultChanged(fault);
    }
    refreshWire();
}

// The plant's physics as the lines' faults inside the plant say.
void FaultLayer::applyPhysics() {
    if (m_plant == nullptr) {
        return;
    }
    // Built afresh from all the lines each time, so the effect of a fault that was cleared or
    // replaced drops out by itself.
    PlantFaults plant;
    plant.noiseSeed = m_seed;
    const auto param = [this](Line line, Kind kind) -> std::optional<std::uint32_t> {
        const Fault& f = fault(line);
        return f.kind == kind ? std::optional(f.param) : std::nullopt;
    };
    plant.leakTicks = param(Line::Valve, Kind::Leak).value_or(0);
    // Without a weak fault the default of 1000 per mille gives a factor of 1.0; a weak fault of
    // 500 gives 0.5.
    plant.heaterFactor = static_cast<double>(param(Line::Heater, Kind::Weak).value_or(1000)) / 1000.0;
    plant.chillerFactor = static_cast<double>(param(Line::Chiller, Kind::Weak).value_or(1000)) / 1000.0;
    plant.drainJammed = param(Line::Pump, Kind::Jammed).has_value();
    plant.chatterTicks = param(Line::D3, Kind::Chatter).value_or(0);
    plant.noise = static_cast<double>(param(Line::D2, Kind::Noise).value_or(0)) / 100.0;
    *m_plant = plant;
}

Expected<void> FaultLayer::arm(const ArmedFault& armed) {
    if (armed.when.at == When::At::Now) {
        set(armed.fault, armed.origin);
        return {};
    }
    if (m_armed.size() >= mostArmed) {
        return Failure(std::to_string(mostArmed) +
                       " faults are armed and waiting already, the most a run holds: clear the faults first");
    }
    // The condition is compiled before anything is queued, so a bad one leaves the armed faults as
    // they were.
    std::optional<Condition> condition;
    if (armed.when.at == When::At::Condition) {
        if (m_sampler == nullptr) {
            return Failure("no run's signals to judge \"" + armed.when.condition + "\" on");
        }
        auto compiled = Condition::compile(armed.when.condition, m_sampler->values().variables());
        if (!compiled) {
            return std::move(compiled).error();
        }
        condition.emplace(*std::move(compiled));
    }
    m_armed.push_back(armed);
    m_conditions.push_back(std::move(condition));
    // Room is made at arming, so that applyDue(), applyHolding() and applyAt() can mark and
    // collect this many faults on a tick without allocating.
    m_dueNow.reserve(m_armed.size());
    m_fallen.reserve(m_armed.size());
    return {};
}

void FaultLayer::clearAll() {
    // The waiting faults go first, so a listener told of a cleared line finds none of them still
    // armed.
    m_armed.clear();
    m_conditions.clear();
    for (std::size_t n = 0; n < lineCount; ++n) {
        if (m_faults[n].kind != Kind::None) {
            set(Fault{static_cast<Line>(n), Kind::None, 0});
        }
    }
}

void FaultLayer::clearFrom(Origin origin) {
    std::size_t kept = 0;
    for (std::size_t n = 0; n < m_armed.size(); ++n) {
        if (m_armed[n].origin == origin) {
            continue;
        }
        if (kept != n) {
            m_armed[kept] = std::move(m_armed[n]);
            m_conditions[kept] = std::move(m_conditions[n]);
        }
        ++kept;
    }
    m_armed.resize(kept);
    m_conditions.resize(kept);
    for (std::size_t n = 0; n < lineCount; ++n) {
        // A line belongs to whoever set its fault last. If the panel's fault replaced one from
        // elsewhere, clearing the panel's leaves the line without a fault; the earlier one does
        // not return.
        if (m_faults[n].kind != Kind::None && m_origins[n] == origin) {
            set(Fault{static_cast<Line>(n), Kind::None, 0}, origin);
        }
    }
}

void FaultLayer::addListener(FaultListener& listener) {
    m_listeners.push_back(&listener);
}

// The plant's byte as an input fault puts it on the wire: only a line with a fault can differ.
void FaultLayer::refreshWire() {
    // Before the plant's first write there is no byte of its own to put on the wire.
    if (!m_running || !m_wrote || m_writeFailed) {
        return;
    }
    const std::uint8_t wire = dataOnWire(m_plantData);
    if (wire == m_wireData) {
        return;
    }
    if (!m_driver.write(signal::dataRegister, wire)) {
        m_writeFailed = true;
        return;
    }
    m_wireData = wire;
    report();
}

bool FaultLayer::flips(Line line) const {
    // The draw depends only on the seed, the line and the tick, so repeated calls within a tick
    // agree and the same seed repeats the same flips. The line sits above the tick's 32 bits,
    // which gives each line its own sequence.
    const std::uint64_t draw =
        mix(m_seed ^ mix((std::uint64_t{static_cast<std::uint8_t>(line)} << 32U) | m_tick));
    // The remainder runs from 0 to 999: a parameter of 250 flips on about a quarter of the ticks,
    // 1000 on every one.
    return draw % 1000 < fault(line).param;
}

std::uint8_t FaultLayer::dataOnWire(std::uint8_t plantData) const {
    std::uint8_t wire = plantData;
    for (std::size_t n = 0; n < 8; ++n) {
        const Fault& f = m_faults[n];
        const auto mask = static_cast<std::uint8_t>(1U << n);
        switch (f.kind) {
        case Kind::None:
            break;
        case Kind::Stuck0:
        case Kind::Stuck1:
            wire = withBit(wire, mask, f.kind == Kind::Stuck1);
            break;
        case Kind::Delay:
            // The + 1 is there because a slot holds the byte from its tick's start. At tick 300 a
            // delay of 50 reads slot 251, the byte that tick 250 left.
            wire = withBit(wire, mask, bitOf(m_dataHistory[slot(std::int64_t{m_tick} - f.param + 1)], mask));
            break;
        case Kind::Invert:
            wire ^= mask;
            break;
        case Kind::Intermittent:
            wire = flips(f.line) ? static_cast<std::uint8_t>(wire ^ mask) : wire;
            break;
        case Kind::Leak:
        case Kind::Weak:
        case Kind::Jammed:
        case Kind::Chatter:
        case Kind::Noise:
            break; // inside the plant: the wire passes unchanged
        }
    }
    return wire;
}

std::uint8_t FaultLayer::statusForPlant(std::uint8_t wireStatus) const {
    std::uint8_t plant = wireStatus;
    for (std::size_t n = 0; n < statusLines.size(); ++n) {
        // The outputs follow the eight inputs in Line, and statusLines has them in the same order,
        // pump first.
        const Fault& f = m_faults[8 + n];
        const signal::StatusLine line = statusLines[n];
        switch (f.kind) {
        case Kind::None:
            break;
        // On a line that is on when its bit is clear, stuck on compares true with false and clears
        // the bit, and stuck off compares false with false and sets it.
        case Kind::Stuck0:
        case Kind::Stuck1:
            // The register bit that means off (or on) at this line's polarity.
            plant = withBit(plant, line.mask, (f.kind == Kind::Stuck1) == line.onWhenSet);
            break;
        case Kind::Delay:
            // No + 1 here, unlike the data byte: a status slot holds what was read during its own
            // tick, so at tick 300 a delay of 50 reads slot 250.
            plant = withBit(plant, line.mask,
                            bitOf(m_statusHistory[slot(std::int64_t{m_tick} - f.param)], line.mask));
            break;
        case Kind::Invert:
            plant ^= line.mask;
            break;
        case Kind::Intermittent:
            plant = flips(f.line) ? static_cast<std::uint8_t>(plant ^ line.mask) : plant;
            break;
        case Kind::Leak:
        case Kind::Weak:
        case Kind::Jammed:
        case Kind::Chatter:
        case Kind::Noise:
            break; // inside the plant: the wire passes unchanged
        }
    }
    return plant;
}

// Tells the listeners the wire side while it differs from the plant's, and once more when it agrees.
void FaultLayer::report() {
    const bool differs = m_wireStatus != m_plantStatus || m_wireData != m_plantData;
    if (!differs && !m_reportedDiffers) {
        return;
    }
    // Skips a repeat of what was last told. When the two sides come to agree, `differs` no longer
    // matches m_reportedDiffers, so one last call goes out with false.
    if (differs == m_reportedDiffers && m_wireStatus == m_reportedStatus && m_wireData == m_reportedData) {
        return;
    }
    // Stored before the listeners are called, so a report that one of them sets off is compared
    // with this one.
    m_reportedDiffers = differs;
    m_reportedStatus = m_wireStatus;
    m_reportedData = m_wireData;
    for (FaultListener* listener : m_listeners) {
        listener->wireChanged(m_wireStatus, m_wireData, differs);
    }
}

} // namespace pasteurizer::faults
