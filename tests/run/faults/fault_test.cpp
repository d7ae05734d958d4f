// How faults are written: the command line's grammar, the trace's detail, and scenario files.

#include "run/faults/fault.h"
#include "run/faults/fault_scenario.h"

#include <cstdio>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace pasteurizer::faults {
namespace {

using namespace std::chrono_literals;

// One accepted text and the whole result parseFault must give for it. Each row is compared in
// full, so a moment that does not apply to the row stays at zero: a tick fault such as "@300t"
// must leave the time at 0s, and a timed one must leave the tick at 0.
struct GoodText {
    const char* text;
    Fault fault;
    When::At at;
    RunTime time;
    std::uint32_t tick;
    // Left out by rows without "@when:", and still compared there, so a fault armed at a time, at
    // a tick or at once must come back with an empty condition.
    const char* condition = "";
};

// Goes from text to fault, then takes each fault through encode and decode, so a kind or parameter
// that the trace's number cannot carry fails here as well.
TEST(FaultGrammar, ReadsEachKindOfFaultAndMoment) {
    // Parameters are kept as whole numbers: a share in thousandths, so "25%" is 250 and "0.005" is
    // 5, and degrees in hundredths, so "2.5" is 250. Letter case does not matter in the line, the
    // kind or "WHEN:", and a fault without "@" applies at once.
    const GoodText cases[] = {
        {"d3=stuck0@20s", {Line::D3, Kind::Stuck0, 0}, When::At::Time, 20s, 0},
        {"D2=STUCK1", {Line::D2, Kind::Stuck1, 0}, When::At::Now, 0s, 0},
        {"heater=stuckoff@1500ms", {Line::Heater, Kind::Stuck0, 0}, When::At::Time, 1500ms, 0},
        {"valve=stuckon@2min", {Line::Valve, Kind::Stuck1, 0}, When::At::Time, 120s, 0},
        {"d3=delay:50@300t", {Line::D3, Kind::Delay, 50}, When::At::Tick, 0s, 300},
        {"d0=invert@12ticks", {Line::D0, Kind::Invert, 0}, When::At::Tick, 0s, 12},
        {"chiller=intermittent:25%", {Line::Chiller, Kind::Intermittent, 250}, When::At::Now, 0s, 0},
        {"d4=intermittent:0.005", {Line::D4, Kind::Intermittent, 5}, When::At::Now, 0s, 0},
        {"d3=ok@40s", {Line::D3, Kind::None, 0}, When::At::Time, 40s, 0},
        {"d3=stuck0@when:level>=10", {Line::D3, Kind::Stuck0, 0}, When::At::Condition, 0s, 0, "level>=10"},
        {"heater=delay:5@WHEN:d2 && t > 3",
         {Line::Heater, Kind::Delay, 5},
         When::At::Condition,
         0s,
         0,
         "d2 && t > 3"},
        // Faults inside the plant.
        {"valve=leak:20", {Line::Valve, Kind::Leak, 20}, When::At::Now, 0s, 0},
        {"heater=weak:50%@10s", {Line::Heater, Kind::Weak, 500}, When::At::Time, 10s, 0},
        {"chiller=weak:0", {Line::Chiller, Kind::Weak, 0}, When::At::Now, 0s, 0},
        {"pump=jammed@when:level>=15",
         {Line::Pump, Kind::Jammed, 0},
         When::At::Condition,
         0s,
         0,
         "level>=15"},
        {"d3=chatter:6", {Line::D3, Kind::Chatter, 6}, When::At::Now, 0s, 0},
        {"d2=noise:2.5", {Line::D2, Kind::Noise, 250}, When::At::Now, 0s, 0},
    };
    for (const GoodText& c : cases) {
        const auto armed = parseFault(c.text);
        // An ASSERT, because the lines below read through armed; a refused text ends the test here
        // with the parser's own message.
        ASSERT_TRUE(armed) << c.text << ": " << armed.error().message();
        EXPECT_EQ(armed->fault, c.fault) << c.text;
        EXPECT_EQ(armed->when.at, c.at) << c.text;
        EXPECT_EQ(armed->when.time, c.time) << c.text;
        EXPECT_EQ(armed->when.tick, c.tick) << c.text;
        // The condition comes back as it was typed after "when:", spaces included, as in "d2 && t
        // > 3".
        EXPECT_EQ(armed->when.condition, c.condition) << c.text;
        // The trace's detail holds the fault whole.
        EXPECT_EQ(decode(encode(armed->fault)), armed->fault) << c.text;
    }
}

// Each text breaks one rule, and the message must hold the words that name it. A new refusal needs
// a row here, with enough of its message to tell it from the others.
TEST(FaultGrammar, RefusesABadFaultSayingWhatIsWrong) {
    // A reason is only a part of the message, so the wording around it may change. The delay rows
    // stand on both sides of the range, 0 below and 5000 above 1 to 4096; "level=10" and
    // "level>=10" without "when:" show that likely slips get a hint at the right form.
    const std::pair<const char*, const char*> cases[] = {
        {"d3", "has no '='"},
        {"d8=stuck0", "no line \"d8\""},
        {"d3=broken", "no fault \"broken\""},
        {"d3=delay", "needs a parameter"},
        {"d3=stuck0:5", "takes no parameter"},
        {"d3=delay:0", "from 1 to 4096"},
        {"d3=delay:5000", "from 1 to 4096"},
        {"d3=intermittent:0", "share of ticks"},
        {"d3=intermittent:150%", "share of ticks"},
        {"d3=stuck0@soon", "not \"soon\""},
        {"d3=stuck0@-2s", "not \"-2s\""},
        {"d3=stuck0@when:lvl>=10", "the condition after @when: unknown signal \"lvl\" (the signals: pump"},
        {"d3=stuck0@when:level=10",
         "the condition after @when: bad expression \"level=10\": use == to compare"},
        {"d3=stuck0@when:level>=", "the condition after @when: the expression ends too early"},
        {"d3=stuck0@when:", "the condition after @when: empty expression"},
        {"d3=stuck0@level>=10", "or when:CONDITION (when:level>=10), not \"level>=10\""},
        {"d3=leak:20", "\"leak\" is a fault inside the plant, not of d3: valve=leak:TICKS"},
        {"pump=weak:50%", "not of pump"},
        {"valve=leak", "needs a parameter"},
        {"valve=leak:0", "from 1 to 4096"},
        {"heater=weak:120%", "from 0 to 1 or 0% to 100%"},
        {"pump=jammed:3", "takes no parameter"},
        {"d3=chatter:1", "from 2 to 4096"},
        {"d2=noise:0", "from 0.01 to 50"},
        {"d2=noise:80", "from 0.01 to 50"},
    };
    for (const auto& [text, reason] : cases) {
        const auto armed = parseFault(text);
        ASSERT_FALSE(armed) << text;
        EXPECT_THAT(armed.error().message(), ::testing::HasSubstr(reason)) << text;
    }
}

// Every kind of the table, on the first line it fits, by each of its spellings: its parameter read at
// both ends of its range, and refused just past them with the range in words.
TEST(FaultGrammar, ReadsEveryKindOfTheTableAtTheEdgesOfItsRangeAndNoFurther) {
    // A kept parameter as the command line writes it: ticks, a percentage, °F.
    const auto written = [](const KindSpec& spec, double kept) {
        // Turns a stored parameter back into command-line text, the reverse of what the parser
        // does: a share of 250 becomes "25%", 5000 hundredths of a degree become "50", and ticks
        // stay as they are. It takes a double so that values between two stored steps can be
        // written too.
        std::ostringstream text;
        if (spec.measure == Measure::Share) {
            text << kept / 10.0 << "%";
        } else {
            text << (spec.measure == Measure::Degrees ? kept / 100.0 : kept);
        }
        return text.str();
    };
    // Driven by the table itself, so a kind added to kindSpecs is tested without a new row here.
    for (const KindSpec& spec : kindSpecs) {
        std::size_t n = 0;
        // The search has no other end than a match, so each kind in the table must fit at least
        // one line.
        while (!fits(static_cast<Line>(n), spec.kind)) {
            ++n;
        }
        const std::string line(lineNames[n]);
        for (const std::string_view name : {spec.name, spec.others[0], spec.others[1]}) {
            // A kind with fewer than three spellings leaves the spare places empty, and an empty
            // name would make a text with no kind in it.
            if (name.empty()) {
                continue;
            }
            // Without a parameter there is no range to try, so reading the spelling is the whole
            // check.
            if (spec.measure == Measure::None) {
                const auto armed = parseFault(line + "=" + std::string(name));
                ASSERT_TRUE(armed) << name << ": " << armed.error().message();
                EXPECT_EQ(armed->fault.kind, spec.kind) << name;
                continue;
            }
            const std::string head = line + "=" + std::string(name) + ":";
            for (const std::uint32_t kept : {spec.least, spec.most}) {
                const auto armed = parseFault(head + written(spec, kept));
                ASSERT_TRUE(armed) << head << written(spec, kept) << ": " << armed.error().message();
                // The parameter must come back exactly as stored, so writing and reading have to
                // agree at the very ends: 1 is written "0.1%" and must be read as 1 again.
                EXPECT_EQ(armed->fault, (Fault{static_cast<Line>(n), spec.kind, kept})) << name;
            }
            // Ticks are whole, so the next value is 1 away. Shares and degrees go half a stored
            // step past the end: 1000.5 is written "100.05%" and must be refused, not rounded back
            // to 1000.
            const double step = spec.measure == Measure::Ticks ? 1.0 : 0.5; // just past, as written
            for (const double kept : {spec.least - step, spec.most + step}) {
                // A range that starts at 0, as heater=weak does, has nothing below it but negative
                // values, which are left out here. A least of 1 tick still tries 0.
                if (kept < 0) {
                    continue;
                }
                const auto armed = parseFault(head + written(spec, kept));
                ASSERT_FALSE(armed) << head << written(spec, kept);
                // The refusal must quote the range in the words rangeWords gives for that kind, so
                // the message and the table cannot drift apart.
                EXPECT_THAT(armed.error().message(), ::testing::HasSubstr(rangeWords(spec)))
                    << head << written(spec, kept);
            }
        }
    }
    // Fixed texts, because the loop above takes its expected words from rangeWords and would
    // accept whatever it returned.
    EXPECT_EQ(rangeWords(specOf(Kind::Intermittent)), "from 0.001 to 1 or 0.1% to 100%");
    EXPECT_EQ(rangeWords(specOf(Kind::Noise)), "from 0.01 to 50");
}

// The words depend on the line as well as the kind: Stuck0 is "stuck0" on an input but "stuck off"
// on an output. Kind::None, typed as "ok", reads "cleared".
TEST(FaultGrammar, DescribesAFaultAsTheTraceWritesIt) {
    EXPECT_EQ(describe({Line::D3, Kind::Stuck0, 0}), "d3 stuck0");
    EXPECT_EQ(describe({Line::Heater, Kind::Stuck0, 0}), "heater stuck off");
    EXPECT_EQ(describe({Line::Valve, Kind::Stuck1, 0}), "valve stuck on");
    EXPECT_EQ(describe({Line::D2, Kind::Delay, 50}), "d2 delay 50 ticks");
    // Stored units are turned back for the reader: 255 thousandths is 25.5%. A share keeps one
    // decimal even when it is zero, as in the 50.0% below, while 250 hundredths of a degree is
    // plain 2.5.
    EXPECT_EQ(describe({Line::D4, Kind::Intermittent, 255}), "d4 intermittent 25.5%");
    EXPECT_EQ(describe({Line::Chiller, Kind::None, 0}), "chiller cleared");
    EXPECT_EQ(describe({Line::Valve, Kind::Leak, 20}), "valve leaks a step every 20 ticks");
    EXPECT_EQ(describe({Line::Heater, Kind::Weak, 500}), "heater weak 50.0%");
    EXPECT_EQ(describe({Line::Pump, Kind::Jammed, 0}), "pump jammed");
    EXPECT_EQ(describe({Line::D3, Kind::Chatter, 6}), "d3 chatters 6 ticks");
    EXPECT_EQ(describe({Line::D2, Kind::Noise, 250}), "d2 noise 2.5 °F");
}

// The same faults as on the command line, with the parts split into keys: param is a TOML number
// instead of text after a colon, and "at" and "when" replace what follows "@".
TEST(FaultScenario, ReadsItsSeedAndFaults) {
    const auto s = parseScenario("seed = 7\n"
                                 "[[fault]]\nline = \"d2\"\nkind = \"stuck1\"\nat = \"30s\"\n"
                                 "[[fault]]\nline = \"chiller\"\nkind = \"intermittent\"\nparam = 0.5\n"
                                 "[[fault]]\nline = \"d3\"\nkind = \"delay\"\nparam = 40\nat = \"100t\"\n"
                                 "[[fault]]\nline = \"d3\"\nkind = \"ok\"\nwhen = \"level == 21\"\n",
                                 "s.toml");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->seed, 7U);
    // The size is asserted before the faults are indexed, and they must stay in the order of the
    // file.
    ASSERT_EQ(s->faults.size(), 4U);
    EXPECT_EQ(s->faults[0].fault, (Fault{Line::D2, Kind::Stuck1, 0}));
    EXPECT_EQ(s->faults[0].when.time, 30s);
    // The bare number 0.5 is a share here and is stored as 500 thousandths, while the 40 of the
    // delay below stays 40 ticks: the kind decides how param is read.
    EXPECT_EQ(s->faults[1].fault, (Fault{Line::Chiller, Kind::Intermittent, 500}));
    EXPECT_EQ(s->faults[2].fault, (Fault{Line::D3, Kind::Delay, 40}));
    EXPECT_EQ(s->faults[2].when.tick, 100U);
    EXPECT_EQ(s->faults[3].when.at, When::At::Condition);
    EXPECT_EQ(s->faults[3].when.condition, "level == 21");
}

// An error in one key's value is placed at that key's line; one that concerns the table as a
// whole, such as a missing kind or both "at" and "when", is placed at its [[fault]] heading.
TEST(FaultScenario, RefusesABadFileWithItsLineAndReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\n\n[[fault]]\nline = \"d9\"\nkind = \"stuck0\"\n",
         "bad.toml:5: no line \"d9\""},
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\nwhen = \"lvl >= 2\"\n",
         "bad.toml:4: when: unknown signal \"lvl\""},
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\n\nwhen = \"level >=\"\n",
         "bad.toml:5: when: the expression ends too early"},
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\nwhen = 10\n",
         "bad.toml:4: \"when\" takes a condition"},
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\nat = \"2s\"\nwhen = \"d2\"\n",
         "bad.toml:1: a [[fault]] applies at a moment or when a condition holds, not both"},
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\nwho = \"me\"\n", "bad.toml:4: unknown key \"who\""},
        {"[[fault]]\nline = \"d3\"\n", "bad.toml:1: a [[fault]] needs a line and a kind"},
        {"seed = -1\n", "bad.toml:1: seed takes"},
        {"[[fault]]\nline = \"d3\nkind = 1\n", "bad.toml:2: "},
        {"colour = \"red\"\n", "bad.toml:1: unknown key \"colour\""},
        // Files that would arm nothing, or arm at once, without a word.
        {"", "bad.toml:1: no [[fault]] table"},
        {"# only a comment\n\n", "bad.toml:1: no [[fault]] table"},
        {"seed = 7\n", "bad.toml:1: no [[fault]] table"},
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\nwhen = \"\"\n", "bad.toml:4: \"when\" is empty"},
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\nat = \" \"\n", "bad.toml:4: \"at\" is empty"},
        {"[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\nwhen = \"0/0\"\n",
         "bad.toml:4: when: \"0/0\" divides by zero or gives no number"},
    };
    for (const auto& [text, reason] : cases) {
        const auto scenario = parseScenario(text, "bad.toml");
        ASSERT_FALSE(scenario) << text;
        // The message must begin with the file name and line, so the place is checked along with
        // the reason; text after the reason is free.
        EXPECT_THAT(scenario.error().message(), ::testing::StartsWith(reason)) << text;
    }
    const auto missing = readScenarioFile("/nonexistent/faults.toml");
    ASSERT_FALSE(missing);
    // A file that cannot be opened has no line to name, so the message must give the path and the
    // system's own reason.
    EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("/nonexistent/faults.toml"));
    EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("No such file or directory"));
}

TEST(FaultScenario, RefusesADirectoryAFileOver1MbAndOver1000Faults) {
    const auto folder = readScenarioFile("/tmp");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "/tmp: cannot read the fault scenario: Is a directory");

    const std::string fault = "[[fault]]\nline = \"d3\"\nkind = \"stuck0\"\n";
    std::string many;
    for (int n = 0; n < 1001; ++n) {
        many += fault;
    }
    const auto tooMany = parseScenario(many, "many.toml");
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().message(),
              "many.toml:3001: more than 1000 [[fault]] tables (1001), the most one file may hold");

    const std::string path = ::testing::TempDir() + "large-scenario.toml";
    {
        // The inner block closes the stream, so the whole file is written out before
        // readScenarioFile opens it.
        std::ofstream large(path);
        // One good fault followed by a comment of a million characters: the content would be
        // accepted, so the size alone, just over 1,000,000 bytes, must cause the refusal.
        large << fault << std::string(1'000'000, '#') << '\n';
    }
    const auto large = readScenarioFile(path);
    ASSERT_FALSE(large);
    EXPECT_THAT(large.error().message(),
                ::testing::StartsWith(path + ": cannot read the fault scenario: it is larger than 1 MB"));
    std::remove(path.c_str());
}

} // namespace
} // namespace pasteurizer::faults
