#pragma once

#include "run/command_queue.h"
#include "run/qt/feed_pump.h"
#include "run/recorder.h"
#include "run/run.h"
#include "run/run_pace.h"
#include "run/trace_file.h"

#include <QAction>
#include <QObject>
#include <QTimer>
#include <functional>
#include <future>
#include <string>
#include <vector>

class QWidget;

namespace pasteurizer::qt {

/// The run's commands for the windows: START, pause, single step, "Save recording…" and the trend, as actions
/// with their shortcuts that a window puts in its context menu and its buttons. It also keeps the main
/// window's title saying what the plant is connected to, whether the run is paused, and a recording's
/// trouble. The run may be driven on another thread: the actions then reach it through the commands given
/// with setCommands(), and what the run tells them comes through its feed (see follow()).
class RunActions final : public QObject, public RunObserver {
public:
    /// For `run`, recorded by `recorder` (which may be null: no recording to save); `trace` (may be
    /// null) is the trace file whose trouble the title reports. All must outlive the actions.
    RunActions(Run& run, const Recorder* recorder, const TraceFile* trace);
    ~RunActions() override;
    RunActions(const RunActions&) = delete;
    RunActions& operator=(const RunActions&) = delete;

    /// START (F5): the operator's START, as the button presses it.
    QAction start;
    /// Pause (P or Pause/Break): checked while the run is paused.
    QAction pause;
    /// Step (N or →): one scan tick of a paused run.
    QAction step;
    /// "Save recording…" (Ctrl+S): what the recorder holds, to a file the operator names.
    QAction save;
    /// Trend (Ctrl+T): opens the trend window.
    QAction trend;

    /// Where START, pause and step go to the run: at once (the default), or onto the run's thread.
    /// `commands` must outlive the actions.
    void setCommands(RunCommands& commands) { m_commands = &commands; }

    /// Takes the run's pause, its end and the port's connection from the run's feed, through `pump` on
    /// the actions' thread, when the run is driven on another thread. `pump` must outlive the actions.
    void follow(FeedPump& pump);

    /// Puts the actions on `window`: its shortcuts, which work whatever element of it has the focus
    /// (a text box's own use of P, N and → gives way to them), and its context menu, which shows them.
    void addTo(QWidget& window);
    /// What opens the trend window.
    void setTrendOpener(std::function<void()> open) { m_openTrend = std::move(open); }
    /// Where the title's status goes (the main window's setTitleStatus).
    void setTitleSink(std::function<void(const QString&)> sink);
    /// How fast the run goes while it cannot keep the `asked` scale (0 while it keeps up): the title
    /// says so, and standard error once.
    void setPaceGauge(std::function<double()> achievedScale, double asked) {
        m_achievedScale = std::move(achievedScale);
        m_askedScale = asked;
    }
    /// Which of the instructor's faults "Save recording…" keeps, and whether the controller's wires: the
    /// plant's view only at first (a student's save), then what the instructor shows (trace_format.h).
    void setFaultsShown(TraceContent shown) { m_content = shown; }
    /// Saves what the recorder holds to `path` now, off the run's thread; `done` gets the error, empty
    /// on success, on the event loop.
    void saveTo(const QString& path, std::function<void(const QString& error)> done = {});

    void pausedChanged(bool paused, RunTime time) override;
    void ended(RunTime time) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True for what the run says on its own thread while the feed brings it.
    [[nodiscard]] bool fromTheFeed() const;
    void refreshTitle();
    void showTitle();
    void showPaused(bool paused);
    void showEnded();

    Run& m_run;
    RunCommands* m_commands = &immediateCommands();
    bool m_followsFeed = false; // set before the run's thread starts
    bool m_paused = false;      // as the run last told it, on the window's thread
    std::string m_connection;   // as the port driver last said it, on the window's thread
    std::function<double()> m_achievedScale;
    double m_askedScale = 1.0;
    bool m_toldLagging = false;
    const Recorder* m_recorder;
    const TraceFile* m_trace;
    TraceContent m_content = TraceContent::PlantView;
    QWidget* m_window = nullptr;     // the first window the actions were put on: their dialogs' parent
    std::vector<QWidget*> m_windows; // every window the actions were put on
    std::function<void()> m_openTrend;
    std::function<void(const QString&)> m_titleSink;
    QTimer m_titleTimer;
    std::future<void> m_saving;
};

} // namespace pasteurizer::qt
