// The Modbus server as a controller on the network sees it: the register map, the answers to bad
// requests, what the plant reads when the controller goes away, and whom the server lets in.

#include "tests/plant/modbus/server_fixture.h"

#include <algorithm>
#include <array>
#include <gmock/gmock.h>
#include <linux/capability.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pasteurizer::modbus::testing {
namespace {

// The tests below find this constant before the fixture's one of the same name, which holds the
// same value. The outputs sit in the upper half: 0x78 is 0111 1000, where pump (0x10), valve
// (0x20) and heater (0x40) are off while their bits are set, and the chiller (0x80) is off while
// its bit is clear.
constexpr std::uint8_t nothingConnected = 0x78;

// One request and the answer it must get, both without the seven header bytes: frame() puts them
// on and answerPdu() takes them off.
struct Exchange {
    const char* name;
    Bytes request; // PDU
    Bytes answer;  // PDU
};

// The answer's PDU, after checking that the header echoes the transaction and the unit.
Bytes answerPdu(const Reply& reply, std::uint8_t unit) {
    // Eight bytes are the least a usable answer can have: seven of header and a function code.
    // 0x12 0x34 is the transaction number that frame() gives each request.
    if (reply.closed || reply.bytes.size() < 8 || reply.bytes[0] != 0x12 || reply.bytes[1] != 0x34 ||
        reply.bytes[6] != unit) {
        // Empty stands for no usable answer. A comparison with an expected PDU then fails, and a
        // caller that takes at(0) gets an exception, which fails its test too.
        return {};
    }
    return {reply.bytes.begin() + 7, reply.bytes.end()};
}

// All requests go over one connection, so the server also has to stay in step after each refusal.
// A refusal is the function code with its top bit set, then a code: 1 for an unknown function, 2
// for an address outside the map, 3 for a bad value, count or length.
TEST_F(ModbusServer, AnswersFromTheRegisterMapAndRefusesWhatIsNotInIt) {
    FixedReadings readings;
    // Picked to show how 32-bit readings fit 16-bit registers: 15 passes unchanged, -3 becomes
    // 0xFFFD in two's complement, and 70000 is above 65535 and so reads as 0xFFFF.
    readings.levelSteps = 15;
    readings.degrees = -3;
    readings.seconds = 70000;
    start();
    server->setReadings(&readings);
    // 0xA5 is 1010 0101, which tells the bit order: inputs 5, 6 and 7 are 1, 0 and 1, and come
    // back packed from the lowest bit as 0x05.
    ASSERT_TRUE(server->write(signal::dataRegister, 0xA5));
    RawClient client(port);

    // The address cases sit right at the edge of the map. Coils 4 and 5 asked for together are
    // refused although coil 4 exists, since one address outside the map refuses the whole request.
    // In the same way 126 registers is one more than the 125 that a single read may ask for.
    const std::vector<Exchange> cases{
        {"coils are the outputs, all off", {0x01, 0, 0, 0, 4}, {0x01, 1, 0x00}},
        {"discrete inputs are the data byte", {0x02, 0, 0, 0, 8}, {0x02, 1, 0xA5}},
        {"discrete inputs 5 to 7", {0x02, 0, 5, 0, 3}, {0x02, 1, 0x05}},
        {"holding register is the status byte", {0x03, 0, 0, 0, 1}, {0x03, 2, 0, nothingConnected}},
        {"input registers: data byte, level, degrees, seconds (clamped)",
         {0x04, 0, 0, 0, 4},
         {0x04, 8, 0, 0xA5, 0, 15, 0xFF, 0xFD, 0xFF, 0xFF}},
        {"coils 0-4: the outputs and START, which reads 0", {0x01, 0, 0, 0, 5}, {0x01, 1, 0x00}},
        {"coil beyond the map", {0x01, 0, 4, 0, 2}, {0x81, 2}},
        {"discrete input 8", {0x02, 0, 8, 0, 1}, {0x82, 2}},
        {"holding register 1", {0x03, 0, 1, 0, 1}, {0x83, 2}},
        {"input register 4", {0x04, 0, 4, 0, 1}, {0x84, 2}},
        {"write coil 5", {0x05, 0, 5, 0xFF, 0}, {0x85, 2}},
        {"write holding register 1", {0x06, 0, 1, 0, 0x70}, {0x86, 2}},
        {"write coils 4 and 5", {0x0F, 0, 4, 0, 2, 1, 3}, {0x8F, 2}},
        {"coil value neither on nor off", {0x05, 0, 0, 0x12, 0x34}, {0x85, 3}},
        {"status byte above 255", {0x06, 0, 0, 0x01, 0x00}, {0x86, 3}},
        {"status bytes above 255", {0x10, 0, 0, 0, 1, 2, 0x01, 0x70}, {0x90, 3}},
        {"zero coils", {0x01, 0, 0, 0, 0}, {0x81, 3}},
        {"too many registers", {0x03, 0, 0, 0, 126}, {0x83, 3}},
        {"read request one byte short", {0x01, 0, 0, 0}, {0x81, 3}},
        {"read request one byte long", {0x04, 0, 0, 0, 1, 0}, {0x84, 3}},
        {"read exception status", {0x07}, {0x87, 1}},
        {"report server ID", {0x11}, {0x91, 1}},
        {"write and read registers", {0x17, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0x70}, {0x97, 1}},
        {"device identification", {0x2B, 0x0E, 1, 0}, {0xAB, 1}},
        {"function 0", {0x00}, {0x80, 1}},
        // Not a read of coils answered: the function code keeps its top bit in the exception.
        {"function 0x81 with a read's data", {0x81, 0, 0, 0, 4}, {0x81, 1}},
        {"function 0x83", {0x83, 0, 0, 0, 1}, {0x83, 1}},
        {"function 0xFF", {0xFF}, {0xFF, 1}},
    };
    for (const auto& c : cases) {
        const Reply reply = client.exchange(loop, *server, frame(1, c.request));
        EXPECT_EQ(answerPdu(reply, 1), c.answer) << c.name;
    }
    // The client is still connected and the clock has not moved, so neither a hang-up nor a
    // watchdog can have switched the outputs off again and hidden a write that got through.
    EXPECT_EQ(status(), nothingConnected) << "no refused request may reach the outputs";
}

// On TCP the connection already picks the server, so the unit does not select anything; it only
// has to come back unchanged. The serial slave differs: it ignores units other than its own.
TEST_F(ModbusServer, AnswersEveryUnitIdentifier) {
    start();
    RawClient client(port);
    for (const std::uint8_t unit : std::initializer_list<std::uint8_t>{0, 1, 17, 255}) {
        const Reply reply = client.exchange(loop, *server, frame(unit, {0x03, 0, 0, 0, 1}));
        EXPECT_EQ(answerPdu(reply, unit), (Bytes{0x03, 2, 0, nothingConnected})) << "unit " << int{unit};
    }
}

// Each write is checked from three sides: the byte the plant reads, the coils and the holding
// register. All three have to tell the same story, whichever way the outputs were written.
TEST_F(ModbusServer, OutputsWrittenAsCoilsOrAsTheStatusByteReachThePlant) {
    struct Write {
        const char* name;
        Bytes request;
        std::uint8_t status; // what the plant reads at 889
        std::uint8_t coils;  // what a read of the four coils gives back
    };
    // Switching on clears the bit of pump, valve or heater and sets the chiller's. From 0x78 the
    // pump gives 0x68 and the chiller 0xF8. Heater and chiller written from coil 2 carry the mask
    // 0x03, which lands on coils 2 and 3: 0x78 without 0x40 and with 0x80 is 0xB8, and the coils
    // read 0x0C. A status byte is kept as written, low bits included, hence 0x8F and 0x88 for the
    // same four outputs.
    const std::vector<Write> cases{
        {"drain pump", {0x05, 0, 0, 0xFF, 0}, 0x68, 0x01},
        {"inlet valve", {0x05, 0, 1, 0xFF, 0}, 0x58, 0x02},
        {"heater", {0x05, 0, 2, 0xFF, 0}, 0x38, 0x04},
        {"chiller (the inverted line)", {0x05, 0, 3, 0xFF, 0}, 0xF8, 0x08},
        {"all four as coils", {0x0F, 0, 0, 0, 4, 1, 0x0F}, 0x88, 0x0F},
        {"heater and chiller from coil 2", {0x0F, 0, 2, 0, 2, 1, 0x03}, 0xB8, 0x0C},
        {"status byte with all on", {0x06, 0, 0, 0, 0x8F}, 0x8F, 0x0F},
        {"status byte with all off", {0x10, 0, 0, 0, 1, 2, 0, 0x70}, 0x70, 0x00},
    };
    for (const auto& c : cases) {
        // A new server for each case, so that each write starts from all outputs off and not from
        // what the case before left on.
        start();
        RawClient client(port);
        const Reply written = client.exchange(loop, *server, frame(1, c.request));
        // An accepted write answers with its own function code; a refusal would have the top bit
        // set and differ here.
        EXPECT_EQ(answerPdu(written, 1).at(0), c.request[0]) << c.name;
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_EQ(answerPdu(client.exchange(loop, *server, frame(1, {0x01, 0, 0, 0, 4})), 1),
                  (Bytes{0x01, 1, c.coils}))
            << c.name;
        EXPECT_EQ(answerPdu(client.exchange(loop, *server, frame(1, {0x03, 0, 0, 0, 1})), 1),
                  (Bytes{0x03, 2, 0, c.status}))
            << c.name;
        server->stop();
    }
}

// The outputs belong to the client that wrote last. Only that client's hang-up switches them off,
// and then all of them, including those an earlier client had switched on.
TEST_F(ModbusServer, OutputsReadOffUntilWrittenAndAfterTheirWriterHangsUp) {
    start();
    EXPECT_EQ(status(), nothingConnected) << "before any client";
    RawClient hmi(port);
    RawClient plc(port);
    hmi.exchange(loop, *server, frame(1, {0x04, 0, 0, 0, 4}));
    EXPECT_EQ(status(), nothingConnected) << "a client that only reads";

    plc.exchange(loop, *server, frame(1, {0x05, 0, 2, 0xFF, 0}));
    EXPECT_EQ(status(), 0x38U) << "heater on";
    hmi.hangUp();
    // The server notices a hang-up only when its loop turns, so each hang-up is followed by a
    // drain before the outputs are read.
    loop.drain(*server);
    EXPECT_EQ(status(), 0x38U) << "a reader hanging up changes nothing";

    plc.hangUp();
    loop.drain(*server);
    EXPECT_EQ(status(), nothingConnected) << "the writer hung up";

    RawClient first(port);
    RawClient second(port);
    first.exchange(loop, *server, frame(1, {0x05, 0, 0, 0xFF, 0}));
    second.exchange(loop, *server, frame(1, {0x05, 0, 1, 0xFF, 0}));
    // The second write adds to the first client's: 0x78 without 0x10 and 0x20 is 0x48.
    EXPECT_EQ(status(), 0x48U) << "pump and valve";
    first.hangUp();
    loop.drain(*server);
    EXPECT_EQ(status(), 0x48U) << "the client that wrote last is still there";
    second.hangUp();
    loop.drain(*server);
    EXPECT_EQ(status(), nothingConnected) << "the client that wrote last hung up";
}

// The watchdog counts from the last output write. The loop does not turn between moving the clock
// and reading the status, so the read itself has to find that the time is over.
TEST_F(ModbusServer, WatchdogTurnsOutputsOffWhenTheyAreNotRefreshed) {
    using std::chrono::milliseconds;
    ModbusSettings settings = loopbackSettings();
    settings.watchdog = milliseconds(200);
    start(settings);
    RawClient plc(port);
    const Bytes pumpOn = frame(1, {0x05, 0, 0, 0xFF, 0});

    plc.exchange(loop, *server, pumpOn);
    // Exactly the watchdog's time is still in time; the outputs go off only beyond it.
    clock.time += milliseconds(200);
    EXPECT_EQ(status(), 0x68U) << "refreshed just in time";
    plc.exchange(loop, *server, pumpOn);
    clock.time += milliseconds(150);
    plc.exchange(loop, *server, frame(1, {0x04, 0, 0, 0, 1}));
    // 150 and 51 ms make 201 ms since the last write, though only 51 ms since the last request.
    clock.time += milliseconds(51);
    EXPECT_EQ(status(), nothingConnected) << "reads do not refresh the outputs";
    EXPECT_EQ(answerPdu(plc.exchange(loop, *server, frame(1, {0x01, 0, 0, 0, 4})), 1), (Bytes{0x01, 1, 0}))
        << "the coils read off too";
    // Were the pump remembered from before the watchdog, this write would give 0x48 and bring an
    // output back that nobody asked for again.
    plc.exchange(loop, *server, frame(1, {0x05, 0, 1, 0xFF, 0}));
    EXPECT_EQ(status(), 0x58U) << "a new write starts from all off: the valve alone";
}

// Holding the outputs lifts only the rule about the writer leaving. The watchdog, when there is
// one, still ends them.
TEST_F(ModbusServer, HeldOutputsSurviveTheirWriterLeavingButNotTheWatchdog) {
    using std::chrono::milliseconds;
    ModbusSettings settings = loopbackSettings();
    settings.holdOutputs = true;
    settings.watchdog = milliseconds(500);
    start(settings);
    {
        // The inner block ends the client: its destructor closes the socket, as a script does that
        // writes once and exits.
        RawClient quickScript(port);
        quickScript.exchange(loop, *server, frame(1, {0x05, 0, 2, 0xFF, 0}));
    }
    loop.drain(*server);
    EXPECT_EQ(status(), 0x38U) << "the heater stays on after the writer left";
    clock.time += milliseconds(500);
    EXPECT_EQ(status(), 0x38U) << "within the watchdog's time";
    clock.time += milliseconds(1);
    EXPECT_EQ(status(), nothingConnected) << "the watchdog turned it off";

    // The second half keeps holdOutputs and drops the watchdog. start() replaces the server and
    // the port, so nothing carries over from the first half.
    settings.watchdog.reset();
    start(settings);
    {
        RawClient quickScript(port);
        quickScript.exchange(loop, *server, frame(1, {0x06, 0, 0, 0, 0x8F}));
    }
    loop.drain(*server);
    clock.time += std::chrono::hours(1);
    EXPECT_EQ(status(), 0x8FU) << "no watchdog: held until the next write";
    RawClient next(port);
    // Writes coil 0 as 0. The held 0x8F gets only the pump's bit set, 0x8F with 0x10 being 0x9F,
    // and the other three outputs stay on.
    next.exchange(loop, *server, frame(1, {0x05, 0, 0, 0, 0}));
    EXPECT_EQ(status(), 0x9FU) << "the next write changes what it writes: the pump off";
}

// START is coil 4, next to the outputs, but it acts as a push button: a write of 1 is one press,
// nothing is stored, and the status byte does not change through it.
TEST_F(ModbusServer, EveryWriteOfOneToTheStartCoilPressesStartOnce) {
    start();
    int presses = 0;
    server->setStartButton([&presses] { ++presses; });
    RawClient hmi(port);
    struct Write {
        const char* name;
        Bytes request;
        int presses;         // in all, after this write
        std::uint8_t status; // the outputs after it
    };
    // The press counts add up over the rows, as do the outputs. 0x12 is 1 0010 in binary: coil 1,
    // the valve, and coil 4, START, so one request both opens the valve and presses. The next row
    // sends the valve alone, and the count stays at 3.
    const std::vector<Write> writes{
        {"START", {0x05, 0, 4, 0xFF, 0}, 1, nothingConnected},
        {"START again: a second press", {0x05, 0, 4, 0xFF, 0}, 2, nothingConnected},
        {"START written 0", {0x05, 0, 4, 0, 0}, 2, nothingConnected},
        {"START among the outputs", {0x0F, 0, 0, 0, 5, 1, 0x12}, 3, 0x58},
        {"outputs without START", {0x0F, 0, 0, 0, 5, 1, 0x02}, 3, 0x58},
        {"START alone as multiple coils", {0x0F, 0, 4, 0, 1, 1, 0x01}, 4, 0x58},
    };
    for (const Write& w : writes) {
        EXPECT_EQ(answerPdu(hmi.exchange(loop, *server, frame(1, w.request)), 1).at(0), w.request[0])
            << w.name;
        EXPECT_EQ(presses, w.presses) << w.name;
        EXPECT_EQ(status(), w.status) << w.name;
    }
    EXPECT_EQ(answerPdu(hmi.exchange(loop, *server, frame(1, {0x01, 0, 4, 0, 1})), 1), (Bytes{0x01, 1, 0}))
        << "START reads as released";
}

TEST_F(ModbusServer, SaysWhereItListensAndHowManyControllersAreConnected) {
    start();
    const std::string at = "Modbus TCP 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(server->connection(), at + ", 0 controllers connected");
    RawClient first(port);
    // The kernel completes a connection before the server accepts it, so a client counts as
    // connected only after the loop has turned.
    loop.drain(*server);
    EXPECT_EQ(server->connection(), at + ", 1 controller connected");
    RawClient second(port);
    loop.drain(*server);
    EXPECT_EQ(server->connection(), at + ", 2 controllers connected");
    first.hangUp();
    loop.drain(*server);
    EXPECT_EQ(server->connection(), at + ", 1 controller connected");
}

TEST_F(ModbusServer, LetsInOnlyAllowedAddresses) {
    struct Case {
        const char* name;
        const char* allow; // nullptr: no allow list
        const char* source;
        bool answered;
    };
    const std::vector<Case> cases{
        {"loopback peer, no list", nullptr, "127.0.0.2", true},
        {"listed address", "127.0.0.1", "127.0.0.1", true},
        {"unlisted address", "127.0.0.1", "127.0.0.2", false},
        {"inside a listed network", "10.0.0.0/8,127.0.0.0/30", "127.0.0.2", true},
        {"outside every listed network", "10.0.0.0/8,127.0.0.0/31", "127.0.0.2", false},
    };
    for (const auto& c : cases) {
        ModbusSettings settings = loopbackSettings();
        if (c.allow != nullptr) {
            settings.allow = *parseAllowList(c.allow);
        }
        start(settings);
        RawClient client(port, c.source);
        // Holds for refused addresses too: the handshake is done by the kernel, and the refusal
        // shows only afterwards, as a closed connection.
        ASSERT_TRUE(client.connected()) << c.name;
        // The request is a write, so the status check below also shows that a refused client's
        // bytes never reach the outputs.
        const Reply reply = client.exchange(loop, *server, frame(1, {0x05, 0, 0, 0xFF, 0}));
        EXPECT_EQ(!answerPdu(reply, 1).empty(), c.answered) << c.name;
        EXPECT_EQ(reply.closed, !c.answered) << c.name;
        EXPECT_EQ(status(), c.answered ? 0x68U : nothingConnected) << c.name;
        server->stop();
    }
}

// Idle time runs from the last request, or from connecting when there was none. The controller
// connects at 0 s and asks at 5 s; the silent client connects at 1 s. When the newcomer comes at 6
// s they have been idle for 1 s and 5 s, so the silent one goes, although the controller's
// connection is older.
TEST_F(ModbusServer, ANewcomerTakesThePlaceOfTheConnectionIdleTheLongest) {
    using std::chrono::seconds;
    ModbusSettings settings = loopbackSettings();
    settings.maxConnections = 2;
    start(settings);
    const Bytes request = frame(1, {0x03, 0, 0, 0, 1});
    RawClient controller(port);
    loop.drain(*server);
    clock.time += seconds(1);
    RawClient silent(port);
    loop.drain(*server);
    clock.time += seconds(4);
    EXPECT_FALSE(controller.exchange(loop, *server, request).bytes.empty()) << "a request 5 s in";
    clock.time += seconds(1);

    RawClient newcomer(port);
    EXPECT_FALSE(newcomer.exchange(loop, *server, request).bytes.empty()) << "the newcomer is served";
    EXPECT_TRUE(silent.await(loop, *server, 3).closed) << "silent since it connected 5 s ago";
    EXPECT_FALSE(controller.exchange(loop, *server, request).bytes.empty()) << "its last request 1 s ago";
}

// A controller polls every 10 ms; 5 ms after one of its polls a burst of sockets connects and says
// nothing (a port scanner, a misbehaving tool), more than there are places. The newcomers make room by
// closing each other, never the controller: its outputs stay on, and every poll is answered.
TEST_F(ModbusServer, ABurstOfSilentConnectionsNeverClosesAPollingController) {
    using std::chrono::milliseconds;
    const Bytes heaterOn = frame(1, {0x05, 0, 2, 0xFF, 0});
    // With the controller these make 9 and 51 connections for 8 places: one too many, and far too
    // many.
    for (const int burst : {8, 50}) {
        SCOPED_TRACE(std::to_string(burst) + " silent connections");
        start();
        RawClient controller(port);
        // Holds the sockets open until the round ends. RawClient can be neither copied nor moved,
        // hence the pointers.
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int period = 0; period < 4; ++period) {
            const Reply poll = controller.exchange(loop, *server, heaterOn);
            ASSERT_FALSE(poll.closed) << "poll " << period;
            EXPECT_EQ(answerPdu(poll, 1), (Bytes{0x05, 0, 2, 0xFF, 0})) << "poll " << period;
            clock.time += milliseconds(5);
            // The burst comes 5 ms after the second poll. At that moment the controller has been
            // idle for longer than any newcomer, so idle time alone would pick it to be closed.
            // The two later polls then show that it is still served.
            if (period == 1) {
                for (int i = 0; i < burst; ++i) {
                    silent.push_back(std::make_unique<RawClient>(port));
                }
                loop.drain(*server);
            }
            EXPECT_EQ(status(), 0x38U) << "the heater, after poll " << period;
            clock.time += milliseconds(5);
        }
        // The controller is one of the eight, so seven of the silent connections are left in
        // either round.
        EXPECT_EQ(server->connection(),
                  "Modbus TCP 127.0.0.1:" + std::to_string(port) + ", 8 controllers connected");
        server->stop();
    }
}

// The line for a client that wrote the outputs and left: they are off now, and --modbus-hold keeps them.
TEST_F(ModbusServer, AWriterLeavingSaysItsOutputsAreOffAndHowToKeepThem) {
    start();
    {
        // Both clients end with the block, before the loop turns again, so the server finds both
        // hang-ups in the same drain and has to tell writer from reader.
        RawClient script(port);
        script.exchange(loop, *server, frame(1, {0x05, 0, 2, 0xFF, 0}));
        RawClient reader(port);
        reader.exchange(loop, *server, frame(1, {0x04, 0, 0, 0, 1}));
    }
    loop.drain(*server);
    // Counts the log lines that contain the text. The writer's longer line contains " left" as
    // well, so it is in both counts.
    const auto left = [this](const std::string& text) {
        return std::count_if(log.lines.begin(), log.lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(left(" left"), 2) << "the writer and the reader";
    EXPECT_EQ(left(" left; the outputs it wrote are off now (--modbus-hold keeps them as written when their "
                   "writer leaves)"),
              1)
        << "only the writer's line";
}

// A timeout of 0 means that idle connections are never closed. Both rounds run the same steps, so
// the only difference is the setting.
TEST_F(ModbusServer, ConnectionsWithoutARequestWithinTheIdleTimeoutAreClosed) {
    using std::chrono::seconds;
    for (const seconds timeout : {seconds(60), seconds(0)}) {
        ModbusSettings settings = loopbackSettings();
        settings.idleTimeout = timeout;
        start(settings);
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(std::make_unique<RawClient>(port));
        }
        loop.drain(*server);
        // One second short of the limit. The next step reaches exactly 60 s, which is already
        // enough to be closed, unlike the output watchdog, which lets its exact time pass.
        clock.time += seconds(59);
        for (auto& client : idle) {
            EXPECT_FALSE(client->await(loop, *server, 1).closed) << "59 s idle, timeout " << timeout.count();
        }
        clock.time += seconds(1);
        if (timeout.count() == 0) {
            // Ten more hours, so that a zero timeout is not mistaken for a merely longer one.
            clock.time += seconds(36'000);
        }
        for (auto& client : idle) {
            EXPECT_EQ(client->await(loop, *server, 1).closed, timeout.count() != 0)
                << "60 s idle, timeout " << timeout.count();
        }
        // Served in both rounds for different reasons: after the timeout the places are free, and
        // without one a ninth client takes the place of an idle connection.
        RawClient ninth(port);
        EXPECT_EQ(answerPdu(ninth.exchange(loop, *server, frame(1, {0x03, 0, 0, 0, 1})), 1),
                  (Bytes{0x03, 2, 0, nothingConnected}))
            << "timeout " << timeout.count();
        server->stop();
    }
}

// The loop does not turn while the hundred come and go, so the server meets them all at once,
// connected and already hung up.
TEST_F(ModbusServer, ABurstOfConnectionsThatHangUpTakesNoPlace) {
    start();
    const Bytes request = frame(1, {0x03, 0, 0, 0, 1});
    RawClient controller(port);
    loop.drain(*server);
    // Makes the controller the connection idle the longest, and so the first to go if the dead
    // connections were counted as holding places.
    clock.time += std::chrono::seconds(1);
    for (int i = 0; i < 100; ++i) {
        RawClient quick(port);
        ASSERT_TRUE(quick.connected()) << i;
    }
    RawClient newcomer(port);
    EXPECT_EQ(answerPdu(newcomer.exchange(loop, *server, request), 1), (Bytes{0x03, 2, 0, nothingConnected}));
    EXPECT_EQ(answerPdu(controller.exchange(loop, *server, request), 1),
              (Bytes{0x03, 2, 0, nothingConnected}))
        << "the controller, idle the longest, kept its place: the hung-up ones made room";
    // Lets the server finish with the hung-up connections before the descriptors are counted.
    loop.drain(*server);
    EXPECT_EQ(loop.watched(), 3U) << "the listener, the controller and the newcomer";
}

// What has arrived of a frame is kept per connection, so waiting for the rest of one does not
// delay another.
TEST_F(ModbusServer, APartialFrameHoldsUpNoOne) {
    start();
    RawClient slow(port);
    RawClient quick(port);
    const Bytes request = frame(1, {0x03, 0, 0, 0, 1});
    // Five bytes end in the middle of the length field, so the server cannot even know yet how
    // long the frame will be.
    slow.send(Bytes(request.begin(), request.begin() + 5));
    EXPECT_TRUE(slow.await(loop, *server, 3).bytes.empty()) << "nothing to answer yet";
    EXPECT_FALSE(quick.exchange(loop, *server, request).bytes.empty());
    slow.send(Bytes(request.begin() + 5, request.end()));
    EXPECT_EQ(answerPdu(slow.await(loop, *server), 1), (Bytes{0x03, 2, 0, nothingConnected}));
}

// The write and the read reach the server as one piece of data, and it has to split them by their
// length fields.
TEST_F(ModbusServer, AnswersRequestsThatArriveTogetherInOrder) {
    start();
    RawClient client(port);
    Bytes both = frame(1, {0x05, 0, 1, 0xFF, 0});
    const Bytes read = frame(1, {0x01, 0, 0, 0, 4});
    both.insert(both.end(), read.begin(), read.end());
    client.send(both);
    Reply reply = client.await(loop, *server);
    // await() stops at the first whole frame but takes whatever has arrived. Both answers may
    // already be in the first reply, in which case this one comes back empty after three quiet
    // rounds; joining the two covers either case.
    const Reply second = client.await(loop, *server, 3);
    reply.bytes.insert(reply.bytes.end(), second.bytes.begin(), second.bytes.end());
    ASSERT_EQ(reply.bytes.size(), 12U + 10U);
    // The write's answer takes 12 bytes and the second header 7, so the read's PDU starts at byte
    // 19. Coil 1 reading as on shows that the write was carried out before the read was answered.
    EXPECT_EQ(Bytes(reply.bytes.begin() + 19, reply.bytes.end()), (Bytes{0x01, 1, 0x02}));
}

TEST_F(ModbusServer, StopClosesEveryConnection) {
    start();
    RawClient a(port);
    RawClient b(port);
    loop.drain(*server);
    server->stop();
    // Zero includes the listener, so no new client can be accepted either.
    EXPECT_EQ(loop.watched(), 0U);
    EXPECT_TRUE(a.await(loop, *server, 3).closed);
    EXPECT_TRUE(b.await(loop, *server, 3).closed);
    std::uint32_t value = 0;
    EXPECT_FALSE(server->read(signal::statusRegister, value)) << "no port access after stop";
    EXPECT_FALSE(server->write(signal::dataRegister, 0));
}

TEST_F(ModbusServer, StartFailsWithTheCauseWhenItCannotListenSafely) {
    start();
    ModbusSettings taken = loopbackSettings();
    // The port the fixture's server is already listening on, so the second server's start has to
    // fail.
    taken.listen.port = port;
    ModbusPortDriver second(taken, loop, clock);
    const auto secondStarted = second.start();
    ASSERT_FALSE(secondStarted);
    const std::string& taking = secondStarted.error().message();
    EXPECT_NE(taking.find("Cannot listen for Modbus TCP on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << taking;

    ModbusSettings open = loopbackSettings();
    open.listen = *parseEndpoint("0.0.0.0:0");
    ModbusPortDriver exposed(open, loop, clock);
    const auto exposedStarted = exposed.start();
    ASSERT_FALSE(exposedStarted) << "listening beyond this machine without an allow list";
    const std::string& exposing = exposedStarted.error().message();
    EXPECT_NE(exposing.find("--modbus-allow"), std::string::npos) << exposing;
}

TEST_F(ModbusServer, APrivilegedPortRefusedSaysToUse1502OrGrantTheCapability) {
    ModbusSettings settings = loopbackSettings();
    settings.listen.port = 502;
    ModbusPortDriver privileged(settings, loop, clock);
    // Set on the thread below and read only after join(), so the two threads never touch it, the
    // server or the loop at the same time.
    Expected<void> started;
    // On a thread of its own, which gives up the capability to bind such ports: capabilities belong to
    // a thread, so the rest of the tests keep theirs.
    std::thread([&] {
        // The 0 names the calling thread. This version of the interface splits the capabilities
        // over two 32-bit words, hence the array of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        std::array<__user_cap_data_struct, 2> caps{};
        ::syscall(SYS_capget, &header, caps.data());
        // Picks the word and then the bit: capability 10 is bit 10 of word 0. The server has to
        // start on this same thread, after the change, or it would still have the right to bind.
        caps[CAP_NET_BIND_SERVICE / 32].effective &= ~(1U << (CAP_NET_BIND_SERVICE % 32));
        ::syscall(SYS_capset, &header, caps.data());
        started = privileged.start();
    }).join();
    // Linux can be set to let all programs bind low ports. The refusal tested here then cannot
    // happen.
    if (started) {
        GTEST_SKIP() << "this system lets any program listen on port 502";
    }
    const std::string& refused = started.error().message();
    EXPECT_NE(refused.find("Cannot listen for Modbus TCP on 127.0.0.1:502: Permission denied"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("Use port 1502 (--port modbus:127.0.0.1:1502)"), std::string::npos);
    EXPECT_NE(refused.find("setcap cap_net_bind_service=+ep"), std::string::npos);
}

// Each register goes one way: the plant writes the data byte and reads the status byte, and the
// opposite direction fails.
TEST_F(ModbusServer, ThePortAnswersOnlyAtItsTwoRegisters) {
    start();
    std::uint32_t value = 0;
    EXPECT_FALSE(server->read(signal::dataRegister, value));
    EXPECT_FALSE(server->write(signal::statusRegister, 0));
    // 0x1FF has a ninth bit, which is dropped: input register 0 then reads 0x00FF, not 0x01FF.
    EXPECT_TRUE(server->write(signal::dataRegister, 0x1FF)) << "the low byte is written";
    RawClient client(port);
    EXPECT_EQ(answerPdu(client.exchange(loop, *server, frame(1, {0x04, 0, 0, 0, 1})), 1),
              (Bytes{0x04, 2, 0, 0xFF}));
}

} // namespace
} // namespace pasteurizer::modbus::testing
