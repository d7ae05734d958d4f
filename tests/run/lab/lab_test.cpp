// The lab's pure side: the broker's address and the bench's name, the commands, the faults in their
// grammar, the ring, the pacing of the state, the JSON, and the feed on a whole batch of the virtual bench.

#include "app/silent_sound.h"
#include "bench/virtual_controller.h"
#include "plant/drivers/virtual_port.h"
#include "run/checks/check_file.h"
#include "run/checks/checker.h"
#include "run/faults/fault_layer.h"
#include "run/lab/command_key.h"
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

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pasteurizer::lab {
namespace {

using pasteurizer::testing::testPath;

using namespace std::chrono_literals;
using nlohmann::json;

// Each URL names its transport by scheme, and a URL without a port takes that scheme's own: 1883
// for mqtt, 8883 for mqtts. The brackets around an IPv6 address set its colons apart from the
// port's and are not part of the host, so "[::1]:1999" reads as "::1" and 1999. One closing slash
// is let through.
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
    // The ports 0 and 65536 lie one past either end of the range. The others lack a scheme, a
    // known scheme, a host, a closing bracket or the port's digits, or put a user name in the
    // address.
    for (const char* bad : {"lab-server", "http://lab", "mqtt://", "mqtt://lab:0", "mqtt://lab:65536",
                            "mqtt://lab:x", "mqtt://user@lab", "mqtt://[::1", "mqtt://lab:"}) {
        const auto read = parseBrokerAddress(bad);
        ASSERT_FALSE(read) << bad;
        // The message has to name the option the address was given with, whatever the reason for
        // the refusal.
        EXPECT_NE(read.error().message().find("--lab"), std::string::npos) << bad;
    }
}

TEST(LabAddress, BenchNamesAreOneSafeTopicLevel) {
    // The last name is 64 characters long, the most that passes; the last of the refused ones
    // below has 65.
    for (const char* good :
         {"bench-07", "B_1", "x", "a234567890123456789012345678901234567890123456789012345678901234"}) {
        EXPECT_TRUE(checkBenchName(good)) << good;
    }
    // In MQTT "/" parts the topic levels and "+" and "#" are wildcards, so a name holding one
    // would not stay a single level. "instructor" and "viewer" are well formed but refused as
    // words.
    for (const char* bad : {"", "a/b", "+", "#", "bench 7", "bänk", "instructor", "viewer",
                            "a2345678901234567890123456789012345678901234567890123456789012345"}) {
        EXPECT_FALSE(checkBenchName(bad)) << bad;
    }
    // A host name is bent into a bench name: the space and the dot each become "-". Where that
    // leaves nothing, or a refused word such as "viewer", the name falls back to "bench".
    EXPECT_EQ(benchNameFromHost("lab pc.7"), "lab-pc-7");
    EXPECT_EQ(benchNameFromHost(""), "bench");
    EXPECT_EQ(benchNameFromHost("viewer"), "bench");
}

// A command sealed to `key`, as the lab page sends the instructor's.
std::string sealed(const CommandKey& key, const std::string& command) {
    // Sealing takes no more than the public text of the key, so a test can also seal to a run
    // other than the one that reads the command.
    return json{{"sealed", sealFor(key.publicText(), command)}}.dump();
}

TEST(LabCommand, ReadsTheActionsOfEachTopic) {
    using Action = LabCommand::Action;
    const CommandKey key;
    struct Case {
        CommandTopic topic;
        std::string payload;
        Action action;
    };
    // A member the command does not need, such as "extra", is passed over. "clear-faults" is taken
    // both in the open and sealed, while "fault" appears here in its sealed form because the open
    // one is refused.
    for (const Case& c :
         {Case{CommandTopic::Bench, R"({"action":"start"})", Action::Start},
          Case{CommandTopic::Bench, R"({"action":"pause","extra":1})", Action::Pause},
          // Brackets inside a text are no nesting.
          Case{CommandTopic::Bench, R"({"action":"pause","x":"[[[[[[[[[[[[[[\"[["})", Action::Pause},
          Case{CommandTopic::Bench, R"({"action":"resume"})", Action::Resume},
          Case{CommandTopic::Bench, R"({"action":"step"})", Action::Step},
          Case{CommandTopic::Bench, R"({"action":"reset"})", Action::Reset},
          Case{CommandTopic::Instructor, sealed(key, R"({"action":"fault","fault":"d3=stuck0@20s"})"),
               Action::Fault},
          Case{CommandTopic::Instructor, R"({"action":"clear-faults"})", Action::ClearFaults},
          Case{CommandTopic::Instructor, sealed(key, R"({"action":"clear-faults"})"), Action::ClearFaults}}) {
        // The key goes along for both topics, as in FedBatch::obey; what the topic decides is
        // which actions may follow.
        const auto read = parseLabCommand(c.topic, c.payload, &key);
        ASSERT_TRUE(read) << c.payload << ": " << read.error().message();
        EXPECT_EQ(read->action, c.action) << c.payload;
    }
    // The loop compares no more than the action, so the fault's own parts are looked at here:
    // "d3=stuck0@20s" has to give line D3 and a start at 20 s.
    const LabCommand fault = *parseLabCommand(
        CommandTopic::Instructor, sealed(key, R"({"action":"fault","fault":"d3=stuck0@20s"})"), &key);
    ASSERT_TRUE(fault.fault);
    EXPECT_EQ(fault.fault->fault.line, faults::Line::D3);
    EXPECT_EQ(fault.fault->when.time, 20s);
}

TEST(LabCommand, RefusesBadCommandsSayingWhy) {
    const CommandKey key;
    // A second key makes a payload that is sealed correctly but to someone else, which tells a
    // wrong key apart from text that is no sealed command at all.
    const CommandKey otherRun;
    struct Case {
        CommandTopic topic;
        std::string payload;
        const char* says;
    };
    using namespace std::string_literals;
    // Each case names a part of the message it must meet, so a command refused for another reason
    // fails the test. The start command is 18 bytes long, which puts the NUL after it at byte 18
    // counted from 0. Nine brackets are one level past the limit of 8. The command sealed twice is
    // opened once, and what comes out has "sealed" but no "action".
    for (const Case& c :
         {Case{CommandTopic::Bench, "start", "not a JSON object"},
          // JSON text and nothing after it: a NUL does not end a command early.
          Case{CommandTopic::Bench, R"({"action":"start"})"s + '\0' + "garbage", "a NUL byte at byte 18"},
          // Bounded before it is read: megabytes of brackets cost nothing.
          Case{CommandTopic::Bench, std::string(8 << 20, '['), "at most 4096"},
          Case{CommandTopic::Bench, std::string(9, '[') + std::string(9, ']'), "nested deeper than 8"},
          // The instructor's faults come sealed to the run's key, which the bench's credential does not give.
          Case{CommandTopic::Instructor, R"({"action":"fault","fault":"d3=stuck0"})", "a fault in the open"},
          Case{CommandTopic::Instructor, sealed(otherRun, R"({"action":"fault","fault":"d3=stuck0"})"),
               "does not open with this run's key"},
          Case{CommandTopic::Instructor, R"({"sealed":"not base64!"})", "not base64"},
          Case{CommandTopic::Instructor, sealed(key, sealed(key, R"({"action":"clear-faults"})")),
               "no \"action\""},
          Case{CommandTopic::Bench, "[1]", "not a JSON object"},
          Case{CommandTopic::Bench, R"({"act":"start"})", "no \"action\""},
          Case{CommandTopic::Bench, R"({"action":7})", "no \"action\""},
          Case{CommandTopic::Bench, R"({"action":"explode"})", "start, pause, resume, step and reset"},
          // A student's topic cannot carry the instructor's faults, nor the other way round.
          Case{CommandTopic::Bench, R"({"action":"fault","fault":"d3=stuck0"})", "no action \"fault\""},
          Case{CommandTopic::Instructor, R"({"action":"start"})", "fault and clear-faults"},
          Case{CommandTopic::Instructor, sealed(key, R"({"action":"fault"})"), "needs \"fault\""},
          Case{CommandTopic::Instructor, sealed(key, R"({"action":"fault","fault":"d9=stuck0"})"),
               "no line"}}) {
        const auto read = parseLabCommand(c.topic, c.payload, &key);
        // One payload is 8 MiB of brackets, so failure messages show no more than its first 80
        // bytes.
        const std::string shown = c.payload.substr(0, 80);
        ASSERT_FALSE(read) << shown;
        EXPECT_NE(read.error().message().find(c.says), std::string::npos)
            << shown << ": " << read.error().message();
    }
}

TEST(FaultText, WritesTheGrammarThatReadsBackToTheSameFault) {
    struct Case {
        const char* given;
        const char* written;
    };
    // The written form is one spelling for several given ones: "stuckon" becomes "stuck1", and a
    // time becomes milliseconds, with three decimals when it is not whole, so 20s is written
    // 20000ms and 1.5ms is written 1.500ms. A start in ticks stays in ticks, and a fault without a
    // start gets none.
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
        // Comparing the text alone would miss a spelling the parser reads differently, so the
        // written text is parsed again and the fault and the three parts of its start are compared
        // with the first reading.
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
    // This text is six bytes and five fit. A cut after the fifth would leave half of the two-byte
    // sign, so the cut moves back to the fourth.
    text.assign("abcd°");
    EXPECT_EQ(text.view(), "abcd");
}

TEST(RecordRing, KeepsOrderAndDropsAndCountsWhenFull) {
    // With room for 3, the pushes of 4 and 5 are refused and counted. What already waits stays as
    // it was: the newest is lost, not the oldest.
    RecordRing<int> ring(3);
    for (int i = 1; i <= 5; ++i) {
        ring.push(i);
    }
    EXPECT_EQ(ring.dropped(), 2U);
    std::vector<int> taken;
    // The loop ends when pop finds the ring empty and returns false.
    for (int value = 0; ring.pop(value);) {
        taken.push_back(value);
    }
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ring.push(6)); // room again
    int value = 0;
    EXPECT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 6);
}

// A consumer asleep on an empty ring is rung once by the next push, and not while it is awake.
TEST(RecordRing, RingsASleepingConsumerOnce) {
    struct CountingBell final : Doorbell {
        void ring() override { ++rings; }
        int rings = 0;
    } bell;
    RecordRing<int> ring(4);
    // The bell is lent to the ring, not given, so it is declared first and outlives the ring.
    ring.wakeWith(bell);
    ring.push(1);
    EXPECT_EQ(bell.rings, 0); // awake: it looks before it sleeps
    EXPECT_FALSE(ring.sleepy()) << "a record waits: no sleep";
    int value = 0;
    ASSERT_TRUE(ring.pop(value));
    // The consumer has to ask before it sleeps. A true answer needs an empty ring and marks the
    // consumer asleep; from then on a push has to ring.
    ASSERT_TRUE(ring.sleepy());
    // The first push rings and ends the sleep, so the second finds nobody to wake and the count
    // stays at 1.
    ring.push(2);
    ring.push(3);
    EXPECT_EQ(bell.rings, 1);
    ring.awake();
    // Records 2 and 3 still wait, so the consumer is told not to sleep, and a nudge to a consumer
    // that is not asleep rings nothing.
    ASSERT_FALSE(ring.sleepy());
    ring.nudge();
    EXPECT_EQ(bell.rings, 1);
}

// A state with just a level and a time; the tick follows from the time at 60 ms a tick. In the
// pacing test a new level is a change, and a new time by itself is not.
StateRecord stateAt(double level, double t) {
    StateRecord state;
    state.values.level = level;
    state.values.t = t;
    state.values.tick = t / 0.06;
    return state;
}

TEST(StatePacing, SendsChangesAtMostFiveTimesASecondAndAtLeastEveryTenSeconds) {
    StatePacing pacing;
    // The times are handed in rather than read from a clock, so the test needs no waiting and hits
    // each limit to the millisecond.
    const auto t0 = StatePacing::Steady::time_point{} + 1h;
    EXPECT_FALSE(pacing.due(t0)); // nothing taken yet
    // With nothing held there is no time to wake for, and the farthest time point says so.
    EXPECT_EQ(pacing.nextDue(), StatePacing::Steady::time_point::max());
    pacing.take(stateAt(0, 0), t0);
    EXPECT_TRUE(pacing.due(t0)); // the first at once
    pacing.take(stateAt(1, 0.06), t0 + 60ms);
    EXPECT_FALSE(pacing.due(t0 + 60ms)); // a change within the gap is held back...
    pacing.take(stateAt(2, 0.18), t0 + 180ms);
    EXPECT_FALSE(pacing.due(t0 + 200ms)) << "the held state is a tick old: the next tick's is awaited";
    // Levels 1 and 2 were held and then replaced, so they are never sent. The state at 240 ms
    // comes more than 200 ms after the last one sent, at 0, and is new at the moment of asking, so
    // it goes at once with level 3.
    pacing.take(stateAt(3, 0.24), t0 + 240ms);
    const auto fresh = pacing.due(t0 + 240ms); // ...and goes with the first state after the gap
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->values.level, 3);
    // A run that stops changing: its last change goes on its own once the gap and the hold have passed.
    pacing.take(stateAt(4, 0.30), t0 + 300ms);
    // The gap and the hold come to 300 ms here, counted from the state sent at 240 ms. That makes
    // 540 ms, so the look at 539 ms must still find nothing.
    EXPECT_EQ(pacing.nextDue(), t0 + 240ms + StatePacing::gap + StatePacing::hold);
    EXPECT_FALSE(pacing.due(t0 + 539ms));
    const auto last = pacing.due(t0 + 540ms);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->values.level, 4);
    pacing.take(stateAt(4, 5.0), t0 + 5s); // only the time moved
    EXPECT_FALSE(pacing.due(t0 + 5s));
    // The ten seconds run from the last state sent, at 540 ms, and not from the last one taken, at
    // 5 s. What then goes out is the newest state held, with the time 5.0.
    EXPECT_EQ(pacing.nextDue(), t0 + 540ms + 10s);
    const auto alive = pacing.due(t0 + 540ms + 10s);
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->values.t, 5.0);
    // Nothing was taken since the last sending, so the gap running out is no reason to send the
    // same state again.
    EXPECT_FALSE(pacing.due(t0 + 540ms + 10s + 300ms));
}

TEST(ComplaintLimit, SaysOneLineAndCountsTheRest) {
    ComplaintLimit limit(10s);
    const auto t0 = ComplaintLimit::Steady::time_point{} + 1h;
    EXPECT_TRUE(limit.allows(t0));
    EXPECT_FALSE(limit.allows(t0 + 1s));
    EXPECT_FALSE(limit.allows(t0 + 9s));
    // The limit is reached at exactly 10 s, not after it. The two complaints refused before are
    // still counted then, and taking the count sets it back to 0.
    EXPECT_TRUE(limit.allows(t0 + 10s));
    EXPECT_EQ(limit.takeHeldBack(), 2U);
    EXPECT_EQ(limit.takeHeldBack(), 0U);
}

TEST(LabJson, StateHasTheContractsKeysAndValues) {
    // The time and the temperature have more decimals than the JSON keeps: 12.3456 has to come out
    // as 12.346 and 163.40000001 as 163.4.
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
    // The whole set of keys is compared, so a key added fails as surely as one left out. The
    // inputs are spread over d0 to d7 instead of one list.
    EXPECT_EQ(keys,
              (std::set<std::string>{"pump",    "valve",   "heater",   "chiller",     "d0",
                                     "d1",      "d2",      "d3",       "d4",          "d5",
                                     "d6",      "d7",      "level",    "temperature", "shown_temperature",
                                     "seconds", "boiling", "freezing", "t",           "tick",
                                     "paused",  "port",    "batches",  "checks",      "dropped",
                                     "changed", "error"}));
    EXPECT_EQ(read["pump"], 1);
    EXPECT_EQ(read["d3"], 1);
    EXPECT_EQ(read["level"], 15);
    EXPECT_EQ(read["temperature"], 163.4);
    EXPECT_EQ(read["t"], 12.346);
    EXPECT_EQ(read["paused"], false);
    EXPECT_EQ(read["port"], "virtual");
    EXPECT_EQ(read["checks"], (json{{"passed", 3}, {"failed", 1}, {"pending", 4}}));
    EXPECT_EQ(read["dropped"], (json{{"serial", 0}, {"queue", 0}, {"offline", 0}}));
    EXPECT_TRUE(read["error"].is_null());
    // The flag decides whether there is an error, not the text: without it the key stays but holds
    // null. The quotes in the text check the escaping, since the JSON is parsed again.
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
    // Whole objects are compared here and below, so a field that belongs to another kind of event
    // would show up as a difference.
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
    EventRecord serial;
    serial.kind = EventKind::Serial;
    serial.text.assign("ready");
    EXPECT_EQ(json::parse(eventJson(serial)),
              (json{{"t", 0.0}, {"tick", 0}, {"kind", "serial"}, {"text", "ready"}}));
    // The same number means different things by kind. For a serial line it counts the lines left
    // out before it and is not written when 0; for a reconnection it is milliseconds, and 2500 is
    // told as 2.5 seconds away.
    serial.number = 1056;
    EXPECT_EQ(json::parse(eventJson(serial))["dropped"], 1056) << "the lines left out before it";
    EventRecord back;
    back.kind = EventKind::Reconnected;
    back.number = 2500;
    EXPECT_EQ(json::parse(eventJson(back)),
              (json{{"t", 0.0}, {"tick", 0}, {"kind", "reconnected"}, {"away", 2.5}}));
    FaultsRecord faults;
    // The faults in effect come first, by line, with the empty lines skipped, and then as many of
    // the waiting ones as pendingCount says. Text in a pending slot without the count would not be
    // told.
    faults.lines[3].assign("d3=stuck0");
    faults.pending[0].assign("heater=stuck1@20000ms");
    faults.pendingCount = 1;
    EXPECT_EQ(json::parse(faultsJson(faults)), (json{"d3=stuck0", "heater=stuck1@20000ms"}));
    EXPECT_EQ(faultsJson(FaultsRecord{}), "[]");
}

// A wall clock for the feed that moves 1 ms at each look.
LabFeed::Steady::time_point steppingClock() {
    // The time is static and runs on from one test to the next, so a test may count on the
    // difference between two looks but not on the value of one.
    static LabFeed::Steady::time_point now{};
    now += 1ms;
    return now;
}

// A batch of the virtual bench with the lab's feed on it, the commands given through applyLabCommand.
struct FedBatch {
    // The run reaches the port through the fault layer, while the controller is given the port
    // itself. The members are built in the order they are declared, not in the order of this list,
    // so moving a declaration can hand a later member something not yet built.
    FedBatch()
        : controller(port)
        , layer(port)
        , run(layer, sound, noon)
        , checker(run, checks())
        , channel(4096)
        , feed(run, channel, &steppingClock) {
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
        // The lambda keeps a pointer to this object, so a FedBatch has to stay where it was built;
        // a copied or moved one would still scan the first one's controller.
        run.setController([this] { controller.scan(); }, VirtualController::scanInterval);
    }

    static const CheckFile& checks() {
        // The file is read at the first use and then shared by every later batch in the same
        // process.
        static const CheckFile file =
            *loadCheckFile(std::string(testPath("SOURCE_DIR")) + "/examples/checks/batch.toml");
        return file;
    }

    // A command as the publisher hands it on: the instructor's sealed to the run's key, as the page sends it.
    Expected<void> obey(CommandTopic topic, const char* payload) {
        // A command goes through the same two steps for either topic, parsing and then applying,
        // and one that does not parse never touches the run. The tests therefore see refusals of
        // both kinds through one result.
        const auto read = parseLabCommand(
            topic, topic == CommandTopic::Instructor ? sealed(key, payload) : std::string(payload), &key);
        if (!read) {
            return read.error();
        }
        auto done = applyLabCommand(*read, run, layer);
        // The feed is told after every command that parsed, even one the run then refused, so a
        // changed list of faults does not wait for the run to move.
        feed.faultsArmed();
        return done;
    }

    std::vector<LabRecord> taken() {
        // Taking empties the ring, so a second call returns just what was told since the first.
        // Pointers to the records are good as long as the returned vector lives.
        std::vector<LabRecord> out;
        for (LabRecord record; channel.records.pop(record);) {
            out.push_back(record);
        }
        return out;
    }

    // The faults as the publisher would send them now, when they changed since the last look.
    std::optional<json> faultsNow() {
        // A false answer means no news since the last look, which differs from an empty list of
        // faults. The front is read after a successful take.
        if (!channel.faults.take()) {
            return std::nullopt;
        }
        return json::parse(faultsJson(channel.faults.front()));
    }

    VirtualPort port;
    VirtualController controller;
    SilentSound sound;
    const testing::ManualClock noon;
    faults::FaultLayer layer;
    Run run;
    SignalSampler sampler{run};
    Checker checker;
    LabChannel channel;
    LabFeed feed;
    CommandKey key;
};

std::vector<json> eventsOf(const std::vector<LabRecord>& records) {
    std::vector<json> out;
    for (const LabRecord& record : records) {
        // States and marks of changed faults are passed over; the events keep the order they were
        // told in.
        if (const auto* event = std::get_if<EventRecord>(&record)) {
            out.push_back(json::parse(eventJson(*event)));
        }
    }
    return out;
}

TEST(LabFeed, TellsABatchStartedByCommandWithItsChecksAndItsEnd) {
    FedBatch bench;
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    // The times given to advanceTo are points on the run's clock, not lengths. The batch therefore
    // starts at 1 s, which the first event has to show, and has 29 s to finish.
    bench.run.advanceTo(1s, false);
    EXPECT_TRUE(bench.obey(CommandTopic::Bench, R"({"action":"start"})").has_value());
    bench.run.advanceTo(30s, false);
    // The run is shut down before the ring is emptied, so that the records told at the end are
    // among those taken.
    bench.run.shutdown();
    const auto records = bench.taken();
    // Had the ring dropped records, the counts below could be wrong without the feed being at
    // fault.
    EXPECT_EQ(bench.channel.records.dropped(), 0U);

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
    // These point into records, which must stay unchanged while they are used.
    const StateRecord* last = nullptr;
    const StateRecord* lastChange = nullptr; // the first state with the outputs, inputs and level as they end
    double before = 0;                       // the time of the state before it
    for (const LabRecord& record : records) {
        if (const auto* state = std::get_if<StateRecord>(&record)) {
            highest = std::max(highest, state->values.level);
            const RunSignals& v = state->values;
            // Each state is compared with the one kept, not with its neighbour, so states that
            // repeat it leave it in place. With levels 2, 1, 0, 0, 0 and all else equal,
            // lastChange ends on the first 0 and before holds the time of the state with 1.
            if (lastChange == nullptr || v.pump != lastChange->values.pump ||
                v.valve != lastChange->values.valve || v.heater != lastChange->values.heater ||
                v.chiller != lastChange->values.chiller || v.d != lastChange->values.d ||
                v.level != lastChange->values.level) {
                before = last != nullptr ? last->values.t : 0;
                lastChange = state;
            }
            last = state;
        }
    }
    ASSERT_NE(last, nullptr);
    EXPECT_GE(highest, 15);
    EXPECT_EQ(last->batches, 1U);
    EXPECT_EQ(last->values.level, 0);
    EXPECT_EQ(last->checks.passed, static_cast<std::uint32_t>(checksPassed));
    EXPECT_EQ(last->checks.failed, 0U);
    // The drain pump stopped last, on the tick the level reached 0: between the two states around it.
    ASSERT_NE(lastChange, nullptr);
    // States are told less often than the ticks pass, so the exact tick of the change is not in
    // the records. It has to lie after the last state without the change and no later than the
    // first one with it.
    EXPECT_GT(last->changed, before);
    EXPECT_LE(last->changed, lastChange->values.t);
}

TEST(LabFeed, TellsTheSerialLinesAtTheirTicksALongOneCut) {
    FedBatch bench;
    const std::string longLine = std::string(300, 'x');
    // This takes the place of the controller set by FedBatch, so it has to scan the virtual
    // controller itself, or no batch would run beside the printing.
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
    // 1.2 s is the end of the twentieth 60 ms tick, and the ticks count from 0, hence 19.
    EXPECT_EQ(serial[0],
              (json{{"t", 1.2}, {"tick", 19}, {"kind", "serial"}, {"text", "batch controller ready"}}));
    EXPECT_EQ(serial[1]["text"], std::string(255, 'x')) << "cut to the record's text";
}

TEST(LabFeed, PauseStepResumeAndResetObeyedAndTold) {
    FedBatch bench;
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    bench.run.advanceTo(1s, false);
    EXPECT_TRUE(bench.obey(CommandTopic::Bench, R"({"action":"pause"})").has_value());
    EXPECT_TRUE(bench.run.paused());
    // The count is taken after the pause, so the one scan more can come from nothing but the step.
    const auto scans = bench.run.scans();
    EXPECT_TRUE(bench.obey(CommandTopic::Bench, R"({"action":"step"})").has_value());
    EXPECT_EQ(bench.run.scans(), scans + 1);
    EXPECT_TRUE(bench.obey(CommandTopic::Bench, R"({"action":"resume"})").has_value());
    EXPECT_FALSE(bench.run.paused());
    EXPECT_TRUE(bench.obey(CommandTopic::Bench, R"({"action":"start"})").has_value());
    bench.run.advanceTo(1500ms, false);
    EXPECT_GT(bench.run.state().i_fill, 0); // filling
    EXPECT_TRUE(bench.obey(CommandTopic::Bench, R"({"action":"reset"})").has_value());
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
    // A step and a reset are obeyed but leave no event of their own; they are seen in the scans
    // and the tank above.
    EXPECT_EQ(kinds, (std::vector<std::string>{"pause", "resume", "start"}));
    EXPECT_TRUE(pausedStateTold);
}

TEST(LabFeed, TellsTheInstructorsFaultsArmedInEffectAndCleared) {
    FedBatch bench;
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    // The ring carries a mark that the faults changed, and the list itself is fetched apart from
    // it. The two must agree both ways. No change gives a null, which is not equal to an empty
    // array, so a change that was not told fails the comparisons below.
    const auto lastFaults = [&bench] {
        const auto records = bench.taken();
        const bool marked = std::any_of(records.begin(), records.end(), [](const LabRecord& record) {
            return std::holds_alternative<FaultsChanged>(record);
        });
        const auto faults = bench.faultsNow();
        EXPECT_EQ(marked, faults.has_value()) << "a change of the faults wakes the publisher";
        return faults.value_or(json());
    };
    EXPECT_EQ(lastFaults(), json::array()); // told at the start, none
    EXPECT_TRUE(
        bench.obey(CommandTopic::Instructor, R"({"action":"fault","fault":"d3=stuck0@2s"})").has_value());
    EXPECT_TRUE(
        bench.obey(CommandTopic::Instructor, R"({"action":"fault","fault":"heater=stuckon"})").has_value());
    // The heater's fault has no start time and is in effect at once, so it comes before the one
    // still waiting for 2 s. Once both are in effect they go by line, and d3 comes first.
    EXPECT_EQ(lastFaults(), (json{"heater=stuck1", "d3=stuck0@2000ms"}));
    bench.run.advanceTo(3s, false); // d3's falls due: the layer tells it
    EXPECT_EQ(lastFaults(), (json{"d3=stuck0", "heater=stuck1"}));
    EXPECT_TRUE(bench.obey(CommandTopic::Instructor, R"({"action":"clear-faults"})").has_value());
    EXPECT_EQ(lastFaults(), json::array());
}

// As many faults as a run holds are armed and every one told; one more is refused, saying why.
TEST(LabFeed, ArmsFaultsUpToTheRunsMostAndTellsThemAll) {
    FedBatch bench;
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    // The run's clock stands still in this loop and the starts lie from 100 s to 131 s, so none
    // falls due and frees a place. The starts differ, so each is a fault of its own on the same
    // line.
    for (std::size_t i = 0; i < faults::FaultLayer::mostArmed; ++i) {
        const std::string fault =
            R"({"action":"fault","fault":"d3=stuck0@)" + std::to_string(100 + i) + R"(s"})";
        ASSERT_TRUE(bench.obey(CommandTopic::Instructor, fault.c_str()).has_value()) << i;
    }
    // The command itself is well formed; it is the applying that refuses it, and the list told
    // afterwards must still hold what it held before.
    const auto refused =
        bench.obey(CommandTopic::Instructor, R"({"action":"fault","fault":"d2=stuck1@99s"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "32 faults are armed and waiting already, the most a run holds: clear the faults first");
    const auto told = bench.faultsNow();
    ASSERT_TRUE(told);
    ASSERT_EQ(told->size(), faults::FaultLayer::mostArmed);
    // The last one armed has i = 31 and starts at 100 + 31 = 131 s.
    EXPECT_EQ(told->back(), "d3=stuck0@131000ms");
}

// A sketch that prints on every pass of its loop: its lines go out at most ten a second after a burst of
// twenty, the next one sent tells how many it follows, and the state counts every line left out.
TEST(LabFeed, SerialLinesAreRateLimitedAndTheRestCounted) {
    FedBatch bench; // the wall clock moves 1 ms at each look: 1 ms between lines
    int printed = 0;
    bench.run.setController(
        [&bench, &printed] {
            bench.controller.scan();
            for (int i = 0; i < 65; ++i) { // 65 lines a tick: 1,083 a second
                bench.run.serialLine("level " + std::to_string(printed++));
            }
        },
        scanPeriod, true);
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    // One second holds 16 whole ticks of 60 ms, and 16 times 65 gives 1,040 lines. At one look a
    // line that is about 1.04 s of wall time, so some ten lines follow the burst of twenty.
    bench.run.advanceTo(1s, false);
    bench.run.shutdown();
    std::vector<json> serial;
    const StateRecord* last = nullptr;
    const auto records = bench.taken();
    for (const LabRecord& record : records) {
        if (const auto* event = std::get_if<EventRecord>(&record);
            event && event->kind == EventKind::Serial) {
            serial.push_back(json::parse(eventJson(*event)));
        } else if (const auto* state = std::get_if<StateRecord>(&record)) {
            last = state;
        }
    }
    ASSERT_GT(printed, 1000);
    // A burst of 20, then one line for every 100 ms of wall time (about 1 s in all: one look a line).
    EXPECT_GE(serial.size(), 20U + 9U);
    EXPECT_LE(serial.size(), 20U + 12U);
    std::uint64_t leftOut = 0;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        leftOut += serial[i].value("dropped", 0U);
        // The burst has nothing left out before it, so its lines carry no count. Each later one
        // waited for its turn while others were left out, and says how many.
        EXPECT_EQ(serial[i].contains("dropped"), i >= 20) << serial[i];
    }
    ASSERT_NE(last, nullptr);
    // Every line printed was either sent or left out: with 30 sent of 1,040, the state has to say
    // 1,010. The counts on the lines sent may add up to less, since those left out after the last
    // one have no line to carry them.
    EXPECT_EQ(last->dropped.serial, static_cast<std::uint64_t>(printed) - serial.size());
    EXPECT_GE(last->dropped.serial, leftOut) << "the lines left out since the last one sent are counted too";
    EXPECT_EQ(last->dropped.queue, 0U);
}

// A publisher that does not keep up: the events the full ring has no room for are counted in the state.
TEST(LabFeed, CountsTheEventsAFullRingDrops) {
    FedBatch bench;
    int lines = 0;
    bench.run.setController(
        [&bench, &lines] {
            bench.controller.scan();
            bench.run.serialLine("tick");
            ++lines;
        },
        scanPeriod, true);
    ASSERT_EQ(bench.run.load(), Run::LoadResult::Ready);
    // What the loading told is cleared first, and then the ring is filled until a push is refused.
    // From there on the run finds no room for anything it tells.
    bench.taken();
    while (bench.channel.records.push(EventRecord{})) {
    }
    bench.run.advanceTo(500ms, false);
    bench.taken();     // the publisher comes back
    // The room made by taking does not by itself bring a new state, and the states told while the
    // ring was full are gone. The pause makes the feed tell one that carries the count.
    bench.run.pause(); // a state record at once
    StateRecord told;
    for (const LabRecord& record : bench.taken()) {
        if (const auto* state = std::get_if<StateRecord>(&record)) {
            told = *state;
        }
    }
    ASSERT_GT(lines, 5);
    // One line is printed a tick, about 8 in 500 ms, which is within the burst of twenty, so the
    // rate limit holds none back and each loss is the ring's. The refused push that ended the
    // filling loop is not in this count.
    EXPECT_EQ(told.dropped.queue, static_cast<std::uint64_t>(lines));
    EXPECT_EQ(told.dropped.serial, 0U);
}

} // namespace
} // namespace pasteurizer::lab
