/*
 * Turns the program's arguments, with the lab's defaults files behind them, into one CommandLine:
 * either settings for a run, or a text to print and an exit status. The arguments are parsed
 * twice, first alone to learn what the user gave, then with the defaults for what was left open
 * appended as further options. The read functions then fill the result one after another, each
 * returning an error text or nothing, and the first error ends the reading as a usage message.
 * Their order counts, because later readers test what earlier ones stored, such as the port, the
 * headless flag and the run's end.
 */
#include "app/command_line.h"

#include "app/lab_defaults.h"
#include "grade/grade_command_line.h"
#include "run/checks/check_kinds.h"
#include "run/faults/fault_kinds.h"
#include "run/input_file.h"
#include "run/plants/plant_file.h"
#include "run/run_duration.h"
#include "run/trace_format.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <variant>

namespace pasteurizer {
namespace {

const QString programName = QStringLiteral("pasteurizer-sim");

// The window toolkit's own options, which the toolkit takes out of the command line itself; the first
// group takes a value.
const QStringList toolkitOptionsWithValue{"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "qwindowicon",
                                          "qwindowtitle",
                                          "display",
                                          "geometry",
                                          "style",
                                          "stylesheet",
                                          "session",
                                          "title"};
// These take no value. A name in the wrong group would make the parser either swallow the next
// argument as a value or leave the value behind as a positional argument, which readRunOptions
// refuses.
const QStringList toolkitFlags{"reverse", "widgetcount", "nograb", "dograb", "sync"};

// An argument as a message shows it.
QString shown(const QString& argument) {
    return QString::fromStdString(shownArgument(argument.toStdString()));
}

// How a mistake inside a file the command line names ends: with the guide that explains the file.
const QString fileGuide = QStringLiteral("\nHow to write ");

// A mistake inside a file (a check file, a fault scenario, a controller script), pointing to the guide
// that explains the file, such as "grading.md".
QString fileMistake(const std::string& problem, const char* file, const char* guide) {
    // Problem "x.toml: bad rule", file "a check file" and guide "grading.md" give "x.toml: bad
    // rule", then on a second line "How to write a check file: " and the path of grading.md in the
    // docs directory. usage() recognises such a message by the fileGuide text in the middle.
    return QString::fromStdString(problem) + fileGuide + QString::fromUtf8(file) +
           QStringLiteral(": " PASTEURIZER_DOC_DIR "/docs/") + QString::fromUtf8(guide);
}

// Wraps an error text as the result of a failed reading. It starts a fresh CommandLine, so
// whatever the readers had already stored is dropped, and run is not set.
CommandLine usage(const QString& error) {
    CommandLine result;
    result.exitStatus = usageError;
    // The guide is more use than --help for a mistake inside a file, so a message has one pointer
    // or the other. "--report needs --check" becomes "pasteurizer-sim: --report needs --check"
    // with the --help hint on the next line.
    const bool pointsToAGuide = error.contains(fileGuide);
    result.text =
        (programName + ": " + error + (pointsToAGuide ? "\n" : "\nTry '" + programName + " --help'.\n"))
            .toStdString();
    return result;
}

// The options of the program, and of the window toolkit that it lets through.
struct Options {
    // QCommandLineOption has no default constructor, so each member starts with its bare name.
    // addOptions replaces these with the options that carry the help text and the value's name.
    QCommandLineOption help{QStringLiteral("help")};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption port{QStringLiteral("port")};
    QCommandLineOption record{QStringLiteral("record")};
    QCommandLineOption trend{QStringLiteral("trend")};
    QCommandLineOption trendPicture{QStringLiteral("trend-picture")};
    QCommandLineOption noDialog{QStringLiteral("no-dialog")};
    QCommandLineOption headless{QStringLiteral("headless")};
    QCommandLineOption sound{QStringLiteral("sound")};
    QCommandLineOption noSound{QStringLiteral("no-sound")};
    QCommandLineOption speed{QStringLiteral("speed")};
    QCommandLineOption pressStart{QStringLiteral("press-start")};
    QCommandLineOption until{QStringLiteral("until")};
    QCommandLineOption maxRun{QStringLiteral("max-run")};
    QCommandLineOption check{QStringLiteral("check")};
    QCommandLineOption report{QStringLiteral("report")};
    QCommandLineOption fault{QStringLiteral("fault")};
    QCommandLineOption faults{QStringLiteral("faults")};
    QCommandLineOption faultFile{QStringLiteral("fault-file")};
    QCommandLineOption defaults{QStringLiteral("defaults")};
    QCommandLineOption noDefaults{QStringLiteral("no-defaults")};
    /// The lab's modbus-address: where a plain --port modbus listens; empty for 127.0.0.1:1502.
    QString modbusAddress;
    QCommandLineOption plant{QStringLiteral("plant")};
    QCommandLineOption variant{QStringLiteral("variant")};
#ifdef PASTEURIZER_HAVE_LAB
    // These exist only in a build with the lab. In other builds the names are not registered
    // either, so --lab ends as an unknown option instead of being silently ignored.
    QCommandLineOption lab{QStringLiteral("lab")};
    QCommandLineOption labCa{QStringLiteral("lab-ca")};
    QCommandLineOption bench{QStringLiteral("bench")};
    QCommandLineOption labUser{QStringLiteral("lab-user")};
    QCommandLineOption labPasswordFile{QStringLiteral("lab-password-file")};
#endif
};

// Joins the help of the port kinds in this build, so a new kind appears in --help without a change
// here. Two kinds with the helps A and B give the heading line, then "A;" and "B." on lines of
// their own.
QString portHelp() {
    QString text = QStringLiteral("How to reach the controller:\n");
    const auto& kinds = builtPortKinds().kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        text +=
            (i > 0 ? QStringLiteral(";\n") : QString()) + QString::fromStdString(std::string(kinds[i].help));
    }
    return text + QStringLiteral(".");
}

// One option of the program as --help shows it: where it is kept, its name, the name of its value
// (none: a flag) and what it does.
struct OptionRow {
    // A pointer to a member, not an option: the same row can then fill the Options made for either
    // parser in addOptions and read from it in givenTwice.
    QCommandLineOption Options::*member;
    const char* name;
    // A row with a value is refused when the option is given more than once. A new option that may
    // be repeated also has to be named in givenTwice.
    const char* value;
    const char* help;
    // A function and not a text, so it runs when addOptions builds the help and this table does
    // not need the other files' tables to be initialised before it.
    std::string (*helpTail)() = nullptr; // the rest of the help, made from a table
};

// The end of --check's help: the kinds of rule, from their table.
std::string checkKindsHelp() {
    return checkKindsForms() + ".";
}

// The end of --fault's help: the kinds of fault, from their table.
std::string faultKindsHelp() {
    // Continues the --fault row's text, which breaks off after "heater, chiller; ", hence the
    // lower-case start.
    return "kinds " + faults::wiringKindsWords() + "; inside the plant " + faults::physicsKindsWords() +
           ". Repeatable (docs/faults.md).";
}

// The program's own options after --port, in the order --help lists them.
const std::array programOptions{
    OptionRow{&Options::record, "record", "FILE",
              "Record the whole run to FILE as it goes: FILE.vcd for waveform viewers (GTKWave, PulseView), "
              "FILE.csv for spreadsheets (docs/recording.md)."},
    OptionRow{&Options::trendPicture, "trend-picture", "FILE",
              "With --headless: at the end of the run, draw its trend (the whole run, as the trend window's "
              "export draws it) to FILE.png or FILE.svg."},
    OptionRow{&Options::trend, "trend", nullptr,
              "Open the trend window (the level, the temperature and the controller's lines over time) with "
              "the main window."},
    OptionRow{&Options::noDialog, "no-dialog", nullptr,
              "When the port cannot be reached, say why on standard error only: no dialog offers the "
              "virtual bench or the Modbus server instead (for scripts and launchers)."},
    OptionRow{&Options::headless, "headless", nullptr,
              "Run without a window and without a display; sound off unless --sound. START is pressed once "
              "1 s into the run unless --press-start says when."},
    OptionRow{&Options::sound, "sound", nullptr,
              "Play the sounds: with --headless, or in the window when the lab's defaults turn them off."},
    OptionRow{&Options::noSound, "no-sound", nullptr, "Play no sounds, in the window or headless."},
    OptionRow{&Options::speed, "speed", "FACTOR",
              "Run FACTOR times faster than real time (up to 1e9; a factor the PC cannot keep runs as fast "
              "as it can, and says so), or as fast as possible (max); only for the virtual bench and a "
              "simulated board (--port avr), whose controllers run on the simulator's clock."},
    OptionRow{&Options::pressStart, "press-start", "TIME",
              "With --headless: press START at TIME of the run, such as 1s, 2.5s or 120 ticks (60 ms each); "
              "may be given more than once."},
    OptionRow{&Options::until, "until", "END",
              "End the run by itself: batch (the tank drained after a pasteurizing period), or a TIME such "
              "as 90s or 1500 ticks; the first error ends it too."},
    OptionRow{&Options::maxRun, "max-run", "TIME",
              "With --headless: end a run that is still going after TIME of run time, such as 30min, with "
              "exit status 4; 10min with --until batch unless given, none for no limit."},
    OptionRow{&Options::check, "check", "FILE",
              "Judge the run by the rules in FILE (TOML, docs/grading.md): a Checks window shows them live, "
              "a report goes to standard output at the end, and the exit status is 3 when a rule failed. "
              "Each [[check]] has a name and one of: ",
              &checkKindsHelp},
    OptionRow{&Options::report, "report", "FILE",
              "With --check: write the checks' outcome to FILE.xml as JUnit XML, for CI systems."},
    OptionRow{&Options::fault, "fault", "FAULT",
              "An instructor's fault on a controller line, hidden from the student's window, with or "
              "without a window: LINE=KIND[:PARAM][@TIME|@TICKt|@when:CONDITION], such as d3=stuck0@20s, "
              "heater=stuckoff@300t, d2=delay:50, d4=intermittent:25%, d3=ok@40s, "
              "'d3=stuck0@when:level>=10' (at the end of the first scan tick where the condition holds, "
              "written as in a check file). Every user of the PC can read the command line (ps): give "
              "faults a student must not see with --fault-file or --faults. Lines d0-d7, pump, valve, "
              "heater, chiller; ",
              &faultKindsHelp},
    OptionRow{&Options::faults, "faults", "FILE",
              "Arm the faults of a TOML scenario FILE at the start (docs/faults.md; examples/faults/ has "
              "scenarios with check files that grade them); --fault-file and --fault options apply after "
              "it."},
    OptionRow{&Options::faultFile, "fault-file", "FILE",
              "Arm the faults in FILE, one a line as --fault takes them (# begins a comment), or from "
              "standard input with - (echo d3=stuck0@20s | pasteurizer-sim --fault-file - ...), "
              "out of sight of ps; after --faults, before each --fault."},
    OptionRow{&Options::defaults, "defaults", "FILE",
              "Read the lab's defaults from FILE only, instead of " PASTEURIZER_SYSTEM_DEFAULTS
              " and ~/.config/pasteurizer-sim/defaults.toml (docs/lab-pc.md)."},
    OptionRow{&Options::noDefaults, "no-defaults", nullptr,
              "Read no defaults file: only the command line counts (for scripts)."},
    OptionRow{&Options::plant, "plant", "FILE",
              "The plant's rates and positions from a TOML FILE: fill and drain steps per tick, °F per "
              "heating and chilling tick, start temperature, the level sensor's step and hysteresis, a drift "
              "toward the room, and the bounds of seeded variants (docs/plants.md; examples/plants/)."},
    OptionRow{&Options::variant, "variant", "SEED",
              "A plant of its own for SEED (any text, such as a student's name or ID), derived within the "
              "bounds of the --plant file's [variant] table, or rates within 30 % and the level sensor "
              "within 2 steps; the same seed gives the same plant on every machine (docs/plants.md)."},
#ifdef PASTEURIZER_HAVE_LAB
    OptionRow{&Options::lab, "lab", "URL",
              "Publish the run to the lab's MQTT broker at URL, mqtt://HOST[:PORT] (1883 unless given) or "
              "mqtts://HOST[:PORT] (TLS, 8883 unless given): the state, the events and the instructor's "
              "faults under pasteurizer/NAME/, and obey the commands sent there (docs/lab.md). The run goes "
              "on while the broker is down. The password comes from the environment variable "
              "PASTEURIZER_LAB_PASSWORD or --lab-password-file, never from the command line."},
    OptionRow{&Options::labCa, "lab-ca", "FILE",
              "With --lab mqtts://: the certificate authority (PEM) the broker's certificate is checked "
              "against, instead of the system's."},
    OptionRow{&Options::bench, "bench", "NAME",
              "With --lab: the bench's name in the lab's topics, 1 to 64 letters, digits, '-' and '_'; the "
              "host name unless given."},
    OptionRow{&Options::labUser, "lab-user", "NAME",
              "With --lab: the user name on the broker; the bench's name unless given."},
    OptionRow{&Options::labPasswordFile, "lab-password-file", "FILE",
              "With --lab: read the broker's password from the first line of FILE (instead of "
              "PASTEURIZER_LAB_PASSWORD)."},
#endif
};

// The window toolkit's own options, let through and hidden from --help.
void addToolkitOptions(QCommandLineParser& parser) {
    // QCoreApplication leaves these options among the arguments, so the parser meets them. Without
    // registration, an argument such as -platform would fail the parse as an unknown option.
    for (const QString& name : toolkitOptionsWithValue) {
        // The value name is what makes the option take a value, so that "-platform offscreen" uses
        // up both words. Help does not show it, as the option is hidden.
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : toolkitFlags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The options of the kinds of port this build reaches, in the order the kinds declare them.
void addPortKindOptions(QCommandLineParser& parser) {
    // These options have no member in Options, since the set depends on the build. Code that needs
    // one looks it up in the parser by name.
    for (const PortOption& kindOption : builtPortKinds().options()) {
        const QString name = QString::fromStdString(std::string(kindOption.name));
        // As in programOptions, a null value name means a flag, which takes no value.
        parser.addOption(kindOption.value == nullptr
                             ? QCommandLineOption(name, QString::fromUtf8(kindOption.help))
                             : QCommandLineOption(name, QString::fromUtf8(kindOption.help),
                                                  QString::fromUtf8(kindOption.value)));
    }
}

// Registers the same options on whichever parser it is given. The returned Options also work with
// another parser set up by this function, because Qt looks options up by name.
Options addOptions(QCommandLineParser& parser) {
    Options o;
    parser.setApplicationDescription(
        QStringLiteral("Flash-pasteurizer plant simulator for controller training benches: the controller's "
                       "outputs come in on the parallel port's status lines, its inputs go out on the data "
                       "lines."));
    // Single-dash words are the toolkit's options (-platform offscreen), not groups of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // This also registers help-all, which parseCommandLine asks for by name. Neither help nor
    // version prints or exits by itself here: that happens in Qt's process(), while
    // parseCommandLine uses parse() and answers them itself.
    o.help = parser.addHelpOption();
    o.version = parser.addVersionOption();
    // With the default, value() gives "ppdev" when the option is absent, while isSet() stays
    // false. That difference lets addLabDefaults still put the lab's port in place of the default.
    o.port = QCommandLineOption(QStringLiteral("port"), portHelp(), QStringLiteral("PORT"),
                                QStringLiteral("ppdev"));
    parser.addOption(o.port);
    for (const OptionRow& row : programOptions) {
        const QString help = QString::fromUtf8(row.help) +
                             QString::fromStdString(row.helpTail ? row.helpTail() : std::string());
        // Replaces the bare option in the struct before registering it, so that the struct and the
        // parser hold the same definition.
        o.*row.member = row.value == nullptr ? QCommandLineOption(QString::fromUtf8(row.name), help)
                                             : QCommandLineOption(QString::fromUtf8(row.name), help,
                                                                  QString::fromUtf8(row.value));
        parser.addOption(o.*row.member);
        // Help lists options in the order of registration, so this puts the port kinds' options
        // right after --variant. It is also the only place that registers them: without the
        // --variant row they would be refused as unknown.
        if (row.member == &Options::variant) {
            addPortKindOptions(parser);
        }
    }
    addToolkitOptions(parser);
    return o;
}

// The run's judging: --check and --report; an error text when one is wrong.
std::optional<QString> readCheckOptions(const QCommandLineParser& parser, const Options& o,
                                        CommandLine& result) {
    // The check file is read and parsed at this point, so a mistake in it ends the command line
    // with a usage error before a run starts.
    if (parser.isSet(o.check)) {
        auto file = loadCheckFile(parser.value(o.check).toStdString());
        if (!file) {
            return fileMistake(file.error().message(), "a check file", "grading.md");
        }
        // Held as a shared pointer to const: its holders share one set of rules that none of them
        // can change through it.
        result.checks = std::make_shared<const CheckFile>(*std::move(file));
    }
    // Has to follow --check, because result.checks tells whether there is anything to report on.
    if (parser.isSet(o.report)) {
        if (!result.checks) {
            return QStringLiteral("--report needs --check");
        }
        // Stored before its ending is tested, which does no harm: on an error the caller throws
        // the half-filled result away. The ending is compared with case, so "run.XML" is refused.
        result.report = parser.value(o.report).toStdString();
        if (!parser.value(o.report).endsWith(QStringLiteral(".xml"))) {
            return QStringLiteral("--report takes a file name ending in .xml, not \"%1\"")
                .arg(parser.value(o.report));
        }
    }
    return std::nullopt;
}

// --max-run: how long a headless run may go; 10 min by default when it waits for the batch's end.
std::optional<QString> readMaxRun(const QCommandLineParser& parser, const Options& o, CommandLine& result) {
    // Only a headless run that waits for the batch's end gets a limit unasked, since such a run
    // might never see that end. A run until a TIME, or one in a window, keeps maxRun as it was.
    if (!parser.isSet(o.maxRun)) {
        if (result.headless && result.until.kind == RunEnd::Kind::Batch) {
            result.maxRun = defaultMaxRun;
        }
        return std::nullopt;
    }
    if (!result.headless) {
        return QStringLiteral("--max-run needs --headless");
    }
    const QString text = parser.value(o.maxRun);
    // Returning without setting maxRun is the point here: "none" also skips the default limit that
    // a headless batch run would have got above.
    if (text == QStringLiteral("none")) {
        return std::nullopt;
    }
    const auto time = parseRunDuration(text.toStdString());
    // Zero is refused along with text that does not parse, since a limit of 0 would be reached as
    // the run begins. "30min" passes, "0s" does not.
    if (!time || *time <= RunTime{0}) {
        return QStringLiteral(
                   "--max-run takes a run time such as 30min, 600s or 10000 ticks, or none, not \"%1\"")
            .arg(shown(text));
    }
    result.maxRun = *time;
    return std::nullopt;
}

// The run's time and its judging: --speed, --press-start, --until, --check, --report, --headless, --sound.
std::optional<QString> readGradingOptions(const QCommandLineParser& parser, const Options& o,
                                          CommandLine& result) {
    // Stored first, because the tests below and readMaxRun depend on it.
    result.headless = parser.isSet(o.headless);
    if (parser.isSet(o.pressStart) && !result.headless) {
        return QStringLiteral("--press-start needs --headless");
    }
    if (parser.isSet(o.sound) && parser.isSet(o.noSound)) {
        return QStringLiteral("--sound and --no-sound contradict each other: choose one");
    }
    // Without either option a window plays sounds and a headless run does not. --sound turns them
    // on in both, and --no-sound turns them off. The two together were refused above, so the order
    // of the terms does not matter.
    result.sound = parser.isSet(o.sound) || (!result.headless && !parser.isSet(o.noSound));
    if (parser.isSet(o.trendPicture)) {
        if (!result.headless) {
            return QStringLiteral("--trend-picture needs --headless");
        }
        const QString picture = parser.value(o.trendPicture);
        if (!picture.endsWith(QStringLiteral(".png")) && !picture.endsWith(QStringLiteral(".svg"))) {
            return QStringLiteral("--trend-picture takes a file name ending in .png or .svg, not \"%1\"")
                .arg(shown(picture));
        }
        result.trendPicture = picture.toStdString();
    }
    if (parser.isSet(o.speed)) {
        const QString text = parser.value(o.speed);
        bool number = false;
        // "max" is stored as the factor 0.0, so a typed 0 has to be refused below or it would mean
        // as fast as possible. For "max", number stays false, which is why the next test looks at
        // the text first.
        const double factor = text == QStringLiteral("max") ? 0.0 : text.toDouble(&number);
        if (text != QStringLiteral("max") && (!number || !(factor > 0.0) || factor > 1e9)) {
            return QStringLiteral("--speed takes a factor above 0, such as 10, or max, not \"%1\"").arg(text);
        }
        // Needs result.port, so the port must have been chosen already. Factor 1 is accepted on
        // any port because it is real time anyway, while "max", being 0.0, is refused here like
        // any other factor.
        if (result.port.kind().onTheSimulatorsClock.empty() && factor != 1.0) {
            return QStringLiteral(
                       "--speed needs %1: the controller on --port %2 runs in real time and cannot "
                       "follow the simulator's clock")
                .arg(QString::fromStdString(builtPortKinds().onTheSimulatorsClock()), parser.value(o.port));
        }
        result.speed = factor;
    }
    // The presses keep the order of the command line: they are not sorted and equal times are not
    // merged. Unlike --max-run, a time of zero is not refused here.
    for (const QString& text : parser.values(o.pressStart)) {
        const auto time = parseRunDuration(text.toStdString());
        if (!time) {
            return QStringLiteral("--press-start takes a run time such as 1s, 2.5s or 120 ticks, not \"%1\"")
                .arg(text);
        }
        result.pressStart.push_back(*time);
    }
    // Applies only when no press was asked for. With --press-start 5s the list holds 5 s alone,
    // without a further press at 1 s.
    if (result.headless && result.pressStart.empty()) {
        result.pressStart.emplace_back(std::chrono::seconds(1));
    }
    if (parser.isSet(o.until)) {
        const auto end = parseRunEnd(parser.value(o.until).toStdString());
        if (!end) {
            return QStringLiteral("--until takes batch or a run time such as 90s or 1500 ticks, not \"%1\"")
                .arg(parser.value(o.until));
        }
        result.until = *end;
    }
    // Has to follow --until, because the default limit depends on the kind of end stored in
    // result.until.
    if (auto error = readMaxRun(parser, o, result)) {
        return error;
    }
    return readCheckOptions(parser, o, result);
}

// The instructor's faults: the scenario file's, then the fault file's, then each --fault in order; an
// error text when one is wrong, and then no run starts.
std::optional<QString> readFaultOptions(const QCommandLineParser& parser, const Options& o,
                                        CommandLine& result) {
    // The scenario is assigned whole and replaces anything in result.faults, so it must come
    // before the two sources below, which append to the list inside it.
    if (parser.isSet(o.faults)) {
        auto scenario = faults::readScenarioFile(parser.value(o.faults).toStdString());
        if (!scenario) {
            return fileMistake("--faults: " + scenario.error().message(), "a fault scenario", "faults.md");
        }
        result.faults = *std::move(scenario);
    }
    if (parser.isSet(o.faultFile)) {
        auto listed = faults::readFaultList(parser.value(o.faultFile).toStdString());
        if (!listed) {
            return fileMistake("--fault-file: " + listed.error().message(), "a fault list", "faults.md");
        }
        // Appended behind the scenario's faults. With two faults in the scenario, one in this file
        // and one --fault, the list holds them in just that order.
        result.faults.faults.insert(result.faults.faults.end(), listed->begin(), listed->end());
    }
    for (const QString& text : parser.values(o.fault)) {
        const auto armed = faults::parseFault(text.toStdString());
        if (!armed) {
            // The mistake is on the command line itself and not in a file, so the message gets the
            // --help hint instead of a guide. Passing both texts to one arg() call fills both
            // places in one pass, so a "%2" typed in the fault is not taken for a placeholder.
            return QStringLiteral("--fault %1: %2")
                .arg(text, QString::fromStdString(armed.error().message()));
        }
        result.faults.faults.push_back(*armed);
    }
    return std::nullopt;
}

// An option that takes one value, given more than once: refused rather than keeping the last.
std::optional<QString> givenTwice(const QCommandLineParser& parser, const Options& o) {
    // These two options are read with values() and all their values are used, so giving them again
    // adds to the run instead of replacing a value.
    const auto repeatable = [](QCommandLineOption Options::*member) {
        return member == &Options::pressStart || member == &Options::fault;
    };
    // Runs on the arguments with the lab's defaults already appended. That raises no false alarm,
    // because addLabDefaults leaves out a setting when the user gave its option.
    for (const OptionRow& row : programOptions) {
        const QCommandLineOption& option = o.*row.member;
        const auto count = parser.values(option).size();
        // Only options with a value are tested: a flag given twice says the same as once.
        if (row.value != nullptr && !repeatable(row.member) && count > 1) {
            return QStringLiteral("--%1 is given %2 times: give it once")
                .arg(option.names().constFirst())
                .arg(count);
        }
    }
    // The port kinds' options are outside the table, so they get a second pass by name, and each
    // one declares for itself whether it may be repeated.
    for (const PortOption& option : builtPortKinds().options()) {
        const auto count = parser.values(QString::fromStdString(std::string(option.name))).size();
        if (option.value != nullptr && !option.repeatable && count > 1) {
            return QStringLiteral("--%1 is given %2 times: give it once")
                .arg(QString::fromStdString(std::string(option.name)))
                .arg(count);
        }
    }
    return std::nullopt;
}

// The plant: the --plant file's, then the --variant its seed derives; an error text when one is wrong.
std::optional<QString> readPlantOptions(const QCommandLineParser& parser, const Options& o,
                                        CommandLine& result) {
    // Starts as a default PlantFile, so without --plant its own plant and bounds are used, also as
    // the base for --variant.
    PlantFile file;
    std::string where;
    if (parser.isSet(o.plant)) {
        where = parser.value(o.plant).toStdString();
        auto read = readPlantFile(where);
        if (!read) {
            return fileMistake("--plant " + read.error().message(), "a plant file", "plants.md");
        }
        file = *read;
    }
    result.plant = file.plant;
    if (parser.isSet(o.variant)) {
        const std::string seed = parser.value(o.variant).toStdString();
        // An empty seed usually comes from an unset shell variable, and would give the same plant
        // to everyone who made that slip.
        if (seed.empty()) {
            return QStringLiteral("--variant takes a seed: any text, such as a student's name or ID");
        }
        // Derived from the file's plant and not from result.plant, within the bounds the same file
        // sets, so --plant and --variant combine whatever their order on the command line.
        result.plant = deriveVariant(file.plant, file.bounds, seed);
        where += (where.empty() ? "" : ", ") + std::string("variant \"") + seed + "\"";
    }
    // The note appears only when one of the options was given. --plant a.toml with --variant s7
    // gives 'a.toml, variant "s7": ' and then the plant's description, while --variant alone
    // starts at the word variant.
    if (!where.empty()) {
        result.plantNote = where + ": " + describePlant(result.plant);
    }
    return std::nullopt;
}

#ifdef PASTEURIZER_HAVE_LAB
// This machine's name, as far as its first dot.
std::string hostName() {
    // All zeros, and gethostname is told of one byte less than there is, so the last byte stays a
    // terminator even when a long name is cut off without one.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    const std::string host(name.data());
    // "pc7.lab" gives "pc7". For a name without a dot, find returns npos and substr takes the
    // whole name.
    return host.substr(0, host.find('.'));
}

// The broker's password: the first line of --lab-password-file, or else PASTEURIZER_LAB_PASSWORD; an
// error text when the file cannot be read.
std::optional<QString> readLabPassword(const QCommandLineParser& parser, const Options& o,
                                       lab::LabSettings& lab) {
    // The file wins when it is given, and the variable is then not looked at. An unset variable
    // gives an empty password and no error, while a file with an empty first line is refused
    // below.
    if (!parser.isSet(o.labPasswordFile)) {
        const char* password = std::getenv("PASTEURIZER_LAB_PASSWORD");
        lab.password = password != nullptr ? password : "";
        return std::nullopt;
    }
    const std::string path = parser.value(o.labPasswordFile).toStdString();
    // A regular file only, and a small one: a named pipe would hold the start-up, /dev/zero never end.
    constexpr std::size_t largestPasswordFile = 64'000;
    const auto text = readRegularFile(path, largestPasswordFile);
    if (!text) {
        return QStringLiteral("--lab-password-file %1: cannot read it: %2")
            .arg(shown(parser.value(o.labPasswordFile)), QString::fromStdString(text.error().message()));
    }
    // Without a newline, find returns npos and the whole text is the password. Anything after the
    // first line is ignored.
    lab.password = text->substr(0, text->find('\n'));
    // A file written with Windows line ends leaves a carriage return at the end of the line, which
    // would otherwise count as part of the password: "abc\r\nnote" is first cut to "abc\r", then
    // to "abc".
    if (!lab.password.empty() && lab.password.back() == '\r') {
        lab.password.pop_back();
    }
    // Tested after the carriage return is gone, so a line that holds nothing else counts as empty
    // too.
    if (lab.password.empty()) {
        return QStringLiteral("--lab-password-file %1: its first line is empty: write the password there")
            .arg(shown(parser.value(o.labPasswordFile)));
    }
    return std::nullopt;
}

// The lab's broker: --lab, --lab-ca, --bench, --lab-user, --lab-password-file; an error text when one is
// wrong.
std::optional<QString> readLabOptions(const QCommandLineParser& parser, const Options& o,
                                      CommandLine& result) {
    // Without --lab the other lab options have nothing to act on. They are refused instead of
    // ignored, so that a forgotten --lab is noticed.
    if (!parser.isSet(o.lab)) {
        for (const QCommandLineOption* option : {&o.labCa, &o.bench, &o.labUser, &o.labPasswordFile}) {
            if (parser.isSet(*option)) {
                return QStringLiteral("--%1 needs --lab").arg(option->names().constFirst());
            }
        }
        return std::nullopt;
    }
    auto address = lab::parseBrokerAddress(parser.value(o.lab).toStdString());
    if (!address) {
        return QString::fromStdString(address.error().message());
    }
    lab::LabSettings lab;
    lab.broker = *std::move(address);
    if (parser.isSet(o.labCa)) {
        if (!lab.broker.tls) {
            return QStringLiteral("--lab-ca needs --lab mqtts://HOST: a certificate is for a TLS connection");
        }
        lab.caFile = parser.value(o.labCa).toStdString();
        // Tests now whether the file can be read, so a wrong path is reported before the run
        // starts. What is in the file is not looked at here.
        if (::access(lab.caFile.c_str(), R_OK) != 0) {
            return QStringLiteral("--lab-ca %1: cannot read it: %2")
                .arg(shown(parser.value(o.labCa)), QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    // The host's name is only a fallback, and the check that follows covers both sources: a name
    // made from the host has to pass the same rules as a typed one.
    lab.bench =
        parser.isSet(o.bench) ? parser.value(o.bench).toStdString() : lab::benchNameFromHost(hostName());
    if (const auto named = lab::checkBenchName(lab.bench); !named) {
        return QStringLiteral("--bench: ") + QString::fromStdString(named.error().message());
    }
    // Falls back to the bench's name, which is why the bench is settled first. The test for an
    // empty user below catches --lab-user given with an empty text.
    lab.user = parser.isSet(o.labUser) ? parser.value(o.labUser).toStdString() : lab.bench;
    if (lab.user.empty()) {
        return QStringLiteral("--lab-user takes the bench's user name on the broker, not an empty text");
    }
    if (auto error = readLabPassword(parser, o, lab)) {
        return error;
    }
    // Takes the name of the port chosen earlier, so readRunOptions has to set result.port before
    // it calls this function.
    lab.port = std::string(result.port.name());
    // Stored only once every lab option has passed, so result.lab is not set by a reading that
    // failed halfway.
    result.lab = std::move(lab);
    return std::nullopt;
}
#endif

// The options the parser was given, as a port kind reads its own.
class GivenToParser final : public GivenOptions {
public:
    // Keeps a reference, so the parser has to outlive this object. readRunOptions makes one for
    // the length of its own call.
    explicit GivenToParser(const QCommandLineParser& parser)
        : m_parser(parser) {}
    // The name must be one that addPortKindOptions registered; Qt answers for an unknown name as
    // if the option were not set.
    [[nodiscard]] bool isSet(std::string_view name) const override { return m_parser.isSet(qt(name)); }
    [[nodiscard]] std::string value(std::string_view name) const override {
        return m_parser.value(qt(name)).toStdString();
    }
    // Gives the values in the order of the command line, where value() above gives only the last
    // of them.
    [[nodiscard]] std::vector<std::string> values(std::string_view name) const override {
        std::vector<std::string> all;
        for (const QString& value : m_parser.values(qt(name))) {
            all.push_back(value.toStdString());
        }
        return all;
    }

private:
    // A string_view need not end in a zero byte, so the name is copied into a std::string first,
    // which knows its length.
    static QString qt(std::string_view name) { return QString::fromStdString(std::string(name)); }
    const QCommandLineParser& m_parser;
};

// What the options ask the run for; an error text when one is wrong.
std::optional<QString> readRunOptions(const QCommandLineParser& parser, const Options& o,
                                      CommandLine& result) {
    // The program takes options only. A stray word, such as the 5 in "--headless 5", lands here
    // instead of being dropped.
    if (!parser.positionalArguments().isEmpty()) {
        return QStringLiteral("unexpected argument \"%1\"")
            .arg(shown(parser.positionalArguments().constFirst()));
    }
    // --port is not a row of programOptions, so givenTwice does not count it. When it is absent,
    // values() returns the single default, and the count is 1.
    if (parser.values(o.port).size() > 1) {
        return QStringLiteral("--port is given %1 times: choose one connection")
            .arg(parser.values(o.port).size());
    }
    if (auto error = givenTwice(parser, o)) {
        return error;
    }
    QString port = parser.value(o.port);
    // Only a plain "modbus" gets the lab's address: with HOST:1502 it becomes "modbus:HOST:1502".
    // An address typed after --port modbus: is left as it is.
    if (port == QStringLiteral("modbus") && !o.modbusAddress.isEmpty()) {
        port += QLatin1Char(':') + o.modbusAddress;
    }
    auto choice = parsePortChoice(port.toStdString());
    if (!choice) {
        const std::string& error = choice.error().message();
        // Everything from the third field on, so colons inside the path survive:
        // "virtual:script:dir/a:b" gives "dir/a:b".
        const QString script = parser.value(o.port).section(QLatin1Char(':'), 2);
        // Only a message that begins with the script's path and a colon is about the script's
        // contents and gets the guide; other errors about the port are shown as they are. The test
        // for an empty script keeps the prefix from shrinking to a bare colon.
        if (parser.value(o.port).startsWith(QStringLiteral("virtual:script:")) && !script.isEmpty() &&
            error.starts_with(script.toStdString() + ":")) {
            return fileMistake(error, "a controller script", "grading.md");
        }
        return QString::fromStdString(error);
    }
    result.port = *std::move(choice);
    // Taken from the completed text, so it includes the lab's address: "modbus:HOST:1502" gives
    // "HOST:1502". A port without a colon, such as "ppdev", gives an empty text.
    result.portArgument = port.section(QLatin1Char(':'), 1).toStdString();
    if (parser.isSet(o.record)) {
        result.record = parser.value(o.record).toStdString();
        // The name's ending chooses the format, so a name that fits none is refused now and not
        // when the recording would begin.
        if (!traceFormatFor(result.record)) {
            return QStringLiteral("--record takes a file name ending in .vcd or .csv, not \"%1\"")
                .arg(shown(parser.value(o.record)));
        }
    }
    result.trend = parser.isSet(o.trend);
    result.noDialog = parser.isSet(o.noDialog);
    if (auto error = readGradingOptions(parser, o, result)) {
        return error;
    }
    if (auto error = readFaultOptions(parser, o, result)) {
        return error;
    }
    if (auto error = readPlantOptions(parser, o, result)) {
        return error;
    }
#ifdef PASTEURIZER_HAVE_LAB
    if (auto error = readLabOptions(parser, o, result)) {
        return error;
    }
#endif
    // The port kind's own options, last.
    const GivenToParser given(parser);
    // Passes the port as the parser has it, without the lab's modbus address that may have been
    // added above. The port itself must already be chosen and stored in result.port.
    if (auto read = builtPortKinds().readOptions(given, parser.value(o.port).toStdString(), result.port);
        !read) {
        return QString::fromStdString(read.error().message());
    }
    return std::nullopt;
}

// The help, with the program's name where the parser puts the path it was started from, and where the
// documentation is.
QString helpText(const QCommandLineParser& parser) {
    // Qt begins its text with "Usage: ", the path and a space. "Usage: /opt/bin/pasteurizer-sim
    // [options]" becomes "Usage: pasteurizer-sim [options]". A text that begins otherwise, as a
    // translated one may, is left alone.
    QString text = parser.helpText();
    const QString usageLine = QStringLiteral("Usage: ");
    if (text.startsWith(usageLine)) {
        const auto end = text.indexOf(QLatin1Char(' '), usageLine.size());
        text.replace(usageLine.size(), end - usageLine.size(), programName);
    }
    // Written by hand and not made from constants such as usageError, so a changed exit status has
    // to be changed here as well.
    text += QStringLiteral(
        "\nExit status:\n"
        "  0  the run ended well (and every --check rule passed)\n"
        "  1  the start-up failed: the port, the --record or the --report file could not be opened\n"
        "  2  a bad command line or a file it names (nothing started), or an error report ended the run\n"
        "  3  a --check rule failed or was in error (also in a run --max-run ended)\n"
        "  4  a headless run reached --max-run before its end, no --check rule failed\n"
        "  5  the recording or the report could not be written whole (a full disk)\n");
    text += QStringLiteral("\n") + QString::fromStdString(grade::gradeHelp());
    return text + QStringLiteral("\nFiles:\n"
                                 "  " PASTEURIZER_SYSTEM_DEFAULTS "  the lab's defaults, then\n"
                                 "  ~/.config/pasteurizer-sim/defaults.toml  the user's ($XDG_CONFIG_HOME "
                                 "instead of ~/.config when set):\n"
                                 "  read before the command line, which wins over them; --defaults FILE or "
                                 "--no-defaults instead (docs/lab-pc.md).\n"
                                 "\nDocumentation: man pasteurizer-sim, and " PASTEURIZER_DOC_DIR
                                 " (connecting a controller, Modbus, recording, the window, sound, a lab "
                                 "PC).\n");
}

// The lab's defaults the command line leaves open, as options after `arguments` (never an option the
// command line gives, so none is repeated), and the modbus-address and fault-pin-hash, which no option
// sets; an error text when a defaults file is wrong.
std::optional<QString> addLabDefaults(const QCommandLineParser& parser, Options& o,
                                      const std::vector<std::string>& defaultsFiles, QStringList& arguments,
                                      CommandLine& result) {
    // The parser here has seen the user's own arguments only, so isSet() means that the user typed
    // the option.
    if (parser.isSet(o.defaults) && parser.isSet(o.noDefaults)) {
        return QStringLiteral("--defaults and --no-defaults contradict each other: choose one");
    }
    if (parser.isSet(o.noDefaults)) {
        return std::nullopt;
    }
    // A file named with --defaults takes the place of the standard ones instead of joining them,
    // and read() is told which of the two cases it has.
    const bool named = parser.isSet(o.defaults);
    auto read = lab_defaults::read(
        named ? std::vector{parser.value(o.defaults).toStdString()} : defaultsFiles, named);
    if (!read) {
        return QString::fromStdString(read.error().message());
    }
    const lab_defaults::Defaults& defaults = *read;
    // Appends one setting as a single argument unless it counts as given. An option "port" with
    // the value "modbus" becomes "--port=modbus", and an empty value gives a bare flag. The
    // option's name comes from the setting, so it can differ from the key.
    const auto add = [&](const char* key, bool given) {
        const lab_defaults::Setting* setting = defaults.find(key);
        if (setting != nullptr && !given) {
            arguments << QStringLiteral("--") + QString::fromStdString(setting->option) +
                             (setting->value.empty() ? QString()
                                                     : '=' + QString::fromStdString(setting->value));
        }
    };
    add("port", parser.isSet(o.port));
    // No option carries this, so it travels in Options to readRunOptions. It is kept even when the
    // user typed --port, because a typed plain "modbus" uses it too.
    if (const auto* address = defaults.find("modbus-address")) {
        o.modbusAddress = QString::fromStdString(address->value);
    }
    // A kind's option only where a port of that kind is chosen: another port would refuse it.
    const auto* port = defaults.find("port");
    // The port the second parse will see, worked out ahead of it: the typed one, else the lab's,
    // else an empty text when neither names one.
    const std::string portText = parser.isSet(o.port) ? parser.value(o.port).toStdString()
                                 : port != nullptr    ? port->value
                                                      : std::string();
    // The kind is the part before the first colon: "virtual:script:a" gives "virtual", and
    // "modbus" stays whole. The view points into portText, which therefore has to stay alive and
    // unchanged while kind is in use.
    const std::string_view kind = std::string_view(portText).substr(0, portText.find(':'));
    for (const PortOption& option : builtPortKinds().options()) {
        const auto takers = builtPortKinds().kindsTaking(option.name);
        const bool taken = std::find(takers.begin(), takers.end(), kind) != takers.end();
        // Passing "not taken by this kind" as if the option were given is what makes add() leave
        // the setting out.
        add(std::string(option.name).c_str(),
            parser.isSet(QString::fromStdString(std::string(option.name))) || !taken);
    }
    // Either flag counts as an answer. A default added beside the opposite flag would trip the
    // contradiction test in readGradingOptions and blame the user for it.
    add("sound", parser.isSet(o.sound) || parser.isSet(o.noSound));
#ifdef PASTEURIZER_HAVE_LAB
    // A broker named on the command line comes with its own certificate authority and password.
    add("lab", parser.isSet(o.lab));
    add("lab-ca", parser.isSet(o.labCa) || parser.isSet(o.lab));
    add("lab-password-file", parser.isSet(o.labPasswordFile) || parser.isSet(o.lab));
#endif
    // Goes straight into the result, as there is no option to carry it through the second parse.
    // With --no-defaults this point is not reached and faultPinHash stays as it was.
    if (const auto* hash = defaults.find("fault-pin-hash")) {
        result.faultPinHash = hash->value;
    }
    return std::nullopt;
}

} // namespace

// The first argument has to be the program's name, because QCommandLineParser skips it. The
// defaults files come in as a parameter, so the caller decides where they are looked for.
CommandLine parseCommandLine(const QStringList& arguments, const std::vector<std::string>& defaultsFiles) {
    QCommandLineParser commandLineOnly;
    Options options = addOptions(commandLineOnly);
    if (!commandLineOnly.parse(arguments)) {
        return usage(shown(commandLineOnly.errorText()));
    }
    CommandLine result;
    QStringList withDefaults = arguments;
    // Help and version do not need the lab's defaults, and a mistake in a defaults file must not
    // keep the user from reading them.
    const bool answersAtOnce = commandLineOnly.isSet(options.help) ||
                               commandLineOnly.isSet(options.version) ||
                               commandLineOnly.isSet(QStringLiteral("help-all"));
    if (!answersAtOnce) {
        if (const auto error =
                addLabDefaults(commandLineOnly, options, defaultsFiles, withDefaults, result)) {
            return usage(*error);
        }
    }
    // A new parser for the full list of arguments. What addOptions returns is not needed: the
    // first Options fits this parser by name, and it holds the modbusAddress that addLabDefaults
    // stored.
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(withDefaults)) {
        return usage(shown(parser.errorText()));
    }
    // Asked before version, so help wins when both are given. Both answers return with a text and
    // without run being set, ahead of readRunOptions, so mistakes in the other options' values do
    // not matter.
    if (parser.isSet(options.help) || parser.isSet(QStringLiteral("help-all"))) {
        result.text = helpText(parser).toStdString();
        return result;
    }
    if (parser.isSet(options.version)) {
        result.text = (programName + " " + QStringLiteral(PASTEURIZER_VERSION) + "\n").toStdString();
        return result;
    }
    if (const auto error = readRunOptions(parser, options, result)) {
        return usage(*error);
    }
    // Set only here, after all the readers have accepted their options, so a caller that sees run
    // can rely on the rest being filled in.
    result.run = true;
    return result;
}

CommandLine readCommandLine(int argc, char** argv) {
    // Lives only until this function returns, since Qt allows one application object at a time and
    // the program may need another for its window. A QCoreApplication needs no display, so help
    // and headless runs get this far without one.
    QCoreApplication reading(argc, argv);
    QCoreApplication::setApplicationName(programName);
    QCoreApplication::setApplicationVersion(QStringLiteral(PASTEURIZER_VERSION));
    return parseCommandLine(QCoreApplication::arguments(),
                            lab_defaults::standardFiles(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
}

void printCommandLineText(const CommandLine& commandLine) {
    // Help and version can then be piped or redirected, while a usage error still shows on the
    // terminal and stays out of the output.
    std::FILE* stream = commandLine.exitStatus == 0 ? stdout : stderr;
    // fputs adds no line end, so the text has to bring its own. The flush below hands it over at
    // once instead of leaving it in the buffer until the program exits.
    std::fputs(commandLine.text.c_str(), stream);
    std::fflush(stream);
}

} // namespace pasteurizer
