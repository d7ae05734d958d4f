#include "app/command_line.h"

#include "run/trace_format.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <optional>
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
const QStringList toolkitFlags{"reverse", "widgetcount", "nograb", "dograb", "sync"};

// An argument as a message shows it.
QString shown(const QString& argument) {
    return QString::fromStdString(shownArgument(argument.toStdString()));
}

CommandLine usage(const QString& error) {
    CommandLine result;
    result.exitStatus = usageError;
    result.text = (programName + ": " + error + "\nTry '" + programName + " --help'.\n").toStdString();
    return result;
}

// The options of the program, and of the window toolkit that it lets through.
struct Options {
    QCommandLineOption help{QStringLiteral("help")};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption port{QStringLiteral("port")};
    QCommandLineOption record{QStringLiteral("record")};
    QCommandLineOption trend{QStringLiteral("trend")};
    QCommandLineOption noDialog{QStringLiteral("no-dialog")};
    QCommandLineOption fault{QStringLiteral("fault")};
    QCommandLineOption faults{QStringLiteral("faults")};
#ifdef PASTEURIZER_HAVE_MODBUS
    QCommandLineOption modbusAllow{QStringLiteral("modbus-allow")};
    QCommandLineOption modbusWatchdog{QStringLiteral("modbus-watchdog")};
#endif
};

QString portHelp() {
    QString text = QStringLiteral(
        "How to reach the controller:\n"
        "ppdev[:DEVICE] the parallel port through the kernel's ppdev device, /dev/parport0 "
        "unless another is named (the default);\n"
        "ioport[:BASE] direct I/O port access at 0x378 or another base, such as 0xD010 for a "
        "PCI Express card (needs the CAP_SYS_RAWIO capability);\n"
        "virtual[:auto|manual] the virtual bench, no hardware: a built-in controller that runs "
        "the batch program (auto, the default) or whose outputs you switch by hand (manual)");
#ifdef PASTEURIZER_HAVE_MODBUS
    text += QStringLiteral(";\nmodbus[:ADDRESS:PORT] a Modbus TCP server for a PLC or soft PLC on the "
                           "network, 127.0.0.1:1502 (this PC only) unless another address is given "
                           "(docs/modbus.md)");
#endif
    return text + QStringLiteral(".");
}

Options addOptions(QCommandLineParser& parser) {
    Options o;
    parser.setApplicationDescription(
        QStringLiteral("Flash-pasteurizer plant simulator for controller training benches: the controller's "
                       "outputs come in on the parallel port's status lines, its inputs go out on the data "
                       "lines."));
    // Single-dash words are the toolkit's options (-platform offscreen), not groups of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    o.help = parser.addHelpOption();
    o.version = parser.addVersionOption();
    o.port = QCommandLineOption(QStringLiteral("port"), portHelp(), QStringLiteral("PORT"),
                                QStringLiteral("ppdev"));
    o.record = QCommandLineOption(
        QStringLiteral("record"),
        QStringLiteral("Record the whole run to FILE as it goes: FILE.vcd for waveform viewers (GTKWave, "
                       "PulseView), FILE.csv for spreadsheets (docs/recording.md)."),
        QStringLiteral("FILE"));
    o.trend = QCommandLineOption(QStringLiteral("trend"),
                                 QStringLiteral("Open the trend window (the level, the temperature and the "
                                                "controller's lines over time) with the main window."));
    o.noDialog = QCommandLineOption(
        QStringLiteral("no-dialog"),
        QStringLiteral(
            "When the port cannot be reached, say why on standard error only: no dialog offers the "
            "virtual bench or the Modbus server instead (for scripts and launchers)."));
    parser.addOptions({o.port, o.record, o.trend, o.noDialog});
    o.fault = QCommandLineOption(
        QStringLiteral("fault"),
        QStringLiteral("An instructor's fault on a controller line, hidden from the student's window: "
                       "LINE=KIND[:PARAM][@TIME|@TICKt], such as d3=stuck0@20s, heater=stuckoff@300t, "
                       "d2=delay:50, d4=intermittent:25%, d3=ok@40s. Lines d0-d7, pump, valve, heater, "
                       "chiller; kinds stuck0 (stuckoff), stuck1 (stuckon), delay:TICKS, invert, "
                       "intermittent:SHARE, ok. Repeatable (docs/faults.md)."),
        QStringLiteral("FAULT"));
    o.faults = QCommandLineOption(QStringLiteral("faults"),
                                  QStringLiteral("Arm the faults of a TOML scenario FILE at the start "
                                                 "(docs/faults.md); --fault options apply after it."),
                                  QStringLiteral("FILE"));
    parser.addOptions({o.fault, o.faults});
#ifdef PASTEURIZER_HAVE_MODBUS
    o.modbusAllow = QCommandLineOption(
        QStringLiteral("modbus-allow"),
        QStringLiteral(
            "With --port modbus: the addresses or networks allowed to connect, separated by commas, "
            "such as 192.168.10.5,192.168.20.0/24. Needed to listen on an address other PCs can "
            "reach; without it only this PC's programs may connect."),
        QStringLiteral("LIST"));
    o.modbusWatchdog = QCommandLineOption(
        QStringLiteral("modbus-watchdog"),
        QStringLiteral("With --port modbus: outputs not written again within MS milliseconds read as off, as "
                       "if the controller's cable were pulled."),
        QStringLiteral("MS"));
    parser.addOptions({o.modbusAllow, o.modbusWatchdog});
#endif
    for (const QString& name : toolkitOptionsWithValue) {
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : toolkitFlags) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    return o;
}

#ifdef PASTEURIZER_HAVE_MODBUS
// The Modbus server's options; an error text when one is wrong.
std::optional<QString> readModbusOptions(const QCommandLineParser& parser, const Options& o,
                                         CommandLine& result) {
    const bool modbusChosen = result.port.kind == PortChoice::Kind::Modbus;
    for (const QCommandLineOption* option : {&o.modbusAllow, &o.modbusWatchdog}) {
        if (parser.isSet(*option) && !modbusChosen) {
            return QStringLiteral("--%1 needs --port modbus").arg(option->names().constFirst());
        }
    }
    for (const QString& list : parser.values(o.modbusAllow)) {
        const auto networks = modbus::parseAllowList(list.toStdString());
        if (!networks) {
            return QStringLiteral("--modbus-allow takes addresses or networks separated by commas, "
                                  "such as 192.168.10.5,192.168.20.0/24, not \"%1\"")
                .arg(shown(list));
        }
        result.port.modbus.allow.insert(result.port.modbus.allow.end(), networks->begin(), networks->end());
    }
    // Refused here, before any display is needed, as the server would refuse it at start-up.
    if (modbusChosen && result.port.modbus.allow.empty() &&
        !modbus::isLoopback(result.port.modbus.listen.address)) {
        return QStringLiteral("--port %1 is reachable from other machines: name the controllers allowed "
                              "to connect with --modbus-allow ADDRESS[/PREFIX],...")
            .arg(parser.value(o.port));
    }
    if (parser.isSet(o.modbusWatchdog)) {
        bool number = false;
        const int milliseconds = parser.value(o.modbusWatchdog).toInt(&number);
        constexpr int longest = 3'600'000;
        if (!number || milliseconds < 1 || milliseconds > longest) {
            return QStringLiteral("--modbus-watchdog takes milliseconds from 1 to %1, such as 500")
                .arg(longest);
        }
        result.port.modbus.watchdog = std::chrono::milliseconds(milliseconds);
    }
    return std::nullopt;
}
#endif

// The instructor's faults: the scenario file's, then each --fault in order; an error text when one is
// wrong, and then no run starts.
std::optional<QString> readFaultOptions(const QCommandLineParser& parser, const Options& o,
                                        CommandLine& result) {
    std::string error;
    if (parser.isSet(o.faults)) {
        auto scenario = faults::readScenarioFile(parser.value(o.faults).toStdString(), error);
        if (!scenario) {
            return QStringLiteral("--faults: %1").arg(QString::fromStdString(error));
        }
        result.faults = std::move(*scenario);
    }
    for (const QString& text : parser.values(o.fault)) {
        const auto armed = faults::parseFault(text.toStdString(), error);
        if (!armed) {
            return QStringLiteral("--fault %1: %2").arg(text, QString::fromStdString(error));
        }
        result.faults.faults.push_back(*armed);
    }
    return std::nullopt;
}

// What the options ask the run for; an error text when one is wrong.
std::optional<QString> readRunOptions(const QCommandLineParser& parser, const Options& o,
                                      CommandLine& result) {
    if (!parser.positionalArguments().isEmpty()) {
        return QStringLiteral("unexpected argument \"%1\"")
            .arg(shown(parser.positionalArguments().constFirst()));
    }
    if (parser.values(o.port).size() > 1) {
        return QStringLiteral("--port is given %1 times: choose one connection")
            .arg(parser.values(o.port).size());
    }
    auto choice = parsePortChoice(parser.value(o.port).toStdString());
    if (const auto* error = std::get_if<std::string>(&choice)) {
        return QString::fromStdString(*error);
    }
    result.port = std::get<PortChoice>(choice);
    if (parser.isSet(o.record)) {
        result.record = parser.value(o.record).toStdString();
        if (!traceFormatFor(result.record)) {
            return QStringLiteral("--record takes a file name ending in .vcd or .csv, not \"%1\"")
                .arg(shown(parser.value(o.record)));
        }
    }
    result.trend = parser.isSet(o.trend);
    result.noDialog = parser.isSet(o.noDialog);
    if (const auto error = readFaultOptions(parser, o, result)) {
        return error;
    }
#ifdef PASTEURIZER_HAVE_MODBUS
    return readModbusOptions(parser, o, result);
#else
    return std::nullopt;
#endif
}

// The help, with the program's name where the parser puts the path it was started from, and where the
// documentation is.
QString helpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const QString usageLine = QStringLiteral("Usage: ");
    if (text.startsWith(usageLine)) {
        const auto end = text.indexOf(QLatin1Char(' '), usageLine.size());
        text.replace(usageLine.size(), end - usageLine.size(), programName);
    }
    return text + QStringLiteral("\nDocumentation: man pasteurizer-sim, and " PASTEURIZER_DOC_DIR
                                 " (connecting a controller, Modbus, recording, the window, sound).\n");
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    const Options options = addOptions(parser);
    if (!parser.parse(arguments)) {
        return usage(shown(parser.errorText()));
    }
    CommandLine result;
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
    result.run = true;
    return result;
}

CommandLine readCommandLine(int argc, char** argv) {
    QCoreApplication reading(argc, argv);
    QCoreApplication::setApplicationName(programName);
    QCoreApplication::setApplicationVersion(QStringLiteral(PASTEURIZER_VERSION));
    return parseCommandLine(QCoreApplication::arguments());
}

void printCommandLineText(const CommandLine& commandLine) {
    std::FILE* stream = commandLine.exitStatus == 0 ? stdout : stderr;
    std::fputs(commandLine.text.c_str(), stream);
    std::fflush(stream);
}

} // namespace pasteurizer
