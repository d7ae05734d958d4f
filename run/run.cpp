/*
 * Carries a run forward in its own time. advanceTo() and step() take due timers from the schedule,
 * and fire() sets the clock to each one's time and calls its handler; button presses call the
 * plant's handlers directly. What the plant reads, writes or plays passes through taps that
 * forward the call and then tell the observers. Handlers run inside guarded(), which turns an
 * exception into a report to the observers and ends the run, and which refuses to run anything
 * before load(), after a failure or after shutdown().
 */
#include "run/run.h"

#include "plant/run_error.h"

#include <array>
#include <cmath>
#include <exception>

namespace pasteurizer {
namespace {

// The number of the report for an error that is not the plant's own (an internal fault).
constexpr int internalErrorNumber = 51;

constexpr double secondsPerDay = 86400.0;

// The handler of each button, in the order of Button.
using Handler = void (Pasteurizer::*)();
constexpr std::array<Handler, 13> handlers{
    &Pasteurizer::D0_Click,       &Pasteurizer::Command1_Click,   &Pasteurizer::cmd_WAVE_Click,
    &Pasteurizer::D1_Click,       &Pasteurizer::D2_Click,         &Pasteurizer::D3_Click,
    &Pasteurizer::D4_Click,       &Pasteurizer::D5_Click,         &Pasteurizer::cmd_ResetModel_Click,
    &Pasteurizer::cmd_AUTO_Click, &Pasteurizer::cmd_MANUAL_Click, &Pasteurizer::MIDI_Click,
    &Pasteurizer::SILENCE_Click,
};
// Ties only the length of the table to the last button. The order has to be kept by hand, because
// press() uses the button's value as the index.
static_assert(handlers.size() == static_cast<std::size_t>(Button::SILENCE) + 1);

} // namespace

// Follows the run's clock from the time of day read at load(), and wraps at midnight: a start at
// 86390 s plus 20 s of run gives 10. The sum is made in double because a float near 86400 moves in
// steps of about 8 ms.
float Run::RunClock::secondsSinceMidnight() const {
    const double seconds = startOfDay + std::chrono::duration<double>(m_run.now()).count();
    return static_cast<float>(std::fmod(seconds, secondsPerDay));
}

bool Run::PortTap::read(std::uint16_t port, std::uint32_t& value) {
    const bool done = m_driver.read(port, value);
    // Observers hear only of accesses the driver carried out, and get the low byte alone.
    if (done) {
        for (RunObserver* observer : m_observers) {
            observer->statusRead(static_cast<std::uint8_t>(value & 0xFFU));
        }
    }
    return done;
}

bool Run::PortTap::write(std::uint16_t port, std::uint32_t value) {
    const bool done = m_driver.write(port, value);
    if (done) {
        for (RunObserver* observer : m_observers) {
            observer->dataWritten(static_cast<std::uint8_t>(value & 0xFFU));
        }
    }
    return done;
}

void Run::SoundTap::PlayWaveCue(std::string_view file, int plays, CueForm form) {
    m_sound.PlayWaveCue(file, plays, form);
    for (RunObserver* observer : m_observers) {
        observer->cueStarted(file);
    }
}

void Run::SoundTap::PlayMidiFile(std::string_view file) {
    m_sound.PlayMidiFile(file);
    for (RunObserver* observer : m_observers) {
        observer->cueStarted(file);
    }
}

Run::Run(PortDriver& driver, Sound& sound, const Clock& timeOfDay)
    : m_driver(driver)
    , m_timeOfDay(timeOfDay)
    , m_port(driver, m_observers)
    , m_sound(sound, m_observers)
    , m_clock(*this)
    , m_plant(m_port, m_displays, m_sound, m_clock) {}

Run::~Run() = default;

void Run::addDisplay(Indicators& display) {
    m_displays.add(display);
}

void Run::addObserver(RunObserver& observer) {
    m_observers.push_back(&observer);
}

void Run::setController(std::function<void()> scan, RunTime period, bool everyTick) {
    m_controllerScan = std::move(scan);
    m_everyTick = everyTick;
    // Tests the member, since `scan` has been moved from. An empty function sets the period to
    // zero, whatever `period` says.
    m_schedule.setControllerPeriod(m_controllerScan ? period : RunTime{0});
}

Run::LoadResult Run::load() {
    m_clock.startOfDay = m_timeOfDay.secondsSinceMidnight();
    bool started = false;
    // Must precede Form_Load, as guarded() refuses to run a handler while this is false. It is
    // taken back below if the plant does not start.
    m_loaded = true; // handlers may run from here on
    if (!guarded([this, &started] { started = m_plant.Form_Load(); })) {
        return LoadResult::Failed;
    }
    if (!started) {
        m_loaded = false;
        m_exitStatus = 1;
        return LoadResult::DriverFailed;
    }
    for (RunObserver* observer : m_observers) {
        observer->started();
    }
    return LoadResult::Ready;
}

// The conditions are checked again before each tick, because a handler or observer may pause or
// end the run. A controller set with `everyTick` overrides `skipMissed`.
void Run::advanceTo(RunTime time, bool skipMissed) {
    Schedule::Due due{};
    skipMissed = skipMissed && !m_everyTick;
    while (running() && !m_paused && m_schedule.take(time, skipMissed, due)) {
        fire(due);
    }
    // Moves the clock past the last tick, so that a later press carries its own time: with ticks
    // at 50 and 100 ms and a target of 120 ms, now() ends at 120. An earlier target never turns it
    // back.
    if (running() && !m_paused && time > m_now) {
        m_now = time;
    }
}

// Works only on a paused run, and leaves it paused. Other timers due before the next scan fire on
// the way, and the loop ends after that scan or when a handler ends the run.
void Run::step() {
    if (!running() || !m_paused) {
        return;
    }
    Schedule::Due due{};
    do {
        if (!m_schedule.take(m_schedule.next().time, false, due)) {
            break;
        }
        fire(due);
    } while (running() && due.timer != Timer::Scan);
}

void Run::fire(const Schedule::Due& due) {
    m_now = due.time;
    if (due.timer == Timer::Controller) {
        // A controller that cannot go on (a simulated board whose firmware stopped) ends the run.
        guarded(m_controllerScan);
        return;
    }
    if (due.timer == Timer::Scan) {
        // Counted before the observers are told, so whatever is recorded during the tick already
        // bears this scan's number.
        ++m_scans;
    }
    for (RunObserver* observer : m_observers) {
        observer->tickBegins(due.timer, m_now, m_scans);
    }
    const bool done = guarded([this, &due] {
        if (due.timer == Timer::Scan) {
            m_plant.Timer1_Timer();
        } else {
            m_plant.Timer2Pulse_Timer();
        }
    });
    // After a failed handler there is no tickEnds: fail() has already told the observers that the
    // run ended.
    if (done) {
        for (RunObserver* observer : m_observers) {
            observer->tickEnds(due.timer);
        }
    }
}

void Run::press(Button button) {
    if (!running()) {
        return;
    }
    // Told before the handler runs, so a recording shows the press ahead of the writes and cues it
    // causes. A pause does not hold a press back.
    for (RunObserver* observer : m_observers) {
        observer->pressed(button, m_now);
    }
    guarded([this, button] { (m_plant.*handlers[static_cast<std::size_t>(button)])(); });
}

void Run::serialLine(std::string_view line) {
    if (!m_loaded || m_shutDown) {
        return;
    }
    for (RunObserver* observer : m_observers) {
        observer->serialLine(m_now, line);
    }
}

void Run::portNote(std::string_view note) {
    if (!m_loaded || m_shutDown) {
        return;
    }
    for (RunObserver* observer : m_observers) {
        observer->portNote(m_now, note);
    }
}

void Run::pause() {
    if (!running() || m_paused) {
        return;
    }
    m_paused = true;
    for (RunObserver* observer : m_observers) {
        observer->pausedChanged(true, m_now);
    }
}

void Run::resume() {
    if (!running() || !m_paused) {
        return;
    }
    // Cleared before the observers are told: one that arms a timer in pausedChanged() asks
    // paused() and would otherwise stop the timer instead.
    m_paused = false;
    for (RunObserver* observer : m_observers) {
        observer->pausedChanged(false, m_now);
    }
}

void Run::shutdown() {
    if (!running()) {
        return;
    }
    const bool done = guarded([this] { m_plant.Form_Unload(); });
    // Set only after Form_Unload, which guarded() would refuse otherwise. If the handler throws,
    // fail() sends ended(), so it is not sent again here.
    m_shutDown = true;
    if (done) {
        for (RunObserver* observer : m_observers) {
            observer->ended(m_now);
        }
    }
}

// Returns true only if the handler ran to its end. RunError is caught first to keep its own
// number; other exceptions are reported under internalErrorNumber.
template <typename Handler> bool Run::guarded(Handler&& handler) noexcept {
    if (m_failed || m_shutDown || !m_loaded) {
        return false;
    }
    try {
        handler();
        return true;
    } catch (const RunError& e) {
        fail(e.number(), e.what());
    } catch (const std::exception& e) {
        fail(internalErrorNumber, e.what());
    } catch (...) {
        fail(internalErrorNumber, "Internal error");
    }
    return false;
}

void Run::fail(int number, const std::string& message) noexcept {
    // Set before the reports go out, so an observer that calls back into the run cannot start
    // another handler. Each observer has its own try block, since an exception leaving this
    // noexcept function would terminate the program.
    m_failed = true;
    m_exitStatus = 2;
    for (RunObserver* observer : m_observers) {
        try {
            observer->errorRaised(number, message);
            observer->ended(m_now);
        } catch (...) {
            // an observer that cannot take the report does not keep the others from it
        }
    }
}

} // namespace pasteurizer
