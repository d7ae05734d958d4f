/*
 * Joins the window's actions to the run in both directions. Actions post commands to the run,
 * which may live on another thread; its pause, end and connection come back either through
 * observer callbacks or through the feed, and end up in showPaused(), showEnded() and showTitle().
 * Those touch widgets and the remembered state, so they belong on this object's thread. The title
 * is rebuilt on such news and by a timer, which starts once a title sink is set. Saving a
 * recording runs as a separate background job, one at a time.
 */
#include "window/qt/run_actions.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdio>

namespace pasteurizer::qt {

RunActions::RunActions(Run& run, const Recorder* recorder, const TraceFile* trace)
    : start(QStringLiteral("START"))
    , pause(QStringLiteral("Pause"))
    , step(QStringLiteral("Step one scan"))
    , save(QStringLiteral("Save recording…"))
    , trend(QStringLiteral("Trend"))
    , m_run(run)
    , m_recorder(recorder)
    , m_trace(trace) {
    start.setObjectName(QStringLiteral("startAction"));
    start.setShortcut(QKeySequence(Qt::Key_F5));
    QObject::connect(&start, &QAction::triggered, this,
                     [this] { m_commands->post([&run = m_run] { run.press(Button::START); }); });
    pause.setObjectName(QStringLiteral("pauseAction"));
    pause.setCheckable(true);
    pause.setShortcuts(
        {QKeySequence(Qt::Key_P), QKeySequence(Qt::Key_Pause)}); // the first is the one menus show
    step.setObjectName(QStringLiteral("stepAction"));
    step.setShortcuts({QKeySequence(Qt::Key_N), QKeySequence(Qt::Key_Right)});
    save.setObjectName(QStringLiteral("saveRecordingAction"));
    save.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // Disabled without a recorder, which also makes eventFilter() leave Ctrl+S to the focused
    // element.
    save.setEnabled(recorder != nullptr);
    trend.setObjectName(QStringLiteral("trendAction"));
    trend.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));

    // Qt emits triggered() for the user's action but not for setChecked(), so showing the run's
    // state in the check mark posts no further command.
    QObject::connect(&pause, &QAction::triggered, this, [this](bool paused) {
        m_commands->post([&run = m_run, paused] {
            if (paused) {
                run.pause();
            } else {
                run.resume();
            }
        });
        // Qt has already flipped the check mark. This puts back the last state the run reported;
        // with a queued command the mark changes only when the run's answer arrives.
        pause.setChecked(m_paused); // as the run says, once it has done it
    });
    QObject::connect(&step, &QAction::triggered, this, [this] {
        // Whether the run is paused is asked inside the command, when it is carried out, as
        // m_paused may lag behind a run on another thread.
        m_commands->post([&run = m_run] {
            if (run.paused()) {
                run.step();
            } else {
                run.pause(); // a step from a running run first stops it where it is
            }
        });
    });
    QObject::connect(&save, &QAction::triggered, this, [this] {
        QWidget* parent = m_window;
        const QString path =
            QFileDialog::getSaveFileName(parent, QStringLiteral("Save recording"), QStringLiteral("run.vcd"),
                                         QStringLiteral("Waveform (*.vcd);;Spreadsheet (*.csv)"));
        // The path is empty when the operator cancels the dialog.
        if (!path.isEmpty()) {
            saveTo(path, [parent](const QString& error) {
                if (!error.isEmpty()) {
                    QMessageBox::warning(parent, QStringLiteral("Save recording"), error);
                }
            });
        }
    });
    QObject::connect(&trend, &QAction::triggered, this, [this] {
        if (m_openTrend) {
            m_openTrend();
        }
    });

    m_titleTimer.setInterval(500);
    QObject::connect(&m_titleTimer, &QTimer::timeout, this, [this] { refreshTitle(); });
    m_run.addObserver(*this);
}

RunActions::~RunActions() {
    // The save job uses this object and the recorder, so it has to finish while both still exist.
    // A `done` call still queued by then is dropped by Qt along with this object.
    if (m_saving.valid()) {
        m_saving.wait();
    }
}

void RunActions::addTo(QWidget& window) {
    // The filter sits on the application, so it is installed once, with the first window, however
    // many follow.
    if (m_window == nullptr) {
        m_window = &window;
        // A text box takes the keys it could type before any shortcut sees them: the filter lets the
        // run's keys through to their actions first.
        QCoreApplication::instance()->installEventFilter(this);
    }
    m_windows.push_back(&window);
    for (QAction* action : {&start, &pause, &step, &save, &trend}) {
        action->setShortcutContext(Qt::WindowShortcut);
        action->setShortcutVisibleInContextMenu(true);
        window.addAction(action);
    }
    window.setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Qt sends ShortcutOverride to the focused element before it tries shortcuts; an element that
// accepts it gets the key as ordinary typing. Ignoring the event and returning true keeps it from
// the element, so the shortcut goes ahead.
bool RunActions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) {
        return false;
    }
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    // Other windows, such as the save dialog, keep their keys: P can be typed into a file name.
    if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end()) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is removed because a Right key that carries it would not equal the plain
    // Key_Right of the step action. Other modifiers stay, so Shift+P does not match P and still
    // reaches a text box.
    const QKeySequence pressed(
        QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, static_cast<Qt::Key>(key->key())));
    for (const QAction* action : {&start, &pause, &step, &save, &trend}) {
        // A disabled action claims no key: after the run has ended, P and N can be typed again.
        if (action->isEnabled() && action->shortcuts().contains(pressed)) {
            event->ignore(); // not the focused element's: the shortcut's
            return true;
        }
    }
    return false;
}

void RunActions::follow(FeedPump& pump) {
    m_followsFeed = true;
    pump.addReader([this](const RunSnapshot& snapshot) {
        // Snapshots keep coming, so the title is rewritten only when the connection differs.
        if (snapshot.connection != m_connection) {
            m_connection = snapshot.connection;
            showTitle();
        }
    });
    pump.addEventReader([this](const RunEvent& event, const RunSnapshot& /*snapshot*/) {
        switch (event.kind) {
        case RunEvent::Kind::Paused:
        case RunEvent::Kind::Resumed:
            showPaused(event.kind == RunEvent::Kind::Paused);
            break;
        case RunEvent::Kind::Ended:
            showEnded();
            break;
        default:
            break;
        }
    });
}

// With a feed, a callback on the run's thread would report the same change a second time. One on
// this object's own thread is still handled directly.
bool RunActions::fromTheFeed() const {
    return m_followsFeed && QThread::currentThread() != thread();
}

void RunActions::setTitleSink(std::function<void(const QString&)> sink) {
    m_titleSink = std::move(sink);
    // Shows a title at once rather than after the timer's first 500 ms.
    refreshTitle();
    m_titleTimer.start();
}

// Without a recorder this returns without calling `done`. Otherwise `done` is queued to this
// object's thread, never called from the job.
void RunActions::saveTo(const QString& path, std::function<void(const QString& error)> done) {
    if (m_recorder == nullptr) {
        return;
    }
    // Waits before starting the next job. Assigning to m_saving would also wait for the old one,
    // but only after std::async had started the new, and the two would write at the same time.
    if (m_saving.valid()) {
        m_saving.wait();
    }
    const Recorder& recorder = *m_recorder;
    // Path and content are captured by value, so a later setFaultsShown() does not alter a save
    // under way.
    m_saving = std::async(
        std::launch::async, [this, &recorder, file = path.toStdString(), done, content = m_content] {
            const auto saved = saveRecording(recorder, file, content);
            const QString error = saved ? QString() : QString::fromStdString(saved.error().message());
            if (done) {
                QMetaObject::invokeMethod(
                    this, [done, error] { done(error); }, Qt::QueuedConnection);
            }
        });
}

void RunActions::refreshTitle() {
    if (!m_titleSink) {
        return;
    }
    if (m_followsFeed) {
        showTitle(); // the feed tells what the port is connected to
        return;
    }
    // What the port is connected to, asked on the run's thread, which owns the driver.
    m_commands->post([this] {
        // The capture queries the driver here, on the run's thread; the body, which writes
        // m_connection, runs on this object's thread, directly if they are the same.
        QMetaObject::invokeMethod(
            this,
            [this, connection = m_run.driver().connection()] {
                m_connection = connection;
                showTitle();
            },
            Qt::AutoConnection);
    });
}

void RunActions::showTitle() {
    if (!m_titleSink) {
        return;
    }
    // Each part brings its own leading dash, so absent parts leave no gap: a paused run with no
    // connection gives " — Paused". With nothing to say the sink gets an empty string, which
    // clears the old status.
    QString status;
    if (!m_connection.empty()) {
        status += QStringLiteral(" — ") + QString::fromStdString(m_connection);
    }
    if (m_paused) {
        status += QStringLiteral(" — Paused");
    }
    // Without a gauge the value is 0, which reads as keeping up.
    if (const double achieved = m_achievedScale ? m_achievedScale() : 0.0; achieved > 0.0) {
        status += QStringLiteral(" — ") + QString::fromStdString(laggingTitle(achieved));
        // The title repeats the lag for as long as it lasts; standard error hears of it only the
        // first time.
        if (!m_toldLagging) {
            m_toldLagging = true;
            std::fputs(laggingMessage(achieved, m_askedScale).c_str(), stderr);
        }
    }
    if (m_trace != nullptr) {
        const std::string problem = m_trace->problem();
        if (!problem.empty()) {
            status += QStringLiteral(" — ") + QString::fromStdString(problem);
        }
    }
    m_titleSink(status);
}

void RunActions::pausedChanged(bool paused, RunTime /*time*/) {
    if (fromTheFeed()) {
        return; // the feed brings it
    }
    // At once on the window's thread, through its event loop from the run's own.
    QMetaObject::invokeMethod(
        this, [this, paused] { showPaused(paused); }, Qt::AutoConnection);
}

void RunActions::ended(RunTime /*time*/) {
    if (fromTheFeed()) {
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { showEnded(); }, Qt::AutoConnection);
}

void RunActions::showPaused(bool paused) {
    // Set before showTitle(), which reads it.
    m_paused = paused;
    pause.setChecked(paused);
    showTitle();
}

void RunActions::showEnded() {
    // Save and trend are left as they are, so what was recorded can still be saved after the end.
    for (QAction* action : {&start, &pause, &step}) {
        action->setEnabled(false);
    }
}

} // namespace pasteurizer::qt
