// recorder-sim's own behaviour: options, pictures, clips, and a peer that breaks the protocol.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "sdk/common/FrameIo.h"
#include "sdk/common/RecorderClient.h"
#include "sdk/common/WireBuffer.h"
#include "tests/sdk/SimulatorHarness.h"
#include "tools/recorder-sim/ClipBuilder.h"
#include "tools/recorder-sim/SimulatorOptions.h"
#include "tools/recorder-sim/TestCard.h"

namespace kestrel::test {
namespace {

using recorder::CivilTime;
using recorder::SimulatorOptions;

// Both the "--name value" and "--name=value" forms are accepted. The error text is printed when
// the parse fails.
TEST(RecorderSimTest, CommandLine) {
    SimulatorOptions o;
    std::string error;
    bool help = false;
    ASSERT_TRUE(recorder::ParseSimulatorOptions(
        {"--port", "0", "--family=3", "--password", "secret", "--serial", "ABC", "--width", "1920",
         "--height", "1080", "--fail-captures", "2", "--refuse-live", "--logon-delay", "500",
         "--drop-after", "100"},
        &o, &error, &help))
        << error;
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.family, 3);
    EXPECT_EQ(o.password, "secret");
    // No --user was given, so the default "admin" remains.
    EXPECT_EQ(o.user, "admin");
    EXPECT_EQ(o.width, 1920);
    EXPECT_EQ(o.failCaptures, 2);
    EXPECT_TRUE(o.refuseLive);
    EXPECT_EQ(o.logonDelayMs, 500);
    EXPECT_EQ(o.dropAfterBytes, 100);

    // Each list must be rejected: family 5, a width above 1920, a flag with no value, an unknown
    // flag, a number with trailing characters, and a logon status of 1.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--family", "5"},
                                         {"--width", "1921"},
                                         {"--port"},
                                         {"--bogus"},
                                         {"--port", "12x"},
                                         {"--logon-status", "1"}}) {
        // A fresh options object for each case, so one failed parse cannot affect the next.
        SimulatorOptions d;
        EXPECT_FALSE(recorder::ParseSimulatorOptions(bad, &d, &error, &help)) << bad[0];
    }
    SimulatorOptions d;
    // --help parses successfully, sets help, and leaves the defaults in place: port 8000 and
    // password "80613".
    ASSERT_TRUE(recorder::ParseSimulatorOptions({"--help"}, &d, &error, &help));
    EXPECT_TRUE(help);
    EXPECT_EQ(d.port, 8000);
    EXPECT_EQ(d.password, "80613");
}

// A test that runs recorder-sim as a program hands it its options as arguments: every field,
// away from its default, comes back.
TEST(RecorderSimTest, ArgumentsGiveTheOptionsBack) {
    SimulatorOptions o;
    o.port = 0;
    o.bind = "127.0.0.2";
    o.family = 3;
    o.user = "operator";
    // A password with a space checks that SimulatorArguments keeps it as one argument.
    o.password = "p w";
    o.serial = "SIMSERIAL-3";
    o.channels = 16;
    o.width = 352;
    o.height = 288;
    o.refuseLive = true;
    o.failCaptures = 2;
    o.failAllCaptures = true;
    o.refuseTime = true;
    o.logonDelayMs = 500;
    o.logonStatus = 0x40;
    o.instantStream = true;
    o.rateBytesPerSecond = 0;
    o.stallAfterBytes = 0;
    // 2^33 does not fit in 32 bits, so the round trip must carry 64-bit byte counts.
    o.dropAfterBytes = int64_t{1} << 33;
    o.maxSpanSeconds = 60;
    // Run once with every field away from its default and once with all defaults, so that omitted
    // default values also come back unchanged.
    for (const SimulatorOptions& given : {o, SimulatorOptions{}}) {
        SimulatorOptions back;
        // Port 1 differs from both the given 0 and the default 8000, so a port the parse failed to
        // write back would show.
        back.port = 1;
        std::string error;
        bool help = false;
        ASSERT_TRUE(recorder::ParseSimulatorOptions(recorder::SimulatorArguments(given), &back,
                                                    &error, &help))
            << error;
        EXPECT_EQ(back.port, given.port);
        EXPECT_EQ(back.bind, given.bind);
        EXPECT_EQ(back.family, given.family);
        EXPECT_EQ(back.user, given.user);
        EXPECT_EQ(back.password, given.password);
        EXPECT_EQ(back.serial, given.serial);
        EXPECT_EQ(back.channels, given.channels);
        EXPECT_EQ(back.width, given.width);
        EXPECT_EQ(back.height, given.height);
        EXPECT_EQ(back.refuseLive, given.refuseLive);
        EXPECT_EQ(back.failCaptures, given.failCaptures);
        EXPECT_EQ(back.failAllCaptures, given.failAllCaptures);
        EXPECT_EQ(back.refuseTime, given.refuseTime);
        EXPECT_EQ(back.logonDelayMs, given.logonDelayMs);
        EXPECT_EQ(back.logonStatus, given.logonStatus);
        EXPECT_EQ(back.instantStream, given.instantStream);
        EXPECT_EQ(back.rateBytesPerSecond, given.rateBytesPerSecond);
        EXPECT_EQ(back.stallAfterBytes, given.stallAfterBytes);
        EXPECT_EQ(back.dropAfterBytes, given.dropAfterBytes);
        EXPECT_EQ(back.maxSpanSeconds, given.maxSpanSeconds);
    }
}

// Rendering is deterministic and depends on the channel and on the time down to the second.
TEST(RecorderSimTest, TestCardShowsChannelAndTime) {
    const CivilTime t{2026, 12, 16, 6, 30, 15};
    const auto a = recorder::RenderTestCard(704, 576, 1, t);
    EXPECT_NE(a.rgb, recorder::RenderTestCard(704, 576, 2, t).rgb);
    EXPECT_NE(a.rgb, recorder::RenderTestCard(704, 576, 1, CivilTime{2026, 12, 16, 6, 30, 16}).rgb);
    EXPECT_EQ(a.rgb, recorder::RenderTestCard(704, 576, 1, t).rgb);
    // Tiny pictures are clipped, not overrun.
    EXPECT_EQ(recorder::RenderTestCard(16, 16, 9, t).rgb.size(), 16u * 16 * 3);
    const auto bmp = recorder::EncodeBmp(recorder::RenderTestCard(5, 3, 1, t));
    // A 5 x 3 bitmap has rows of 15 bytes padded to 16. Three rows make 48 bytes, which with the
    // 54-byte header gives 102.
    EXPECT_EQ(bmp.size(), 54u + 16 * 3);
}

// The one-pass bitmap must stay byte for byte the file the card has always produced: the
// checksums (64-bit FNV-1a) were taken from EncodeBmp(RenderTestCard(...)) before the one-pass
// renderer existed. Odd widths exercise the row padding, tiny pictures the clipping. One buffer
// serves every case, larger and smaller in turn and dirty to begin with, as a reused buffer is.
TEST(RecorderSimTest, OnePassBitmapMatchesEncodedTestCard) {
    struct Case {
        int width, height, channel;
        uint64_t fnv;
    };
    const Case cases[] = {
        {1920, 1080, 1, 0x2a7e5eefc794bbf2ull}, {704, 576, 4, 0x1a70103823d9c8fbull},
        {353, 289, 9, 0xe650f48bae948a77ull},   {7, 2, 4, 0x385eabb4709c07eeull},
        {1, 1, 1, 0x1b9ee401274323d7ull},       {16, 16, 9, 0x88a3aa812138ee5eull},
        {1920, 1080, 9, 0x74e368e98ad42347ull},
    };
    // 64-bit FNV-1a: for each byte, xor it into the hash, then multiply by the prime, wrapping
    // modulo 2^64.
    const auto fnv = [](const std::vector<uint8_t>& bytes) {
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
        return h;
    };
    const CivilTime t{2026, 12, 16, 6, 30, 15};
    // 100000 bytes of 0xAB. The 1920 x 1080 case needs 6220854 bytes and the 1 x 1 case 58, so the
    // buffer must grow and shrink, and stale bytes must not survive.
    std::vector<uint8_t> reused(100000, 0xAB);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " channel " +
                     std::to_string(c.channel));
        const auto encoded =
            recorder::EncodeBmp(recorder::RenderTestCard(c.width, c.height, c.channel, t));
        EXPECT_EQ(fnv(encoded), c.fnv);
        // Writes the bitmap straight into the reused buffer, which must then equal the two-step
        // encoding.
        recorder::RenderTestCardBmp(c.width, c.height, c.channel, t, &reused);
        EXPECT_TRUE(reused == encoded);  // not EXPECT_EQ: a mismatch would print megabytes
    }
}

// 2026 is not a leap year, so 23:59:58 on 28 February to 00:00:03 on 1 March is 5 seconds.
TEST(RecorderSimTest, ClipDependsOnChannelAndExactSpan) {
    const CivilTime start{2026, 2, 28, 23, 59, 58};
    const CivilTime end{2026, 3, 1, 0, 0, 3};
    const auto clip = recorder::BuildClip(2, start, end);
    EXPECT_EQ(clip, recorder::BuildClip(2, start, end));
    EXPECT_NE(clip, recorder::BuildClip(3, start, end));
    EXPECT_NE(clip, recorder::BuildClip(2, CivilTime{2026, 2, 28, 23, 59, 57}, end));
    // Byte 32 is the frame count: 4 bytes of magic, 2 of version, 2 of channel and 12 for each of
    // the two times, as ReadClip parses them.
    recorder::WireReader r(clip.data() + 32, 4);
    EXPECT_EQ(r.U32(), 5u) << "five seconds across the month end";
}

// Talks to the simulator directly, as a broken or hostile peer would.
TEST(RecorderSimTest, BrokenPeersAreCutOffWithoutHarm) {
    SimulatorHarness h(OptionsFor(1));
    using namespace recorder;
    {
        // Each block opens its own connection, and the socket closes at the block's end.
        Socket s = Socket::Connect("127.0.0.1", h.port(), 1000);
        // A request before the login closes the connection.
        ASSERT_TRUE(SendFrame(s, FrameType::kCapture, 0, {1, 0, 0, 0}, DeadlineIn(1000)));
        Frame f;
        // A false ReceiveFrame means the simulator closed the connection without answering.
        EXPECT_FALSE(ReceiveFrame(s, &f, kMaxPayload, DeadlineIn(2000), 1000));
    }
    {
        Socket s = Socket::Connect("127.0.0.1", h.port(), 1000);
        // A header announcing a huge payload: the server closes instead of allocating.
        WireWriter w;
        w.U32(kFrameMagic);
        w.U16(1);
        w.U16(0);
        w.U32(0xFFFFFFF0u);
        ASSERT_TRUE(s.SendAll(w.bytes().data(), w.bytes().size(), DeadlineIn(1000)));
        Frame f;
        EXPECT_FALSE(ReceiveFrame(s, &f, kMaxPayload, DeadlineIn(2000), 1000));
    }
    {
        Socket s = Socket::Connect("127.0.0.1", h.port(), 1000);
        // A login with a truncated text field.
        ASSERT_TRUE(SendFrame(s, FrameType::kLogin, 0, {1, 50, 0, 'a'}, DeadlineIn(1000)));
        Frame f;
        EXPECT_FALSE(ReceiveFrame(s, &f, kMaxPayload, DeadlineIn(2000), 1000));
    }
    // The simulator still serves a good client.
    RecorderIdentity id;
    uint16_t status = 0;
    auto client =
        RecorderClient::Login(Endpoint{"127.0.0.1", h.port(), 1, "admin", "80613"}, &id, &status);
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(id.serial, "SIMSERIAL-1");
}

// A server that answers with garbage: the client call fails within its time-out.
TEST(RecorderSimTest, ClientRejectsOversizedAndTruncatedAnswers) {
    using namespace recorder;
    // Each variant gets a new listener and server thread. The client must fail with
    // kStatusNoAnswer every time.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding port 0 lets the system pick a free port, which getsockname then reads back.
        ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(listener.fd(), 1);
        socklen_t len = sizeof a;
        ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&a), &len);
        std::thread server([&] {
            Socket peer(::accept(listener.fd(), nullptr, nullptr));
            uint8_t scratch[256];
            ::recv(peer.fd(), scratch, sizeof scratch, 0);
            WireWriter w;
            w.U32(kFrameMagic);
            w.U16(static_cast<uint16_t>(FrameType::kLogin));
            w.U16(0);
            if (variant == 0) w.U32(kMaxPayload + 1);  // oversized
            if (variant == 1) w.U32(100);              // truncated: 100 announced, 2 sent
            if (variant == 2) w.U32(0);                // no identity at all
            if (variant == 1) w.U16(0);
            ::send(peer.fd(), w.bytes().data(), w.bytes().size(), MSG_NOSIGNAL);
            // Variant 1 keeps the connection open for 4 s. The 3800 ms bound therefore proves the
            // client gave up on its own time-out.
            std::this_thread::sleep_for(std::chrono::milliseconds(variant == 1 ? 4000 : 100));
        });
        RecorderIdentity id;
        uint16_t status = 0;
        auto start = std::chrono::steady_clock::now();
        auto client = RecorderClient::Login(Endpoint{"127.0.0.1", ntohs(a.sin_port), 1, "u", "p"},
                                            &id, &status);
        EXPECT_EQ(client, nullptr);
        EXPECT_EQ(status, kStatusNoAnswer);
        EXPECT_LT(ElapsedMs(start), 3800);
        // Joined before the next pass, because the thread uses this pass's listener and variant by
        // reference.
        server.join();
    }
}

}  // namespace
}  // namespace kestrel::test
