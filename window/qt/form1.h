#pragma once

#include "model/pasteurizer.h"
#include "window/indicators.h"
#include "window/qt/drawing.h"

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pasteurizer::qt {

/// The operator window: the mimic panel of the plant, the line indicators and the operator's buttons.
/// It shows what the logic writes and hands every click and timer tick to the logic, one at a time.
///
/// An error raised by a handler ends the run: both timers stop at once, no further handler runs, the
/// report (number and message) goes to a modal message box and to standard error, and the shutdown's
/// port write is left out.
class Form1 : public QWidget, public Indicators {
public:
    /// Builds the window, hidden, with every element of the layout; the logic runs on these devices.
    Form1(PortDriver& driver, Sound& sound, const Clock& clock, QWidget* parent = nullptr);
    ~Form1() override;
    Form1(const Form1&) = delete;
    Form1& operator=(const Form1&) = delete;

    enum class LoadResult { Ready, DriverFailed, Failed };
    /// Start-up before the window is shown. Ready: the timers run from now on. DriverFailed: the port
    /// driver did not start, nothing reached the port and the reason went to standard error. Failed: a
    /// handler raised an error, already reported.
    LoadResult load();
    /// The status the program must end with: 0 while all is well, 1 when the port driver did not start,
    /// 2 after an error report.
    [[nodiscard]] int exitStatus() const { return m_exitStatus; }

    /// A display beside the window (null for none) that is told every write of the logic, as it comes.
    void setObserver(Indicators* observer) { m_observer = observer; }
    /// The plant's model state, read only, for displays beside the window.
    [[nodiscard]] const ModelState& state() const { return m_plant.state(); }

    // What the logic writes.
    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;

    /// The scan timer's tick, every 60 ms.
    void Timer1_Timer();
    /// The pulse timer's tick, every 500 ms.
    void Timer2Pulse_Timer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Building the window from the layout table, in these steps.
    using ByName = std::unordered_map<std::string_view, Item*>;
    using Parents = std::array<QWidget*, 3>;         // per container: where its widgets go
    using Interiors = std::array<PanelInterior*, 3>; // per container: the panel that paints its drawing
    void build();
    void buildPanels(std::span<const Element> elements, ByName& byName, Parents& parents,
                     Interiors& interiors);
    void buildElements(const Parents& parents);
    void orderDrawing(const ByName& byName, const Interiors& interiors);
    void orderFocus(const ByName& byName);
    void buildWidget(Item& item, QWidget* parent);
    void applyColours(Item& item);
    void followDesktopColours();
    void bindButtons();
    QRect toPixels(const Twips& box) const;
    /// Runs one handler of the logic; false when it raised an error (then reported) or the run has ended.
    template <typename Handler> bool guarded(Handler&& handler) noexcept;
    void report(int number, const std::string& message) noexcept;

    PortDriver& m_driver;
    QImage m_picture;
    QImage m_glyph;
    std::vector<Item> m_items; // one per element of the layout, in the same order
    std::array<Item*, indicatorCount> m_indicators{};
    std::vector<const Item*> m_drawing; // the window's own drawn elements, back to front
    QTimer m_timer1;
    QTimer m_timer2Pulse;
    Pasteurizer m_plant;
    bool m_loaded = false;
    bool m_failed = false;
    bool m_unloaded = false;
    int m_exitStatus = 0;
    Indicators* m_observer = nullptr;
};

} // namespace pasteurizer::qt
