// Colours on the screen: each fixed colour as its RGB, and every text of the window readable (a contrast
// of at least 4.5:1 between the text's pixels and its ground) in a light and in a dark desktop scheme, at
// rest and with every controller output on.

#include "tests/window/qt/window_bench.h"
#include "window/qt/system_colours.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>

namespace pasteurizer::testing {
namespace {

using namespace colour;

TEST(FixedColours, ShowAsTheirRedGreenAndBlue) {
    const struct {
        const char* name;
        Colour colour;
        QColor rgb;
    } cases[] = {
        {"red", red, {255, 0, 0}},
        {"green", green, {0, 255, 0}},
        {"yellow", yellow, {255, 255, 0}},
        {"cyan", cyan, {0, 255, 255}},
        {"white", white, {255, 255, 255}},
        {"black", black, {0, 0, 0}},
        {"orange", orange, {255, 128, 0}},
        {"dark green", darkGreen, {0, 192, 0}},
        {"grey", grey, {128, 128, 128}},
        {"dark blue", darkBlue, {0, 0, 192}},
        {"light grey", lightGrey, {224, 224, 224}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qt::toQColor(c.colour, QApplication::palette()).name(), c.rgb.name()) << c.name;
    }
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(QRgb c) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A dark desktop scheme: light text on dark fields, buttons and windows.
QPalette darkScheme() {
    QPalette p;
    const auto set = [&p](QPalette::ColorRole role, QColor c) { p.setColor(QPalette::All, role, c); };
    set(QPalette::Window, {45, 45, 48});
    set(QPalette::WindowText, {230, 230, 230});
    set(QPalette::Base, {30, 30, 34});
    set(QPalette::AlternateBase, {40, 40, 44});
    set(QPalette::Text, {230, 230, 230});
    set(QPalette::Button, {53, 53, 56});
    set(QPalette::ButtonText, {230, 230, 230});
    set(QPalette::Light, {80, 80, 84});
    set(QPalette::Midlight, {66, 66, 70});
    set(QPalette::Mid, {40, 40, 44});
    set(QPalette::Dark, {25, 25, 28});
    set(QPalette::Shadow, {0, 0, 0});
    set(QPalette::Highlight, {42, 130, 218});
    set(QPalette::HighlightedText, {255, 255, 255});
    set(QPalette::ToolTipBase, {53, 53, 56});
    set(QPalette::ToolTipText, {230, 230, 230});
    return p;
}

// Every element of the main window that shows a text.
constexpr const char* texts[] = {
    "Label1",      "Command1", "Label4",          "D0",         "Text_D0",   "Label11",
    "Text3",       "Text_D2",  "Text4",           "Text_D3",    "Label17",   "Text7",
    "Text8",       "Label14",  "Label24",         "Label26",    "Label3",    "Label12",
    "Label13",     "Label10",  "Label5",          "Label16",    "Label18",   "Label23",
    "Label2",      "Text_S4",  "Text9",           "Text_S5",    "Text10",    "Text_S6",
    "Text11",      "Text_S7",  "Text12",          "Text_VALVE", "text_PUMP", "Text_message",
    "Text_elapse", "cmd_WAVE", "Text_TEMPERATURE"};

// The ground of a patch is its most common colour; its text the pixel that stands out most from it.
struct Patch {
    QRgb ground = 0;
    QRgb text = 0;
};

Patch measure(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    Patch p;
    p.ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                   return a.second < b.second;
               })->first;
    p.text = p.ground;
    for (const auto& [colour, count] : counts) {
        if (contrast(colour, p.ground) > contrast(p.text, p.ground)) {
            p.text = colour;
        }
    }
    return p;
}

struct Scheme {
    const char* name;
    bool dark;
};

void PrintTo(const Scheme& scheme, std::ostream* os) {
    *os << scheme.name;
}

class TextContrast : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        m_light = QApplication::palette();
        if (GetParam().dark) {
            QApplication::setPalette(darkScheme());
        }
        bench.form.show();
        bench.load();
    }
    void TearDown() override { QApplication::setPalette(m_light); }

    // Every text element with a text, measured on the screen inside its frame.
    void expectEveryTextReadable(const char* state) {
        const QImage window = bench.grab();
        for (const char* name : texts) {
            SCOPED_TRACE(std::string(state) + ", " + name);
            QWidget* w = bench.widget(name);
            if (w != nullptr && bench.text(name).empty() && qobject_cast<QLineEdit*>(w) != nullptr) {
                continue; // an empty line box shows no text
            }
            // Inside the sunken border of a text box or the raised edge of a button.
            const int inset = w != nullptr ? 3 : 0;
            const QRect box = w != nullptr ? w->geometry() : bench.box(name);
            const Patch p = measure(window.copy(box.adjusted(inset, inset, -inset, -inset)));
            EXPECT_GE(contrast(p.text, p.ground), 4.5)
                << QColor(p.text).name().toStdString() << " on " << QColor(p.ground).name().toStdString();
        }
    }

    WindowBench bench;

private:
    QPalette m_light;
};

TEST_P(TextContrast, EveryTextReadsWellAtRestAndWithEveryOutputOn) {
    bench.port.status = outputs::none;
    bench.scanTick();
    expectEveryTextReadable("at rest");
    bench.port.status =
        signal::statusByteFor({.drainPump = true, .inletValve = true, .heater = true, .chiller = true});
    bench.scanTick();
    expectEveryTextReadable("every output on");
}

INSTANTIATE_TEST_SUITE_P(Schemes, TextContrast,
                         ::testing::Values(Scheme{"Light", false}, Scheme{"Dark", true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace pasteurizer::testing
