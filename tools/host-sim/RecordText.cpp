/*
 * Renders host-link record blocks as single text lines and converts between bytes and hex.
 * DescribeRecord picks a layout by code. Decode lays the block over a zeroed record, Text converts
 * a fixed field to UTF-8, and Head adds the name and the block's real size. Unknown codes fall
 * back to HexText. ParseHex is the inverse of HexText.
 */
#include "tools/host-sim/RecordText.h"

#include <cstring>
#include <string_view>

#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/HostRecords.h"
#include "platform/CodePage.h"

namespace kestrel::hostsim {
namespace {

template <typename R>
R Decode(std::string_view data) {
    R record;
    std::memset(&record, 0, sizeof record);
    // A 10-byte block for a 40-byte record fills bytes 0–9 and leaves 10–39 zero. Bytes beyond
    // sizeof record are ignored.
    std::memcpy(&record, data.data(), data.size() < sizeof record ? data.size() : sizeof record);
    return record;
}

template <size_t N>
std::string Text(const char (&field)[N]) {
    return CodePage::AnsiToUtf8(FieldText(field));
}

// -1 marks any character outside 0-9, a-f, A-F.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Head(const char* name, std::string_view data) {
    // The size is that of the block as received, not of the record, so a short or long block shows
    // in the text.
    return std::string(name) + " size=" + std::to_string(data.size());
}

}  // namespace

std::string DescribeRecord(uint32_t code, std::string_view data) {
    switch (code) {
        case kCaptureResult: {
            const auto r = Decode<CaptureResultRecord>(data);
            return Head("CaptureResult", data) + " result=" + std::to_string(r.result) +
                   " card=" + Text(r.cardNo) + " name=" + Text(r.customerName) +
                   " cert-type=" + std::to_string(r.certType) + " cert-no=" + Text(r.certNo) +
                   " time=" + std::to_string(r.swipeTime) + " one1=" + std::to_string(r.one1) +
                   " one2=" + std::to_string(r.one2) + " path=" + Text(r.filePath);
        }
        case kVideoResult:
        // Both codes share the VideoRecord layout; only the printed name differs.
        case kVideoRequest: {
            const auto r = Decode<VideoRecord>(data);
            return Head(code == kVideoResult ? "VideoResult" : "VideoRequest", data) +
                   " id=" + std::to_string(r.requestId) + " card=" + Text(r.cardNo) +
                   " start=" + std::to_string(r.startTime) + " end=" + std::to_string(r.endTime) +
                   " path=" + Text(r.filePath);
        }
        case kAgentHeartbeat: {
            const auto r = Decode<AgentHeartbeatRecord>(data);
            return Head("AgentHeartbeat", data) + " time=" + std::to_string(r.now) +
                   " one=" + std::to_string(r.one) + " serial=" + Text(r.deviceSerial) +
                   " exe=" + Text(r.exePath);
        }
        case kCardSwipe: {
            const auto r = Decode<CardSwipeRecord>(data);
            return Head("CardSwipe", data) + " card=" + Text(r.cardNo) +
                   " name=" + Text(r.customerName) + " cert-type=" + std::to_string(r.certType) +
                   " cert-no=" + Text(r.certNo) + " time=" + std::to_string(r.swipeTime) +
                   " path=" + Text(r.filePath);
        }
        case kHeartbeatReply: {
            const auto r = Decode<HeartbeatReplyRecord>(data);
            return Head("HeartbeatReply", data) + " time=" + std::to_string(r.hostTime);
        }
        // Codes without a layout are dumped whole as hex, for example a code 9 with bytes 0x01
        // 0xff prints "Record code=9 size=2 hex=01ff".
        default:
            return "Record code=" + std::to_string(code) + " size=" + std::to_string(data.size()) +
                   " hex=" + HexText(data);
    }
}

std::string HexText(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first, so the byte 0x3c becomes "3c".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// An empty text yields an empty block and true. The result is built apart and moved in only on
// success, so *bytes is untouched when false is returned.
bool ParseHex(std::string_view hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    std::string parsed;
    parsed.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        // "0aFF" gives the bytes 0x0a and 0xff.
        parsed += static_cast<char>(high << 4 | low);
    }
    *bytes = std::move(parsed);
    return true;
}

}  // namespace kestrel::hostsim
