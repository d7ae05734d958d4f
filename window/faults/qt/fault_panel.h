#pragma once

#include "run/command_queue.h"
#include "run/faults/fault_feed.h"
#include "run/faults/fault_layer.h"
#include "run/qt/feed_pump.h"
#include "run/trace_format.h"
#include "window/faults/pin_setting.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace pasteurizer::faults::qt {

/// True when `entered` is the PIN the setting holds; a file's hash is PBKDF2-HMAC-SHA256.
bool pinMatches(const PinSetting& setting, const QString& entered);

/// The fault layer as the instructor's windows see it, for a layer on a run that may tick on another
/// thread: a copy on the windows' thread, read from the run's feed (or from the layer itself when the run
/// ticks on the windows' thread), and the changes the windows ask for, made on the run's thread.
///
/// The windows see only the faults set in the fault panel until showEveryFault(): a fault from the command
/// line, a file or the lab may be a student's exercise, and its line shows as "ok".
class FaultMirror final : public QObject, public FaultListener {
public:
    /// What the windows show: each line's fault and the faults armed, in the order they were armed.
    struct View {
        std::array<Fault, lineCount> faults{};
        std::array<Origin, lineCount> origins{};
        std::vector<ArmedFault> armed;
    };

    /// Follows `layer`, which must outlive it; call before the run's thread starts.
    explicit FaultMirror(FaultLayer& layer);
    /// Where changes go to the run: at once (the default), or onto the run's thread. Must outlive it.
    void setCommands(RunCommands& commands) { m_commands = &commands; }
    /// Takes the layer's view from the run's feed through `pump`, for a run that ticks on another thread;
    /// without, the mirror reads the layer itself whenever it changes. Both must outlive the mirror;
    /// before the run's thread starts.
    void follow(pasteurizer::qt::FeedPump& pump, FaultFeed& part);
    /// Makes `what` on the layer, on the run's thread; the windows see the outcome after it. What `what`
    /// returns (empty, or why nothing changed) reaches `told` on the windows' thread, when one is given.
    void change(std::function<std::string(FaultLayer&)> what,
                std::function<void(const std::string&)> told = {});
    /// The layer as last sent, as far as the windows may show it; on the windows' thread.
    [[nodiscard]] const View& view() const { return m_view; }
    /// From now on the windows show every fault, wherever it came from (the instructor's PIN opened the
    /// panel).
    void showEveryFault();
    [[nodiscard]] bool showsEveryFault() const { return m_everyFault; }
    /// Called on the windows' thread whenever a new view has come.
    void addFollower(std::function<void()> follower) { m_followers.push_back(std::move(follower)); }

    void faultChanged(const Fault& fault) override;

private:
    void readLayer(); // a run on the windows' thread
    void readFeed();
    void filter();
    void show();

    FaultLayer& m_layer;
    RunCommands* m_commands = &immediateCommands();
    FaultFeed* m_part = nullptr; // set before the run's thread starts
    View m_all;                  // the layer as last sent
    View m_view;                 // what the windows may show of it
    bool m_everyFault = false;
    std::vector<std::function<void()>> m_followers;
};

/// The instructor's fault panel: each of the twelve lines with its fault, its parameter and when it
/// applies (at once, at a run time, at a scan tick, when a condition over the run's signals holds), what
/// each line carries now, "Clear all", and "show faults", which marks the faulty lines on the operator
/// window. A condition that does not compile is told in the panel's message line and nothing is armed.
/// While the mirror shows only the panel's own faults, a note says how to set the PIN that shows them all,
/// and "Clear all" clears only the panel's own.
class FaultPanel final : public QWidget {
public:
    /// The panel of the layer behind `mirror`, which must outlive it.
    explicit FaultPanel(FaultMirror& mirror, QWidget* parent = nullptr);

    /// What the markers on the operator window follow: "show faults" turned on or off.
    void setShowSink(std::function<void(bool)> sink) { m_showSink = std::move(sink); }

private:
    struct Row {
        QComboBox* kind = nullptr;
        QDoubleSpinBox* param = nullptr;
        QComboBox* when = nullptr;
        QDoubleSpinBox* at = nullptr;
        QLineEdit* condition = nullptr;
        QLabel* state = nullptr;
    };
    // The line's row of the grid, under the headings: its fault, parameter, time or condition, Apply and
    // state.
    void addRow(QGridLayout& grid, Line line);
    void showInputsOf(Line line);
    void showFaultOf(Line line, const Fault& fault);
    void apply(Line line);
    void refresh();

    FaultMirror& m_mirror;
    std::array<Row, lineCount> m_rows{};
    std::array<Fault, lineCount> m_shownFaults{}; // each row's fault as last taken from the layer
    QCheckBox* m_show = nullptr;
    QLabel* m_message = nullptr; // why the last Apply armed nothing
    QLabel* m_pinNote = nullptr; // without a PIN: what the panel leaves out, and how to set one
    std::function<void(bool)> m_showSink;
};

/// Small marks on the faulty lines' indicators, over the operator window and without touching its
/// drawing: shown only while the instructor asks for them.
class FaultMarkers final : public QWidget {
public:
    /// Over `window`; `rectOf` gives a line's indicator in the window's pixels (empty: none shown).
    FaultMarkers(FaultMirror& mirror, QWidget& window, std::function<QRect(Line)> rectOf);
    void setShown(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FaultMirror& m_mirror;
    std::function<QRect(Line)> m_rectOf;
    bool m_shown = false;
};

/// The action that opens the fault panel (Ctrl+Shift+F), asking for the PIN when one is set. It is kept
/// out of the operator window's context menu: the student sees nothing of it. Only the PIN shows the faults
/// from the command line, a file or the lab: without one set, the panel, its marks and what "show faults"
/// hands on show only the faults set in the panel.
class FaultActions final : public QObject {
public:
    /// For `layer`, with the operator `window` and the PIN `pin`; all must outlive the actions.
    FaultActions(FaultLayer& layer, QWidget& window, PinSetting pin, std::function<QRect(Line)> rectOf);
    ~FaultActions() override;
    FaultActions(const FaultActions&) = delete;
    FaultActions& operator=(const FaultActions&) = delete;

    /// Where the panel's changes go to the run: at once (the default), or onto the run's thread.
    /// `commands` must outlive the actions.
    void setCommands(RunCommands& commands) { m_mirror.setCommands(commands); }
    /// Shows the layer as the run's feed carries it, through `pump`; see FaultMirror::follow().
    void follow(pasteurizer::qt::FeedPump& pump, FaultFeed& part) { m_mirror.follow(pump, part); }

    /// "Faults…" (Ctrl+Shift+F).
    QAction open;
    /// Why the PIN setting could not be read (a malformed PIN file, "FILE:LINE: reason"): the panel then
    /// stays locked, and opening it says why.
    void setPinProblem(const QString& problem) { m_pinProblem = problem; }
    /// What asks for the PIN; by default a password dialog. Empty text: the instructor gave up.
    void setPinAsker(std::function<QString()> ask) { m_ask = std::move(ask); }
    /// Told whenever the instructor turns "show faults" on or off: which faults what else shows may show
    /// (the trend, "Save recording…"): TraceContent::PlantView while it is off; Everything once the PIN
    /// has opened the panel, PanelFaults without a PIN.
    void addShowFollower(std::function<void(TraceContent)> follower) {
        m_showFollowers.push_back(std::move(follower));
    }
    /// What places the panel when it is first shown (beside the operator window).
    void setPanelPlacer(std::function<void(QWidget&)> place) { m_place = std::move(place); }
    /// The panel, once opened.
    [[nodiscard]] FaultPanel* panel() const { return m_panel.get(); }

private:
    void openPanel();

    FaultMirror m_mirror;
    QWidget& m_window;
    PinSetting m_pin;
    QString m_pinProblem;
    std::function<QString()> m_ask;
    std::unique_ptr<FaultMarkers> m_markers;
    std::unique_ptr<FaultPanel> m_panel;
    std::vector<std::function<void(TraceContent)>> m_showFollowers;
    std::function<void(QWidget&)> m_place;
};

} // namespace pasteurizer::faults::qt
