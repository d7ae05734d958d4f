// How far the plant moves on one scan tick: the rates, the faults inside the physics and what they carry
// from tick to tick.

#include "model/plant_physics.h"

#include <cmath>

namespace pasteurizer {
namespace {

// Whole steps of `rate` per tick, carrying the part of a step left over. A rate of exactly one step is
// one step on every tick, with nothing carried.
int stepsOf(double rate, double& carried) {
    if (rate == 1.0) {
        return 1;
    }
    carried += rate;
    const double whole = std::floor(carried);
    carried -= whole;
    return static_cast<int>(whole);
}

} // namespace

std::uint64_t splitMix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31U);
}

double unitDraw(std::uint64_t bits) {
    return static_cast<double>(bits >> 11U) * 0x1.0p-53;
}

void PlantPhysics::reset() {
    m_filled = 0;
    m_drained = 0;
    m_leakCount = 0;
    m_bounce = 0;
    m_above = false;
}

int PlantPhysics::fillSteps() {
    return stepsOf(m_parameters.fillSteps, m_filled);
}

int PlantPhysics::drainSteps() {
    if (m_faults.drainJammed) {
        return 0;
    }
    return stepsOf(m_parameters.drainSteps, m_drained);
}

bool PlantPhysics::leaks() {
    if (m_faults.leakTicks == 0) {
        return false;
    }
    if (++m_leakCount < m_faults.leakTicks) {
        return false;
    }
    m_leakCount = 0;
    return true;
}

double PlantPhysics::drifted(double temperature) const {
    const double drift = m_parameters.ambientDrift;
    if (drift <= 0) {
        return temperature;
    }
    const double towardRoom = m_parameters.ambientTemperature - temperature;
    if (std::fabs(towardRoom) <= drift) {
        return m_parameters.ambientTemperature;
    }
    return temperature + (towardRoom > 0 ? drift : -drift);
}

double PlantPhysics::sensed(double temperature) const {
    if (m_faults.noise <= 0) {
        return temperature;
    }
    const double draw = unitDraw(splitMix64(m_faults.noiseSeed ^ splitMix64(m_ticks)));
    return temperature + m_faults.noise * (2.0 * draw - 1.0);
}

bool PlantPhysics::bouncesOff(bool above) {
    const bool switchedOn = above && !m_above;
    m_above = above;
    if (!above || m_faults.chatterTicks == 0) {
        m_bounce = 0;
        return false;
    }
    if (switchedOn) {
        m_bounce = 1;
        return false; // the first contact
    }
    if (m_bounce == 0 || m_bounce >= m_faults.chatterTicks) {
        m_bounce = 0;
        return false; // settled
    }
    ++m_bounce;
    return m_bounce % 2 == 0; // off on every other tick of the bounce
}

} // namespace pasteurizer
