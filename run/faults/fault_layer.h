#pragma once

#include "model/plant_parameters.h"
#include "plant/port_driver.h"
#include "run/expected.h"
#include "run/faults/fault.h"
#include "run/run_observer.h"
#include "run/signals/condition.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pasteurizer {
class SignalSampler;
}

namespace pasteurizer::faults {

/// Who follows the fault layer: the trace, the instructor's panel. Calls come on the run's thread.
class FaultListener {
public:
    virtual ~FaultListener() = default;
    /// A line's fault was set, or cleared (Kind::None).
    virtual void faultChanged(const Fault& /*fault*/) {}
    /// The bytes on the wires (the controller's view) now differ from the plant's view, or still differ
    /// with a new value, or (`differs` false) agree again. `status` is the byte the controller drives,
    /// `data` the byte the controller reads.
    virtual void wireChanged(std::uint8_t /*status*/, std::uint8_t /*data*/, bool /*differs*/) {}
};

/// The wiring between the plant and the controller, with the instructor's faults on it: a port driver
/// over the real one that changes what crosses the twelve lines and nothing else.
///
/// The run uses the layer as its driver, so the run and its recorder see the plant's side; the layer
/// tells its listeners the wire side. It counts the run's scan ticks as a RunObserver (add it before the
/// recorder, so that a fault whose condition holds at the end of a tick is recorded with that tick,
/// before its sample). With no fault set every byte passes unchanged and the layer never touches the
/// port on its own.
///
/// Delays: a change the plant makes to an input during scan tick k reaches the wire at the start of
/// tick k+N; an output the controller drives at tick k reaches the plant at tick k+N. Intermittent
/// lines flip on a tick when a hash of the seed, the line and the tick says so: a run with the same
/// seed and the same faults flips the same ticks.
///
/// A fault armed on a condition reads the run's signals from a sampler (watch()): at the start-up and at
/// the end of every scan tick, on the values the tick left, as the checks judge them, so that a fault
/// whose condition first holds on tick N applies on tick N, the same in a replay.
class FaultLayer final : public PortDriver, public RunObserver {
public:
    /// The most faults armed and waiting to fall due that a run holds at once.
    static constexpr std::size_t mostArmed = 32;

    /// The layer over `driver`, which must outlive it.
    explicit FaultLayer(PortDriver& driver, std::uint64_t seed = 1);

    // The port, as the run reaches it.
    [[nodiscard]] Expected<void> start() override;
    void stop() override;
    [[nodiscard]] bool read(std::uint16_t port, std::uint32_t& value) override;
    [[nodiscard]] bool write(std::uint16_t port, std::uint32_t value) override;
    [[nodiscard]] std::string connection() const override { return m_driver.connection(); }
    void describeConnection(std::string& text) const override { m_driver.describeConnection(text); }

    // The run's ticks: armed faults fall due, delayed and intermittent inputs move.
    void started() override;
    void tickBegins(Timer timer, RunTime time, std::uint32_t scan) override;
    void tickEnds(Timer timer) override;

    // The instructor's hand.

    /// Sets (or with Kind::None clears) a line's fault at once, from `origin`; an input's wire changes at
    /// once.
    void set(const Fault& fault, Origin origin = Origin::Elsewhere);
    /// Sets a fault when it falls due: at once, at the first tick at or after its time, at its scan tick,
    /// or at the first sample where its condition holds. Faults armed for the same line apply in the
    /// order they fall due (in the order armed when together). The reason, and nothing armed, when a
    /// condition does not compile, no sampler is watched, or mostArmed wait already.
    Expected<void> arm(const ArmedFault& armed);
    /// The plant whose physics the faults inside the plant change (leak, weak, jammed, chatter, noise);
    /// `plant` must outlive the layer. Without it those faults change nothing.
    void actOn(PlantFaults& plant) { m_plant = &plant; }
    /// The run's signals that conditions read; `sampler` is fed by the run and must outlive the layer.
    void watch(SignalSampler& sampler) { m_sampler = &sampler; }
    /// Clears every fault, and every armed fault that has not fallen due.
    void clearAll();
    /// Clears the faults set from `origin`, and the armed ones from it that have not fallen due; the others
    /// stay as they are.
    void clearFrom(Origin origin);
    /// Follows the layer; must outlive it.
    void addListener(FaultListener& listener);

    // What the layer is at.

    [[nodiscard]] const Fault& fault(Line line) const { return m_faults[static_cast<std::size_t>(line)]; }
    /// Where the line's fault (or its last clearing) came from; Elsewhere for a line never touched. During
    /// a listener's faultChanged(), the origin of that change.
    [[nodiscard]] Origin origin(Line line) const { return m_origins[static_cast<std::size_t>(line)]; }
    /// The armed faults that have not fallen due, in the order they were armed.
    [[nodiscard]] const std::vector<ArmedFault>& armed() const { return m_armed; }
    /// The scan tick the run is at.
    [[nodiscard]] std::uint32_t tick() const { return m_tick; }
    /// The bytes on the wires: what the controller drives and what it reads.
    [[nodiscard]] std::uint8_t wireStatus() const { return m_wireStatus; }
    [[nodiscard]] std::uint8_t wireData() const { return m_wireData; }

private:
    [[nodiscard]] std::uint8_t dataOnWire(std::uint8_t plantData) const;
    [[nodiscard]] std::uint8_t statusForPlant(std::uint8_t wireStatus) const;
    [[nodiscard]] bool flips(Line line) const;
    void refreshWire();
    void report();
    void applyDue(RunTime time, std::uint32_t scan);
    void applyHolding();
    void applyAt();
    void applyPhysics();

    PortDriver& m_driver;
    std::uint64_t m_seed;
    std::array<Fault, lineCount> m_faults{};
    std::array<Origin, lineCount> m_origins{};
    std::vector<ArmedFault> m_armed;
    std::vector<std::optional<Condition>> m_conditions; // beside m_armed: compiled for At::Condition
    // Room for the faults falling due at a tick, made when they are armed: a tick allocates nothing.
    std::vector<bool> m_dueNow;
    struct Fallen {
        Fault fault;
        Origin origin;
    };
    std::vector<Fallen> m_fallen;
    SignalSampler* m_sampler = nullptr;
    PlantFaults* m_plant = nullptr;
    std::vector<FaultListener*> m_listeners;

    std::uint32_t m_tick = 0;
    std::uint8_t m_plantStatus;
    std::uint8_t m_wireStatus;
    std::uint8_t m_plantData = 0;
    std::uint8_t m_wireData = 0;
    bool m_running = false;     // between a successful start() and stop(): the layer may write on its own
    bool m_wrote = false;       // the plant has written the data register
    bool m_read = false;        // the status register has been read
    bool m_writeFailed = false; // the layer's own write failed: the run hears of it at its next access
    bool m_reportedDiffers = false;
    std::uint8_t m_reportedStatus = 0;
    std::uint8_t m_reportedData = 0;
    // The data byte as it stood at the start of each scan tick, and the status byte read in each.
    std::array<std::uint8_t, maxDelay + 1> m_dataHistory{};
    std::array<std::uint8_t, maxDelay + 1> m_statusHistory{};
};

} // namespace pasteurizer::faults
