#pragma once

#include "run/command_queue.h"
#include "run/run.h"
#include "window/indicators.h"
#include "window/qt/drawing.h"
#include "window/qt/feed_view.h"

#include <QImage>
#include <QWidget>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pasteurizer::qt {

/// The operator window: the mimic panel of the plant, the line indicators and the operator's buttons.
/// It is one display of a run: it shows what the logic writes and hands every click to the run.
///
/// The run may be driven on another thread: the window then follows the run's feed (see follow()), and
/// the clicks reach the run through the commands given with setCommands().
///
/// When an error ends the run, the report (number and message) goes to a modal message box and the
/// window closes; the shutdown's port write is left out. Closing the window shuts the run down.
class Form1 : public QWidget, public Indicators, public RunObserver {
public:
    /// Builds the window, hidden, with every element of the layout, as a display of `run`.
    explicit Form1(Run& run, QWidget* parent = nullptr);
    ~Form1() override;
    Form1(const Form1&) = delete;
    Form1& operator=(const Form1&) = delete;

    /// Where the clicks and the close go to the run: at once (the default), or onto the run's thread.
    /// `commands` must outlive the window.
    void setCommands(RunCommands& commands) { m_commands = &commands; }

    /// Shows what the run's feed says, through `pump` on the window's thread: the logic's writes and the
    /// error that ends the run, when the run is driven on another thread. `pump` must outlive the window.
    void follow(FeedPump& pump);

    /// Closes the window for a termination signal: the run ends as on any close, and an error report that
    /// comes after it goes to standard error only, without a box that nobody may be there to close.
    void closeForSignal();

    /// What the title bar says after the caption, such as " — virtual bench — Paused"; empty for nothing.
    void setTitleStatus(const QString& status);

    // What the logic writes.
    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;

    /// The window's size as laid out, in pixels: its size before it is maximised.
    [[nodiscard]] QSize laidOutSize() const;

    /// Where an indicator is shown, in the window's pixels; empty when it is not shown.
    [[nodiscard]] QRect indicatorRect(Indicator id) const;

    // What the run says.
    void errorRaised(int number, std::string_view message) override;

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
    void report(const QString& text);

    Run& m_run;
    RunCommands* m_commands = &immediateCommands();
    FeedView m_view;            // the logic's writes, from the run's thread or through its feed
    bool m_followsFeed = false; // set before the run's thread starts
    bool m_errorTaken = false;  // the window's thread only
    bool m_signalled = false;   // closed for a termination signal; the window's thread only
    QImage m_picture;
    QImage m_glyph;
    std::vector<Item> m_items; // one per element of the layout, in the same order
    std::array<Item*, indicatorCount> m_indicators{};
    std::vector<const Item*> m_drawing; // the window's own drawn elements, back to front
};

} // namespace pasteurizer::qt
