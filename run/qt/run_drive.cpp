#include "run/qt/run_drive.h"

namespace pasteurizer::qt {

RunDrive::RunDrive(Run& run, double scale, Where where) {
    // A run that never waits stays on the event loop: on a thread it would flood the windows.
    if (where == Where::OwnThread && scale != RunTimer::asFastAsPossible) {
        m_thread = std::make_unique<ScanThread>(run, scale);
    } else {
        m_timer = std::make_unique<RunTimer>(run, scale);
    }
}

RunDrive::~RunDrive() {
    stop();
}

RunCommands& RunDrive::commands() {
    if (m_thread) {
        return *m_thread;
    }
    return *m_timer;
}

void RunDrive::start() {
    if (m_thread) {
        m_thread->start();
    } else {
        m_timer->start();
    }
}

void RunDrive::stop() {
    if (m_thread) {
        m_thread->stop();
    }
}

} // namespace pasteurizer::qt
