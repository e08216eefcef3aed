/*
 * Checks the settings form. Two parsers sit behind ValidateSettingsForm: LeadingInteger, which
 * works like atoi with saturation, and an IPv4 test. ValidateSettingsForm copies the form's fields
 * into the live settings in form order and stops at the first failing check, returning its code.
 * SettingsCheckMessage turns a code into the text shown to the user.
 */
#include "agent/config/SettingsForm.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace kestrel {
namespace {

bool StartsWithHttp(const std::string& text) {
    static const char kScheme[] = "http://";
    if (text.size() < 7) return false;
    for (size_t i = 0; i < 7; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

// Skips leading whitespace and takes an optional sign, then reads digits up to the first
// non-digit. For example, "  -12ab" gives -12, "abc" or "" give 0, and "99999999999" gives
// 2147483647.
int LeadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // The cap keeps n from overflowing, and 2147483648 lets a negative input reach -2147483648
        // exactly.
        if (n > 2147483648LL) n = 2147483648LL;  // saturate, as far as any check cares
    }
    if (negative) n = -n;
    if (n > 2147483647LL) n = 2147483647LL;
    return static_cast<int>(n);
}

bool IsIPv4Address(const char* text) {
    if (text == nullptr) return false;
    int a = 0, b = 0, c = 0, d = 0;
    char extra = 0;
    int taken = std::sscanf(text, "%d.%d.%d.%d %c", &a, &b, &c, &d, &extra);
    if (taken != 4) return false;
    return a >= 1 && a <= 255 && b >= 0 && b <= 255 && c >= 0 && c <= 255 && d >= 0 && d <= 255;
}

int ValidateSettingsForm(const SettingsFormValues& form, DeviceSettings& live) {
    live.ServerAddr = form.serverAddr;
    if (live.ServerAddr.empty() || !StartsWithHttp(live.ServerAddr)) return kBadServerAddr;

    live.DeviceId = form.deviceId;
    if (live.DeviceId.empty()) return kBadDeviceId;

    // The combo box index is 0-based and DeviceType is 1-based; the index is not range-checked.
    live.DeviceType = form.deviceTypeIndex + 1;

    live.DeviceIp = form.deviceIp;
    if (!IsIPv4Address(live.DeviceIp.c_str())) return kBadDeviceAddress;

    // Only the leading number counts, so "8000abc" passes as 8000.
    int port = LeadingInteger(form.devicePort);
    if (port < 1 || port > 65535) return kBadDeviceAddress;
    live.DevicePort = port;

    live.DeviceUser = form.deviceUser;
    if (live.DeviceUser.empty()) return kBadCredentials;

    live.DevicePwd = form.devicePwd;
    if (live.DevicePwd.empty()) return kBadCredentials;

    int channel = LeadingInteger(form.channelNo);
    if (channel < 1 || channel > 32) return kBadChannel;
    live.ChannelNo = channel;
    return kValid;
}

const char* SettingsCheckMessage(int code) {
    switch (code) {
        case kBadServerAddr:
            return "服务器地址设置错误!";
        case kBadDeviceId:
            return "设备Code设置错误!";
        case kBadDeviceAddress:
            return "设备地址或端口设置错误!";
        case kBadCredentials:
            return "用户名或密码设置错误:不能为空!";
        case kBadChannel:
            return "通道号设置错误:在1-32之间!";
        // Any other code, kValid included, gives "".
        default:
            return "";
    }
}

}  // namespace kestrel
