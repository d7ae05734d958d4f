/*
 * Shows, arms and clears faults for an instructor, and checks the PIN that uncovers faults set
 * elsewhere. Layer state flows one way: FaultMirror copies it into m_all, filter() derives the
 * visible m_view, and show() calls the followers, which are the panel's refresh and the markers'
 * repaint. Changes flow back through change(), which posts work to the run's thread and returns
 * the outcome as text. The panel and the markers read only m_view, so what the filter hides stays
 * out of both. FaultActions ties them together: openPanel() checks the PIN, lifts the filter, then
 * builds the panel on first use.
 */
#include "window/faults/qt/fault_panel.h"

#include <QEvent>
#include <QInputDialog>
#include <QMessageAuthenticationCode>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace pasteurizer::faults::qt {
namespace {

// Passes the length along with the pointer, so the name need not end in a null character.
QString lineName(Line line) {
    return QString::fromLatin1(lineNames[static_cast<std::size_t>(line)].data(),
                               static_cast<qsizetype>(lineNames[static_cast<std::size_t>(line)].size()));
}

// PBKDF2-HMAC-SHA256 with one block: 32 bytes.
QByteArray pbkdf2(const QByteArray& pin, const QByteArray& salt, unsigned iterations) {
    // The PIN is the HMAC key, and the message is the salt followed by the block number 1 as four
    // big-endian bytes. The explicit length 4 is needed because the literal starts with null
    // bytes, where a plain C string would end.
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, pin);
    mac.addData(salt + QByteArray("\x00\x00\x00\x01", 4));
    QByteArray u = mac.result();
    QByteArray out = u;
    // The first round is already in `out`, so the loop starts at 1: with 1 iteration it does not
    // run, with 3 it adds two more rounds.
    for (unsigned n = 1; n < iterations; ++n) {
        // reset() drops the message but keeps the key. Without it, each round would hash all the
        // earlier input as well.
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (qsizetype i = 0; i < out.size(); ++i) {
            // The result is the XOR of every round's output, not just the last one.
            out[i] = static_cast<char>(out[i] ^ u[i]);
        }
    }
    return out;
}

// Compares in a time that does not depend on where the texts differ.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // A length mismatch alone makes the result false: for "1234" and "12345" this starts at 1, and
    // the OR below can never bring it back to 0.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        // Collects differing bits instead of returning at the first one, so the loop runs over the
        // whole common length.
        difference |= static_cast<unsigned>(static_cast<unsigned char>(a[i] ^ b[i]));
    }
    return difference == 0;
}

// A kind in the words of the command line and the scenario files: "stuck0", "stuckoff" (an output),
// "delay", "invert", ...
QString kindWord(Line line, Kind kind) {
    const KindSpec& spec = specOf(kind);
    // An output's stuck line reads as its other spelling: "stuckoff", "stuckon".
    const std::string_view word =
        isOutput(line) && (kind == Kind::Stuck0 || kind == Kind::Stuck1) ? spec.others[0] : spec.name;
    return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
}

// How the panel shows a kind's parameter: its unit, its decimals, and how many of the kept units make one
// of the panel's (ticks, percent, °F).
struct ParamShown {
    QString suffix;
    int decimals = 0;
    double keptPerShown = 1.0;
};

// Shown value = kept value / keptPerShown: a share kept as 250 shows as 25.0 %, degrees kept as
// 150 show as 1.50 °F, ticks stay as they are. faultWords(), showFaultOf() and apply() all convert
// through this, so a new scaled measure needs its case here.
ParamShown shownAs(Measure measure) {
    switch (measure) {
    case Measure::Share:
        return {QStringLiteral(" %"), 1, 10.0};
    case Measure::Degrees:
        return {QStringLiteral(" °F"), 2, 100.0};
    default:
        return {QStringLiteral(" ticks"), 0, 1.0};
    }
}

// A fault as the panel says it, in the command line's words: "stuck0", "delay 50 ticks", "invert".
QString faultWords(const Fault& fault) {
    const KindSpec& spec = specOf(fault.kind);
    if (spec.measure == Measure::None) {
        return kindWord(fault.line, fault.kind);
    }
    const ParamShown shown = shownAs(spec.measure);
    // In text the percent sign follows the number directly, "25.0%", while the input field keeps a
    // space before it.
    const QString suffix = spec.measure == Measure::Share ? QStringLiteral("%") : shown.suffix;
    return QString::fromUtf8(spec.name.data(), static_cast<qsizetype>(spec.name.size())) + ' ' +
           QString::number(fault.param / shown.keptPerShown, 'f', shown.decimals) + suffix;
}

// The widest condition the field shows whole.
constexpr const char* roomyCondition = "level >= 10 && temperature > 150";

} // namespace

// Without a PIN anything matches, an environment PIN is compared as UTF-8 bytes, and a file's hash
// is recomputed from the entered text with the stored salt and iteration count.
bool pinMatches(const PinSetting& setting, const QString& entered) {
    switch (setting.from) {
    case PinSetting::From::Nowhere:
        return true;
    case PinSetting::From::Environment:
        return sameBytes(entered.toUtf8(), QByteArray::fromStdString(setting.pin));
    case PinSetting::From::File:
        break;
    }
    const auto hash = parsePinHash(setting.hash);
    // A hash setting that does not parse matches nothing. A parsed one holds 32 bytes, the length
    // pbkdf2() gives, so the comparison comes down to the content.
    return hash &&
           sameBytes(pbkdf2(entered.toUtf8(), QByteArray::fromStdString(hash->salt), hash->iterations),
                     QByteArray::fromStdString(hash->hash));
}

// Reads the layer directly, which is why it must run before another thread ticks it. The copy is
// complete and filtered before the mirror registers as a listener, so view() is usable from the
// start.
FaultMirror::FaultMirror(FaultLayer& layer)
    : m_layer(layer) {
    for (std::size_t n = 0; n < lineCount; ++n) {
        m_all.faults[n] = layer.fault(static_cast<Line>(n));
        m_all.origins[n] = layer.origin(static_cast<Line>(n));
    }
    m_all.armed = layer.armed();
    filter();
    layer.addListener(*this);
}

// Works from the copy in m_all, so the hidden faults appear without asking the layer again.
// Nothing here sets the flag back: the view stays unfiltered for the mirror's lifetime.
void FaultMirror::showEveryFault() {
    m_everyFault = true;
    filter();
    show();
}

// What the windows may show: a line whose fault came from elsewhere reads as "ok", and only the panel's own
// armed faults are listed, until the PIN has opened the panel.
void FaultMirror::filter() {
    // Rebuilds m_view from m_all each time, so it must run after every change to m_all or
    // m_everyFault and before show().
    m_view.faults = m_all.faults;
    m_view.origins = m_all.origins;
    m_view.armed.clear();
    for (const ArmedFault& armed : m_all.armed) {
        if (m_everyFault || armed.origin == Origin::Panel) {
            m_view.armed.push_back(armed);
        }
    }
    if (m_everyFault) {
        return;
    }
    for (std::size_t n = 0; n < lineCount; ++n) {
        if (m_view.origins[n] != Origin::Panel) {
            // The line keeps its own number but carries Kind::None with parameter 0, so the
            // panel's state text and the markers treat it like a line without a fault.
            m_view.faults[n] = Fault{static_cast<Line>(n), Kind::None, 0};
        }
    }
}

void FaultMirror::follow(pasteurizer::qt::FeedPump& pump, FaultFeed& part) {
    // Set before the reader is added, since readFeed() dereferences it. From here on change() and
    // faultChanged() leave m_all to readFeed().
    m_part = &part;
    pump.addReader([this](const RunSnapshot& /*snapshot*/) { readFeed(); });
}

// `what` runs wherever m_commands runs posted work, so it should touch the layer and its own
// captures only, not widgets. `told` comes back through the mirror's thread.
void FaultMirror::change(std::function<std::string(FaultLayer&)> what,
                         std::function<void(const std::string&)> told) {
    // The lambda is mutable because `told` is moved out of it when the answer is sent.
    m_commands->post([this, what = std::move(what), told = std::move(told)]() mutable {
        std::string outcome = what(m_layer);
        if (told) {
            // With AutoConnection, `told` runs at once when the run ticks on the mirror's own
            // thread, and is queued to that thread otherwise.
            QMetaObject::invokeMethod(
                this, [told = std::move(told), outcome = std::move(outcome)] { told(outcome); },
                Qt::AutoConnection);
        }
        // The armed faults too, which change without a word from the layer.
        if (m_part != nullptr) {
            // With a feed, the new armed list reaches the windows later, through readFeed().
            // Without one, both sides share a thread and the layer can be read on the spot.
            m_part->armedChanged();
        } else {
            readLayer();
        }
    });
}

// With a feed this may be called on the run's thread, where writing m_all would race with the
// windows reading the view.
void FaultMirror::faultChanged(const Fault& /*fault*/) {
    if (m_part == nullptr) {
        readLayer(); // the feed brings it otherwise
    }
}

// Copies every line rather than the one that changed, and the armed list with it. One change() can
// run this several times: for changes the layer reports, then once at the end.
void FaultMirror::readLayer() {
    for (std::size_t n = 0; n < lineCount; ++n) {
        m_all.faults[n] = m_layer.fault(static_cast<Line>(n));
        m_all.origins[n] = m_layer.origin(static_cast<Line>(n));
    }
    m_all.armed = m_layer.armed();
    filter();
    show();
}

void FaultMirror::readFeed() {
    // Without anything taken from the feed, the view and its followers are left alone, which
    // spares a refresh on each snapshot.
    if (!m_part->take()) {
        return;
    }
    const FaultsView& view = m_part->view();
    m_all.faults = view.faults;
    m_all.origins = view.origins;
    // Only the first armedCount entries are meant: with a count of 2, entries 0 and 1 are copied
    // and the rest ignored.
    m_all.armed.assign(view.armed.begin(), view.armed.begin() + static_cast<std::ptrdiff_t>(view.armedCount));
    filter();
    show();
}

// Followers are called in the order they were added and are never removed, so whatever they
// capture must stay alive as long as the mirror can still show a view.
void FaultMirror::show() {
    for (const std::function<void()>& follower : m_followers) {
        follower();
    }
}

// Builds the heading row, one row per line and the controls around them. The rows must exist
// before the refresh() at the end, which writes into their state labels.
FaultPanel::FaultPanel(FaultMirror& mirror, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_mirror(mirror) {
    setWindowTitle(QStringLiteral("Faults (instructor)"));
    auto* grid = new QGridLayout;
    const QStringList headings{"Line", "Fault", "Parameter", "When", "At", "Condition", "", "Now"};
    for (int c = 0; c < headings.size(); ++c) {
        grid->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(headings[c])), 0, c);
    }
    for (std::size_t n = 0; n < lineCount; ++n) {
        addRow(*grid, static_cast<Line>(n));
    }
    auto* clear = new QPushButton(QStringLiteral("Clear all"));
    clear->setObjectName(QStringLiteral("clearAll"));
    // The flag is read at the click, on the windows' thread, and captured by value, because the
    // inner lambda may run on the run's thread.
    connect(clear, &QPushButton::clicked, this, [this] {
        // Without the PIN, the faults of a student's exercise stay as they are, as they stay hidden.
        m_mirror.change([every = m_mirror.showsEveryFault()](FaultLayer& layer) {
            if (every) {
                layer.clearAll();
            } else {
                layer.clearFrom(Origin::Panel);
            }
            return std::string();
        });
    });
    m_show = new QCheckBox(QStringLiteral("show faults"));
    m_show->setObjectName(QStringLiteral("showFaults"));
    m_show->setToolTip(QStringLiteral("Mark the faulty lines on the operator window"));
    // The sink is looked up at each toggle, so it can be set after the panel is built.
    connect(m_show, &QCheckBox::toggled, this, [this](bool on) {
        if (m_showSink) {
            m_showSink(on);
        }
    });
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #c00000"));
    m_pinNote = new QLabel(
        QStringLiteral("No PIN is set, so this panel shows only the faults set in it, and \"show faults\" "
                       "marks only those: a fault from --fault, a fault file, a scenario or the lab stays "
                       "hidden. To see every fault, set a PIN: PASTEURIZER_FAULT_PIN for a session, or a "
                       "salted hash in %1 or the lab's defaults (docs/faults.md, \"The PIN\").")
            .arg(QString::fromStdString(faultConfigPath())));
    m_pinNote->setObjectName(QStringLiteral("pinNote"));
    m_pinNote->setWordWrap(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_show);
    bottom->addStretch();
    bottom->addWidget(clear);
    auto* all = new QVBoxLayout(this);
    all->addWidget(m_pinNote);
    all->addLayout(grid);
    all->addWidget(m_message);
    all->addLayout(bottom);
    // The mirror calls followers only for a new view, so the direct refresh() below fills the rows
    // with the faults already there.
    m_mirror.addFollower([this] { refresh(); });
    refresh();
}

// One line's row: its fault, parameter, when, moment or condition, Apply, and what it carries now.
void FaultPanel::addRow(QGridLayout& grid, Line line) {
    const QString name = lineName(line);
    Row& row = m_rows[static_cast<std::size_t>(line)];
    row.kind = new QComboBox;
    row.kind->setObjectName(QStringLiteral("kind_") + name);
    // Kinds that do not fit the line are left out, so an entry's index can differ from its Kind.
    // The Kind is therefore stored as the entry's data, which showInputsOf(), showFaultOf() and
    // apply() use.
    for (const KindSpec& spec : kindSpecs) {
        const auto k = static_cast<std::size_t>(spec.kind);
        if (!fits(line, spec.kind)) {
            continue;
        }
        row.kind->addItem(kindWord(line, static_cast<Kind>(k)), static_cast<int>(k));
    }
    row.param = new QDoubleSpinBox;
    row.param->setObjectName(QStringLiteral("param_") + name);
    // Provisional bounds: showInputsOf() replaces them with the chosen kind's own whenever that
    // kind takes a parameter.
    row.param->setRange(0.1, maxDelay);
    row.param->setValue(10);
    row.param->setToolTip(QStringLiteral("delay: scan ticks; intermittent: percent of ticks; leak: ticks per "
                                         "level step; weak: percent of its work; chatter: ticks; noise: °F"));
    connect(row.kind, &QComboBox::currentIndexChanged, this, [this, line] { showInputsOf(line); });
    row.when = new QComboBox;
    row.when->setObjectName(QStringLiteral("when_") + name);
    // The order is fixed: showInputsOf() and apply() go by index, 1 for a time, 2 for a tick and 3
    // for a condition.
    row.when->addItems({QStringLiteral("at once"), QStringLiteral("at time (s)"), QStringLiteral("at tick"),
                        QStringLiteral("when")});
    row.at = new QDoubleSpinBox;
    row.at->setObjectName(QStringLiteral("at_") + name);
    row.at->setRange(0, 1e7);
    row.at->setDecimals(3);
    row.condition = new QLineEdit;
    row.condition->setObjectName(QStringLiteral("condition_") + name);
    row.condition->setPlaceholderText(QStringLiteral("level >= 10"));
    row.condition->setToolTip(
        QStringLiteral("With \"when\": a condition over the run's signals, as in a check "
                       "file (docs/grading.md)"));
    // Room for the sample condition in the field's own font, plus two average characters of slack.
    row.condition->setMinimumWidth(
        row.condition->fontMetrics().horizontalAdvance(QString::fromLatin1(roomyCondition)) +
        row.condition->fontMetrics().averageCharWidth() * 2);
    connect(row.when, &QComboBox::currentIndexChanged, this, [this, line] { showInputsOf(line); });
    auto* applyButton = new QPushButton(QStringLiteral("Apply"));
    applyButton->setObjectName(QStringLiteral("apply_") + name);
    connect(applyButton, &QPushButton::clicked, this, [this, line] { apply(line); });
    // Created after the other inputs, because a null state label tells showInputsOf() that the row
    // is not finished.
    row.state = new QLabel;
    row.state->setObjectName(QStringLiteral("state_") + name);
    row.state->setMinimumWidth(
        row.state->fontMetrics().horizontalAdvance(QStringLiteral("intermittent 25.0%")));
    const int r = static_cast<int>(line) + 1;
    grid.addWidget(new QLabel(name), r, 0);
    grid.addWidget(row.kind, r, 1);
    grid.addWidget(row.param, r, 2);
    grid.addWidget(row.when, r, 3);
    grid.addWidget(row.at, r, 4);
    grid.addWidget(row.condition, r, 5);
    grid.addWidget(applyButton, r, 6);
    grid.addWidget(row.state, r, 7);
    showInputsOf(line);
}

// Only what the row's fault and moment take: the parameter of a kind that has one (ticks, percent, °F),
// the time or tick for "at", the condition for "when".
void FaultPanel::showInputsOf(Line line) {
    const Row& row = m_rows[static_cast<std::size_t>(line)];
    if (row.state == nullptr) {
        return; // still being built
    }
    const auto kind = static_cast<Kind>(row.kind->currentData().toInt());
    row.param->setVisible(takesParam(kind));
    if (takesParam(kind)) {
        const KindSpec& spec = specOf(kind);
        const ParamShown shown = shownAs(spec.measure);
        row.param->setDecimals(shown.decimals);
        // The limits are kept in the layer's units and divided for display: a share limit of 1000
        // becomes 100.0 %. A value outside the new kind's range is pulled to the nearest limit.
        row.param->setRange(spec.least / shown.keptPerShown, spec.most / shown.keptPerShown);
        row.param->setSuffix(shown.suffix);
    }
    const int when = row.when->currentIndex();
    // One field serves both moments: seconds with three decimals, or a whole tick number.
    row.at->setVisible(when == 1 || when == 2);
    row.at->setDecimals(when == 2 ? 0 : 3);
    row.condition->setEnabled(when == 3);
}

// The row's fault and parameter as the line carries them now, so that Apply keeps what is set.
void FaultPanel::showFaultOf(Line line, const Fault& fault) {
    // Does the reverse of apply(): selects the entry by Kind, then scales the kept parameter to
    // the panel's unit.
    const Row& row = m_rows[static_cast<std::size_t>(line)];
    row.kind->setCurrentIndex(row.kind->findData(static_cast<int>(fault.kind)));
    // Called explicitly because selecting the entry that is already current sends no signal.
    // Setting the value first could clamp it to the previous kind's range.
    showInputsOf(line); // the parameter's range for the kind first, then its value
    if (takesParam(fault.kind)) {
        row.param->setValue(fault.param / shownAs(specOf(fault.kind).measure).keptPerShown);
    }
}

// Turns the row into an ArmedFault with origin Panel, which keeps it visible while the filter is
// on. A kind without a parameter gets 0, and "at once" leaves `when` at its default.
void FaultPanel::apply(Line line) {
    const Row& row = m_rows[static_cast<std::size_t>(line)];
    ArmedFault armed;
    armed.origin = Origin::Panel;
    armed.fault = {line, static_cast<Kind>(row.kind->currentData().toInt()), 0};
    if (takesParam(armed.fault.kind)) {
        const KindSpec& spec = specOf(armed.fault.kind);
        // Rounds rather than truncates: 0.29 °F times 100 comes out just below 29 in floating
        // point, and a plain cast would keep 28.
        const long kept = std::lround(row.param->value() * shownAs(spec.measure).keptPerShown);
        armed.fault.param = static_cast<std::uint32_t>(std::clamp(kept, long{spec.least}, long{spec.most}));
    }
    if (row.when->currentIndex() == 1) {
        // Seconds become millionths of a second: 2.5 gives 2500000. The field's limit of 1e7 s
        // gives 1e13, which needs the 64-bit llround.
        armed.when = {When::At::Time, RunTime{std::llround(row.at->value() * 1e6)}, 0, {}};
    } else if (row.when->currentIndex() == 2) {
        armed.when = {
            When::At::Tick, RunTime{0}, static_cast<std::uint32_t>(std::lround(row.at->value())), {}};
    } else if (row.when->currentIndex() == 3) {
        armed.when = {When::At::Condition, RunTime{0}, 0, row.condition->text().trimmed().toStdString()};
    }
    // Told on the windows' thread once the run's thread has armed it, or found why it cannot.
    m_mirror.change(
        [armed](FaultLayer& layer) {
            // An empty string means the fault was armed, otherwise it is the layer's reason.
            // `armed` is captured by value since this may run after apply() has returned.
            auto done = layer.arm(armed);
            return done ? std::string() : std::move(done).error().message();
        },
        [this, line](const std::string& error) {
            // Success clears the message left by an earlier failed Apply.
            m_message->setText(error.empty() ? QString()
                                             : QStringLiteral("%1: nothing armed: %2")
                                                   .arg(lineName(line), QString::fromStdString(error)));
        });
}

// What each line carries now, and what is armed for it.
void FaultPanel::refresh() {
    m_pinNote->setVisible(!m_mirror.showsEveryFault());
    for (std::size_t n = 0; n < lineCount; ++n) {
        const auto line = static_cast<Line>(n);
        const Fault& now = m_mirror.view().faults[n];
        // The inputs are rewritten only when this line's visible fault has changed. Otherwise any
        // new view, say for another line, would wipe out what the instructor is still choosing in
        // this row.
        if (!(now == m_shownFaults[n])) {
            m_shownFaults[n] = now;
            showFaultOf(line, now);
        }
        QString text = faultWords(now);
        // Each fault armed for the line is appended to the current one, so a line with two armed
        // gets two "; then ..." parts in the order of the list.
        for (const ArmedFault& armed : m_mirror.view().armed) {
            if (armed.fault.line == line) {
                text += QStringLiteral("; then %1 %2")
                            .arg(faultWords(armed.fault), QString::fromStdString(describe(armed.when)));
            }
        }
        m_rows[n].state->setText(text);
    }
}

// A transparent child laid over the whole window: mouse events pass through to what lies below,
// and no background is painted over it. The event filter keeps its size equal to the window's.
FaultMarkers::FaultMarkers(FaultMirror& mirror, QWidget& window, std::function<QRect(Line)> rectOf)
    : QWidget(&window)
    , m_mirror(mirror)
    , m_rectOf(std::move(rectOf)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window.rect());
    window.installEventFilter(this);
    m_mirror.addFollower([this] {
        if (m_shown) {
            update();
        }
    });
    // An explicit hide() keeps the overlay from appearing together with its parent window before
    // setShown(true).
    hide();
}

void FaultMarkers::setShown(bool shown) {
    m_shown = shown;
    setVisible(shown);
    if (shown) {
        // Widgets added to the window since then would otherwise lie above the marks.
        raise();
        update();
    }
}

bool FaultMarkers::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The resize is only observed: the base class's answer lets the window handle the event
    // itself.
    return QWidget::eventFilter(watched, event);
}

void FaultMarkers::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t n = 0; n < lineCount; ++n) {
        const auto line = static_cast<Line>(n);
        // Reads the filtered view, so a hidden fault gets no mark. The overlay starts at the
        // window's origin, so the rectangle from m_rectOf can be used without conversion.
        const QRect box = m_mirror.view().faults[n].kind == Kind::None ? QRect() : m_rectOf(line);
        if (box.isEmpty()) {
            continue;
        }
        // A red corner on the indicator's top right.
        const int size = std::max(6, std::min(box.width(), box.height()) / 2);
        // A triangle with its right angle at the box's top right: a 20 by 14 box gets legs of 7
        // pixels, an 8 by 8 box the minimum of 6.
        const QPolygon corner(
            {box.topRight(), box.topRight() - QPoint(size, 0), box.topRight() + QPoint(0, size)});
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(220, 0, 0));
        painter.drawPolygon(corner);
    }
}

// The mirror is declared before the markers and the panel: it exists when they register as
// followers and is destroyed after them.
FaultActions::FaultActions(FaultLayer& layer, QWidget& window, PinSetting pin,
                           std::function<QRect(Line)> rectOf)
    : open(QStringLiteral("Faults…"))
    , m_mirror(layer)
    , m_window(window)
    , m_pin(std::move(pin))
    , m_markers(std::make_unique<FaultMarkers>(m_mirror, window, std::move(rectOf))) {
    open.setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    connect(&open, &QAction::triggered, this, [this] { openPanel(); });
    // A shortcut, not an entry of the window's context menu: nothing for the student to see.
    auto* shortcut = new QShortcut(open.shortcut(), &window);
    // The action is not added to the window, so its own shortcut would not fire there. The
    // QShortcut listens in its place and triggers it.
    connect(shortcut, &QShortcut::activated, &open, &QAction::trigger);
    m_ask = [this] {
        return QInputDialog::getText(&m_window, QStringLiteral("Faults"), QStringLiteral("Instructor's PIN:"),
                                     QLineEdit::Password);
    };
}

FaultActions::~FaultActions() = default;

void FaultActions::openPanel() {
    // Checked before required(), which knows only the setting and would let the panel open if that
    // setting holds no PIN.
    if (!m_pinProblem.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Faults"),
                        QStringLiteral("The PIN file is malformed: the fault panel stays locked."),
                        QMessageBox::Ok, &m_window);
        box.setObjectName(QStringLiteral("pinFileMalformed"));
        box.setInformativeText(m_pinProblem);
        box.exec();
        return;
    }
    // The PIN is asked for at every opening, also when the panel was opened before.
    if (m_pin.required()) {
        const QString entered = m_ask();
        // A cancelled dialog also gives empty text, so giving up brings no "Wrong PIN." message.
        if (entered.isEmpty()) {
            return;
        }
        if (!pinMatches(m_pin, entered)) {
            QMessageBox::warning(&m_window, QStringLiteral("Faults"), QStringLiteral("Wrong PIN."));
            return;
        }
        if (!m_mirror.showsEveryFault()) {
            m_mirror.showEveryFault(); // the instructor's: every fault, wherever it came from
        }
    }
    // The panel is built once and then reused, so closing it loses neither its inputs nor the
    // "show faults" state. The filter is lifted before this, so a first opening with the PIN
    // starts with every fault.
    if (!m_panel) {
        m_panel = std::make_unique<FaultPanel>(m_mirror);
        m_panel->setShowSink([this](bool on) {
            m_markers->setShown(on);
            // Decided at each toggle: off gives PlantView, on gives Everything once the PIN has
            // been accepted and PanelFaults before that.
            const TraceContent shown = !on                          ? TraceContent::PlantView
                                       : m_mirror.showsEveryFault() ? TraceContent::Everything
                                                                    : TraceContent::PanelFaults;
            for (const auto& follower : m_showFollowers) {
                follower(shown);
            }
        });
        // The size is settled first, so that the placer can position the panel by its real
        // dimensions.
        m_panel->adjustSize();
        if (m_place) {
            m_place(*m_panel);
        }
    }
    // Also covers a panel that is already open behind other windows: raise() and activateWindow()
    // ask for it to come to the front with the focus.
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

} // namespace pasteurizer::faults::qt
