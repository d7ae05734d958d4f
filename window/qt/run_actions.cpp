#include "window/qt/run_actions.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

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
    QObject::connect(&start, &QAction::triggered, this, [this] { m_run.press(Button::START); });
    pause.setObjectName(QStringLiteral("pauseAction"));
    pause.setCheckable(true);
    pause.setShortcuts({QKeySequence(Qt::Key_Pause), QKeySequence(Qt::Key_P)});
    step.setObjectName(QStringLiteral("stepAction"));
    step.setShortcuts({QKeySequence(Qt::Key_N), QKeySequence(Qt::Key_Right)});
    save.setObjectName(QStringLiteral("saveRecordingAction"));
    save.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    save.setEnabled(recorder != nullptr);
    trend.setObjectName(QStringLiteral("trendAction"));
    trend.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));

    QObject::connect(&pause, &QAction::triggered, this, [this](bool paused) {
        if (paused) {
            m_run.pause();
        } else {
            m_run.resume();
        }
        pause.setChecked(m_run.paused());
    });
    QObject::connect(&step, &QAction::triggered, this, [this] {
        if (m_run.paused()) {
            m_run.step();
        } else {
            m_run.pause(); // a step from a running run first stops it where it is
        }
    });
    QObject::connect(&save, &QAction::triggered, this, [this] {
        QWidget* parent = m_window;
        const QString path =
            QFileDialog::getSaveFileName(parent, QStringLiteral("Save recording"), QStringLiteral("run.vcd"),
                                         QStringLiteral("Waveform (*.vcd);;Spreadsheet (*.csv)"));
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
    if (m_saving.valid()) {
        m_saving.wait();
    }
}

void RunActions::addTo(QWidget& window) {
    if (m_window == nullptr) {
        m_window = &window;
    }
    for (QAction* action : {&start, &pause, &step, &save, &trend}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window.addAction(action);
    }
    window.setContextMenuPolicy(Qt::ActionsContextMenu);
}

void RunActions::setTitleSink(std::function<void(const QString&)> sink) {
    m_titleSink = std::move(sink);
    refreshTitle();
    m_titleTimer.start();
}

void RunActions::saveTo(const QString& path, std::function<void(const QString& error)> done) {
    if (m_recorder == nullptr) {
        return;
    }
    if (m_saving.valid()) {
        m_saving.wait();
    }
    const Recorder& recorder = *m_recorder;
    m_saving = std::async(std::launch::async, [this, &recorder, file = path.toStdString(), done] {
        const QString error = QString::fromStdString(saveRecording(recorder, file));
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
    QString status;
    const std::string connection = m_run.driver().connection();
    if (!connection.empty()) {
        status += QStringLiteral(" — ") + QString::fromStdString(connection);
    }
    if (m_run.paused()) {
        status += QStringLiteral(" — Paused");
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
    pause.setChecked(paused);
    refreshTitle();
}

void RunActions::ended(RunTime /*time*/) {
    for (QAction* action : {&start, &pause, &step}) {
        action->setEnabled(false);
    }
}

} // namespace pasteurizer::qt
