// Hostile and broken frames: each gets an exception answer or a closed connection, never a crash or a
// stall, and the server goes on answering.

#include "tests/plant/modbus/server_fixture.h"

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace pasteurizer::modbus::testing {
namespace {

// A frame whose header's length field is `lengthField`, whatever the bytes that follow.
Bytes withLength(unsigned lengthField, std::uint8_t unit, const Bytes& pdu) {
    // The length goes out high byte first, and the cast keeps just the low eight bits, so 255
    // becomes 0x00 0xFF and 0xFFFF becomes 0xFF 0xFF. In a true frame it counts the unit byte plus
    // the PDU: 6 fits a PDU of five bytes.
    Bytes bytes{0x12,
                0x34,
                0,
                0,
                static_cast<std::uint8_t>(lengthField >> 8U),
                static_cast<std::uint8_t>(lengthField),
                unit};
    bytes.insert(bytes.end(), pdu.begin(), pdu.end());
    return bytes;
}

// Keeps the PDU's first bytes and fills up with 0xAA. A size below the PDU's own would cut it
// short instead.
Bytes padded(Bytes pdu, std::size_t size) {
    pdu.resize(size, 0xAA);
    return pdu;
}

// With a timeout of 0 this stops as soon as no socket is ready, where drain() would wait 20 ms
// more. The cap on rounds keeps a socket that stays readable from hanging the test.
void pumpUntilQuiet(PollLoop& loop, ModbusPortDriver& server) {
    for (int round = 0; round < 10000 && loop.runOnce(server, 0) > 0; ++round) {
    }
}

TEST_F(ModbusServer, FramesBehindPublishedAdvisoriesGetAnExceptionOrAClosedConnection) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint8_t> exception; // empty: the connection is closed
    };
    // Exception 3 is Modbus's illegal data value and 1 its illegal function. Both 0x17 requests
    // expect 1, not the 2 that stands for a bad address. The largest PDU is 253 bytes, 254 with
    // the unit byte, so the length of 255 is true to its bytes and still one too many.
    const std::vector<Case> cases{
        {"write multiple coils: quantity far beyond the bytes sent",
         frame(1, {0x0F, 0, 0, 0x07, 0xB0, 1, 0xFF}), 3},
        {"write multiple coils: byte count beyond the frame", frame(1, {0x0F, 0, 0, 0, 4, 0xF6, 0x0F}), 3},
        {"write multiple coils: no byte count", frame(1, {0x0F, 0, 0, 0, 4}), 3},
        {"write multiple registers: byte count beyond the frame", frame(1, {0x10, 0, 0, 0, 0x7B, 0xF6, 0, 1}),
         3},
        {"write multiple registers: count and byte count disagree", frame(1, {0x10, 0, 0, 0, 2, 2, 0, 0x70}),
         3},
        {"write multiple registers: quantity 0", frame(1, {0x10, 0, 0, 0, 0, 0}), 3},
        {"write and read registers past the map",
         {0x03, 0xDD, 0, 0, 0, 0x0D, 0xFF, 0x17, 0x01, 0x62, 0, 1, 0, 0x84, 0, 1, 2, 0xD7, 0x11},
         1},
        {"write and read registers at a wild address",
         {0x03, 0xDD, 0, 0, 0, 0x0D, 0xFF, 0x17, 0x01, 0x62, 0, 1, 0, 0x6A, 0, 1, 2, 0xD7, 0x11},
         1},
        {"report server ID, function code only", frame(1, {0x11}), 1},
        {"read exception status, function code only", frame(1, {0x07}), 1},
        {"write single register with an oversized frame", frame(1, padded({0x06, 0, 0, 0, 0x70}, 253)), 3},
        {"write single coil with an oversized frame", frame(1, padded({0x05, 0, 0, 0xFF, 0}, 253)), 3},
        {"length field shorter than a write multiple needs", withLength(6, 1, {0x10, 0, 0, 0, 1}), 3},
        {"length field beyond any request", withLength(0xFFFF, 1, padded({0x03}, 300)), std::nullopt},
        {"length field 255", withLength(255, 1, padded({0x03}, 254)), std::nullopt},
        {"length field 1: no function code", withLength(1, 1, {}), std::nullopt},
        {"length field 0", withLength(0, 1, {}), std::nullopt},
        {"not the Modbus protocol", {0x12, 0x34, 0, 1, 0, 6, 1, 0x03, 0, 0, 0, 1}, std::nullopt},
        {"text",
         {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'},
         std::nullopt},
    };
    start();
    // Each case has a connection of its own but shares one server, so damage done by an earlier
    // frame would show in a later case.
    for (const auto& c : cases) {
        RawClient attacker(port);
        const Reply reply = attacker.exchange(loop, *server, c.bytes);
        if (c.exception) {
            // Seven header bytes, the function code and the exception code. The assertion stops
            // the test before a shorter reply is indexed below.
            ASSERT_EQ(reply.bytes.size(), 9U) << c.name;
            // An exception answer repeats the function code with its top bit set: 0x10 comes back
            // as 0x90. Cases that expect one need at least eight bytes for this index.
            EXPECT_EQ(reply.bytes[7], static_cast<std::uint8_t>(c.bytes[7] | 0x80U)) << c.name;
            EXPECT_EQ(reply.bytes[8], *c.exception) << c.name;
        } else {
            EXPECT_TRUE(reply.closed) << c.name;
            EXPECT_TRUE(reply.bytes.empty()) << c.name;
        }
        // A refused write must not have taken effect in part, so the status is compared after
        // every case.
        EXPECT_EQ(status(), nothingConnected) << c.name;
    }
    RawClient controller(port);
    // A normal answer: the transaction number 0x12 0x34 comes back, and length 5 covers unit,
    // function, byte count and one register of two bytes.
    EXPECT_EQ(controller.exchange(loop, *server, frame(1, {0x03, 0, 0, 0, 1})).bytes,
              (Bytes{0x12, 0x34, 0, 0, 0, 5, 1, 0x03, 2, 0, nothingConnected}));
}

// What an attacker sends: one to five pieces of noise, true headers over random PDUs, valid requests cut
// short and valid requests whose length field lies. Seeded: a failure can be replayed.
class RandomStreams {
public:
    Bytes next() {
        // Pieces are joined without a gap, so after a truncated frame or a false length the server
        // takes bytes of the next piece for the rest of this one.
        Bytes stream;
        const unsigned frames = 1 + upTo(4);
        for (unsigned f = 0; f < frames; ++f) {
            const Bytes piece = nextPiece();
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        return stream;
    }

private:
    std::uint8_t byte() { return static_cast<std::uint8_t>(m_random() & 0xFFU); }
    // The bound is included: upTo(4) gives 0 to 4. For that reason callers with a container pass
    // its size less one.
    unsigned upTo(unsigned n) { return static_cast<unsigned>(m_random() % (n + 1)); }
    Bytes validFrame() { return frame(1, m_valid[upTo(static_cast<unsigned>(m_valid.size() - 1))]); }

    Bytes nextPiece() {
        Bytes piece;
        switch (upTo(3)) {
        case 0: // noise
            piece.resize(1 + upTo(299));
            for (auto& b : piece) {
                b = byte();
            }
            break;
        case 1: { // a true header over a random PDU
            // From 1 to 253 bytes, the most a PDU may have; never empty, because pdu[0] is set
            // below.
            Bytes pdu(1 + upTo(252));
            for (auto& b : pdu) {
                b = byte();
            }
            // About half the time the function code falls in 1 to 24, so that many PDUs get past
            // the function check to the parsing of their fields; otherwise it can be any byte.
            pdu[0] = static_cast<std::uint8_t>(upTo(1) != 0 ? 1 + upTo(23) : byte());
            piece = frame(byte(), pdu);
            break;
        }
        case 2: { // a valid request, truncated
            const Bytes whole = validFrame();
            // At least the last byte is missing: a request of 12 bytes yields 0 to 11. An empty
            // piece is possible.
            piece.assign(whole.begin(), whole.begin() + upTo(static_cast<unsigned>(whole.size() - 1)));
            break;
        }
        default: { // a valid request whose length field lies
            Bytes whole = validFrame();
            // Bytes 4 and 5 hold the length. Three times in four the high byte stays 0, which
            // keeps the false length at 255 or less and often believable.
            whole[4] = upTo(3) == 0 ? byte() : 0;
            whole[5] = byte();
            piece = whole;
            break;
        }
        }
        return piece;
    }

    // The standard fixes this engine's output for a given seed, and upTo() uses a plain remainder
    // rather than a library distribution, so the streams are the same on every platform.
    std::mt19937 m_random{20261217};
    const std::vector<Bytes> m_valid{
        {0x01, 0, 0, 0, 4},          {0x02, 0, 0, 0, 8},
        {0x03, 0, 0, 0, 1},          {0x04, 0, 0, 0, 4},
        {0x05, 0, 2, 0xFF, 0},       {0x06, 0, 0, 0, 0x8F},
        {0x0F, 0, 0, 0, 4, 1, 0x0F}, {0x10, 0, 0, 0, 1, 2, 0, 0x70},
    };
};

TEST_F(ModbusServer, RandomAndTruncatedFramesLeaveTheServerAnswering) {
    start();
    RandomStreams streams;
    for (int client = 0; client < 300; ++client) {
        RawClient attacker(port);
        attacker.send(streams.next());
        // Served before the hang-up so that the bytes are handled while the client is still there,
        // and again after it so that the server sees the connection end.
        pumpUntilQuiet(loop, *server);
        attacker.hangUp();
        pumpUntilQuiet(loop, *server);
    }

    loop.drain(*server);
    EXPECT_EQ(loop.watched(), 1U) << "every attacker's connection is gone; the listener remains";
    EXPECT_EQ(status(), nothingConnected) << "whoever wrote outputs has hung up";
    RawClient controller(port);
    // Twelve bytes are a normal answer: header, function, address and quantity. An exception would
    // have nine.
    EXPECT_EQ(controller.exchange(loop, *server, frame(1, {0x0F, 0, 0, 0, 4, 1, 0x02})).bytes.size(), 12U);
    EXPECT_EQ(status(), 0x58U) << "the inlet valve, from a well-behaved controller";
}

TEST_F(ModbusServer, AClientThatNeverReadsItsAnswersIsDroppedNotWaitedFor) {
    // Several times over: whether the server noticed depended on timing once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        start();
        RawClient hoarder(port, nullptr, 1024);
        Bytes requests;
        // A hundred requests of 12 bytes make a batch of 1200 bytes and call for 1700 bytes of
        // answers. At the limit of 100 KiB some 8500 requests would have asked for about 141 KiB.
        for (int i = 0; i < 100; ++i) {
            const Bytes one = frame(1, {0x04, 0, 0, 0, 4});
            requests.insert(requests.end(), one.begin(), one.end());
        }
        // Answers of 17 bytes: unread ones beyond the bound (16 KiB), the client's small receive buffer
        // and what is on the way come to far fewer than 100 KiB of requests.
        constexpr long requestLimit = 100 * 1024;
        long sent = 0;
        bool hungUp = false;
        for (int round = 0; round < 20000 && !hungUp && sent < requestLimit; ++round) {
            const long now = hoarder.sendWhatFits(requests);
            hungUp = now < 0;
            // A negative result marks a broken connection and must not lower the count.
            sent += std::max(now, 0L);
            pumpUntilQuiet(loop, *server);
            // Just the listener is left, so the server has dropped the client even if the client's
            // own send has not failed yet.
            hungUp = hungUp || loop.watched() == 1;
        }
        EXPECT_TRUE(hungUp) << "answers piled up unread until the server dropped the client; sent " << sent;
        EXPECT_LT(sent, requestLimit) << "attempt " << attempt;
        RawClient controller(port);
        EXPECT_EQ(controller.exchange(loop, *server, frame(1, {0x03, 0, 0, 0, 1})).bytes.size(), 11U);
        server->stop();
    }
}

} // namespace
} // namespace pasteurizer::modbus::testing
