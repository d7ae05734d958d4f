/*
 * Drives the real form from a test: the run is advanced by hand, and the outcome is read back as
 * pixels, boxes or text. load comes before scanTick, which does nothing while the run is not
 * running. The free helpers turn the Qt event loop, answer modal reports and capture standard
 * error.
 */
#include "tests/window/qt/window_bench.h"

#include "window/qt/system_colours.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace pasteurizer::testing {

void WindowBench::load() {
    if (run.load() != Run::LoadResult::Ready) {
        throw std::logic_error("the window did not load");
    }
    log.clear();
    sound.commands.clear();
}

void WindowBench::scanTick() {
    const std::uint32_t scans = run.scans();
    // Other ticks may come due before the scan, so this steps from one due time to the next until
    // the scan count changes. A run that stops on the way ends the loop without a scan.
    while (run.running() && run.scans() == scans) {
        run.advanceTo(run.nextDue(), false);
    }
}

QImage WindowBench::grab() {
    return form.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRect WindowBench::box(std::string_view name) const {
    const qt::Element* e = qt::findElement(name);
    if (e == nullptr) {
        throw std::logic_error("no element " + std::string(name));
    }
    const double dx = form.logicalDpiX();
    const double dy = form.logicalDpiY();
    const int left = qt::toPixels(e->box.left, dx);
    const int top = qt::toPixels(e->box.top, dy);
    // The size is the difference of the converted edges, not a converted width, so boxes that
    // share an edge meet exactly: edges at 10 and 25 give a width of 15.
    return {left, top, qt::toPixels(e->box.left + e->box.width, dx) - left,
            qt::toPixels(e->box.top + e->box.height, dy) - top};
}

QWidget* WindowBench::widget(std::string_view name) const {
    return form.findChild<QWidget*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

// qobject_cast gives null for a null widget, so an unknown name reads as an empty string, just
// like an empty box.
std::string WindowBench::text(std::string_view name) const {
    QWidget* w = widget(name);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text().toStdString();
    }
    if (auto* box = qobject_cast<QTextEdit*>(w)) {
        return box->toPlainText().toStdString();
    }
    return {};
}

QColor shown(Colour colour) {
    return qt::toQColor(colour, QGuiApplication::palette());
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

ReportCatcher::ReportCatcher() {
    m_poll.setInterval(5);
    // A modal box holds up the code that opened it but runs its own event loop, where this timer
    // still fires. A later report replaces the text of an earlier one.
    QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            title = box->windowTitle();
            box->done(QMessageBox::Ok);
        }
    });
    m_poll.start();
}

std::string capturingStderr(const std::function<void()>& action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
}

} // namespace pasteurizer::testing
