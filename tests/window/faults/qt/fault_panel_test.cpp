// The instructor's fault panel: the PIN when one is configured, a fault armed at a scan tick that
// reaches the controller's wire on that tick, and one armed on a condition: refused with the reason, or
// applied on the tick it holds; with the run on its own thread, the changes and the view that go between
// the two threads.

#include "plant/signal_map.h"
#include "run/faults/fault_layer.h"
#include "run/run.h"
#include "run/signals/signal_sampler.h"
#include "tests/support/held_commands.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"
#include "window/faults/pin_setting.h"
#include "window/faults/qt/fault_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

namespace pasteurizer::faults {
namespace {

using pasteurizer::testing::testPath;

using namespace std::chrono_literals;
using testing::FakePort;
using testing::HeldCommands;
using testing::Log;

// PBKDF2-HMAC-SHA256 of "passwd" with the salt "salt", one iteration (RFC 7914's test vector).
const std::string rfcHash =
    "pbkdf2-sha256:1:73616c74:55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";
// Of "4711" with a salt of 8 bytes, 1000 iterations, as docs/faults.md makes one.
const std::string labHash =
    "pbkdf2-sha256:1000:a1b2c3d4e5f60718:f6a8421e033351a8ab219e69ccbb7d6b3f990181317cca0e22612c0197355367";

TEST(FaultPin, MatchesOnlyTheConfiguredPin) {
    const PinSetting none;
    EXPECT_TRUE(qt::pinMatches(none, QString()));
    const PinSetting environment{PinSetting::From::Environment, "2468", {}};
    EXPECT_TRUE(qt::pinMatches(environment, "2468"));
    EXPECT_FALSE(qt::pinMatches(environment, "2469"));
    EXPECT_FALSE(qt::pinMatches(environment, "24680"));
    const PinSetting rfc{PinSetting::From::File, {}, rfcHash};
    EXPECT_TRUE(qt::pinMatches(rfc, "passwd"));
    EXPECT_FALSE(qt::pinMatches(rfc, "passwe"));
    const PinSetting lab{PinSetting::From::File, {}, labHash};
    EXPECT_TRUE(qt::pinMatches(lab, "4711"));
    EXPECT_FALSE(qt::pinMatches(lab, "4712"));
}

TEST(FaultPin, TheConfigFileHoldsOnlyASaltedHash) {
    const auto path = std::filesystem::temp_directory_path() / "pasteurizer-faults-pin.toml";
    const auto write = [&path](const std::string& text) {
        std::ofstream out(path);
        out << text;
    };
    write("# the instructor's PIN\npin = \"" + labHash + "\"\n");
    auto setting = readPinSetting(nullptr, path.string());
    ASSERT_TRUE(setting) << setting.error().message();
    EXPECT_EQ(setting->from, PinSetting::From::File);
    EXPECT_EQ(readPinSetting("1357", path.string())->from, PinSetting::From::Environment)
        << "the environment before the file";

    write("\npin = \"4711\"\n");
    setting = readPinSetting(nullptr, path.string());
    ASSERT_FALSE(setting) << "a PIN in the clear";
    EXPECT_THAT(setting.error().message(),
                ::testing::StartsWith(path.string() + ":2: pin must be a salted hash"));
    std::filesystem::remove(path);
    setting = readPinSetting(nullptr, path.string());
    ASSERT_TRUE(setting);
    EXPECT_FALSE(setting->required()) << "no PIN anywhere: none asked";
}

// The PIN line as docs/faults.md makes it, run as it is written, in a home without the folder: the file
// it writes holds a hash of the PIN given.
TEST(FaultPin, TheDocsCommandMakesAFileWhoseHashMatches) {
    std::ifstream doc(testPath("FAULTS_DOC"));
    std::string command;
    for (std::string line; std::getline(doc, line);) {
        if (line.find("python3 -c") != std::string::npos) {
            command = line.substr(line.find_first_not_of(' '));
            break;
        }
    }
    ASSERT_FALSE(command.empty()) << "no command in " << testPath("FAULTS_DOC");
    const auto home = std::filesystem::temp_directory_path() / "pasteurizer-pin-home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::ofstream(home / "script") << command << "\n";
    std::ofstream(home / "pin") << "4711\n";
    // No terminal (setsid): the PIN comes from standard input.
    const std::string run = "cd " + home.string() + " && env -u XDG_CONFIG_HOME HOME=" + home.string() +
                            " setsid sh ./script < pin > out 2>&1";
    const int status = std::system(run.c_str());
    std::ifstream out(home / "out");
    std::stringstream said;
    said << out.rdbuf();
    ASSERT_EQ(status, 0) << said.str();
    const auto setting = readPinSetting(nullptr, (home / ".config/pasteurizer-sim/faults.toml").string());
    ASSERT_TRUE(setting) << setting.error().message();
    ASSERT_EQ(setting->from, PinSetting::From::File);
    EXPECT_TRUE(qt::pinMatches(*setting, "4711"));
    EXPECT_FALSE(qt::pinMatches(*setting, "4712"));
    std::filesystem::remove_all(home);
}

struct PanelBench {
    Log log;
    FakePort port{log};
    FaultLayer layer{port};
    testing::RecordingSound sound{log};
    testing::ManualClock clock;
    Run run{layer, sound, clock};
    SignalSampler sampler{run}; // what conditions read
    QWidget window;
    int asked = 0;
    QString answer;
    std::unique_ptr<qt::FaultActions> actions;

    explicit PanelBench(
        PinSetting pin, std::function<QRect(Line)> rectOf = [](Line) { return QRect(); }) {
        layer.watch(sampler);
        window.resize(400, 300);
        actions = std::make_unique<qt::FaultActions>(layer, window, std::move(pin), std::move(rectOf));
        actions->setPinAsker([this] {
            ++asked;
            return answer;
        });
    }
    template <typename W> W* child(const QString& name) { return actions->panel()->findChild<W*>(name); }
};

TEST(FaultPanel, AsksForThePinWhenOneIsConfigured) {
    PanelBench locked(PinSetting{PinSetting::From::Environment, "2468", {}});
    locked.answer = "";
    locked.actions->open.trigger();
    EXPECT_EQ(locked.asked, 1);
    EXPECT_EQ(locked.actions->panel(), nullptr) << "given up";
    locked.answer = "2468";
    locked.actions->open.trigger();
    ASSERT_NE(locked.actions->panel(), nullptr);
    EXPECT_TRUE(locked.actions->panel()->isVisible());
    EXPECT_EQ(locked.actions->open.shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    EXPECT_FALSE(locked.window.actions().contains(&locked.actions->open)) << "not in the student's menu";

    PanelBench open{PinSetting{}};
    open.actions->open.trigger();
    EXPECT_EQ(open.asked, 0);
    EXPECT_NE(open.actions->panel(), nullptr);
}

TEST(FaultPanel, AFaultArmedAtATickReachesTheWireOnThatTick) {
    PanelBench b{PinSetting{}};
    b.actions->open.trigger();
    ASSERT_TRUE(b.layer.start());
    ASSERT_TRUE(b.layer.write(signal::dataRegister, 0));
    b.child<QComboBox>("kind_d3")->setCurrentIndex(static_cast<int>(Kind::Stuck1));
    b.child<QComboBox>("when_d3")->setCurrentIndex(2); // at tick
    b.child<QDoubleSpinBox>("at_d3")->setValue(5);
    b.child<QPushButton>("apply_d3")->click();
    EXPECT_THAT(b.child<QLabel>("state_d3")->text().toStdString(), ::testing::HasSubstr("stuck1 at tick 5"));
    std::string wire;
    for (std::uint32_t tick = 1; tick <= 6; ++tick) {
        b.layer.tickBegins(Timer::Scan, tick * 60ms, tick);
        wire += b.port.dataRegister() == 8 ? '1' : '0';
    }
    EXPECT_EQ(wire, "000011");
    EXPECT_EQ(b.child<QLabel>("state_d3")->text(), QStringLiteral("stuck1"));

    b.child<QPushButton>("clearAll")->click();
    EXPECT_EQ(b.port.dataRegister(), 0);
    EXPECT_EQ(b.child<QLabel>("state_d3")->text(), QStringLiteral("ok"));
}

TEST(FaultPanel, OffersEachLineOnlyTheFaultsInsideThePlantThatFitItAndArmsThem) {
    PanelBench b{PinSetting{}};
    b.layer.actOn(b.run.physics().faults());
    b.actions->open.trigger();
    auto* heater = b.child<QComboBox>("kind_heater");
    EXPECT_EQ(heater->findData(static_cast<int>(Kind::Leak)), -1) << "a leak is the valve's";
    const int weak = heater->findData(static_cast<int>(Kind::Weak));
    ASSERT_GE(weak, 0);
    EXPECT_EQ(heater->itemText(weak), QStringLiteral("weak"));
    EXPECT_EQ(b.child<QComboBox>("kind_d0")->findData(static_cast<int>(Kind::Weak)), -1);
    heater->setCurrentIndex(weak);
    b.child<QDoubleSpinBox>("param_heater")->setValue(40); // percent
    b.child<QPushButton>("apply_heater")->click();
    EXPECT_EQ(b.child<QLabel>("state_heater")->text(), QStringLiteral("weak 40.0%"));
    EXPECT_EQ(b.run.physics().faults().heaterFactor, 0.4);

    b.child<QPushButton>("clearAll")->click();
    EXPECT_EQ(b.run.physics().faults().heaterFactor, 1.0);
}

TEST(FaultPanel, AFaultArmedOnAConditionIsRefusedWithTheReasonOrAppliesOnTheTickItHolds) {
    PanelBench b{PinSetting{}};
    b.run.addDisplay(b.sampler);
    b.run.addObserver(b.sampler);
    b.run.addObserver(b.layer);
    b.actions->open.trigger();
    ASSERT_EQ(b.run.load(), Run::LoadResult::Ready);
    b.child<QComboBox>("kind_d3")->setCurrentIndex(static_cast<int>(Kind::Stuck1));
    b.child<QComboBox>("when_d3")->setCurrentIndex(3); // when
    b.child<QLineEdit>("condition_d3")->setText("lvl >= 3");
    b.child<QPushButton>("apply_d3")->click();
    EXPECT_THAT(b.child<QLabel>("message")->text().toStdString(),
                ::testing::StartsWith("d3: nothing armed: unknown signal \"lvl\""));
    EXPECT_EQ(b.child<QLabel>("state_d3")->text(), QStringLiteral("ok"));
    EXPECT_TRUE(b.layer.armed().empty());

    b.child<QLineEdit>("condition_d3")->setText("tick >= 2");
    b.child<QPushButton>("apply_d3")->click();
    EXPECT_EQ(b.child<QLabel>("message")->text(), QString());
    EXPECT_THAT(b.child<QLabel>("state_d3")->text().toStdString(),
                ::testing::HasSubstr("stuck1 when tick >= 2"));
    std::string wire;
    for (std::uint32_t tick = 1; tick <= 3; ++tick) {
        b.run.advanceTo(tick * 60ms);
        wire += (b.port.dataRegister() & signal::D3.mask) != 0 ? '1' : '0';
    }
    EXPECT_EQ(wire, "011") << "on the wire at the end of tick 2";
    EXPECT_EQ(b.child<QLabel>("state_d3")->text(), QStringLiteral("stuck1"));
}

// With the run on its own thread, the panel's changes wait for that thread, and the panel shows what the
// layer says once it has read the run's feed: a fault set at once, then one that falls due on a tick there.
TEST(FaultPanel, OnARunsThreadTheChangesGoThereAndThePanelShowsWhatTheLayerSays) {
    PanelBench b{PinSetting{}};
    HeldCommands commands;
    RunFeed feed;
    FaultFeed part(b.layer, feed);
    pasteurizer::qt::FeedPump pump(feed);
    b.actions->setCommands(commands);
    b.actions->follow(pump, part);
    b.actions->open.trigger();
    ASSERT_TRUE(b.layer.start());
    ASSERT_TRUE(b.layer.write(signal::dataRegister, 0));

    b.child<QComboBox>("kind_d3")->setCurrentIndex(static_cast<int>(Kind::Stuck1));
    b.child<QPushButton>("apply_d3")->click();
    EXPECT_EQ(b.layer.fault(Line::D3).kind, Kind::None) << "waits for the run's thread";
    commands.runOnAnotherThread();
    EXPECT_EQ(b.port.dataRegister(), 8);
    EXPECT_EQ(b.child<QLabel>("state_d3")->text(), QStringLiteral("ok")) << "shown through the event loop";
    pump.pull();
    EXPECT_EQ(b.child<QLabel>("state_d3")->text(), QStringLiteral("stuck1"));

    b.child<QComboBox>("kind_d3")->setCurrentIndex(static_cast<int>(Kind::Stuck0));
    b.child<QComboBox>("when_d3")->setCurrentIndex(2); // at tick
    b.child<QDoubleSpinBox>("at_d3")->setValue(2);
    b.child<QPushButton>("apply_d3")->click();
    commands.runOnAnotherThread();
    pump.pull();
    EXPECT_THAT(b.child<QLabel>("state_d3")->text().toStdString(), ::testing::HasSubstr("stuck0 at tick 2"));
    std::thread run([&b, &feed] {
        for (std::uint32_t tick = 1; tick <= 2; ++tick) {
            b.layer.tickBegins(Timer::Scan, tick * 60ms, tick);
            feed.publish(); // as the tick's end does
        }
    });
    run.join();
    EXPECT_EQ(b.port.dataRegister(), 0);
    pump.pull();
    EXPECT_EQ(b.child<QLabel>("state_d3")->text(), QStringLiteral("stuck0"));
}

// Following the run's feed, the panel shows after a tick what the layer holds there, once the feed is
// read: a fault the panel armed for a tick, then in effect from that tick. Where each came from travels
// with it: one armed from elsewhere for the same tick stays hidden from a panel without a PIN throughout.
TEST(FaultPanel, FollowingTheFeedItShowsWhatTheRunHoldsOnceTheFeedIsRead) {
    PanelBench b{PinSetting{}};
    RunFeed feed;
    FaultFeed part(b.layer, feed);
    pasteurizer::qt::FeedPump pump(feed);
    b.run.addObserver(b.layer);
    b.run.addObserver(feed);
    b.actions->follow(pump, part);
    ASSERT_TRUE(
        b.layer.arm({{Line::D3, Kind::Stuck1, 0}, {When::At::Tick, RunTime{0}, 3, {}}, Origin::Panel}));
    ASSERT_TRUE(b.layer.arm({{Line::D2, Kind::Stuck1, 0}, {When::At::Tick, RunTime{0}, 3, {}}}));
    b.actions->open.trigger();
    ASSERT_EQ(b.run.load(), Run::LoadResult::Ready);
    pump.pull();
    EXPECT_THAT(b.child<QLabel>("state_d3")->text().toStdString(),
                ::testing::HasSubstr("then stuck1 at tick 3"));
    EXPECT_EQ(b.child<QLabel>("state_d2")->text(), QStringLiteral("ok"));

    b.run.advanceTo(3 * scanPeriod, false);
    ASSERT_EQ(b.run.scans(), 3U);
    EXPECT_THAT(b.child<QLabel>("state_d3")->text().toStdString(), ::testing::HasSubstr("then stuck1"))
        << "not read yet";
    pump.pull();
    EXPECT_EQ(b.child<QLabel>("state_d3")->text(), QStringLiteral("stuck1"));
    EXPECT_EQ(b.child<QComboBox>("kind_d3")->currentText(), QStringLiteral("stuck1"));
    EXPECT_EQ(b.layer.fault(Line::D2).kind, Kind::Stuck1);
    EXPECT_EQ(b.child<QLabel>("state_d2")->text(), QStringLiteral("ok"));
}

// A PIN file that is not a hash locks the panel, and opening it says why instead of nothing.
TEST(FaultPanel, AMalformedPinFileIsSaidWhenThePanelIsOpened) {
    PanelBench b(PinSetting{PinSetting::From::File, {}, "locked"});
    b.actions->setPinProblem("/home/lab/.config/pasteurizer-sim/faults.toml:2: pin must be a salted hash");
    QString title;
    QString text;
    QTimer close;
    close.setInterval(5);
    QObject::connect(&close, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text() + "\n" + box->informativeText();
            box->close();
        }
    });
    close.start();
    b.actions->open.trigger();
    EXPECT_EQ(text, "The PIN file is malformed: the fault panel stays locked.\n"
                    "/home/lab/.config/pasteurizer-sim/faults.toml:2: pin must be a salted hash");
    EXPECT_EQ(b.asked, 0) << "no PIN can match";
    EXPECT_EQ(b.actions->panel(), nullptr);
}

// Opened with the instructor's PIN, each row opens with what its line carries (a fault from --fault too),
// in the command line's words, showing only the inputs its fault and moment take, so that Apply keeps it.
TEST(FaultPanel, RowsShowTheLinesFaultInTheCommandLinesWordsAndApplyKeepsIt) {
    PanelBench b{PinSetting{PinSetting::From::Environment, "2468", {}}};
    b.answer = "2468";
    ASSERT_TRUE(b.layer.start());
    b.layer.set({Line::D3, Kind::Stuck0, 0});
    b.layer.set({Line::D2, Kind::Delay, 50});
    b.layer.set({Line::Heater, Kind::Invert, 0});
    b.actions->open.trigger();
    QWidget& panel = *b.actions->panel();

    QStringList words;
    for (int i = 0; i < b.child<QComboBox>("kind_d0")->count(); ++i) {
        words << b.child<QComboBox>("kind_d0")->itemText(i);
    }
    EXPECT_EQ(words, QStringList({"ok", "stuck0", "stuck1", "delay", "invert", "intermittent"}));
    EXPECT_EQ(b.child<QComboBox>("kind_pump")->itemText(1), "stuckoff");
    EXPECT_EQ(b.child<QComboBox>("kind_d3")->currentText(), "stuck0");
    EXPECT_EQ(b.child<QComboBox>("kind_d2")->currentText(), "delay");
    EXPECT_EQ(b.child<QDoubleSpinBox>("param_d2")->text(), "50 ticks");
    EXPECT_EQ(b.child<QComboBox>("kind_heater")->currentText(), "invert");
    EXPECT_EQ(b.child<QLabel>("state_heater")->text(), "invert");
    EXPECT_EQ(b.child<QLabel>("state_d2")->text(), "delay 50 ticks");

    EXPECT_FALSE(b.child<QDoubleSpinBox>("param_d3")->isVisibleTo(&panel)) << "stuck0 takes no parameter";
    EXPECT_TRUE(b.child<QDoubleSpinBox>("param_d2")->isVisibleTo(&panel));
    EXPECT_FALSE(b.child<QDoubleSpinBox>("at_d3")->isVisibleTo(&panel)) << "at once: no time";
    EXPECT_FALSE(b.child<QLineEdit>("condition_d3")->isEnabled()) << "only \"when\" takes a condition";
    b.child<QComboBox>("when_d3")->setCurrentIndex(1);
    EXPECT_TRUE(b.child<QDoubleSpinBox>("at_d3")->isVisibleTo(&panel));

    b.child<QComboBox>("when_d3")->setCurrentIndex(0);
    b.child<QPushButton>("apply_d3")->click();
    b.child<QPushButton>("apply_d2")->click();
    EXPECT_EQ(b.layer.fault(Line::D3), (Fault{Line::D3, Kind::Stuck0, 0})) << "Apply kept the fault";
    EXPECT_EQ(b.layer.fault(Line::D2), (Fault{Line::D2, Kind::Delay, 50}));
}

// The faults the panel may show, with a PIN set and without: what its rows, the marks on the operator
// window and "show faults" hand on.
struct ShownFaults {
    std::map<std::string, QString> states; // the Now column of d3, d2 and heater
    bool noteShown = false;
    std::vector<TraceContent> handedOn; // what "show faults" told the trend and "Save recording…"
    bool d3Marked = false;
    bool heaterMarked = false;
};

// A fault from the command line on D3 and one armed there for D2, the heater's set in the panel, and
// "show faults" turned on; then "Clear all".
ShownFaults showFaultsOn(PinSetting pin, const QString& answer, FaultLayer*& layerAfter,
                         std::unique_ptr<PanelBench>& keep) {
    const QRect d3(10, 10, 40, 20);
    const QRect heater(10, 100, 40, 20);
    keep = std::make_unique<PanelBench>(std::move(pin), [d3, heater](Line line) {
        return line == Line::D3 ? d3 : line == Line::Heater ? heater : QRect();
    });
    PanelBench& b = *keep;
    b.answer = answer;
    ShownFaults shown;
    b.actions->addShowFollower([&shown](TraceContent content) { shown.handedOn.push_back(content); });
    EXPECT_TRUE(b.layer.start());
    EXPECT_TRUE(b.layer.write(signal::dataRegister, 0));
    EXPECT_TRUE(b.layer.arm({{Line::D3, Kind::Stuck1, 0}, {}}));
    EXPECT_TRUE(b.layer.arm({{Line::D2, Kind::Stuck1, 0}, {When::At::Tick, RunTime{0}, 5, {}}}));
    b.window.show();
    b.actions->open.trigger();
    b.child<QComboBox>("kind_heater")->setCurrentIndex(1); // stuckoff
    b.child<QPushButton>("apply_heater")->click();
    b.child<QCheckBox>("showFaults")->setChecked(true);
    for (const char* line : {"d3", "d2", "heater"}) {
        shown.states[line] = b.child<QLabel>(QStringLiteral("state_") + line)->text();
    }
    shown.noteShown = b.child<QLabel>("pinNote")->isVisibleTo(b.actions->panel());
    const QImage picture = b.window.grab().toImage();
    const auto marked = [&picture](const QRect& box) { // the red corner at the box's top right
        const QColor pixel = picture.pixelColor(box.topRight() + QPoint(-2, 2));
        return pixel.red() > 200 && pixel.green() < 40;
    };
    shown.d3Marked = marked(d3);
    shown.heaterMarked = marked(heater);
    b.child<QPushButton>("clearAll")->click();
    layerAfter = &b.layer;
    return shown;
}

// Without a PIN anyone at the window opens the panel, so it shows only the faults set in it: a fault from
// --fault, a file, a scenario or the lab, in effect or armed, reads "ok" there, is not marked, and stays
// out of the trend and a saved recording; the panel says how to set a PIN, and "Clear all" leaves the
// hidden faults as they are. Once the instructor's PIN opens it, everything shows.
TEST(FaultPanel, WithoutAPinItShowsOnlyTheFaultsSetInItAndSaysHowToSetOne) {
    std::unique_ptr<PanelBench> bench;
    FaultLayer* layer = nullptr;
    const ShownFaults open = showFaultsOn(PinSetting{}, {}, layer, bench);
    EXPECT_EQ(open.states.at("d3"), "ok");
    EXPECT_EQ(open.states.at("d2"), "ok") << "nothing armed that the panel did not arm";
    EXPECT_EQ(open.states.at("heater"), "stuckoff");
    EXPECT_TRUE(open.noteShown);
    EXPECT_THAT(bench->child<QLabel>("pinNote")->text().toStdString(),
                ::testing::HasSubstr("PASTEURIZER_FAULT_PIN"));
    EXPECT_EQ(open.handedOn, std::vector<TraceContent>{TraceContent::PanelFaults});
    EXPECT_FALSE(open.d3Marked);
    EXPECT_TRUE(open.heaterMarked);
    EXPECT_EQ(layer->fault(Line::D3).kind, Kind::Stuck1) << "Clear all left the hidden fault";
    EXPECT_EQ(layer->armed().size(), 1U);
    EXPECT_EQ(layer->fault(Line::Heater).kind, Kind::None);

    const ShownFaults pinned =
        showFaultsOn(PinSetting{PinSetting::From::Environment, "2468", {}}, "2468", layer, bench);
    EXPECT_EQ(pinned.states.at("d3"), "stuck1");
    EXPECT_EQ(pinned.states.at("d2"), "ok; then stuck1 at tick 5");
    EXPECT_EQ(pinned.states.at("heater"), "stuckoff");
    EXPECT_FALSE(pinned.noteShown);
    EXPECT_EQ(pinned.handedOn, std::vector<TraceContent>{TraceContent::Everything});
    EXPECT_TRUE(pinned.d3Marked);
    EXPECT_TRUE(pinned.heaterMarked);
    EXPECT_EQ(layer->fault(Line::D3).kind, Kind::None) << "Clear all with the PIN clears every fault";
    EXPECT_TRUE(layer->armed().empty());
}

// The condition field shows a condition whole, also once a long armed fault widens the last column.
TEST(FaultPanel, TheConditionFieldShowsItsConditionWholeAfterApply) {
    PanelBench b{PinSetting{}};
    b.actions->open.trigger();
    QWidget& panel = *b.actions->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QString condition = "level >= 10 && temperature > 150";
    auto* field = b.child<QLineEdit>("condition_d3");
    b.child<QComboBox>("kind_d3")->setCurrentIndex(static_cast<int>(Kind::Stuck0));
    b.child<QComboBox>("when_d3")->setCurrentIndex(3);
    field->setText(condition);
    b.child<QPushButton>("apply_d3")->click();
    QCoreApplication::processEvents();
    EXPECT_THAT(b.child<QLabel>("state_d3")->text().toStdString(),
                ::testing::HasSubstr("then stuck0 when " + condition.toStdString()));
    QApplication::sendPostedEvents();
    panel.layout()->activate();
    EXPECT_GE(field->contentsRect().width(), field->fontMetrics().horizontalAdvance(condition) + 4)
        << "the field is " << field->width() << " px wide";
}

} // namespace
} // namespace pasteurizer::faults
