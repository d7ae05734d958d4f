// The window as laid out: every text box, button and panel at its place with its text, font and
// visibility; the drawn captions fitting their boxes; caption, focus, tab order, tooltips and typing.

#include "tests/window/qt/window_bench.h"
#include "window/qt/fonts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QToolTip>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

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

class WindowLayout : public ::testing::Test {
protected:
    void SetUp() override { bench.form.show(); }
    WindowBench bench;
};

TEST_F(WindowLayout, EveryWidgetHasItsPlaceSizeTextVisibilityAndFont) {
    int checked = 0;
    for (const qt::Element& e : qt::layoutTable()) {
        if (qt::isDrawn(e.kind)) {
            continue;
        }
        SCOPED_TRACE(std::string(e.name));
        QWidget* w = bench.widget(e.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), bench.box(e.name));
        const bool visible = !e.hidden && e.container == qt::Container::Form1;
        EXPECT_EQ(w->isVisible(), visible);
        if (e.kind == Kind::Panel) {
            ++checked;
            continue;
        }
        const QString text = qs(e.text).replace("\r\n", "\n");
        if (e.kind == Kind::Button) {
            EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->text(), text);
        } else {
            EXPECT_EQ(qs(bench.text(e.name)), text);
        }
        EXPECT_EQ(w->font().family(), qs(e.font.family));
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), e.font.points);
        EXPECT_EQ(w->font().bold(), e.font.bold);
        EXPECT_TRUE(isFamilyOrStandIn(e.font.family, QFontInfo(w->font()).family()))
            << QFontInfo(w->font()).family().toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 45); // 30 text boxes, 13 buttons and 2 panels
}

TEST_F(WindowLayout, PlacesAreTwipsAtFifteenToThePixel) {
    if (bench.form.logicalDpiX() != 96 || bench.form.logicalDpiY() != 96) {
        GTEST_SKIP() << "the screen does not have 96 dpi";
    }
    const struct {
        const char* name = nullptr;
        QRect pixels;
    } anchors[] = {
        {"Text_D0", {240, 120, 41, 40}},      {"D0", {8, 104, 225, 77}},
        {"Text_elapse", {768, 360, 217, 77}}, {"Picture1", {56, 592, 913, 145}},
        {"Text_VALVE", {560, 144, 41, 19}},   {"Picture1_Archive", {1008, 16, 641, 521}},
        {"cmd_WAVE", {768, 472, 217, 45}},    {"txt_TIME", {248, 376, 281, 61}},
    };
    for (const auto& a : anchors) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(bench.widget(a.name)->geometry(), a.pixels);
    }
    EXPECT_EQ(bench.form.size(), QSize(1016, 688)); // the client area as laid out, when not maximised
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
