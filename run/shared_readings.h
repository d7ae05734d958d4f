#pragma once

#include "plant/plant_readings.h"
#include "run/run_feed.h"
#include "run/run_observer.h"

namespace pasteurizer {

/// The plant's readings as they stood at the end of the last tick, for one other thread (a Modbus
/// server's): the run's thread copies them from `source` when the start-up has run and at the end of
/// every tick, into a triple buffer, without a lock and without allocating; the reader takes the latest
/// whole copy, all three numbers from the same tick.
///
/// An observer of the run: add it after the display that keeps `source` up to date.
class SharedReadings final : public PlantReadings, public RunObserver {
public:
    /// Follows `source`, which must outlive it and is read on the run's thread only.
    explicit SharedReadings(const PlantReadings& source)
        : m_source(source) {}

    // The writer: the run's thread.
    void started() override { publish(); }
    void tickEnds(Timer /*timer*/) override { publish(); }

    // The reader: one other thread, the same one every time.
    [[nodiscard]] Values values() const override {
        m_copies.take();
        return m_copies.front();
    }
    [[nodiscard]] std::int32_t level() const override { return values().level; }
    [[nodiscard]] std::int32_t temperature() const override { return values().temperature; }
    [[nodiscard]] std::int32_t pasteurizingSeconds() const override { return values().pasteurizingSeconds; }

private:
    void publish() {
        m_copies.back() = m_source.values();
        m_copies.publish();
    }

    const PlantReadings& m_source;
    mutable TripleBuffer<Values> m_copies;
};

} // namespace pasteurizer
