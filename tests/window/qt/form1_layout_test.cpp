// The window as laid out: every element of the window's layout chart, with its place, size, text and font,
// the widgets as shown, with their visibility; the drawn captions fitting their boxes; caption, focus, tab
// order, tooltips and typing; and, on a grabbed picture of the window alone, the colours shown inside and
// just outside a number of elements at their charted places.

#include "tests/window/qt/window_bench.h"
#include "window/qt/fonts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <QTextEdit>
#include <QToolTip>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pasteurizer::testing {
namespace {

using qt::Kind;

QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The families the window may show for a named family: the family itself, or its stand-in.
bool isFamilyOrStandIn(std::string_view named, const QString& found) {
    static const std::map<std::string_view, QString> standIns{{"Times New Roman", "Liberation Serif"},
                                                              {"MS Sans Serif", "Liberation Sans"}};
    return found == qs(named) || found == standIns.at(named);
}

// One element as the window's layout chart gives it, written here from the chart and not from the code:
// place and size in twips (a line: its two end points), the text (nullopt where the chart leaves it open
// or the element has none), the font (an empty family for none), and whether it is created hidden.
struct Charted {
    std::string name;
    Kind kind = Kind::Label;
    int left = 0, top = 0, width = 0, height = 0;
    std::optional<std::string_view> text;
    qt::FontChoice font;
    bool hidden = false;
};

using K = Kind;

// Every element of the window and of its two panels (places on a panel are inside it); the level bars
// are added by their rule below.
const std::vector<Charted>& chart() {
    static const std::vector<Charted> rows = [] {
        // clang-format off
        std::vector<Charted> r{
            {"Label1", K::Label, 120, 0, 14895, 615, "Vatrix for Flash Pasteurizing Process Control", {"Times New Roman", 21.75, true}, false},
            {"Command1", K::Button, 12960, 120, 1335, 435, "Reset Model", {"Times New Roman", 9.75, true}, false},
            {"Label4", K::Label, 120, 720, 4215, 615, "User Command", {"Times New Roman", 21.75, true}, false},
            {"D0", K::Button, 120, 1560, 3375, 1155, "START", {"Times New Roman", 27.75, true}, false},
            {"Text_D0", K::TextBox, 3600, 1800, 615, 600, "0", {"Times New Roman", 20.25, true}, false},
            {"Label11", K::Label, 120, 3000, 4215, 615, "Sensors", {"Times New Roman", 21.75, true}, false},
            {"Text3", K::TextBox, 120, 3840, 3255, 600, "Temp Limit", {"Times New Roman", 20.25, true}, false},
            {"Text_D2", K::TextBox, 3600, 3840, 615, 600, "", {"Times New Roman", 20.25, true}, false},
            {"Text4", K::TextBox, 120, 4680, 3255, 600, " Level Sensor", {"Times New Roman", 20.25, true}, false},
            {"Text_D3", K::TextBox, 3600, 4680, 615, 600, "", {"Times New Roman", 20.25, true}, false},
            {"Label17", K::Label, 120, 5520, 4215, 615, "Warning Lights", {"Times New Roman", 21.75, true}, false},
            {"LED_BOIL", K::Shape, 240, 6480, 375, 375, std::nullopt, {}, false},
            {"Text7", K::TextBox, 840, 6360, 3495, 600, "Product Boiling", {"Times New Roman", 20.25, true}, false},
            {"LED_FREEZE", K::Shape, 240, 7320, 375, 375, std::nullopt, {}, false},
            {"Text8", K::TextBox, 840, 7200, 3495, 600, "Product Freezing", {"Times New Roman", 20.25, true}, false},
            {"Label14", K::Label, 4560, 720, 6615, 615, "Process Control Model", {"Times New Roman", 21.75, true}, false},
            {"Shape1", K::Shape, 4560, 1320, 6615, 6615, std::nullopt, {}, false},
            {"Shape7", K::Shape, 4680, 1440, 2175, 735, std::nullopt, {}, false},
            {"Label24", K::Label, 5040, 1560, 1335, 255, "Kettlon", {"MS Sans Serif", 8.25, true}, false},
            {"Line12", K::Line, 6360, 1920, 6360, 2040, std::nullopt, {}, false},
            {"Line13", K::Line, 6360, 2040, 6720, 2040, std::nullopt, {}, false},
            {"Line14", K::Line, 6600, 1920, 6720, 2040, std::nullopt, {}, false},
            {"Line15", K::Line, 6720, 2040, 6600, 2160, std::nullopt, {}, false},
            {"Shape13", K::Shape, 6840, 1920, 2415, 255, std::nullopt, {}, false},
            {"Shape11", K::Shape, 7920, 1560, 375, 135, std::nullopt, {}, false},
            {"Shape12", K::Shape, 8040, 1680, 135, 255, std::nullopt, {}, false},
            {"VALVE", K::Shape, 8040, 1920, 135, 255, std::nullopt, {}, false},
            {"Label26", K::Label, 8400, 1560, 1215, 255, "Inlet Valve", {"MS Sans Serif", 8.25, true}, false},
            {"Text_VALVE", K::TextBox, 8400, 2160, 615, 285, "Closed", {"MS Sans Serif", 8.25, false}, false},
            {"Shape14", K::Shape, 9120, 1920, 255, 3735, std::nullopt, {}, false},
            {"Shape4", K::Shape, 8760, 3120, 975, 2655, std::nullopt, {}, false},
            {"LED_HI_LEVEL", K::Shape, 8040, 3840, 615, 135, std::nullopt, {}, false},
            {"Label3", K::Label, 6960, 4080, 1695, 255, "High Level Sensor", {"MS Sans Serif", 8.25, true}, false},
            {"LED_LO_LEVEL", K::Shape, 8040, 5640, 615, 135, std::nullopt, {}, true},
            {"Label9", K::Label, 7080, 5280, 1575, 255, "Low Level Sensor", {"MS Sans Serif", 8.25, true}, true},
            {"LED_HEATER", K::Shape, 8760, 5880, 975, 495, std::nullopt, {}, false},
            {"Label12", K::Label, 9840, 6000, 1335, 375, "Heater /Chiller", {"MS Sans Serif", 8.25, true}, false},
            {"Text_TEMPERATURE", K::TextBox, 9840, 4485, 1095, 690, "70", {"Times New Roman", 27.75, true}, false},
            {"Label13", K::Label, 9840, 5280, 1095, 495, "Temperature (Deg F)", {"MS Sans Serif", 8.25, true}, false},
            {"Shape15", K::Shape, 5265, 2520, 3975, 255, std::nullopt, {}, false},
            {"PUMP", K::Shape, 6480, 2400, 1215, 495, std::nullopt, {}, false},
            {"Line20", K::Line, 6840, 2520, 7320, 2760, std::nullopt, {}, false},
            {"Line21", K::Line, 6840, 2760, 7320, 2520, std::nullopt, {}, false},
            {"Label10", K::Label, 6720, 3000, 855, 255, " Pump", {"MS Sans Serif", 8.25, true}, false},
            {"text_PUMP", K::TextBox, 7920, 2880, 495, 285, "OFF", {"MS Sans Serif", 8.25, false}, false},
            {"SERVE_TUBE", K::Shape, 5265, 2640, 270, 1215, std::nullopt, {}, false},
            {"DROP(0)", K::Shape, 5280, 2760, 255, 375, std::nullopt, {}, false},
            {"DROP(1)", K::Shape, 5280, 3120, 255, 375, std::nullopt, {}, false},
            {"DROP(2)", K::Shape, 5280, 3480, 255, 375, std::nullopt, {}, false},
            {"Image1", K::Image, 4680, 3960, 1905, 2610, std::nullopt, {}, false},
            {"Label5", K::Label, 5160, 5280, 855, 375, std::nullopt, {"Times New Roman", 12, true}, false},
            {"Shape5", K::Shape, 7440, 6720, 3735, 1335, std::nullopt, {}, false},
            {"Label16", K::Label, 7560, 6840, 3195, 300, "Beer Flash Pasteurization:", {"MS Sans Serif", 12, true}, false},
            {"Label18", K::Label, 7560, 7200, 3360, 300, "High Temp Limit : 160 DEG F", {"MS Sans Serif", 12, false}, false},
            {"Label23", K::Label, 7560, 7560, 2850, 300, "Low Temp Limit: 45 DEG F", {"MS Sans Serif", 12, false}, false},
            {"Label2", K::Label, 11400, 720, 3495, 615, " Digital Control", {"Times New Roman", 20.25, true}, false},
            {"Text_S4", K::TextBox, 11400, 1560, 495, 600, "", {"Times New Roman", 20.25, true}, false},
            {"Text9", K::TextBox, 12120, 1560, 2775, 600, "Drain Pump", {"Times New Roman", 20.25, true}, false},
            {"Text_S5", K::TextBox, 11400, 2280, 495, 600, "", {"Times New Roman", 20.25, true}, false},
            {"Text10", K::TextBox, 12120, 2280, 2775, 600, "Inlet Valve", {"Times New Roman", 20.25, true}, false},
            {"Text_S6", K::TextBox, 11400, 3000, 495, 600, "", {"Times New Roman", 20.25, true}, false},
            {"Text11", K::TextBox, 12120, 3000, 2775, 600, "Heater", {"Times New Roman", 20.25, true}, false},
            {"Text_S7", K::TextBox, 11400, 3720, 495, 600, "", {"Times New Roman", 20.25, true}, false},
            {"Text12", K::TextBox, 12120, 3720, 2775, 600, "Chiller", {"Times New Roman", 20.25, true}, false},
            {"Line9", K::Line, 11280, 4560, 15000, 4560, std::nullopt, {}, false},
            {"Text_message", K::TextBox, 11400, 4680, 3375, 555, "Pasteurizing Time", {"Times New Roman", 20.25, true}, false},
            {"Text_elapse", K::TextBox, 11520, 5400, 3255, 1155, "0", {"Times New Roman", 48, true}, false},
            {"Shape6", K::Shape, 11280, 6720, 3735, 1335, std::nullopt, {}, false},
            {"cmd_WAVE", K::Button, 11520, 7080, 3255, 675, "Audio Test", {"Times New Roman", 20.25, true}, false},
            {"Text1", K::TextBox, 120, 120, 2055, 450, "PB#2\r\n", {"Times New Roman", 15.75, true}, false},
            {"D1", K::Button, 2280, 120, 1215, 435, "I:0/1 (D1)", {"Times New Roman", 12, true}, false},
            {"Text_D1", K::TextBox, 3600, 120, 615, 405, "", {"Times New Roman", 12, true}, false},
            {"Text13", K::TextBox, 120, 480, 2055, 360, "Clear PLC Outputs\r\n", {"Times New Roman", 12, true}, false},
            {"Label25", K::Label, 4800, 120, 855, 255, "To service", {"MS Sans Serif", 8.25, false}, false},
            {"D2", K::Button, 7560, 120, 2895, 435, "I:0/2 (D2): Temperature", {"Times New Roman", 12, true}, false},
            {"D3", K::Button, 7560, 720, 2895, 435, "I:0/3 (D3): Level", {"Times New Roman", 12, true}, false},
            {"Text5", K::TextBox, 7680, 1440, 2055, 450, "Low Level Sensor", {"Times New Roman", 12, true}, false},
            {"D4", K::Button, 9840, 1440, 1215, 435, "I:0/4 (D4)", {"Times New Roman", 12, true}, false},
            {"Text_D4", K::TextBox, 11160, 1440, 615, 450, "", {"Times New Roman", 12, true}, false},
            {"Text6", K::TextBox, 120, 1560, 2055, 450, "Cold Temp Limit", {"Times New Roman", 12, true}, false},
            {"D5", K::Button, 2280, 1560, 1215, 435, "I:0/5 (D5)", {"Times New Roman", 12, true}, false},
            {"Text_D5", K::TextBox, 3600, 1560, 615, 450, "", {"Times New Roman", 12, true}, false},
            {"Shape2", K::Shape, 11520, 240, 255, 255, std::nullopt, {}, false},
            {"Label21", K::Label, 11880, 240, 495, 255, "XP", {"Times New Roman", 12, true}, false},
            {"BORDER", K::Shape, 3480, 0, 855, 1335, std::nullopt, {}, false},
            {"Shape10", K::Shape, 6240, 0, 855, 2535, std::nullopt, {}, false},
            {"BORDER_INPUT", K::Shape, 12720, 120, 735, 2415, std::nullopt, {}, false},
            {"cmd_AUTO", K::Button, 1200, 0, 3495, 495, "Real-time Automation Model", {"Times New Roman", 14.25, false}, true},
            {"cmd_MANUAL", K::Button, 1320, 600, 3495, 495, "Manual I/O Test (no model)", {"Times New Roman", 14.25, false}, true},
            {"LED_MANUAL", K::Shape, 120, 120, 975, 495, std::nullopt, {}, true},
            {"LED_AUTO", K::Shape, 0, 720, 1215, 495, std::nullopt, {}, true},
            {"Shape3", K::Shape, 240, 0, 735, 1335, std::nullopt, {}, true},
            {"cmd_ResetModel", K::Button, 6360, 0, 1695, 495, "Reset Model", {"Times New Roman", 14.25, false}, false},
            {"Shape8", K::Shape, 5160, 120, 255, 255, std::nullopt, {}, false},
            {"Label22", K::Label, 5520, 120, 495, 255, "98", {"Times New Roman", 12, true}, false},
            {"Shape9", K::Shape, 120, 1560, 1695, 1215, std::nullopt, {}, false},
            {"txt_midi_file", K::TextBox, 240, 1680, 1455, 975, "", {"MS Sans Serif", 8.25, false}, false},
            {"LED_MIDI", K::Shape, 120, 3000, 375, 375, std::nullopt, {}, false},
            {"MIDI", K::Button, 600, 3000, 1095, 435, "Midi", {"Times New Roman", 14.25, false}, false},
            {"LED_SILENCE", K::Shape, 120, 3840, 375, 375, std::nullopt, {}, false},
            {"SILENCE", K::Button, 600, 3840, 1095, 435, "Silence", {"Times New Roman", 14.25, false}, false},
            {"LED_WAVE", K::Shape, 240, 4920, 375, 375, std::nullopt, {}, false},
            {"BORDER_TIME", K::Shape, -120, 5520, 8295, 1215, std::nullopt, {}, false},
            {"txt_DATE", K::TextBox, 120, 5640, 3375, 945, "12/12/2003", {"Times New Roman", 36, true}, false},
            {"txt_TIME", K::TextBox, 3720, 5640, 4215, 915, "12:12:00 PM", {"Times New Roman", 36, true}, false},
            {"Line2", K::Line, 0, 600, 6600, 600, std::nullopt, {}, false},
            {"Line6", K::Line, 6600, 600, 15000, 600, std::nullopt, {}, false},
            {"Line3", K::Line, 4440, 360, 4440, 8040, std::nullopt, {}, false},
            {"Line5", K::Line, 11280, 360, 11280, 6720, std::nullopt, {}, false},
            {"Line7", K::Line, 15000, 600, 15000, 6840, std::nullopt, {}, false},
            {"Line4", K::Line, 0, 8040, 4440, 8040, std::nullopt, {}, false},
            {"Line8", K::Line, 5040, 8040, 11280, 8040, std::nullopt, {}, false},
            {"Picture1", K::Panel, 840, 8880, 13695, 2175, std::nullopt, {}, true},
            {"Picture1_Archive", K::Panel, 15120, 240, 9615, 7815, std::nullopt, {}, true},
        };
        // clang-format on
        for (int i = 0; i < 22; ++i) {
            r.push_back({"L(" + std::to_string(i) + ")",
                         K::Shape,
                         8760,
                         5640 - 120 * i,
                         975,
                         135,
                         std::nullopt,
                         {},
                         false});
        }
        return r;
    }();
    return rows;
}

bool onPanel(std::string_view name) {
    static const std::set<std::string_view> panel1{
        "Text1",   "D1",    "Text_D1", "Text13",  "Label25", "D2",      "D3",     "Text5",   "D4",
        "Text_D4", "Text6", "D5",      "Text_D5", "Shape2",  "Label21", "BORDER", "Shape10", "BORDER_INPUT"};
    static const std::set<std::string_view> archive{
        "cmd_AUTO",    "cmd_MANUAL", "LED_MANUAL", "LED_AUTO",      "Shape3",   "cmd_ResetModel",
        "Shape8",      "Label22",    "Shape9",     "txt_midi_file", "LED_MIDI", "MIDI",
        "LED_SILENCE", "SILENCE",    "LED_WAVE",   "BORDER_TIME",   "txt_DATE", "txt_TIME"};
    return panel1.contains(name) || archive.contains(name);
}

std::string describe(const qt::FontChoice& f) {
    return std::string(f.family) + " " + std::to_string(f.points) + (f.bold ? " bold" : "");
}

class WindowLayout : public ::testing::Test {
protected:
    void SetUp() override { bench.form.show(); }
    WindowBench bench;
};

TEST_F(WindowLayout, EveryElementIsBuiltFromTheChartedKindPlaceSizeTextAndFont) {
    std::set<std::string, std::less<>> charted;
    for (const Charted& c : chart()) {
        SCOPED_TRACE(c.name);
        charted.insert(c.name);
        const qt::Element* e = qt::findElement(c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->box.left, c.left);
        EXPECT_EQ(e->box.top, c.top);
        EXPECT_EQ(e->box.width, c.width);
        EXPECT_EQ(e->box.height, c.height);
        EXPECT_EQ(e->container != qt::Container::Form1, onPanel(c.name));
        if (c.text) {
            EXPECT_EQ(e->text, *c.text);
        }
        EXPECT_EQ(describe(e->font), describe(c.font));
        EXPECT_EQ(e->hidden, c.hidden);
    }
    for (const qt::Element& e : qt::layoutTable()) {
        EXPECT_TRUE(charted.contains(e.name)) << "not on the chart: " << e.name;
    }
    EXPECT_EQ(qt::layoutTable().size(), chart().size());
}

// At 96 dpi 15 twips make one pixel; every charted place and size is a whole number of pixels there.
TEST_F(WindowLayout, EveryWidgetShowsItsChartedPlaceSizeTextFontAndVisibility) {
    if (bench.form.logicalDpiX() != 96 || bench.form.logicalDpiY() != 96) {
        GTEST_SKIP() << "the screen does not have 96 dpi";
    }
    int checked = 0;
    for (const Charted& c : chart()) {
        if (c.kind != Kind::TextBox && c.kind != Kind::Button && c.kind != Kind::Panel) {
            continue;
        }
        SCOPED_TRACE(c.name);
        QWidget* w = bench.widget(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(c.left / 15, c.top / 15, c.width / 15, c.height / 15));
        EXPECT_EQ(w->isVisible(), !c.hidden && !onPanel(c.name));
        ++checked;
        if (c.kind == Kind::Panel) {
            continue;
        }
        const QString text = qs(c.text.value_or("")).replace("\r\n", "\n");
        if (c.kind == Kind::Button) {
            EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->text(), text);
        } else {
            EXPECT_EQ(qs(bench.text(c.name)), text);
        }
        EXPECT_EQ(w->font().family(), qs(c.font.family));
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), c.font.points);
        EXPECT_EQ(w->font().bold(), c.font.bold);
        EXPECT_TRUE(isFamilyOrStandIn(c.font.family, QFontInfo(w->font()).family()))
            << QFontInfo(w->font()).family().toStdString();
    }
    EXPECT_EQ(checked, 45);                         // 30 text boxes, 13 buttons and 2 panels
    EXPECT_EQ(bench.form.size(), QSize(1016, 688)); // the client area as laid out, when not maximised
}

// Twips to the pixel they fall in: 1440 twips to the inch, at the window's logical dots per inch.
int pixelOf(int twips, int dpi) {
    return twips * dpi / 1440;
}

// One probe of the drawn window: a charted element, a point inside it (its centre, or for a captioned
// element a point of its face clear of the caption) with the colour shown there, and a point just outside
// it with the colour of what lies beside it. Points and boxes in twips, colours as RGB.
struct Probe {
    const char* name = nullptr;
    QRect box; // left, top, width, height as charted
    QPoint inside;
    QColor in;
    QPoint outside;
    QColor out;
};

QPoint centre(const QRect& box) {
    return {box.left() + box.width() / 2, box.top() + box.height() / 2};
}

// The window after start-up, before the first scan tick, on a desktop whose field colour (the colour of
// what is off) is a dark grey unlike any fixed colour, judged by colour probes at charted places alone.
TEST_F(WindowLayout, ChartedElementsShowTheirColoursAtTheirChartedPlaces) {
    const QColor field(30, 30, 34);
    const QColor red(255, 0, 0);
    const QColor green(0, 255, 0);
    const QColor yellow(255, 255, 0);
    const QColor cyan(0, 255, 255);
    const QColor white(255, 255, 255);
    const QColor grey(128, 128, 128);
    const QColor darkBlue(0, 0, 192);
    const QColor lightGrey(224, 224, 224);

    const QPalette desktop = QGuiApplication::palette();
    QPalette scheme = desktop;
    scheme.setColor(QPalette::Base, field);
    QApplication::setPalette(scheme);
    bench.load();
    const QImage image = bench.grab();
    QApplication::setPalette(desktop);

    const QRect title(120, 0, 14895, 615);
    const QRect start(120, 1560, 3375, 1155);
    const QRect boiling(240, 6480, 375, 375);
    const QRect freezing(240, 7320, 375, 375);
    const QRect kettle(4680, 1440, 2175, 735);
    const QRect pump(6480, 2400, 1215, 495);     // a circle of 495 across, centred in the box
    const QRect bottomBar(8760, 5640, 975, 135); // L(0)
    const QRect topBar(8760, 3120, 975, 135);    // L(21)
    const QRect chiller(12120, 3720, 2775, 600);
    const QRect elapsed(11520, 5400, 3255, 1155);
    const Probe probes[] = {
        // The title band, left of its centred caption, over the light grey window under it.
        {"Label1", title, {720, 307}, darkBlue, {720, 675}, lightGrey},
        // The START face turned red by the reset, left of its caption, beside the window.
        {"D0", start, {420, 2137}, red, {60, 2137}, lightGrey},
        // The warning lights: off, in the field colour, on the window.
        {"LED_BOIL", boiling, centre(boiling), field, {150, 6667}, lightGrey},
        {"LED_FREEZE", freezing, centre(freezing), field, {427, 7230}, lightGrey},
        // The yellow box of the drawing on the white ground.
        {"Shape7", kettle, {4830, 2040}, yellow, {5767, 1380}, white},
        // The grey pump above the cross on it, and the white ground above the circle.
        {"PUMP", pump, {7087, 2497}, grey, {7087, 2310}, white},
        // The empty level column (the reset empties the tank) between the tank wall and the down pipe:
        // its bottom bar over the white ground under the tank, its top bar under the ground above it.
        {"L(0)", bottomBar, {8940, 5707}, field, {8940, 5835}, white},
        {"L(21)", topBar, {8940, 3187}, field, {8940, 3030}, white},
        // A name box of the right column, left of its caption, and the gap before it.
        {"Text12", chiller, {12360, 4020}, cyan, {12000, 4020}, lightGrey},
        // The pasteurizing clock, left of its digits, and the window beside it.
        {"Text_elapse", elapsed, {11820, 5977}, green, {11400, 5977}, lightGrey},
    };
    const int dx = bench.form.logicalDpiX();
    const int dy = bench.form.logicalDpiY();
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(p.box.contains(p.inside));
        ASSERT_FALSE(p.box.contains(p.outside));
        const QColor inside = image.pixelColor(pixelOf(p.inside.x(), dx), pixelOf(p.inside.y(), dy));
        const QColor outside = image.pixelColor(pixelOf(p.outside.x(), dx), pixelOf(p.outside.y(), dy));
        EXPECT_EQ(inside.name().toStdString(), p.in.name().toStdString()) << "inside";
        EXPECT_EQ(outside.name().toStdString(), p.out.name().toStdString()) << "just outside";
    }
}

TEST_F(WindowLayout, DrawnCaptionsFitTheirBoxesInTheFontsFound) {
    int labels = 0;
    for (const qt::Element& e : qt::layoutTable()) {
        if (e.kind != Kind::Label) {
            continue;
        }
        SCOPED_TRACE(std::string(e.name));
        const qt::FontChoice choice = e.font.family.empty() ? qt::windowFont : e.font;
        const QFont font = qt::makeFont(choice);
        EXPECT_TRUE(isFamilyOrStandIn(choice.family, QFontInfo(font).family()))
            << QFontInfo(font).family().toStdString();
        const QRect box = bench.box(e.name);
        const QFontMetrics metrics(font);
        if (e.fitted) {
            // A label sized to its caption: within a tenth of the width it was fitted to.
            EXPECT_LE(metrics.horizontalAdvance(qs(e.text)), box.width() * 11 / 10);
        } else {
            const QRect needed = metrics.boundingRect(box, Qt::TextWordWrap, qs(e.text));
            EXPECT_LE(needed.width(), box.width());
            EXPECT_LE(needed.height(), box.height() + metrics.descent())
                << "a line of the caption is cut off";
        }
        ++labels;
    }
    EXPECT_EQ(labels, 20);
}

TEST_F(WindowLayout, CaptionIsTheProjectsOwn) {
    EXPECT_EQ(bench.form.windowTitle(), QString("Vatrix / Quorvel Project / Tesmar / Spring 2009"));
}

TEST_F(WindowLayout, OpensWithTheFocusOnTextD0AndTabWalksTheOrder) {
    bench.load();
    bench.form.showMaximized();
    QApplication::setActiveWindow(&bench.form);
    ASSERT_TRUE(waitUntil([this] { return bench.form.isActiveWindow(); }));
    EXPECT_TRUE(bench.form.windowState().testFlag(Qt::WindowMaximized));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QString("Text_D0"));

    std::vector<std::string> walked;
    for (std::size_t n = 0; n <= qt::tabOrder().size(); ++n) {
        walked.push_back(QApplication::focusWidget()->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    std::vector<std::string> expected(qt::tabOrder().begin(), qt::tabOrder().end());
    expected.push_back("Text_D0"); // and round again
    EXPECT_EQ(walked, expected);
}

TEST_F(WindowLayout, HoveringTheSensorNamesShowsTheirLines) {
    const struct {
        const char* box = nullptr;
        const char* tip = nullptr;
    } cases[] = {{"Text3", "D2"}, {"Text4", "D3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        QWidget* w = bench.widget(c.box);
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w, &hover);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), QString(c.tip));
        QToolTip::hideText();
    }
}

TEST_F(WindowLayout, TypedTextStaysUntilTheLogicWritesTheBox) {
    bench.load();
    bench.scanTick();
    auto* s4 = qobject_cast<QLineEdit*>(bench.widget("Text_S4"));
    ASSERT_EQ(s4->text(), QString("0"));
    s4->setFocus();
    s4->selectAll();
    QTest::keyClicks(s4, "7");
    EXPECT_EQ(s4->text(), QString("7"));
    bench.scanTick();
    EXPECT_EQ(s4->text(), QString("0"));
}

} // namespace
} // namespace pasteurizer::testing
