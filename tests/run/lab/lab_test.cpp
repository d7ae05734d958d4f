// The lab's pure side: the broker's address and the bench's name, the commands, the faults in their
// grammar, the ring, the pacing of the state, the JSON, and the feed on a whole batch of the virtual bench.

#include "app/silent_sound.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/checks/check_file.h"
#include "run/checks/checker.h"
#include "run/faults/fault_layer.h"
#include "run/lab/fault_text.h"
#include "run/lab/lab_address.h"
#include "run/lab/lab_command.h"
#include "run/lab/lab_feed.h"
#include "run/lab/lab_json.h"
#include "run/lab/record_ring.h"
#include "run/lab/state_pacing.h"
#include "run/run.h"
#include "run/run_plan.h"
#include "tests/support/recording_bench.h"
#include "tests/support/test_paths.h"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace pasteurizer::lab {
namespace {

using pasteurizer::testing::testPath;

using namespace std::chrono_literals;
using nlohmann::json;

TEST(LabAddress, ReadsBrokerUrls) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        int port;
    };
    for (const Case& c :
         {Case{"mqtt://lab-server", false, "lab-server", 1883},
          Case{"mqtt://10.0.0.5:1884", false, "10.0.0.5", 1884},
          Case{"mqtts://lab.example.org", true, "lab.example.org", 8883},
          Case{"mqtts://lab:443/", true, "lab", 443}, Case{"mqtt://[::1]:1999", false, "::1", 1999}}) {
        const auto read = parseBrokerAddress(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().message();
        const BrokerAddress& address = *read;
        EXPECT_EQ(address.tls, c.tls) << c.text;
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
    for (const char* bad : {"lab-server", "http://lab", "mqtt://", "mqtt://lab:0", "mqtt://lab:65536",
                            "mqtt://lab:x", "mqtt://user@lab", "mqtt://[::1", "mqtt://lab:"}) {
        const auto read = parseBrokerAddress(bad);
        ASSERT_FALSE(read) << bad;
        EXPECT_NE(read.error().message().find("--lab"), std::string::npos) << bad;
    }
}

TEST(LabAddress, BenchNamesAreOneSafeTopicLevel) {
    for (const char* good :
         {"bench-07", "B_1", "x", "a234567890123456789012345678901234567890123456789012345678901234"}) {
        EXPECT_TRUE(checkBenchName(good)) << good;
    }
    for (const char* bad : {"", "a/b", "+", "#", "bench 7", "bänk", "instructor", "viewer",
                            "a2345678901234567890123456789012345678901234567890123456789012345"}) {
        EXPECT_FALSE(checkBenchName(bad)) << bad;
    }
    EXPECT_EQ(benchNameFromHost("lab pc.7"), "lab-pc-7");
    EXPECT_EQ(benchNameFromHost(""), "bench");
    EXPECT_EQ(benchNameFromHost("viewer"), "bench");
}

TEST(LabCommand, ReadsTheActionsOfEachTopic) {
    using Action = LabCommand::Action;
    struct Case {
        CommandTopic topic;
        const char* payload;
        Action action;
    };
    for (const Case& c :
         {Case{CommandTopic::Bench, R"({"action":"start"})", Action::Start},
          Case{CommandTopic::Bench, R"({"action":"pause","extra":1})", Action::Pause},
          Case{CommandTopic::Bench, R"({"action":"resume"})", Action::Resume},
          Case{CommandTopic::Bench, R"({"action":"step"})", Action::Step},
          Case{CommandTopic::Bench, R"({"action":"reset"})", Action::Reset},
          Case{CommandTopic::Instructor, R"({"action":"fault","fault":"d3=stuck0@20s"})", Action::Fault},
          Case{CommandTopic::Instructor, R"({"action":"clear-faults"})", Action::ClearFaults}}) {
        const auto read = parseLabCommand(c.topic, c.payload);
        ASSERT_TRUE(read) << c.payload << ": " << read.error().message();
        EXPECT_EQ(read->action, c.action) << c.payload;
    }
    const LabCommand fault =
        *parseLabCommand(CommandTopic::Instructor, R"({"action":"fault","fault":"d3=stuck0@20s"})");
    ASSERT_TRUE(fault.fault);
    EXPECT_EQ(fault.fault->fault.line, faults::Line::D3);
    EXPECT_EQ(fault.fault->when.time, 20s);
}

TEST(LabCommand, RefusesBadCommandsSayingWhy) {
    struct Case {
        CommandTopic topic;
        const char* payload;
        const char* says;
    };
    for (const Case& c :
         {Case{CommandTopic::Bench, "start", "not a JSON object"},
          Case{CommandTopic::Bench, "[1]", "not a JSON object"},
          Case{CommandTopic::Bench, R"({"act":"start"})", "no \"action\""},
          Case{CommandTopic::Bench, R"({"action":7})", "no \"action\""},
          Case{CommandTopic::Bench, R"({"action":"explode"})", "start, pause, resume, step and reset"},
          // A student's topic cannot carry the instructor's faults, nor the other way round.
          Case{CommandTopic::Bench, R"({"action":"fault","fault":"d3=stuck0"})", "no action \"fault\""},
          Case{CommandTopic::Instructor, R"({"action":"start"})", "fault and clear-faults"},
          Case{CommandTopic::Instructor, R"({"action":"fault"})", "needs \"fault\""},
          Case{CommandTopic::Instructor, R"({"action":"fault","fault":"d9=stuck0"})", "no line"}}) {
        const auto read = parseLabCommand(c.topic, c.payload);
        ASSERT_FALSE(read) << c.payload;
        EXPECT_NE(read.error().message().find(c.says), std::string::npos)
            << c.payload << ": " << read.error().message();
    }
}

TEST(FaultText, WritesTheGrammarThatReadsBackToTheSameFault) {
    struct Case {
        const char* given;
        const char* written;
    };
    for (const Case& c :
         {Case{"d3=stuck0", "d3=stuck0"}, Case{"heater=stuckon@20s", "heater=stuck1@20000ms"},
          Case{"d2=delay:50@300t", "d2=delay:50@300t"},
          Case{"d4=intermittent:2.5%@1.5ms", "d4=intermittent:2.5%@1.500ms"},
          Case{"valve=leak:20", "valve=leak:20"}, Case{"chiller=weak:50%", "chiller=weak:50%"},
          Case{"pump=jammed", "pump=jammed"}, Case{"d3=chatter:6", "d3=chatter:6"},
          Case{"d2=noise:2.5", "d2=noise:2.5"}, Case{"d1=invert", "d1=invert"},
          Case{"d3=ok@40s", "d3=ok@40000ms"}, Case{"d3=stuck0@when:level>=10", "d3=stuck0@when:level>=10"}}) {
        const auto armed = faults::parseFault(c.given);
        ASSERT_TRUE(armed) << c.given << ": " << armed.error().message();
        FixedText<192> text;
        writeArmedFault(*armed, text);
        EXPECT_EQ(text.view(), c.written);
        const auto again = faults::parseFault(std::string(text.view()));
        ASSERT_TRUE(again) << text.view() << ": " << again.error().message();
        EXPECT_EQ(again->fault, armed->fault);
        EXPECT_EQ(again->when.time, armed->when.time);
        EXPECT_EQ(again->when.tick, armed->when.tick);
        EXPECT_EQ(again->when.condition, armed->when.condition);
    }
}

TEST(FixedText, CutsLongTextsAtACharacterBoundary) {
    FixedText<6> text;
    text.assign("ab°cdef"); // '°' is two bytes: "ab°c" fits in 5
    EXPECT_EQ(text.view(), "ab°c");
    text.assign("abcd°");
    EXPECT_EQ(text.view(), "abcd");
}

TEST(RecordRing, KeepsOrderAndDropsAndCountsWhenFull) {
    RecordRing<int> ring(3);
    for (int i = 1; i <= 5; ++i) {
        ring.push(i);
    }
    EXPECT_EQ(ring.dropped(), 2U);
    std::vector<int> taken;
    for (int value = 0; ring.pop(value);) {
        taken.push_back(value);
    }
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ring.push(6)); // room again
    int value = 0;
    EXPECT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 6);
}

StateRecord stateAt(double level, double t) {
    StateRecord state;
    state.values.level = level;
    state.values.t = t;
    state.values.tick = t / 0.06;
    return state;
}

TEST(StatePacing, SendsChangesAtMostFiveTimesASecondAndAtLeastEveryTenSeconds) {
    StatePacing pacing;
    const auto t0 = StatePacing::Steady::time_point{} + 1h;
    EXPECT_FALSE(pacing.due(t0)); // nothing taken yet
    pacing.take(stateAt(0, 0));
    EXPECT_TRUE(pacing.due(t0)); // the first at once
    pacing.take(stateAt(1, 0.06));
    EXPECT_FALSE(pacing.due(t0 + 100ms)); // a change within the gap is held back...
    pacing.take(stateAt(2, 0.12));
    const auto held = pacing.due(t0 + 200ms); // ...and sent once it has passed, as it stands then
    ASSERT_TRUE(held);
    EXPECT_EQ(held->values.level, 2);
    pacing.take(stateAt(2, 5.0)); // only the time moved
    EXPECT_FALSE(pacing.due(t0 + 5s));
    const auto alive = pacing.due(t0 + 200ms + 10s);
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->values.t, 5.0);
    EXPECT_FALSE(pacing.due(t0 + 200ms + 10s + 300ms));
}

TEST(ComplaintLimit, SaysOneLineAndCountsTheRest) {
    ComplaintLimit limit(10s);
    const auto t0 = ComplaintLimit::Steady::time_point{} + 1h;
    EXPECT_TRUE(limit.allows(t0));
    EXPECT_FALSE(limit.allows(t0 + 1s));
    EXPECT_FALSE(limit.allows(t0 + 9s));
    EXPECT_TRUE(limit.allows(t0 + 10s));
    EXPECT_EQ(limit.takeHeldBack(), 2U);
    EXPECT_EQ(limit.takeHeldBack(), 0U);
}

TEST(LabJson, StateHasTheContractsKeysAndValues) {
    StateRecord state = stateAt(15, 12.3456);
    state.values.pump = 1;
    state.values.d[3] = 1;
    state.values.temperature = 163.40000001;
    state.batches = 2;
    state.checks = {3, 1, 4};
    const json read = json::parse(stateJson(state, "virtual"));
    std::set<std::string> keys;
    for (const auto& item : read.items()) {
        keys.insert(item.key());
    }
    EXPECT_EQ(keys,
              (std::set<std::string>{"pump",    "valve",   "heater",   "chiller",     "d0",
                                     "d1",      "d2",      "d3",       "d4",          "d5",
                                     "d6",      "d7",      "level",    "temperature", "shown_temperature",
                                     "seconds", "boiling", "freezing", "t",           "tick",
                                     "paused",  "port",    "batches",  "checks",      "error"}));
    EXPECT_EQ(read["pump"], 1);
    EXPECT_EQ(read["d3"], 1);
    EXPECT_EQ(read["level"], 15);
    EXPECT_EQ(read["temperature"], 163.4);
    EXPECT_EQ(read["t"], 12.346);
    EXPECT_EQ(read["paused"], false);
    EXPECT_EQ(read["port"], "virtual");
    EXPECT_EQ(read["checks"], (json{{"passed", 3}, {"failed", 1}, {"pending", 4}}));
    EXPECT_TRUE(read["error"].is_null());
    state.hasError = true;
    state.error.assign("Error 5: \"port\"");
    EXPECT_EQ(json::parse(stateJson(state, "ppdev"))["error"], "Error 5: \"port\"");
}

TEST(LabJson, EventsCarryTheirKindsFields) {
    EventRecord alarm;
    alarm.kind = EventKind::Alarm;
    alarm.t = 2.5;
    alarm.tick = 41;
    alarm.name.assign("boiling");
    alarm.on = true;
    EXPECT_EQ(json::parse(eventJson(alarm)),
              (json{{"t", 2.5}, {"tick", 41}, {"kind", "alarm"}, {"name", "boiling"}, {"on", true}}));
    EventRecord check;
    check.kind = EventKind::Check;
    check.name.assign("never boils");
    check.rule.assign("never boiling");
    check.text.assign("boiling at 3.1 s");
    EXPECT_EQ(json::parse(eventJson(check)), (json{{"t", 0.0},
                                                   {"tick", 0},
                                                   {"kind", "check"},
                                                   {"name", "never boils"},
                                                   {"rule", "never boiling"},
                                                   {"passed", false},
                                                   {"text", "boiling at 3.1 s"}}));
    FaultsRecord faults;
    faults.lines[3].assign("d3=stuck0");
    faults.pending[0].assign("heater=stuck1@20000ms");
    faults.pendingCount = 1;
    EXPECT_EQ(json::parse(faultsJson(faults)), (json{"d3=stuck0", "heater=stuck1@20000ms"}));
    EXPECT_EQ(faultsJson(FaultsRecord{}), "[]");
}

// A wall clock for the feed that moves 1 ms at each look.
LabFeed::Steady::time_point steppingClock() {
    static LabFeed::Steady::time_point now{};
    now += 1ms;
    return now;
}

// A batch of the virtual bench with the lab's feed on it, the commands given through applyLabCommand.
struct FedBatch {
    FedBatch()
        : controller(port)
        , layer(port)
        , run(layer, sound, noon)
        , checker(run, checks())
        , ring(4096)
        , feed(run, ring, &steppingClock) {
        run.addDisplay(checker);
        run.addObserver(checker);
        layer.watch(sampler);
        run.addDisplay(sampler);
        run.addObserver(sampler);
        run.addObserver(layer);
        feed.follow(checker);
        feed.follow(layer);
        run.addDisplay(feed);
        run.addObserver(feed);
        run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
    }

    static const CheckFile& checks() {
        static const CheckFile file =
            *loadCheckFile(std::string(testPath("SOURCE_DIR")) + "/examples/checks/batch.toml");
        return file;
    }

    bool obey(CommandTopic topic, const char* payload) {
        const auto read = parseLabCommand(topic, payload);
        const bool done = applyLabCommand(*read, run, layer).has_value();
        feed.faultsArmed();
        return done;
    }

    std::vector<LabRecord> taken() {
        std::vector<LabRecord> out;
        for (LabRecord record; ring.pop(record);) {
            out.push_back(record);
        }
        return out;
    }

    VirtualPort port;
    VirtualController controller;
    SilentSound sound;
    const testing::ManualClock noon;
    faults::FaultLayer layer;
    Run run;
    SignalSampler sampler{run};
    Checker checker;
    RecordRing<LabRecord> ring;
    LabFeed feed;
};

std::vector<json> eventsOf(const std::vector<LabRecord>& records) {
    std::vector<json> out;
    for (const LabRecord& record : records) {
        if (const auto* event = std::get_if<EventRecord>(&record)) {
            out.push_back(json::parse(eventJson(*event)));
        }
    }
    return out;
}

TEST(LabFeed, TellsABatchStartedByCommandWithItsChecksAndItsEnd) {
    FedBatch bench;
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    bench.run.advanceTo(1s, false);
    EXPECT_TRUE(bench.obey(CommandTopic::Bench, R"({"action":"start"})"));
    bench.run.advanceTo(30s, false);
    bench.run.shutdown();
    const auto records = bench.taken();
    EXPECT_EQ(bench.ring.dropped(), 0U);

    const auto events = eventsOf(records);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["kind"], "start");
    EXPECT_EQ(events.front()["t"], 1.0);
    int batches = 0;
    int checksPassed = 0;
    for (const json& event : events) {
        batches += event["kind"] == "batch" ? 1 : 0;
        checksPassed += event["kind"] == "check" && event["passed"] == true ? 1 : 0;
        EXPECT_NE(event["kind"], "alarm"); // a good batch neither boils nor freezes
    }
    EXPECT_EQ(batches, 1);
    EXPECT_GT(checksPassed, 0);

    // The states follow the batch: the level rises to the sensor and falls again; the last tells it all.
    double highest = 0;
    const StateRecord* last = nullptr;
    for (const LabRecord& record : records) {
        if (const auto* state = std::get_if<StateRecord>(&record)) {
            highest = std::max(highest, state->values.level);
            last = state;
        }
    }
    ASSERT_NE(last, nullptr);
    EXPECT_GE(highest, 15);
    EXPECT_EQ(last->batches, 1U);
    EXPECT_EQ(last->values.level, 0);
    EXPECT_EQ(last->checks.passed, static_cast<std::uint32_t>(checksPassed));
    EXPECT_EQ(last->checks.failed, 0U);
}

TEST(LabFeed, TellsTheSerialLinesAtTheirTicksALongOneCut) {
    FedBatch bench;
    const std::string longLine = std::string(300, 'x');
    bench.run.setController(
        [&bench, &longLine] {
            bench.controller.scan();
            if (bench.run.now() == 1200ms) {
                bench.run.serialLine("batch controller ready");
                bench.run.serialLine(longLine);
            }
        },
        scanPeriod, true);
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    bench.run.advanceTo(2s, false);
    bench.run.shutdown();
    std::vector<json> serial;
    for (const json& event : eventsOf(bench.taken())) {
        if (event["kind"] == "serial") {
            serial.push_back(event);
        }
    }
    ASSERT_EQ(serial.size(), 2U);
    EXPECT_EQ(serial[0],
              (json{{"t", 1.2}, {"tick", 19}, {"kind", "serial"}, {"text", "batch controller ready"}}));
    EXPECT_EQ(serial[1]["text"], std::string(255, 'x')) << "cut to the record's text";
}

TEST(LabFeed, PauseStepResumeAndResetObeyedAndTold) {
    FedBatch bench;
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    bench.run.advanceTo(1s, false);
    bench.obey(CommandTopic::Bench, R"({"action":"pause"})");
    EXPECT_TRUE(bench.run.paused());
    const auto scans = bench.run.scans();
    bench.obey(CommandTopic::Bench, R"({"action":"step"})");
    EXPECT_EQ(bench.run.scans(), scans + 1);
    bench.obey(CommandTopic::Bench, R"({"action":"resume"})");
    EXPECT_FALSE(bench.run.paused());
    bench.obey(CommandTopic::Bench, R"({"action":"start"})");
    bench.run.advanceTo(1500ms, false);
    EXPECT_GT(bench.run.state().i_fill, 0); // filling
    bench.obey(CommandTopic::Bench, R"({"action":"reset"})");
    EXPECT_EQ(bench.run.state().i_fill, 0); // "Reset Model": an empty tank
    std::vector<std::string> kinds;
    bool pausedStateTold = false;
    for (const LabRecord& record : bench.taken()) {
        if (const auto* event = std::get_if<EventRecord>(&record)) {
            kinds.push_back(json::parse(eventJson(*event))["kind"]);
        } else if (const auto* state = std::get_if<StateRecord>(&record)) {
            pausedStateTold = pausedStateTold || state->paused;
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"pause", "resume", "start"}));
    EXPECT_TRUE(pausedStateTold);
}

TEST(LabFeed, TellsTheInstructorsFaultsArmedInEffectAndCleared) {
    FedBatch bench;
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    const auto lastFaults = [&bench] {
        json out;
        for (const LabRecord& record : bench.taken()) {
            if (const auto* faults = std::get_if<FaultsRecord>(&record)) {
                out = json::parse(faultsJson(*faults));
            }
        }
        return out;
    };
    EXPECT_EQ(lastFaults(), json::array()); // told at the start, none
    EXPECT_TRUE(bench.obey(CommandTopic::Instructor, R"({"action":"fault","fault":"d3=stuck0@2s"})"));
    EXPECT_TRUE(bench.obey(CommandTopic::Instructor, R"({"action":"fault","fault":"heater=stuckon"})"));
    EXPECT_EQ(lastFaults(), (json{"heater=stuck1", "d3=stuck0@2000ms"}));
    bench.run.advanceTo(3s, false); // d3's falls due: the layer tells it
    EXPECT_EQ(lastFaults(), (json{"d3=stuck0", "heater=stuck1"}));
    bench.obey(CommandTopic::Instructor, R"({"action":"clear-faults"})");
    EXPECT_EQ(lastFaults(), json::array());
}

} // namespace
} // namespace pasteurizer::lab
