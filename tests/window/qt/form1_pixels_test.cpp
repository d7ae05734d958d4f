// What the window shows, probed on a grabbed image of the whole window: every drawn element in its colour
// where nothing in front of it covers it, the level column, the pipes, the pump, the drops, the valve,
// the hidden elements, the button faces and a dark colour scheme.

#include "tests/window/qt/window_bench.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QRegion>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace pasteurizer::testing {
namespace {

using namespace colour;
using qt::Kind;

std::string describe(const QColor& c) {
    return c.name().toStdString();
}

// The colour met most often in a region of the image.
QColor mostFrequent(const QImage& image, const QRegion& region) {
    std::map<QRgb, int> counts;
    for (const QRect& r : region) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                ++counts[image.pixel(x, y)];
            }
        }
    }
    QRgb best = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts) {
        if (n > most) {
            best = rgb;
            most = n;
        }
    }
    return QColor(best);
}

int countOf(const QImage& image, const QRegion& region, const QColor& colour) {
    int n = 0;
    for (const QRect& r : region) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                n += image.pixelColor(x, y) == colour ? 1 : 0;
            }
        }
    }
    return n;
}

class WindowPixels : public ::testing::Test {
protected:
    QColor at(const QImage& image, int x, int y) const { return image.pixelColor(x, y); }

    // The pixels an element's drawing may touch: its box, or for a line the box around its two ends.
    QRect extent(const qt::Element& e) const {
        if (e.kind != Kind::Line) {
            QRect box = bench.box(e.name);
            if (e.fitted) {
                box.setWidth(box.width() * 2); // grown to its caption
            }
            return box;
        }
        const QPoint a(qt::toPixels(e.box.left, 96), qt::toPixels(e.box.top, 96));
        const QPoint b(qt::toPixels(e.box.width, 96), qt::toPixels(e.box.height, 96));
        return QRect(a, b).normalized().adjusted(-1, -1, 1, 1);
    }

    // The part of a drawn element's box that nothing in front of it covers: neither a drawn element
    // earlier in the stack nor any visible widget. A shape without an interior covers only its outline.
    QRegion uncovered(std::string_view name) const {
        QRegion region(extent(*qt::findElement(name)));
        for (std::string_view front : qt::stackingOrder(qt::Container::Form1)) {
            if (front == name) {
                break;
            }
            const qt::Element& e = *qt::findElement(front);
            if (e.hidden) {
                continue;
            }
            const QRect cover = extent(e);
            if (e.kind == Kind::Shape && !e.back && !e.fill) {
                region -= QRegion(cover) - QRegion(cover.adjusted(1, 1, -1, -1));
            } else {
                region -= cover;
            }
        }
        for (const qt::Element& e : qt::layoutTable()) {
            if (!qt::isDrawn(e.kind) && e.container == qt::Container::Form1 && !e.hidden) {
                region -= bench.box(e.name);
            }
        }
        return region;
    }

    // The uncovered part of an element's inside, where its own colour shows: a shape's without its
    // outline, a round shape's only near its centre.
    QRegion interior(const qt::Element& e) const {
        QRegion inside = uncovered(e.name);
        if (e.kind == Kind::Shape && e.outline != qt::Outline::None) {
            inside &= bench.box(e.name).adjusted(1, 1, -1, -1); // the interior, without the outline
        }
        if (e.kind == Kind::Shape && (e.form == qt::ShapeForm::Circle || e.form == qt::ShapeForm::Oval)) {
            const QRect b = bench.box(e.name);
            const int d = std::min(b.width(), b.height());
            inside &= QRect(b.center().x() - d / 3, b.center().y() - d / 3, 2 * d / 3, 2 * d / 3);
        }
        return inside;
    }

    struct AmberCount {
        int amber = 0;  // pixels of beer and wood: red over green over blue
        int pixels = 0; // all the region's pixels
    };

    AmberCount amberIn(const QImage& image, const QRegion& region) const {
        AmberCount count;
        for (const QRect& r : region) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c = at(image, x, y);
                    count.amber += c.red() > c.green() && c.green() > c.blue() + 20 ? 1 : 0;
                    ++count.pixels;
                }
            }
        }
        return count;
    }

    void SetUp() override {
        if (bench.form.logicalDpiX() != 96) {
            GTEST_SKIP() << "the probes are placed for a 96 dpi screen";
        }
    }

    WindowBench bench;
};

// The window before any write of the logic shows every drawn element in its starting colours.
TEST_F(WindowPixels, EveryDrawnElementShowsItsColoursWhereNothingCoversIt) {
    const QImage image = bench.grab();
    int probed = 0;
    for (std::string_view name : qt::stackingOrder(qt::Container::Form1)) {
        const qt::Element& e = *qt::findElement(name);
        if (e.hidden) {
            continue;
        }
        SCOPED_TRACE(std::string(name));
        if (e.kind == Kind::Line) {
            const QPoint a(qt::toPixels(e.box.left, 96), qt::toPixels(e.box.top, 96));
            const QPoint b(qt::toPixels(e.box.width, 96), qt::toPixels(e.box.height, 96));
            const QRegion visible = uncovered(name);
            const QPoint mid = (a + b) / 2;
            if (visible.contains(mid)) {
                EXPECT_EQ(describe(at(image, mid.x(), mid.y())), describe(shown(WindowText)));
                ++probed;
            }
            continue;
        }
        const QRegion inside = interior(e);
        if (inside.isEmpty()) {
            continue;
        }
        ++probed;
        if (e.kind == Kind::Image) {
            // The photograph: mostly beer and wood, none of the ground it lies on.
            const AmberCount count = amberIn(image, inside);
            EXPECT_GT(count.amber, count.pixels / 2);
            EXPECT_EQ(countOf(image, inside, shown(lightGrey)), 0);
            continue;
        }
        const std::optional<Colour> interior = e.fill ? e.fill : e.back;
        if (interior) {
            EXPECT_EQ(describe(mostFrequent(image, inside)), describe(shown(*interior)));
        } else if (e.kind == Kind::Shape) {
            const QRect b = bench.box(name);
            if (uncovered(name).contains(b.topLeft() + QPoint(b.width() / 2, 0))) {
                EXPECT_EQ(describe(at(image, b.center().x(), b.top())), describe(shown(WindowText)));
            }
        }
        if (e.kind == Kind::Label) {
            EXPECT_GT(countOf(image, inside, shown(e.fore)), 0) << "no caption";
        }
    }
    EXPECT_GE(probed, 65) << "elements probed: the rest lie wholly under others";
}

TEST_F(WindowPixels, TheYellowColumnStandsOnTheTankBottomAndThePipeCrossesIt) {
    const QRect tank = bench.box("Shape4");
    const QRect pipe = bench.box("Shape14");
    const int x = tank.left() + 4; // left of the down pipe
    for (const int ticks : {1, 6, 15, 21}) {
        SCOPED_TRACE(std::to_string(ticks) + " filling ticks");
        WindowBench b;
        b.port.status = outputs::valve; // the inlet valve open
        b.load();
        for (int t = 0; t < ticks; ++t) {
            b.scanTick();
        }
        const QImage image = b.grab();
        EXPECT_EQ(describe(at(image, x, tank.bottom())), describe(shown(WindowText))) << "the tank's bottom";
        EXPECT_EQ(describe(at(image, x, tank.bottom() - 1)), describe(shown(yellow))) << "standing on it";
        for (int i = 0; i < levelBarCount; ++i) {
            const int y = b.box(indicatorName(L(i))).top() + 4;
            const Colour expected = i < ticks ? yellow : WindowBackground;
            EXPECT_EQ(describe(at(image, x, y)), describe(shown(expected))) << "bar " << i;
            if (y < pipe.bottom()) {
                EXPECT_EQ(describe(at(image, pipe.center().x(), y)), describe(shown(InactiveCaption)))
                    << "the down pipe over bar " << i;
            }
        }
    }
}

TEST_F(WindowPixels, TheCrossStaysOnThePumpWhateverItsColour) {
    const QPoint crossing(472, 176); // where Line20 and Line21 cross
    const QPoint body(472, 166);     // on the pump, off the cross
    const struct {
        const char* name = nullptr;
        bool pumpOn = false;
        Colour pump{};
    } cases[] = {{"stopped", false, InactiveCaption}, {"running", true, green}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowBench b;
        b.port.status = c.pumpOn ? outputs::pump : outputs::none;
        b.load();
        b.scanTick();
        const QImage image = b.grab();
        EXPECT_EQ(describe(at(image, body.x(), body.y())), describe(shown(c.pump)));
        EXPECT_EQ(describe(at(image, crossing.x(), crossing.y())), describe(shown(WindowText)));
    }
}

TEST_F(WindowPixels, TheDropsLieOnTheServingTubeWhateverTheirColours) {
    const QPoint drop = bench.box("DROP(1)").center();
    const QPoint tube = bench.box("DROP(1)").topLeft(); // beside the drop's rounded corner, on the tube
    const struct {
        const char* name = nullptr;
        Colour tubeColour{};
        Colour dropColour{};
    } cases[] = {{"yellow drop in an empty tube", WindowBackground, yellow},
                 {"dark drop in a full tube", yellow, WindowBackground},
                 {"both yellow", yellow, yellow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench.form.setBackColor(Indicator::SERVE_TUBE, c.tubeColour);
        bench.form.setBackColor(DROP(1), c.dropColour);
        const QImage image = bench.grab();
        EXPECT_EQ(describe(at(image, drop.x(), drop.y())), describe(shown(c.dropColour)));
        EXPECT_EQ(describe(at(image, tube.x(), tube.y())), describe(shown(c.tubeColour)));
    }
}

TEST_F(WindowPixels, TheValveLiesOnTheInletPipe) {
    const QRect valve = bench.box("VALVE");
    const QPoint pipeBeside(valve.left() - 6, valve.center().y());
    const struct {
        const char* name = nullptr;
        bool open = false;
        Colour valveColour{};
    } cases[] = {{"closed", false, red}, {"open", true, InactiveCaption}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowBench b;
        b.port.status = c.open ? outputs::valve : outputs::none;
        b.load();
        b.scanTick();
        const QImage image = b.grab();
        EXPECT_EQ(describe(at(image, valve.center().x(), valve.center().y())),
                  describe(shown(c.valveColour)));
        EXPECT_EQ(describe(at(image, valve.left(), valve.center().y())), describe(shown(WindowText)))
            << "the valve's outline";
        EXPECT_EQ(describe(at(image, pipeBeside.x(), pipeBeside.y())), describe(shown(InactiveCaption)));
    }
}

TEST_F(WindowPixels, NoPixelOfAHiddenElementEverShows) {
    bench.load();
    // Writes that reach only hidden elements, and a tick at an empty tank, which lights the low mark.
    bench.form.setBackColor(Indicator::LED_LO_LEVEL, red);
    bench.form.setBackColor(Indicator::LED_MANUAL, yellow);
    bench.form.setText(Indicator::Text_D4, "1");
    bench.form.setText(Indicator::txt_midi_file, "Testing Midi Sound");
    bench.scanTick();
    bench.form.resize(1700, 760); // wide and tall enough to uncover both panels' places
    const QImage image = bench.grab();
    for (const char* panel : {"Picture1", "Picture1_Archive"}) {
        SCOPED_TRACE(panel);
        const QRegion place = QRegion(bench.box(panel)) & QRegion(image.rect());
        EXPECT_EQ(countOf(image, place, shown(lightGrey)),
                  place.boundingRect().width() * place.boundingRect().height());
    }
    for (const char* hidden : {"LED_LO_LEVEL", "Label9"}) {
        SCOPED_TRACE(hidden);
        const QRect place = bench.box(hidden);
        EXPECT_EQ(countOf(image, QRegion(place), shown(white)), place.width() * place.height());
    }
}

TEST_F(WindowPixels, ColouredButtonFacesAreFlat) {
    bench.load(); // the START face turns red
    const QImage image = bench.grab();
    const struct {
        const char* name = nullptr;
        Colour face{};
    } cases[] = {{"D0", red}, {"Command1", CaptionText}, {"cmd_WAVE", CaptionText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect b = bench.box(c.name);
        // A band along the top of the face, inside the edge and above the caption: one colour, no gradient.
        const QRegion band(QRect(b.left() + 3, b.top() + 3, b.width() - 6, 3));
        EXPECT_EQ(countOf(image, band, shown(c.face)), (b.width() - 6) * 3);
    }
}

TEST_F(WindowPixels, TheBackgroundGlyphPeeksOutBesideTheTitleBand) {
    const QImage image = bench.grab();
    const QRegion beside(QRect(0, 0, 8, 16));
    EXPECT_LT(countOf(image, beside, shown(lightGrey)), 8 * 16 / 2);
    EXPECT_EQ(describe(at(image, 8, 15)), describe(shown(darkBlue))); // the rest lies under the title band
}

TEST_F(WindowPixels, ADarkSchemeDarkensWhatIsOffAndKeepsTheFixedColours) {
    const QPalette light = QGuiApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Base, QColor(30, 30, 34));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    QApplication::setPalette(dark);
    bench.load();
    bench.scanTick();
    const QImage image = bench.grab();
    QApplication::setPalette(light);

    const QColor darkBase(30, 30, 34);
    const QRect s4 = bench.box("Text_S4");
    EXPECT_EQ(describe(at(image, s4.left() + 6, s4.top() + 6)), describe(darkBase))
        << "an output line that is off";
    const QRect bar = bench.box("L(3)");
    EXPECT_EQ(describe(at(image, bar.left() + 4, bar.top() + 4)), describe(darkBase)) << "an empty level bar";
    const QRect boiling = bench.box("Text7");
    EXPECT_EQ(describe(at(image, boiling.left() + 6, boiling.top() + 6)), describe(QColor(255, 255, 0)));
    const QRect ground = bench.box("Shape1");
    EXPECT_EQ(describe(at(image, ground.left() + 4, ground.bottom() - 4)), describe(QColor(255, 255, 255)));
}

} // namespace
} // namespace pasteurizer::testing
