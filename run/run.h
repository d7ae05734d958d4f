#pragma once

#include "model/clock.h"
#include "model/pasteurizer.h"
#include "plant/port_driver.h"
#include "run/expected.h"
#include "run/indicator_fan_out.h"
#include "run/run_observer.h"
#include "run/run_time.h"
#include "run/schedule.h"
#include "sound/sound.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer {

/// One run of the plant simulator: the logic on its port, its displays and its sound, the two timers
/// on the run's own clock, the operator's buttons, pause and single step, and the error that ends it.
///
/// The run owns no thread and no real timer: a driver (the event loop's, or a test's hand) moves the
/// run's clock with advanceTo(), and the ticks that fall due run then, one at a time, in the order of
/// their times. Every handler runs to its end before the next; the first error stops the run for good:
/// no handler runs after it and the shutdown's port write is left out.
///
/// The logic's indicator writes go to every display added, in order; every status read, data write,
/// cue, button press, pause and error is told to every observer as it happens.
class Run {
public:
    enum class LoadResult {
        Ready,        // the timers run from now on
        DriverFailed, // the port driver did not start: nothing reached the port; startFailure() says why
        Failed,       // a handler raised an error, already told to the observers
    };

    /// The logic on `driver` and `sound`. `timeOfDay` gives the pasteurizing clock its start: the run's
    /// clock counts on from the time of day of the start-up, and never jumps with the wall clock.
    Run(PortDriver& driver, Sound& sound, const Clock& timeOfDay);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Wiring, before load(). Each display and observer must outlive the run.

    void addDisplay(Indicators& display);
    void addObserver(RunObserver& observer);
    /// A controller that runs on the run's clock, such as the virtual bench's: `scan` runs every
    /// `period` of run time, ahead of the plant's ticks that fall due with it. A scan that throws
    /// RunError ends the run with that error. With `everyTick` (a simulated board, whose run must be
    /// the same at any pace) no tick is ever dropped, however late the run is.
    void setController(std::function<void()> scan, RunTime period, bool everyTick = false);

    // The run.

    /// Start-up: the port driver starts, the model resets, the clock stands at 0.
    LoadResult load();
    /// Runs every tick due up to `time` and moves the clock there; nothing while paused or ended. With
    /// `skipMissed` a timer that is more than a period late ticks once and drops the ticks it missed, as
    /// real timers do; without, every tick runs, as a run on its own clock needs.
    void advanceTo(RunTime time, bool skipMissed = true);
    /// The operator's press of a button, at the run's present time.
    void press(Button button);
    /// A line of text that came on the port's serial line, on the run's thread (from the controller's scan):
    /// told to every observer at the run's present time. Nothing once the run is over.
    void serialLine(std::string_view line);
    /// A note of the port's on what the controller did that the bench does not wire, on the run's thread
    /// (from the controller's scan): told to every observer at the run's present time. Nothing once the
    /// run is over.
    void portNote(std::string_view note);
    /// Shutdown: every controller input low, the port driver stopped, the wave player closed. Runs once,
    /// and not after an error or a failed start-up.
    void shutdown();

    /// Stops the clock: no tick runs until resume(); the port keeps its last data byte.
    void pause();
    void resume();
    /// While paused: runs the ticks up to and including the next scan tick, pulse ticks where they fall.
    void step();

    // What the run is at.

    [[nodiscard]] RunTime now() const { return m_now; }
    /// When the next tick falls due.
    [[nodiscard]] RunTime nextDue() const { return m_schedule.next().time; }
    /// Scan ticks run so far.
    [[nodiscard]] std::uint32_t scans() const { return m_scans; }
    [[nodiscard]] bool paused() const { return m_paused; }
    /// True when no tick is ever dropped, however late the run is (setController's `everyTick`).
    [[nodiscard]] bool runsEveryTick() const { return m_everyTick; }
    /// Loaded, and neither shut down nor ended by an error.
    [[nodiscard]] bool running() const { return m_loaded && !m_failed && !m_shutDown; }
    [[nodiscard]] bool failed() const { return m_failed; }
    /// 0 while all is well, 1 when the port driver did not start, 2 after an error.
    [[nodiscard]] int exitStatus() const { return m_exitStatus; }
    /// The plant's model state and output image, read only.
    [[nodiscard]] const ModelState& state() const { return m_plant.state(); }
    /// The plant's rates and positions and the faults inside it (set the parameters before load()).
    [[nodiscard]] PlantPhysics& physics() { return m_plant.physics(); }
    [[nodiscard]] const PlantPhysics& physics() const { return m_plant.physics(); }
    [[nodiscard]] std::int16_t portD() const { return m_plant.portD(); }
    /// The port driver the run started.
    [[nodiscard]] const PortDriver& driver() const { return m_driver; }
    /// Why the port driver did not start, and what the user can do about it; only after load() gave
    /// DriverFailed.
    [[nodiscard]] const Failure& startFailure() const { return m_port.started().error(); }

private:
    // The run's clock as the pasteurizing clock reads it: seconds since midnight.
    class RunClock final : public Clock {
    public:
        explicit RunClock(const Run& run)
            : m_run(run) {}
        [[nodiscard]] float secondsSinceMidnight() const override;
        double startOfDay = 0.0;

    private:
        const Run& m_run;
    };

    // The port as the logic reaches it: every access goes on to the driver and is told to the observers.
    class PortTap final : public PortDriver {
    public:
        PortTap(PortDriver& driver, const std::vector<RunObserver*>& observers)
            : m_driver(driver)
            , m_observers(observers) {}
        [[nodiscard]] Expected<void> start() override {
            m_started = m_driver.start();
            return m_started;
        }
        void stop() override { m_driver.stop(); }
        [[nodiscard]] bool read(std::uint16_t port, std::uint32_t& value) override;
        [[nodiscard]] bool write(std::uint16_t port, std::uint32_t value) override;
        [[nodiscard]] std::string connection() const override { return m_driver.connection(); }
        void describeConnection(std::string& text) const override { m_driver.describeConnection(text); }
        /// How the last start() went.
        [[nodiscard]] const Expected<void>& started() const { return m_started; }

    private:
        PortDriver& m_driver;
        const std::vector<RunObserver*>& m_observers;
        Expected<void> m_started;
    };

    // The sound players as the logic reaches them: every cue goes on and is told to the observers.
    class SoundTap final : public Sound {
    public:
        SoundTap(Sound& sound, const std::vector<RunObserver*>& observers)
            : m_sound(sound)
            , m_observers(observers) {}
        void PlayWaveCue(std::string_view file, int plays, CueForm form) override;
        void PlayMidiFile(std::string_view file) override;
        void StopSound(SoundInstance instance) override { m_sound.StopSound(instance); }

    private:
        Sound& m_sound;
        const std::vector<RunObserver*>& m_observers;
    };

    void fire(const Schedule::Due& due);
    template <typename Handler> bool guarded(Handler&& handler) noexcept;
    void fail(int number, const std::string& message) noexcept;

    PortDriver& m_driver;
    const Clock& m_timeOfDay;
    std::vector<RunObserver*> m_observers;
    IndicatorFanOut m_displays;
    PortTap m_port;
    SoundTap m_sound;
    RunClock m_clock;
    Pasteurizer m_plant;
    Schedule m_schedule;
    std::function<void()> m_controllerScan;
    bool m_everyTick = false;

    RunTime m_now{0};
    std::uint32_t m_scans = 0;
    bool m_loaded = false;
    bool m_failed = false;
    bool m_shutDown = false;
    bool m_paused = false;
    int m_exitStatus = 0;
};

} // namespace pasteurizer
