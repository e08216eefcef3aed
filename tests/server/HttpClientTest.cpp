/*
 * Tests the agent's HTTP client against a raw socket server that keeps each request exactly as
 * received and answers with scripted bytes. Table tests pin down URL and host:port splitting, body
 * reading around zero bytes and the code-page conversion. Exchange tests check the headers and
 * UTF-8 body that are sent, the reply converted back, and cookies kept per client. They also check
 * that each fault, stall, trickle, oversized reply or stop flag ends in an empty reply within its
 * timeout. Most exchange tests run under the GBK fixture, which sets the process-wide ANSI code
 * set and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/HttpClient.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "tests/server/RawHttpServer.h"

namespace kestrel {
namespace {

using test::RawHttpServer;

// Runs every test with the ANSI code page of the target sites.
class GbkCodePage : public ::testing::Test {
  protected:
    // Saves the process-wide code set first so TearDown can put it back, so later tests do not
    // inherit GBK.
    void SetUp() override {
        previous_ = CodePage::AnsiCodeSet();
        CodePage::SetAnsiCodeSet("GBK");
    }
    void TearDown() override { CodePage::SetAnsiCodeSet(previous_); }

  private:
    std::string previous_;
};

const std::string kZhangSanGbk = "\xD5\xC5\xC8\xFD";           // 张三 in GBK
const std::string kZhangSanUtf8 = "\xE5\xBC\xA0\xE4\xB8\x89";  // 张三 in UTF-8

struct SplitCase {
    const char* url;
    const char* host;
    const char* path;
};

TEST(HttpClientSplitUrl, Table) {
    const SplitCase cases[] = {
        {"HTTP://Example:8080/app/catch.do", "Example:8080", "app/catch.do"},
        {"http://10.0.0.5/catch.do", "10.0.0.5", "catch.do"},
        {"10.0.0.5/catch.do", "10.0.0.5", "catch.do"},
        {"///10.0.0.5/catch.do", "10.0.0.5", "catch.do"},
        {"http://host//catch.do", "host", "catch.do"},
        {"http://host/catch.do?", "host", "catch.do?"},
        {"http://host:/catch.do", "host:", "catch.do"},
        {"/catch.do", "<untouched>", "<untouched>"},  // empty ServerAddr: no "/" after "catch.do"
        {"http://hostonly", "<untouched>", "<untouched>"},
        {"", "<untouched>", "<untouched>"},
        {"http:///catch.do", "", "catch.do"},
    };
    for (const SplitCase& c : cases) {
        // Both outputs start as a sentinel, so the rows expecting "<untouched>" show that SplitUrl
        // wrote nothing for those inputs.
        std::string host = "<untouched>";
        std::string path = "<untouched>";
        HttpClient::SplitUrl(c.url, host, path);
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(HttpClientSplitHostPort, Table) {
    // Per the table, the port is 80 without a colon and 0 with an empty port, and it stops at the
    // first non-digit ("81x" gives 81). A port above 65535 makes the call fail, and a leading
    // colon stays part of the host.
    struct Case {
        const char* text;
        const char* host;
        int port;
        bool ok;
    } cases[] = {
        {"Example:8080", "Example", 8080, true},
        {"host", "host", 80, true},
        {"host:", "host", 0, true},
        {"host:81x", "host", 81, true},
        {":8080", ":8080", 80, true},
        {"host:70000", "host", 0, false},
    };
    for (const Case& c : cases) {
        std::string host;
        // Port starts at -1, a value no row expects, so a call that leaves it unset is caught.
        int port = -1;
        EXPECT_EQ(HttpClient::SplitHostPort(c.text, host, port), c.ok) << c.text;
        // After a failed split only the result is checked, not the outputs.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(HttpClientReadBody, ZeroByteLosesTheRestOfIts1023BytePiece) {
    // The body is read in 1023-byte pieces, and each piece counts only up to its first zero byte.
    // Byte 10 is zero, so the first piece yields 10 'a's and drops the rest of itself, while the
    // next piece, "tail", comes through whole.
    std::string raw(1023, 'a');
    raw[10] = '\0';
    raw += "tail";
    EXPECT_EQ(HttpClient::ReadBody(raw), std::string(10, 'a') + "tail");
    // A literal holding a zero byte needs its length of 5 given explicitly, or the string would
    // end at the zero.
    EXPECT_EQ(HttpClient::ReadBody(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(HttpClient::ReadBody(""), "");
}

TEST_F(GbkCodePage, AnsiToUtf8FastPathGivesTheFullConversion) {
    const std::string bodies[] = {
        "CmdType=x&Name=" + kZhangSanGbk + "&PicData=" + std::string(5000, 'f'),
        kZhangSanGbk,
        "plain ascii only",
        "a\x81",               // cut lead byte at the end
        "x\x81\x30\x81\x30y",  // a GB18030 four-byte form inside ASCII
        "\xD5\xC5@tail",       // trail byte in the ASCII range
        std::string("\xD5\xC5\0hidden", 9),
    };
    // The client's conversion must agree byte for byte with the code-page library's full
    // conversion, including a cut lead byte and an embedded zero.
    for (const std::string& body : bodies) {
        EXPECT_EQ(HttpClient::AnsiToUtf8(body), CodePage::AnsiToUtf8(body));
    }
    // It is a real conversion, not a copy: the GBK name comes out in its UTF-8 form.
    EXPECT_EQ(HttpClient::AnsiToUtf8("Name=" + kZhangSanGbk), "Name=" + kZhangSanUtf8);
}

// The fast conversion (only the non-ASCII span through iconv) is used only where it is exact:
// for every code page it takes, it gives what iconv gives for the whole text, on texts of random
// bytes mixed with ASCII runs; other code pages go through iconv whole.
TEST(HttpClientCodePages, FastConversionEqualsIconvForEveryCodePage) {
    struct Case {
        const char* codeSet;
        bool fast;
    };
    const Case cases[] = {
        {"GBK", true},        {"GB18030", true},      {"BIG5", true},      {"BIG5-HKSCS", true},
        {"CP950", true},      {"EUC-KR", true},       {"CP949", true},     {"EUC-JP", true},
        {"CP932", true},      {"EUC-TW", true},       {"UTF-8", true},     {"utf8", true},
        {"ISO-8859-1", true}, {"ISO-8859-5", true},   {"CP1252", true},    {"KOI8-R", true},
        {"SHIFT_JIS", false}, {"ISO-2022-JP", false}, {"UTF-16LE", false}, {"JOHAB", false},
    };
    const std::string previous = CodePage::AnsiCodeSet();
    // A fixed seed with a linear congruential step gives the same 400 texts per code page on every
    // run, so a failure can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeSet);
        EXPECT_EQ(CodePage::AsciiSpansConvertAlone(c.codeSet), c.fast);
        if (c.fast) {
            // A code page marked fast must map each ASCII byte alone to itself, which is what
            // allows ASCII runs to be left out of the iconv span.
            for (int b = 1; b < 0x80; ++b) {  // each ASCII byte alone is that character
                const std::string one(1, static_cast<char>(b));
                ASSERT_EQ(CodePage::Convert(one, c.codeSet, "UTF-8"), one) << b;
            }
        }
        // Sets the process-wide code set that HttpClient::AnsiToUtf8 converts from; the saved one
        // is put back after the loop.
        CodePage::SetAnsiCodeSet(c.codeSet);
        for (int i = 0; i < 400; ++i) {
            std::string text = "Name=";
            const int length = static_cast<int>(next() % 24);
            for (int k = 0; k < length; ++k) {
                // Drops the low 8 bits of the step, then picks a printable byte from 0x20 to 0x7E
                // when r % 3 == 0 and a byte from 0x80 to 0xFF otherwise. For example, r = 9 gives
                // r % 3 == 0 and r >> 4 == 0, so the byte is 0x20, a space.
                const uint32_t r = next() >> 8;
                text +=
                    static_cast<char>(r % 3 == 0 ? 0x20 + (r >> 4) % 0x5F : 0x80 + (r >> 4) % 0x80);
            }
            // next() % 3 gives zero, one or two trailing backslashes after the ASCII "&tail".
            text += "&tail" + std::string(next() % 3, '\\');
            ASSERT_EQ(HttpClient::AnsiToUtf8(text), CodePage::Convert(text, c.codeSet, "UTF-8"))
                << ::testing::PrintToString(text);
        }
    }
    CodePage::SetAnsiCodeSet(previous);
}

// The request exactly as the server's socket receives it.
TEST_F(GbkCodePage, PostFormSendsTheAgentsHeadersAndAUtf8Body) {
    // The handler sends the same fixed reply to every request, and Requests() returns each request
    // as its socket received it.
    RawHttpServer raw([](const test::RawSocket& peer, const std::string&) {
        peer.SendAll(
            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
            "<Response>");
    });
    HttpClient client;
    const std::string body = "CmdType=SaveCaptureData&Name=" + kZhangSanGbk +
                             "&CheckTime=2024-01-02 03:04:05&PicData=00ff";
    // Both PostForm and Post go out as POST, and the path keeps its "?" as given, as the second
    // request line shows.
    EXPECT_EQ(client.PostForm(raw.Url("/app/catch.do"), body), "<Response>");
    EXPECT_EQ(client.Post(raw.Url("/catch.do?"), "CmdType=version&version=1.0.3&type=2"),
              "<Response>");

    auto requests = raw.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& first = requests[0];
    const std::string utf8Body = "CmdType=SaveCaptureData&Name=" + kZhangSanUtf8 +
                                 "&CheckTime=2024-01-02 03:04:05&PicData=00ff";
    // rfind with position 0 returns 0 only when the request begins with that line.
    EXPECT_EQ(first.rfind("POST /app/catch.do HTTP/1.1\r\n", 0), 0u) << first;
    // The header has no space after the colon; the next check makes sure no second, spaced
    // Content-Type is sent as well.
    EXPECT_NE(first.find("\r\nContent-Type:application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    EXPECT_EQ(first.find("Content-Type: "), std::string::npos) << "a second content type";
    EXPECT_NE(first.find("\r\nUser-Agent: " + Paths::ApplicationName() + "\r\n"),
              std::string::npos);
    // Content-Length counts the body after conversion, in which the name's bytes grow from four to
    // six.
    EXPECT_NE(first.find("\r\nContent-Length: " + std::to_string(utf8Body.size()) + "\r\n"),
              std::string::npos);
    // A fresh client's first request carries no Expect, Accept or Cookie header.
    EXPECT_EQ(first.find("Expect:"), std::string::npos);
    EXPECT_EQ(first.find("Accept:"), std::string::npos);
    EXPECT_EQ(first.find("Cookie:"), std::string::npos);
    // Everything after the blank line that ends the headers is the body, which must be the UTF-8
    // form.
    EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), utf8Body);
    EXPECT_EQ(requests[1].rfind("POST /catch.do? HTTP/1.1\r\n", 0), 0u) << requests[1];
}

TEST_F(GbkCodePage, LargeBodyGoesOutWithoutExpectContinue) {
    RawHttpServer server([](const test::RawSocket& peer, const std::string&) {
        peer.SendAll(RawHttpServer::Reply(200, "ok"));
    });
    HttpClient client;
    // 3 << 20 is 3145728 bytes of 'a', and the whole body must arrive without any Expect header.
    std::string body = "CmdType=SaveCaptureData&PicData=" + std::string(3 << 20, 'a');
    EXPECT_EQ(client.PostForm(server.Url("/catch.do"), body), "ok");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(RawHttpServer::Header(requests[0], "Expect"), std::nullopt);
    EXPECT_EQ(RawHttpServer::Body(requests[0]).size(), body.size());
}

TEST_F(GbkCodePage, ReplyIsConvertedToTheAnsiCodePage) {
    RawHttpServer server([](const test::RawSocket& peer, const std::string&) {
        peer.SendAll(
            RawHttpServer::Reply(200, "<Response><Remind>" + kZhangSanUtf8 + "</Remind></Response>",
                                 "Content-Type: text/xml\r\n"));
    });
    HttpClient client;
    // The request body goes out converted to UTF-8 and the reply comes back converted to GBK, so
    // both directions are checked in one exchange.
    std::string reply = client.PostForm(server.Url("/catch.do"), "Name=" + kZhangSanGbk);
    EXPECT_EQ(reply, "<Response><Remind>" + kZhangSanGbk + "</Remind></Response>");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(RawHttpServer::Body(requests[0]), "Name=" + kZhangSanUtf8);
    EXPECT_EQ(RawHttpServer::Header(requests[0], "Content-Type"),
              "application/x-www-form-urlencoded");
}

TEST_F(GbkCodePage, CookiesTravelBetweenRequestsOfOneClient) {
    int count = 0;  // the server thread's own
    RawHttpServer server([&count](const test::RawSocket& peer, const std::string&) {
        std::string cookies;
        // Request 1 sets two cookies, request 3 replaces JSESSIONID, and requests 2 and 4 set
        // none. So requests 2 and 3 carry A1, and request 4 carries B2 with route kept.
        if (++count == 1) {
            cookies = "Set-Cookie: JSESSIONID=A1; Path=/app\r\nSet-Cookie: route=r1; HttpOnly\r\n";
        } else if (count == 3) {
            cookies = "Set-Cookie: JSESSIONID=B2\r\n";
        }
        peer.SendAll(RawHttpServer::Reply(200, "ok", cookies));
    });
    auto cookieHeaders = [&server] {
        std::vector<std::string> headers;
        for (const std::string& request : server.Requests()) {
            headers.push_back(RawHttpServer::Header(request, "Cookie").value_or("<none>"));
        }
        return headers;
    };
    HttpClient client;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(client.Post(server.Url("/app/catch.do"), "x=1"), "ok");
    // Attributes such as Path and HttpOnly are dropped, and cookies keep the order in which they
    // were first set, each ending in ";".
    EXPECT_EQ(cookieHeaders(),
              (std::vector<std::string>{"<none>", "JSESSIONID=A1;route=r1;",
                                        "JSESSIONID=A1;route=r1;", "JSESSIONID=B2;route=r1;"}));

    // A fresh client carries none.
    HttpClient other;
    // The server keeps every request, so this fresh client's request is the last one in the list.
    EXPECT_EQ(other.Post(server.Url("/app/catch.do"), "x=1"), "ok");
    EXPECT_EQ(cookieHeaders().back(), "<none>");
}

// Faults the client must turn into an empty reply, promptly.
struct FaultCase {
    const char* name;
    std::string rawReply;  // written after the request was read; "" = close at once
    int delayMs;           // before answering
};

TEST(HttpClientFaults, EveryFaultGivesAnEmptyReplyWithinTheTimeouts) {
    const FaultCase cases[] = {
        {"status404", "HTTP/1.1 404 Not Found\r\nSet-Cookie: a=1\r\nContent-Length: 2\r\n\r\nno",
         0},
        {"status500",
         "HTTP/1.1 500 Internal Server Error\r\nSet-Cookie: a=1\r\nContent-Length: 2\r\n\r\nno", 0},
        {"redirect",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", 0},
        {"closedBeforeAnswer", "", 0},
        {"garbage", "this is not http\r\n\r\n", 0},
        {"slowAnswer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 3500},
        {"emptyBody", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
    };
    for (const FaultCase& c : cases) {
        // Each case gets its own server, and c outlives that server within the loop body, so
        // capturing by reference stays valid.
        RawHttpServer raw([&](const test::RawSocket& peer, const std::string&) {
            if (c.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            if (!c.rawReply.empty()) peer.SendAll(c.rawReply);
        });
        HttpClient::Timeouts timeouts;
        // With a 1000 ms stall bound, the slowAnswer case, which waits 3500 ms, must be given up
        // after about a second, well under the 3000 ms checked below.
        timeouts.stallMs = 1000;
        HttpClient client(timeouts);
        auto start = std::chrono::steady_clock::now();
        // An error status, a redirect, an early close, non-HTTP text and an empty 200 must each
        // give "".
        EXPECT_EQ(client.Post(raw.Url("/catch.do"), "CmdType=Online"), "") << c.name;
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(3000)) << c.name;
        // Cookies set by the 404 and 500 replies are not kept; this client ends with none.
        EXPECT_EQ(client.Cookies(), "") << c.name;
    }
}

TEST(HttpClientFaults, UnreachableOrMissingHostGivesAnEmptyReply) {
    int closedPort;
    {
        // The probe is destroyed at the end of the block, so the first URL uses a port whose
        // listener is gone.
        RawHttpServer probe([](const test::RawSocket&, const std::string&) {});
        closedPort = probe.port();
    }
    HttpClient client;
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(closedPort) + "/catch.do",  // refused
        "/catch.do",                                                     // empty ServerAddr
        "http:///catch.do",                                              // empty host
        "http://user@127.0.0.1/catch.do",                                // not a plain host
        "http://127.0.0.1:99999/catch.do",                               // no such port
        "http://127.0.0.1:1/bad path",                                   // blank in the target
        "https://127.0.0.1/catch.do",                                    // no https ever
    };
    for (const std::string& url : urls) {
        // Each bad URL, from the refused port to https, must give "" rather than a reply.
        EXPECT_EQ(client.Post(url, "CmdType=Online"), "") << url;
    }
}

TEST(HttpClientFaults, ReadFailureAfterStatus200KeepsTheCookies) {
    RawHttpServer raw([](const test::RawSocket& peer, const std::string&) {
        // Content-Length announces 100 bytes, but only 10 follow before the handler returns.
        peer.SendAll(
            "HTTP/1.1 200 OK\r\nSet-Cookie: sid=7; Path=/\r\n"
            "Content-Length: 100\r\n\r\n<Response>");
        // Closes with 90 bytes missing.
    });
    HttpClient client;
    EXPECT_EQ(client.Post(raw.Url("/catch.do"), "x"), "");
    // The 200 and its headers were in before the read failed, so the reply is empty but the cookie
    // is kept, unlike in the 404 and 500 cases.
    EXPECT_EQ(client.Cookies(), "sid=7;");
}

TEST(HttpClientFaults, StallMidBodyEndsAtTheStallTimeout) {
    RawHttpServer raw([](const test::RawSocket& peer, const std::string&) {
        // Sends 5 of the 100 body bytes, then stays silent for 4000 ms.
        peer.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<Resp");
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    });
    HttpClient::Timeouts timeouts;
    timeouts.stallMs = 1000;
    HttpClient client(timeouts);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Post(raw.Url("/catch.do"), "x"), "");
    // With the 1000 ms stall bound the client gives up long before the server's 4000 ms pause
    // ends; 3500 ms leaves room for scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
}

// A hostile server that sends the status line and headers, then drips the body a byte at a
// time, each byte just inside the stall window: the exchange must still end at the rate bound.
TEST(HttpClientFaults, TricklingReplyEndsAtTheMinimumRate) {
    RawHttpServer raw([](const test::RawSocket& peer, const std::string&) {
        if (!peer.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n")) {
            return;
        }
        for (int i = 0; i < 40; ++i) {
            // One byte every 250 ms never trips the 1000 ms stall bound. 40 bytes at 4 per second
            // would take 10 s, far below 100 bytes per second, so only the rate bound can end the
            // exchange within the 4000 ms checked below.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (!peer.SendAll("x")) return;  // the client gave up
        }
    });
    HttpClient::Timeouts timeouts;
    timeouts.stallMs = 1000;
    timeouts.minBytesPerSecond = 100;
    HttpClient client(timeouts);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Post(raw.Url("/catch.do"), "CmdType=Online"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

// An upload's outcome is its status: once a 200 and its headers are in, a body that trickles
// is given up after replyBodyMs and the exchange still counts as accepted (its cookies too).
// Without that bound (commands) the body is read as before.
TEST(HttpClientFaults, ABodyTricklingAfterA200EndsAtTheReplyBodyBound) {
    RawHttpServer raw([](const test::RawSocket& peer, const std::string&) {
        // Two of the 100 body bytes are sent at once, then one byte every 100 ms, about 10 s in
        // all, against a 400 ms bound on the body.
        if (!peer.SendAll("HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: 100\r\n\r\n<R")) {
            return;
        }
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!peer.SendAll("x")) return;  // the client gave up
        }
    });
    HttpClient::Timeouts timeouts;
    timeouts.replyBodyMs = 400;
    HttpClient client(timeouts);
    const auto start = std::chrono::steady_clock::now();
    // PostWire returns the reply with its status; Accepted holds even though the body was cut off
    // and the text is empty.
    const HttpClient::Reply reply =
        client.PostWire(raw.Url("/catch.do"), "CmdType=SaveCaptureData");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(reply.Accepted());
    EXPECT_EQ(reply.text, "");
    EXPECT_EQ(client.Cookies(), "s=1;");
    // At least 350 ms, so the body is read for close to replyBodyMs before it is given up, not
    // dropped at once.
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    // The default body bound is 0, while the upload timeouts use 1000 ms.
    EXPECT_EQ(HttpClient::Timeouts{}.replyBodyMs, 0);
    EXPECT_EQ(HttpClient::UploadTimeouts().replyBodyMs, 1000);
}

// Replies are bounded before anyone parses them: the bound itself is read, one byte more is a
// read failure (the cookies of the accepted reply still count).
TEST(HttpClientFaults, ReplyLongerThanTheBoundIsNotRead) {
    struct Case {
        size_t bound;  // 0: the default
        size_t length;
        bool read;
    };
    // With the default bound, exactly kMaxReplyBytes bytes are read and one byte more is refused;
    // a bound of 100 reads 100 bytes and refuses 101.
    const Case cases[] = {
        {0, HttpClient::kMaxReplyBytes, true},
        {0, HttpClient::kMaxReplyBytes + 1, false},
        {100, 100, true},
        {100, 101, false},
    };
    for (const Case& c : cases) {
        const std::string body(c.length, 'a');
        // body lives for the whole loop body, so capturing it by reference stays valid while the
        // server answers.
        RawHttpServer raw([&](const test::RawSocket& peer, const std::string&) {
            peer.SendAll("HTTP/1.1 200 OK\r\nSet-Cookie: s=1\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
        });
        HttpClient::Timeouts timeouts;
        if (c.bound != 0) timeouts.maxReplyBytes = c.bound;
        HttpClient client(timeouts);
        EXPECT_EQ(client.Post(raw.Url("/catch.do"), "x"), c.read ? body : "") << c.length;
        // A reply refused for its length still counts as accepted, so its cookie is stored.
        EXPECT_EQ(client.Cookies(), "s=1;") << c.length;
    }
    // 64u << 10 is 65536 bytes.
    EXPECT_EQ(HttpClient::kMaxReplyBytes, 64u << 10);
}

// Shutdown does not wait for a hung exchange: once the stop flag is set (before or during the
// exchange) it ends within the grace.
TEST(HttpClientFaults, StopFlagEndsAHungExchangeAfterTheGrace) {
    // Runs once with the flag clear at the start and set by the stopper after 300 ms, and once
    // with the flag already set before the call.
    for (bool setBefore : {false, true}) {
        RawHttpServer raw([](const test::RawSocket& peer, const std::string&) {
            peer.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n<Re");
            for (int i = 0; i < 100; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // The handler returns once the client has closed, so the test does not wait out
                // all 100 sleeps of 100 ms.
                if (peer.PeerClosed()) return;
            }
        });
        std::atomic<bool> stop{setBefore};
        HttpClient::Timeouts timeouts;
        timeouts.stopGraceMs = 500;
        HttpClient client(timeouts);
        client.SetStopFlag(&stop);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // When setBefore is true this store changes nothing, and the exchange must still end
            // within the grace.
            stop = true;
        });
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Post(raw.Url("/catch.do"), "x"), "");
        auto took = std::chrono::steady_clock::now() - start;
        stopper.join();
        // 300 ms plus the 500 ms grace is far under 3000 ms, whichever way the flag was set.
        EXPECT_LT(took, std::chrono::milliseconds(3000)) << setBefore;
    }
}

// A server that thinks before it answers is no stall as long as it answers within the window,
// and the stop flag gives an exchange that is about to finish the time to do so.
TEST(HttpClientFaults, SlowButLiveServerStillAnswers) {
    RawHttpServer raw([](const test::RawSocket& peer, const std::string&) {
        // 700 ms of silence stays inside both the 1500 ms stall bound and the 1500 ms grace
        // allowed by the stop flag that is already set.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        peer.SendAll("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    std::atomic<bool> stop{true};
    HttpClient::Timeouts timeouts;
    timeouts.stallMs = 1500;
    timeouts.stopGraceMs = 1500;
    HttpClient client(timeouts);
    client.SetStopFlag(&stop);
    // The stop flag is set before the call, yet the full reply still arrives.
    EXPECT_EQ(client.Post(raw.Url("/catch.do"), "x"), "ok");
}

TEST(HttpClientFaults, ZeroByteAndHugeSetCookieFromARealServer) {
    RawHttpServer server([](const test::RawSocket& peer, const std::string&) {
        // The body's first 15 bytes hold a zero at index 10, followed by 2000 blanks and "end".
        // The headers carry a 5000-byte cookie between two small ones.
        peer.SendAll(RawHttpServer::Reply(
            200, std::string("<Response>\0lost", 15) + std::string(2000, ' ') + "end",
            "Set-Cookie: a=1\r\nSet-Cookie: big=" + std::string(5000, 'z') +
                "\r\nSet-Cookie: c=3\r\n"));
    });
    HttpClient client;
    // The body is 2018 bytes. The first 1023-byte piece stops at its zero, giving "<Response>".
    // The 995 bytes after that piece are 2000 + 15 - 1023 = 992 blanks and "end".
    std::string reply = client.Post(server.Url("/catch.do"), "x");
    // The zero byte in the first 1023-byte piece drops the rest of that piece only.
    EXPECT_EQ(reply, "<Response>" + std::string(2000 + 15 - 1023, ' ') + "end");
    // The oversized cookie is not stored, and as in the tooLongStopsMerge case it stops the merge,
    // so c=3 after it is lost too.
    EXPECT_EQ(client.Cookies(), "a=1;");
}

}  // namespace
}  // namespace kestrel
