#include "window/qt/form1.h"

#include "window/qt/face_button.h"
#include "window/qt/fonts.h"
#include "window/qt/pictures.h"
#include "window/qt/qt_text.h"
#include "window/qt/system_colours.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextEdit>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <unordered_map>

namespace pasteurizer::qt {
namespace {

// The report of an error that ends the run, as the message box shows it.
QString errorText(int number, std::string_view message) {
    return QStringLiteral("Run-time error '%1':\n\n%2")
        .arg(number)
        .arg(qs(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// What each button of the window and of its panels presses.
struct Binding {
    std::string_view button;
    Button press;
};

constexpr Binding bindings[] = {
    {"Command1", Button::ResetModel},
    {"D0", Button::START},
    {"cmd_WAVE", Button::AudioTest},
    {"D1", Button::D1},
    {"D2", Button::D2},
    {"D3", Button::D3},
    {"D4", Button::D4},
    {"D5", Button::D5},
    {"cmd_ResetModel", Button::ArchiveReset},
    {"cmd_AUTO", Button::AUTO},
    {"cmd_MANUAL", Button::MANUAL},
    {"MIDI", Button::MIDI},
    {"SILENCE", Button::SILENCE},
};

int containerIndex(Container c) {
    return static_cast<int>(c);
}

} // namespace

Form1::Form1(Run& run, QWidget* parent)
    : QWidget(parent)
    , m_run(run)
    , m_view(*this, *this)
    , m_picture(beerMugPicture())
    , m_glyph(backgroundGlyph()) {
    installFontSubstitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(qs(formCaption));
    setWindowIcon(QPixmap::fromImage(m_glyph.scaled(32, 32)));
    const QRect client = toPixels({0, 0, formWidthTwips, formHeightTwips});
    resize(client.size());
    build();
    // Only the application hears of a new desktop palette; the window follows it from there.
    QCoreApplication::instance()->installEventFilter(this);
    m_run.addDisplay(m_view);
    m_run.addObserver(*this);
}

Form1::~Form1() = default;

void Form1::follow(FeedPump& pump) {
    m_followsFeed = true;
    m_view.follow(pump);
    pump.addEventReader([this](const RunEvent& event, const RunSnapshot& snapshot) {
        if (event.kind == RunEvent::Kind::Error && !m_errorTaken) {
            m_errorTaken = true; // raised on the run's own thread
            report(errorText(event.number, snapshot.errorMessage));
        }
    });
}

void Form1::setTitleStatus(const QString& status) {
    const QString title = qs(formCaption) + status;
    if (windowTitle() != title) {
        setWindowTitle(title);
    }
}

QSize Form1::laidOutSize() const {
    return toPixels({0, 0, formWidthTwips, formHeightTwips}).size();
}

QRect Form1::indicatorRect(Indicator id) const {
    const Item* item = m_indicators[static_cast<std::size_t>(id)];
    if (item == nullptr) {
        return {};
    }
    if (item->widget == nullptr) {
        return item->rect;
    }
    return item->widget->isVisibleTo(this)
               ? QRect(item->widget->mapTo(this, QPoint(0, 0)), item->widget->size())
               : QRect();
}

QRect Form1::toPixels(const Twips& box) const {
    const double dx = logicalDpiX();
    const double dy = logicalDpiY();
    const int left = qt::toPixels(box.left, dx);
    const int top = qt::toPixels(box.top, dy);
    return {left, top, qt::toPixels(box.left + box.width, dx) - left,
            qt::toPixels(box.top + box.height, dy) - top};
}

void Form1::build() {
    const auto elements = layoutTable();
    m_items.resize(elements.size());
    ByName byName;
    Parents parents{this, nullptr, nullptr};
    Interiors interiors{};
    buildPanels(elements, byName, parents, interiors);
    buildElements(parents);
    orderDrawing(byName, interiors);
    for (int id = 0; id < indicatorCount; ++id) {
        m_indicators[static_cast<std::size_t>(id)] = byName.at(indicatorName(static_cast<Indicator>(id)));
    }
    orderFocus(byName);
    bindButtons();
}

// The panels first, so that their elements have somewhere to go. Every item is tied to its element here.
void Form1::buildPanels(std::span<const Element> elements, ByName& byName, Parents& parents,
                        Interiors& interiors) {
    for (std::size_t n = 0; n < elements.size(); ++n) {
        Item& item = m_items[n];
        item.element = &elements[n];
        item.back = elements[n].back;
        item.fill = elements[n].fill;
        byName[elements[n].name] = &item;
        if (elements[n].kind != Kind::Panel) {
            continue;
        }
        auto* frame = new QFrame(this);
        frame->setObjectName(qs(elements[n].name));
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        frame->setLineWidth(2);
        frame->setGeometry(toPixels(elements[n].box));
        auto* interior = new PanelInterior(frame);
        interior->setGeometry(frame->contentsRect());
        frame->hide(); // created hidden; nothing ever shows a panel
        item.widget = frame;
        const int c = elements[n].name == "Picture1" ? containerIndex(Container::Picture1)
                                                     : containerIndex(Container::Picture1_Archive);
        parents[static_cast<std::size_t>(c)] = interior;
        interiors[static_cast<std::size_t>(c)] = interior;
    }
}

// Every other element: a line or a drawn element on its container, or a widget of its own.
void Form1::buildElements(const Parents& parents) {
    for (Item& item : m_items) {
        const Element& e = *item.element;
        QWidget* parent = parents[static_cast<std::size_t>(containerIndex(e.container))];
        if (e.kind == Kind::Line) {
            const QRect a = toPixels({e.box.left, e.box.top, 0, 0});
            const QRect b = toPixels({e.box.width, e.box.height, 0, 0});
            item.line = QLine(a.topLeft(), b.topLeft());
            item.surface = parent;
        } else if (isDrawn(e.kind)) {
            item.rect = toPixels(e.box);
            if (e.fitted) {
                // Sized to its caption in the font the desktop found: as wide as the caption on one line.
                const int caption = QFontMetrics(makeFont(e.font)).horizontalAdvance(qs(e.text));
                item.rect.setWidth(std::max(item.rect.width(), caption + 1));
            }
            prepareDrawn(item, m_picture);
            item.surface = parent;
        } else if (e.kind != Kind::Panel) {
            buildWidget(item, parent);
        }
    }
}

// Drawn elements are painted back to front, in the order of each container's stack.
void Form1::orderDrawing(const ByName& byName, const Interiors& interiors) {
    for (Container c : {Container::Form1, Container::Picture1, Container::Picture1_Archive}) {
        std::vector<const Item*> backToFront;
        const auto frontToBack = stackingOrder(c);
        for (auto name = frontToBack.rbegin(); name != frontToBack.rend(); ++name) {
            backToFront.push_back(byName.at(*name));
        }
        if (c == Container::Form1) {
            m_drawing = std::move(backToFront);
        } else {
            interiors[static_cast<std::size_t>(containerIndex(c))]->drawing = std::move(backToFront);
        }
    }
}

// The tab order; the first element has the focus when the window opens.
void Form1::orderFocus(const ByName& byName) {
    const auto order = tabOrder();
    for (std::size_t n = 1; n < order.size(); ++n) {
        QWidget::setTabOrder(byName.at(order[n - 1])->widget, byName.at(order[n])->widget);
    }
    byName.at(order.front())->widget->setFocus();
}

void Form1::buildWidget(Item& item, QWidget* parent) {
    const Element& e = *item.element;
    QWidget* widget = nullptr;
    if (e.kind == Kind::TextBox && !e.multiLine) {
        auto* edit = new QLineEdit(qs(e.text), parent);
        edit->setAlignment((e.align == Align::Centre ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        edit->setCursorPosition(0);
        widget = edit;
    } else if (e.kind == Kind::TextBox) {
        auto* box = new QTextEdit(parent);
        box->setAcceptRichText(false);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->document()->setDefaultTextOption(
            QTextOption(e.align == Align::Centre ? Qt::AlignHCenter : Qt::AlignLeft));
        box->setPlainText(qs(e.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        widget = box;
    } else {
        QPushButton* button = e.back ? new FaceButton(*e.back, parent) : new QPushButton(parent);
        button->setText(qs(e.text));
        button->setAutoDefault(false);
        widget = button;
    }
    widget->setObjectName(qs(e.name));
    widget->setFont(makeFont(e.font));
    widget->setGeometry(toPixels(e.box));
    if (!e.toolTip.empty()) {
        widget->setToolTip(qs(e.toolTip));
    }
    if (e.hidden) {
        widget->hide();
    }
    item.widget = widget;
    applyColours(item);
}

void Form1::applyColours(Item& item) {
    const QPalette desktop = QGuiApplication::palette();
    const Element& e = *item.element;
    if (e.kind == Kind::TextBox) {
        const QColor base = toQColor(item.back.value_or(colour::WindowBackground), desktop);
        const QColor text = readableOn(toQColor(e.fore, desktop), base);
        if (item.shownBase == base && item.shownText == text) {
            return; // already shows these colours: a new palette would only cost a repaint
        }
        QPalette p = item.widget->palette();
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::Text, text);
        item.widget->setPalette(p);
        item.shownBase = base;
        item.shownText = text;
    } else if (e.kind == Kind::Button && item.back) {
        static_cast<FaceButton*>(item.widget)->setFace(*item.back);
    }
}

void Form1::bindButtons() {
    for (const Binding& b : bindings) {
        auto* button = findChild<QPushButton*>(qs(b.button));
        QObject::connect(button, &QPushButton::clicked, this, [this, press = b.press] {
            m_commands->post([&run = m_run, press] { run.press(press); });
        });
    }
}

void Form1::errorRaised(int number, std::string_view message) {
    const bool onThisThread = QThread::currentThread() == thread();
    if (!onThisThread && m_followsFeed) {
        return; // the feed brings it
    }
    if (onThisThread) {
        m_errorTaken = true; // the feed's word on it comes second
    }
    const QString text = errorText(number, message);
    if (onThisThread && !isVisible()) {
        report(text); // at start-up: before the window shows, and before the timers run
        return;
    }
    // Shown from the event loop, once the run's handler has returned; from the run's own thread, too.
    QMetaObject::invokeMethod(
        this, [this, text] { report(text); }, Qt::QueuedConnection);
}

void Form1::report(const QString& text) {
    if (m_signalled) {
        return; // the report went to standard error; a box would keep the program open
    }
    QMessageBox box(QMessageBox::Critical, qs(formCaption), text, QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.setObjectName(QStringLiteral("errorReport"));
    box.exec();
    // Closing the window ends the event loop; the run has ended, so no shutdown runs.
    close();
}

void Form1::setText(Indicator id, std::string_view text) {
    const Item* item = m_indicators[static_cast<std::size_t>(id)];
    const QString shown = qs(text);
    if (auto* edit = qobject_cast<QLineEdit*>(item->widget)) {
        if (edit->text() != shown) { // the same text again would only cost a repaint
            edit->setText(shown);
            edit->setCursorPosition(0);
        }
    } else if (auto* box = qobject_cast<QTextEdit*>(item->widget)) {
        if (box->toPlainText() != shown) {
            box->setPlainText(shown);
        }
    }
}

void Form1::setBackColor(Indicator id, Colour colour) {
    Item* item = m_indicators[static_cast<std::size_t>(id)];
    if (item->back == colour) {
        return; // already painted in it
    }
    item->back = colour;
    if (item->widget) {
        applyColours(*item);
    } else {
        item->surface->update(item->rect);
    }
}

void Form1::setFillColor(Indicator id, Colour colour) {
    Item* item = m_indicators[static_cast<std::size_t>(id)];
    if (item->fill == colour) {
        return;
    }
    item->fill = colour;
    if (item->surface) {
        item->surface->update(item->rect);
    }
}

void Form1::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QPalette desktop = QGuiApplication::palette();
    const QColor ground = toQColor(formBackground, desktop);
    p.fillRect(event->rect(), ground);
    p.drawImage(QPoint(0, 0), m_glyph); // unscaled, at the top-left corner of the client area
    paintDrawing(p, m_drawing, desktop, event->rect(), ground);
}

void Form1::closeForSignal() {
    m_signalled = true;
    close();
}

void Form1::closeEvent(QCloseEvent* event) {
    m_commands->post([&run = m_run] { run.shutdown(); });
    event->accept();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        followDesktopColours();
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::followDesktopColours() {
    // The desktop's colour scheme changed: system colours follow it, fixed colours stay.
    for (Item& item : m_items) {
        if (item.widget && item.element->kind != Kind::Panel) {
            applyColours(item);
        }
    }
    update();
    for (const Item& item : m_items) {
        if (item.element->kind == Kind::Panel) {
            item.widget->update();
        }
    }
}

} // namespace pasteurizer::qt
