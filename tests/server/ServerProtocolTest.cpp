/*
 * Checks the agent's wire format for the central server against independent reference code.
 * ReferenceHex and FormParam serve as a plain hex encoder and a form decoder. The tests pin the
 * hex picture encoding, the command bodies and URLs, form value escaping and the capture upload
 * body. They also check the XML reader's navigation and the outcome tables of the version and
 * online reply readers. One test sends uploads through HttpClient to a RawHttpServer so that the
 * bytes on the wire are decoded exactly as a form server would decode them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "agent/server/HexEncode.h"
#include "agent/server/HttpClient.h"
#include "agent/server/ServerProtocol.h"
#include "agent/server/XmlReader.h"
#include "platform/CodePage.h"
#include "tests/server/RawHttpServer.h"
#include "tests/support/TestEnvironment.h"

namespace kestrel {
namespace {

// Used as a non-ASCII value, to show that such bytes pass through escaping unchanged.
const std::string kZhongGbk = "\xD6\xD0";  // 中

// Produces lowercase hex with two digits per byte, so "\x0A\xFF" gives "0aff". pair has room for
// snprintf's terminator.
std::string ReferenceHex(const std::string& bytes) {
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

TEST(HexEncodeTest, MatchesPrintfForEveryByteAndLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // The lengths include 0 and values on both sides of multiples of 8 and 16. The output is one
    // byte longer than needed and filled with '#', so any write past 2 * length shows up in the
    // last byte.
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 256u}) {
        std::string in = all.substr(0, length);
        std::string out(2 * length + 1, '#');
        HexEncode(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data());
        EXPECT_EQ(out.substr(0, 2 * length), ReferenceHex(in)) << length;
        EXPECT_EQ(out.back(), '#') << "wrote past 2 * size";
    }
}

TEST(ServerBodiesTest, CommandsAndUrls) {
    // The temp value is printed as an unsigned decimal, so the 32-bit maximum appears in full. The
    // version URL keeps its trailing '?' but the command URL has none.
    EXPECT_EQ(VersionBody(), "CmdType=version&version=1.0.3&type=2");
    EXPECT_EQ(OnlineBody("0", 0), "CmdType=Online&DeviceCode=0&temp=0");
    EXPECT_EQ(OnlineBody("D-7", 4294967295u), "CmdType=Online&DeviceCode=D-7&temp=4294967295");
    EXPECT_EQ(VersionUrl("http://10.0.0.5:8080/app"), "http://10.0.0.5:8080/app/catch.do?");
    EXPECT_EQ(CommandUrl("http://10.0.0.5"), "http://10.0.0.5/catch.do");
}

TEST(ServerBodiesTest, FormValueEscapesOnlyValuesAFormDecoderWouldChange) {
    // Only '+', '%', '&' and '=' are escaped, with uppercase hex. Blanks and non-ASCII bytes go
    // out as they are, and an empty value stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"2024-01-02 03:04:05", "2024-01-02 03:04:05"},  // a blank is no form character
        {"12+34%41", "12%2B34%2541"},
        {"a+b", "a%2Bb"},
        {"50%", "50%25"},
        {"a&b", "a%26b"},
        {"k=v", "k%3Dv"},
        {"50%&a+b=", "50%25%26a%2Bb%3D"},
        {kZhongGbk + "&", kZhongGbk + "%26"},
        {kZhongGbk + "+1", kZhongGbk + "%2B1"},
        {"", ""},
    };
    for (const auto& [value, sent] : cases) EXPECT_EQ(FormValue(value), sent) << value;
}

// Returns -1 for a character that is not hex, so callers can test for >= 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the first field called name in a form body, decoded as a form-decoding server
// does: "+" is a blank, "%XY" the byte 0xXY, a "%" without two hex digits stays as it is.
std::string FormParam(const std::string& body, const std::string& name) {
    size_t at = 0;
    // Using <= also checks an empty field after a trailing '&'. Once at = end + 1 passes the size,
    // the loop ends.
    while (at <= body.size()) {
        size_t end = body.find('&', at);
        if (end == std::string::npos) end = body.size();
        const std::string field = body.substr(at, end - at);
        const size_t equals = field.find('=');
        // Names are compared whole, so "ab" does not match "b". A field without '=' gives its
        // whole text as the name and an empty value.
        if (field.substr(0, equals) == name) {
            const std::string raw = equals == std::string::npos ? "" : field.substr(equals + 1);
            std::string value;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    value += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 &&
                           HexDigit(raw[i + 2]) >= 0) {
                    value += static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
                    i += 2;
                } else {
                    value += raw[i];
                }
            }
            return value;
        }
        at = end + 1;
    }
    return "";
}

TEST(ServerBodiesTest, FormParamDecodesLikeAFormServer) {
    // "x+y%41%" decodes to "x yA%": '+' becomes a blank, %41 becomes A, and the lone final '%' is
    // kept.
    EXPECT_EQ(FormParam("a=1&b=x+y%41%&c=%4", "b"), "x yA%");
    EXPECT_EQ(FormParam("a=1&b=x+y%41%&c=%4", "c"), "%4");
    EXPECT_EQ(FormParam("a=1&ab=2", "b"), "");
}

// What a form-decoding server reads from the upload's text fields is exactly what the host sent.
TEST(ServerBodiesTest, FormDecodingServerReadsTheOriginalValues) {
    const std::string values[] = {"12+34%41", "a&b=c", "50%", "%41%", "x y", "+", "plain"};
    test::RawHttpServer server([](const test::RawSocket& peer, const std::string&) {
        peer.SendAll(test::RawHttpServer::Reply(200, "ok"));
    });
    HttpClient client;
    for (const std::string& value : values) {
        AgentTask task{};
        // The two fields come back as SurenameId and CertifiNum in the checks below. The picture
        // is a single byte because only the text fields matter here.
        CopyField(task.cardNo, value);
        CopyField(task.certNo, value);
        const std::string prefix = CaptureDataPrefix("D1", 1, task, 1);
        const unsigned char jpeg[] = {0xFF};
        ASSERT_EQ(client.PostForm(CommandUrl(server.Url("")), CaptureDataBody(prefix, jpeg, 1)),
                  "ok");
    }
    const auto requests = server.Requests();
    // Each PostForm gets its own connection, so requests[i] pairs with values[i].
    ASSERT_EQ(requests.size(), std::size(values));
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::string body = test::RawHttpServer::Body(requests[i]);
        EXPECT_EQ(FormParam(body, "SurenameId"), values[i]);
        EXPECT_EQ(FormParam(body, "CertifiNum"), values[i]);
    }
}

class UtcClock : public ::testing::Test {
  protected:
    // Both the old value and whether TZ was set are kept, so TearDown can tell an unset TZ from an
    // empty one.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        test::UseTimeZone("UTC");
    }
    void TearDown() override {
        // Restores TZ, or removes it if it was unset, and then calls tzset so later time
        // conversions use the restored zone.
        test::SetVariable("TZ", hadTz_ ? savedTz_.c_str() : nullptr);
        tzset();
    }

  private:
    std::string savedTz_;
    bool hadTz_ = false;
};

AgentTask SampleTask() {
    AgentTask task;
    CopyField(task.cardNo, std::string("C001"));
    CopyField(task.customerName, kZhongGbk);
    task.certType = -1;  // sent as unsigned
    CopyField(task.certNo, std::string("110101199001011234"));
    task.startTime = 1704164645;  // 2024-01-02 03:04:05 UTC
    return task;
}

TEST_F(UtcClock, CaptureBodyForAThousandBytePicture) {
    std::string jpeg(1000, '\0');
    // i * 7 wraps into a char, which spreads the picture over many different byte values.
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<char>(i * 7);
    std::string prefix = CaptureDataPrefix("DEV1", 2, SampleTask(), jpeg.size());
    // PicLen counts hex characters, not bytes: 1000 bytes give 2000. CheckTime is startTime
    // formatted in UTC.
    EXPECT_EQ(prefix, "CmdType=SaveCaptureData&DeviceCode=DEV1&CameraNo=2&SurenameId=C001&Name=" +
                          kZhongGbk +
                          "&CertifiType=4294967295&CertifiNum=110101199001011234"
                          "&CheckTime=2024-01-02 03:04:05&PicLen=2000&PicData=");
    std::string body =
        CaptureDataBody(prefix, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    ASSERT_EQ(body.size(), prefix.size() + 2000);
    EXPECT_EQ(body.substr(prefix.size()), ReferenceHex(jpeg));
}

TEST_F(UtcClock, CaptureBodyForAnEmptyPictureEndsWithPicData) {
    // A null picture with size 0 is accepted and gives PicLen=0 and an empty PicData.
    std::string body = CaptureDataBody(CaptureDataPrefix("DEV1", 1, SampleTask(), 0), nullptr, 0);
    EXPECT_NE(body.find("&PicLen=0&PicData="), std::string::npos);
    EXPECT_TRUE(body.ends_with("PicData=")) << body;
}

TEST(XmlReaderTest, FiveOperations) {
    XmlReader xml;
    // FindElement searches forward among the siblings at the current level only. GoInto moves to
    // the current element's children and GoOut moves back to the parent. Data returns the current
    // element's text with entities and character references decoded into the ANSI code page.
    ASSERT_TRUE(
        xml.Create("<?xml version=\"1.0\"?><Response><a>1</a><b>x &amp; y &#x4E2D;</b>"
                   "<c/><a>2</a></Response>"));
    EXPECT_FALSE(xml.FindElement("a")) << "a lies below the top level";
    ASSERT_TRUE(xml.FindElement("Response"));
    ASSERT_TRUE(xml.GoInto());
    ASSERT_TRUE(xml.FindElement("b"));
    EXPECT_EQ(xml.Data(), "x & y " + CodePage::Utf8ToAnsi("\xE4\xB8\xAD"));
    EXPECT_TRUE(xml.FindElement("a"));  // forward from b: the second a
    EXPECT_EQ(xml.Data(), "2");
    EXPECT_FALSE(xml.FindElement("c")) << "c lies before the current element";
    EXPECT_EQ(xml.Data(), "2") << "a failed search changes nothing";
    EXPECT_TRUE(xml.GoOut());
    EXPECT_EQ(xml.Data(), "") << "Response is current again; it holds no text of its own";
    EXPECT_FALSE(xml.GoOut());
    EXPECT_FALSE(xml.FindElement("Response")) << "no second Response after the current one";
}

struct VersionCase {
    const char* name;
    std::string reply;
    VersionOutcome outcome;
    std::string ftp;
};

TEST(ReadVersionReplyTest, Table) {
    std::string many;
    // Builds 100000 sibling elements, so that a result placed after all of them still has to be
    // found.
    for (int i = 0; i < 100000; ++i) many += "<x>" + std::to_string(i) + "</x>";
    // Any ftpIp gives kUpdateAvailable with its address, whatever result says. Result 1 alone,
    // even written " +1abc", gives kUpToDate. Text without digits gives kUpdateAvailable, and an
    // overflowing number gives kNoAction. Empty, malformed or non-XML replies, another root
    // element and 20000 unclosed '<' all give kNoAction.
    const VersionCase cases[] = {
        {"onlyResult1", "<Response><result>1</result></Response>", VersionOutcome::kUpToDate, ""},
        {"onlyFtp", "<Response><ftpIp>10.0.0.9</ftpIp></Response>",
         VersionOutcome::kUpdateAvailable, "10.0.0.9"},
        {"both", "<Response><ftpIp>f</ftpIp><result>0</result></Response>",
         VersionOutcome::kUpdateAvailable, "f"},
        {"resultBeforeFtp", "<Response><result>1</result><ftpIp>f</ftpIp></Response>",
         VersionOutcome::kUpdateAvailable, "f"},
        {"result2", "<Response><result>2</result></Response>", VersionOutcome::kNoAction, ""},
        {"resultPrefix", "<Response><result> +1abc</result></Response>", VersionOutcome::kUpToDate,
         ""},
        {"resultNoDigits", "<Response><result>yes</result></Response>",
         VersionOutcome::kUpdateAvailable, ""},
        {"resultHuge", "<Response><result>99999999999999999999</result></Response>",
         VersionOutcome::kNoAction, ""},
        {"otherRoot", "<Reply><result>1</result></Reply>", VersionOutcome::kNoAction, ""},
        {"empty", "", VersionOutcome::kNoAction, ""},
        {"malformed", "<Response><result>1</Response>", VersionOutcome::kNoAction, ""},
        {"notXml", "\x01\x02garbage<<<", VersionOutcome::kNoAction, ""},
        {"hugeDocument", "<Response>" + many + "<result>1</result></Response>",
         VersionOutcome::kUpToDate, ""},
        {"deepNesting", std::string(20000, '<'), VersionOutcome::kNoAction, ""},
    };
    for (const VersionCase& c : cases) {
        VersionReply reply = ReadVersionReply(c.reply);
        EXPECT_EQ(reply.outcome, c.outcome) << c.name;
        EXPECT_EQ(reply.ftpAddress, c.ftp) << c.name;
    }
}

struct OnlineCase {
    const char* name;
    std::string reply;
    NormalChange normal;
    RemindChange remind;
    std::string text;
};

TEST(ReadOnlineReplyTest, Table) {
    // IsNormal must be exactly "1" to set and " 1" clears. A Response without IsNormal leaves the
    // flag, while an empty, malformed or foreign-rooted reply clears it. An empty Remind cancels.
    // A Remind placed before IsNormal is missed when IsNormal is present, but found when it is
    // not.
    const OnlineCase cases[] = {
        {"normal", "<Response><IsNormal>1</IsNormal></Response>", NormalChange::kSet,
         RemindChange::kNone, ""},
        {"notNormal", "<Response><IsNormal>0</IsNormal></Response>", NormalChange::kClear,
         RemindChange::kNone, ""},
        {"blankThen1", "<Response><IsNormal> 1</IsNormal></Response>", NormalChange::kClear,
         RemindChange::kNone, ""},
        {"remindArms",
         "<Response><IsNormal>1</IsNormal><Remind>pay &lt;now&gt;</Remind></Response>",
         NormalChange::kSet, RemindChange::kArm, "pay <now>"},
        {"remindEmptyCancels", "<Response><IsNormal>1</IsNormal><Remind/></Response>",
         NormalChange::kSet, RemindChange::kCancel, ""},
        {"remindFirstIsMissed", "<Response><Remind>r</Remind><IsNormal>1</IsNormal></Response>",
         NormalChange::kSet, RemindChange::kNone, ""},
        {"onlyRemind", "<Response><Remind>r</Remind></Response>", NormalChange::kLeave,
         RemindChange::kArm, "r"},
        {"emptyResponse", "<Response/>", NormalChange::kLeave, RemindChange::kNone, ""},
        {"emptyReply", "", NormalChange::kClear, RemindChange::kNone, ""},
        {"otherRoot", "<Answer><IsNormal>1</IsNormal></Answer>", NormalChange::kClear,
         RemindChange::kNone, ""},
        {"malformed", "<Response><IsNormal>1</IsNormal>", NormalChange::kClear, RemindChange::kNone,
         ""},
        {"chineseRemind", "<Response><Remind>\xE4\xB8\xAD</Remind></Response>",
         NormalChange::kLeave, RemindChange::kArm, CodePage::Utf8ToAnsi("\xE4\xB8\xAD")},
    };
    for (const OnlineCase& c : cases) {
        // Replies reach the reader already in the ANSI code page.
        OnlineReply reply = ReadOnlineReply(CodePage::Utf8ToAnsi(c.reply));
        EXPECT_EQ(reply.normal, c.normal) << c.name;
        EXPECT_EQ(reply.remind, c.remind) << c.name;
        EXPECT_EQ(reply.remindText, c.text) << c.name;
    }
}

}  // namespace
}  // namespace kestrel
