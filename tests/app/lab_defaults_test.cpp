// The lab's defaults: which file wins, what the command line overrides, and the message for a bad file.
// Every file is a temporary one named by the test: the PC's own /etc and ~ are never read.

#include "app/command_line.h"
#include "app/lab_defaults.h"
#include "plant/modbus/modbus_port_driver.h"
#include "plant/modbus/network.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace pasteurizer {
namespace {

using pasteurizer::testing::testPath;

using ::testing::HasSubstr;

// A folder of defaults files, removed after the test.
class LabDefaults : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so folder is set here afresh. The process id
    // keeps two runs of this program apart, and the test name keeps the tests of one run apart.
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 ("pasteurizer-defaults-" + std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::create_directories(folder);
    }
    // Removes the folder with whatever write() put in it; a test need not delete its own files.
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Puts text in a file of the test's folder and returns its full path, ready for the files list
    // of parse(). A second call with the same name replaces the first content.
    std::string write(const std::string& name, const std::string& text) const {
        const auto path = folder / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // text is on disk before a caller reads the path.
        std::ofstream(path) << text;
        return path.string();
    }

    std::filesystem::path folder;
};

// Runs the real command line parser on arguments given without the program's name. The files are
// passed in place of the standard ones, lowest priority first: with {lab, user} the user's port
// wins.
CommandLine parse(const std::vector<QString>& arguments, const std::vector<std::string>& files) {
    // The first entry stands where a program's own name stands in argv, so the test's arguments
    // begin at the second.
    QStringList all{QStringLiteral("pasteurizer-sim")};
    for (const QString& argument : arguments) {
        all << argument;
    }
    return parseCommandLine(all, files);
}

TEST_F(LabDefaults, TheCommandLineWinsOverTheUsersFileWhichWinsOverTheLabs) {
    // Sets a value for everything the rows check, so a row shows which of these survive. The
    // user's file below sets the port and nothing else, and the lab's silence, address and network
    // must still come through it.
    const std::string lab = write("lab.toml", "port = \"virtual\"\nsound = false\n"
                                              "modbus-address = \"0.0.0.0:1502\"\n"
                                              "modbus-allow = [\"192.168.10.0/24\"]\n");
    const std::string user = write("user.toml", "port = \"modbus\"\n");
    struct Row {
        const char* name;
        std::vector<QString> arguments;
        std::vector<std::string> files;
        // A view of one of the literals in Kind, which live as long as the program.
        std::string_view kind;
        bool sound;
        std::string listen;      // Modbus only
        // The default lets rows for other ports end at listen.
        std::size_t allowed = 0; // networks on the Modbus allow-list
    };
    const struct {
        std::string_view Ppdev = "ppdev";
        std::string_view Virtual = "virtual";
        std::string_view Modbus = "modbus";
    } Kind;
    // Never created: a file of the list that does not exist is passed over, whereas one named with
    // --defaults is a usage error.
    const std::string none = (folder / "none.toml").string();
    const QString userOnly = QString::fromStdString(user);
    // clang-format off
    const std::vector<Row> rows{
        {"lab's port, lab's silence",                   {},                                  {lab},       Kind.Virtual, false, {}},
        {"user's port over the lab's, lab's Modbus",    {},                                  {lab, user}, Kind.Modbus,  false, "0.0.0.0:1502", 1},
        {"command line's port over both",               {"--port", "virtual:manual"},        {lab, user}, Kind.Virtual, false, {}},
        {"command line's sound over the lab's silence", {"--sound"},                         {lab},       Kind.Virtual, true,  {}},
        {"the lab's address for a plain --port modbus", {"--port", "modbus"},                {lab},       Kind.Modbus,  false, "0.0.0.0:1502", 1},
        {"an address on the command line is kept",      {"--port", "modbus:127.0.0.1:1600"}, {lab},       Kind.Modbus,  false, "127.0.0.1:1600", 1},
        {"--no-defaults: the program's own defaults",   {"--no-defaults"},                   {lab, user}, Kind.Ppdev,   true,  {}},
        {"--defaults FILE: that file only",             {"--defaults", userOnly},            {lab},       Kind.Modbus,  true,  "127.0.0.1:1502", 0},
        {"no files at all",                             {},                                  {none},      Kind.Ppdev,   true,  {}},
    };
    // clang-format on
    for (const Row& row : rows) {
        const CommandLine line = parse(row.arguments, row.files);
        ASSERT_TRUE(line.run) << row.name << ": " << line.text;
        // An assertion that ends the test, since the settings read below are those of a Modbus
        // port and must not be asked of another kind.
        ASSERT_EQ(line.port.name(), row.kind) << row.name;
        EXPECT_EQ(line.sound, row.sound) << row.name;
        if (row.kind == Kind.Modbus) {
            const auto& settings = line.port.settings<modbus::ModbusSettings>();
            EXPECT_EQ(modbus::toString(settings.listen), row.listen) << row.name;
            EXPECT_EQ(settings.allow.size(), row.allowed) << row.name;
        }
    }
}

#ifdef PASTEURIZER_HAVE_LAB
TEST_F(LabDefaults, TheLabsBrokerComesWithItsPasswordFileUnlessTheCommandLineNamesAnother) {
    const std::string password = write("password", "secret\n");
    const std::string lab =
        write("lab.toml", "lab = \"mqtt://lab-server\"\nlab-password-file = \"" + password + "\"\n");
    // The broker comes from the file and the bench from the command line; the run needs both
    // merged. No user is given, so the bench's name serves as user.
    const CommandLine fromDefaults = parse({"--bench", "bench-07"}, {lab});
    ASSERT_TRUE(fromDefaults.run) << fromDefaults.text;
    ASSERT_TRUE(fromDefaults.lab);
    EXPECT_EQ(fromDefaults.lab->broker.host, "lab-server");
    EXPECT_EQ(fromDefaults.lab->bench, "bench-07");
    EXPECT_EQ(fromDefaults.lab->user, "bench-07");
    // The file holds "secret" and a line end; the line end is not part of the password.
    EXPECT_EQ(fromDefaults.lab->password, "secret");
    // Another broker on the command line: the lab's password file is not sent to it.
    const CommandLine other = parse({"--lab", "mqtt://elsewhere:1999", "--bench", "b"}, {lab});
    ASSERT_TRUE(other.run) << other.text;
    EXPECT_EQ(other.lab->broker.host, "elsewhere");
    EXPECT_EQ(other.lab->broker.port, 1999);
    EXPECT_NE(other.lab->password, "secret");
    // The lab came from the file alone, so without defaults the optional is empty.
    EXPECT_FALSE(parse({"--no-defaults"}, {lab}).lab);
}
#endif

TEST_F(LabDefaults, SettingsForAnotherPortOrRunAreLeftAside) {
    const std::string lab = write("lab.toml", "modbus-allow = [\"10.0.0.0/8\"]\nsound = true\n");
    // The allow-list would be refused with the parallel port; sound = true plays headless runs too.
    const CommandLine window = parse({}, {lab});
    ASSERT_TRUE(window.run) << window.text;
    EXPECT_EQ(window.port.name(), "ppdev"); // no allow-list reached it
    const CommandLine headless = parse({"--headless", "--port", "virtual"}, {lab});
    ASSERT_TRUE(headless.run) << headless.text;
    EXPECT_TRUE(headless.sound);
    const CommandLine quiet = parse({"--headless", "--port", "virtual", "--no-sound"}, {lab});
    ASSERT_TRUE(quiet.run) << quiet.text;
    EXPECT_FALSE(quiet.sound);
    // With neither a file nor an option a headless run is silent, so the true above can only have
    // come from the lab's file. A run with a window has sound by default.
    EXPECT_FALSE(parse({"--headless", "--port", "virtual"}, {}).sound);
}

TEST_F(LabDefaults, TheFaultPinHashReachesTheRun) {
    // The 64 hex digits make 32 bytes, the length of a SHA-256 result. The text must arrive
    // unchanged, as it is compared whole.
    const std::string hash = "pbkdf2-sha256:1000:00112233445566778899aabbccddeeff:" + std::string(64, 'a');
    const std::string lab = write("lab.toml", "fault-pin-hash = \"" + hash + "\"\n");
    EXPECT_EQ(parse({}, {lab}).faultPinHash, hash);
    EXPECT_EQ(parse({"--no-defaults"}, {lab}).faultPinHash, "");
}

TEST_F(LabDefaults, ABadFileIsRefusedWithItsFileLineAndReason) {
    struct Row {
        const char* name;
        std::string text;
        int line;
        // The start of the message after the file and line. "bad port" stops after its colon,
        // which leaves the wording that follows free to change.
        std::string reason;
    };
    const std::vector<Row> rows{
        {"unknown key", "sound = true\nprot = \"ppdev\"\n", 2,
         "unknown key \"prot\" (a defaults file sets port, modbus-address, modbus-allow, fault-pin-hash, "
         "sound, lab, lab-ca, lab-password-file)"},
        {"bad lab", "lab = \"http://lab\"\n", 1, "lab = \"http://lab\": --lab takes mqtt://HOST"},
        {"TOML syntax", "port = \"ppdev\n", 1, ""},
        {"wrong type", "\nsound = \"off\"\n", 2, "sound takes true or false, not a string"},
        {"bad port", "port = \"parallel\"\n", 1, "port = \"parallel\": "},
        {"bad address", "modbus-address = \"localhost\"\n", 1, "modbus-address takes the address and port"},
        {"bad network", "modbus-allow = [\"10.0.0.0/99\"]\n", 1, "modbus-allow takes addresses or networks"},
        {"a PIN in the clear", "fault-pin-hash = \"1234\"\n", 1, "fault-pin-hash must be a salted hash"},
        {"a table", "[modbus]\nallow = 1\n", 1, "unknown key \"modbus\""},
    };
    for (const Row& row : rows) {
        // Each row overwrites the same file, so no text of the row before is left in it.
        const std::string file = write("bad.toml", row.text);
        // Also a good command line is refused: nothing starts on a half-read file.
        const CommandLine line = parse({"--port", "virtual"}, {file});
        EXPECT_FALSE(line.run) << row.name;
        EXPECT_EQ(line.exitStatus, usageError) << row.name;
        EXPECT_THAT(line.text, HasSubstr(file + ":" + std::to_string(row.line) + ": " + row.reason))
            << row.name;
    }
}

TEST_F(LabDefaults, ContradictionsAndAMissingNamedFileAreUsageErrors) {
    // An empty file is a valid one, so the contradiction is the sole reason to refuse the second
    // case.
    const std::string lab = write("lab.toml", "");
    const std::string missing = (folder / "missing.toml").string();
    for (const auto& [arguments, message] : std::vector<std::pair<std::vector<QString>, std::string>>{
             {{"--defaults", QString::fromStdString(missing)}, missing + ": no such defaults file"},
             {{"--defaults", QString::fromStdString(lab), "--no-defaults"}, "--defaults and --no-defaults"},
             {{"--sound", "--no-sound"}, "--sound and --no-sound contradict"},
         }) {
        // No standard files are passed: the errors come from the arguments alone.
        const CommandLine line = parse(arguments, {});
        EXPECT_FALSE(line.run) << message;
        EXPECT_EQ(line.exitStatus, usageError);
        EXPECT_THAT(line.text, HasSubstr(message));
    }
}

// No fixture here: userFile() and standardFiles() get the values of XDG_CONFIG_HOME and HOME as
// arguments, null for unset, so the test does not touch the environment.
TEST(LabDefaultsFiles, TheUsersFileFollowsXdgConfigHome) {
    EXPECT_EQ(lab_defaults::userFile("/x/config", "/home/ann"), "/x/config/pasteurizer-sim/defaults.toml");
    EXPECT_EQ(lab_defaults::userFile(nullptr, "/home/ann"),
              "/home/ann/.config/pasteurizer-sim/defaults.toml");
    // A relative XDG_CONFIG_HOME is not a base directory; nothing to read without a home either.
    EXPECT_EQ(lab_defaults::userFile("config", "/home/ann"),
              "/home/ann/.config/pasteurizer-sim/defaults.toml");
    EXPECT_EQ(lab_defaults::userFile(nullptr, nullptr), "");
    // The order matters: the lab's file comes first so that the user's, read later, wins. A null
    // home does no harm here because the first argument is an absolute path.
    EXPECT_EQ(
        lab_defaults::standardFiles("/x", nullptr),
        (std::vector<std::string>{"/etc/pasteurizer-sim/defaults.toml", "/x/pasteurizer-sim/defaults.toml"}));
}

TEST(LabDefaultsFiles, HelpNamesTheFilesAndTheOptions) {
    const CommandLine help = parse({"--help"}, {});
    for (const char* text : {"/etc/pasteurizer-sim/defaults.toml", "~/.config/pasteurizer-sim/defaults.toml",
                             "--defaults <FILE>", "--no-defaults", "--no-sound"}) {
        EXPECT_THAT(help.text, HasSubstr(text));
    }
}

TEST_F(LabDefaults, TheShippedFileChangesNothing) {
    const CommandLine line = parse({}, {testPath("SHIPPED_DEFAULTS")});
    ASSERT_TRUE(line.run) << line.text;
    EXPECT_EQ(line.port.name(), "ppdev");
    EXPECT_TRUE(line.sound);
    EXPECT_EQ(line.faultPinHash, "");
    // Each of its examples, uncommented, is a setting a lab can use as it stands (the PIN hash's is a
    // placeholder).
    std::ifstream shipped(testPath("SHIPPED_DEFAULTS"));
    std::string uncommented;
    int settings = 0;
    for (std::string text; std::getline(shipped, text);) {
        // Tells examples from prose by the character after the hash: "#sound = false" would be
        // taken, "# sound = false" would not.
        if (text.starts_with("#") && !text.starts_with("# ") && text.find(" = ") != std::string::npos &&
            !text.starts_with("#fault-pin-hash")) {
            // Drops the hash and puts back the line end that getline removed, so the settings stay
            // on lines of their own.
            uncommented += text.substr(1) + "\n";
            ++settings;
        }
    }
    const auto read = lab_defaults::read({write("uncommented.toml", uncommented)}, true);
    ASSERT_TRUE(read) << read.error().message();
    // The unknown key message above lists eight keys; without fault-pin-hash seven remain. This
    // counts the settings read and the next line the examples found, so a new key with an example
    // in the shipped file changes both numbers.
    EXPECT_EQ(read->settings.size(), 7U);
    EXPECT_EQ(settings, 7);
}

} // namespace
} // namespace pasteurizer

int main(int argc, char** argv) {
    // Stands in main so that it exists before the first test and outlives the last.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pasteurizer-sim"));
    ::testing::InitGoogleTest(&argc, argv);
    // Nonzero when a test failed, which becomes the exit status a test runner sees.
    return RUN_ALL_TESTS();
}
