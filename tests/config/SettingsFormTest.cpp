/*
 * Checks the IPv4 test and the form check: the code of the first field that fails, in field order,
 * and that fields read before the failure have already been written into the live settings.
 */
#include <gtest/gtest.h>

#include "agent/config/SettingsForm.h"
#include "tests/config/GoodForm.h"

namespace kestrel {
namespace {

using test::GoodForm;

TEST(SettingsFormTest, IPv4Table) {
    const std::pair<const char*, bool> cases[] = {
        {"10.1.2.3", true},  {"255.255.255.255", true}, {"10.1.2.3 ", true},  {" 10.1.2.3", true},
        {"1.0.0.0", true},   {"0.1.2.3", false},        {"1.2.3", false},     {"1.2.3.4.5", false},
        {"1.2.3.4x", false}, {"1.2.3.256", false},      {"256.1.1.1", false}, {"1.-2.3.4", false},
        {"", false},         {"a.b.c.d", false},        {"1.2.3.4 x", false},
    };
    for (auto [text, ok] : cases) EXPECT_EQ(IsIPv4Address(text), ok) << '"' << text << '"';
    // A null pointer is rejected rather than read.
    EXPECT_FALSE(IsIPv4Address(nullptr));
}

struct FormCase {
    const char* name;
    void (*change)(SettingsFormValues&);
    int code;
};

TEST(SettingsFormTest, CodesInFieldOrder) {
    // Each case changes one field of a good form. "two faults" empties both the server and the
    // user and must get the server's code, since the server address comes first. Port and channel
    // are tested at both ends of their ranges, 1 to 65535 and 1 to 32.
    const FormCase cases[] = {
        {"all good", [](SettingsFormValues&) {}, kValid},
        {"capital scheme", [](SettingsFormValues& f) { f.serverAddr = "HTTP://host"; }, kValid},
        {"https", [](SettingsFormValues& f) { f.serverAddr = "https://host"; }, kBadServerAddr},
        {"no scheme", [](SettingsFormValues& f) { f.serverAddr = "host/x"; }, kBadServerAddr},
        {"short", [](SettingsFormValues& f) { f.serverAddr = "http:/"; }, kBadServerAddr},
        {"empty server", [](SettingsFormValues& f) { f.serverAddr = ""; }, kBadServerAddr},
        {"empty id", [](SettingsFormValues& f) { f.deviceId = ""; }, kBadDeviceId},
        {"bad ip", [](SettingsFormValues& f) { f.deviceIp = "1.2.3"; }, kBadDeviceAddress},
        {"port 0", [](SettingsFormValues& f) { f.devicePort = "0"; }, kBadDeviceAddress},
        {"port 65536", [](SettingsFormValues& f) { f.devicePort = "65536"; }, kBadDeviceAddress},
        {"port 65535", [](SettingsFormValues& f) { f.devicePort = "65535"; }, kValid},
        {"port empty", [](SettingsFormValues& f) { f.devicePort = ""; }, kBadDeviceAddress},
        {"empty user", [](SettingsFormValues& f) { f.deviceUser = ""; }, kBadCredentials},
        {"empty pwd", [](SettingsFormValues& f) { f.devicePwd = ""; }, kBadCredentials},
        {"channel 0", [](SettingsFormValues& f) { f.channelNo = "0"; }, kBadChannel},
        {"channel 33", [](SettingsFormValues& f) { f.channelNo = "33"; }, kBadChannel},
        {"channel empty", [](SettingsFormValues& f) { f.channelNo = ""; }, kBadChannel},
        {"channel 32", [](SettingsFormValues& f) { f.channelNo = "32"; }, kValid},
        {"two faults",
         [](SettingsFormValues& f) {
             f.serverAddr = "";
             f.deviceUser = "";
         },
         kBadServerAddr},
        {"no type selected", [](SettingsFormValues& f) { f.deviceTypeIndex = -1; }, kValid},
    };
    for (const FormCase& c : cases) {
        // A fresh good form and fresh live settings for every case, so no change carries over to
        // the next one.
        SettingsFormValues form = GoodForm("http://192.168.1.10:8080");
        c.change(form);
        DeviceSettings live;
        EXPECT_EQ(ValidateSettingsForm(form, live), c.code) << c.name;
    }
}

TEST(SettingsFormTest, FieldsReadBeforeTheFailureAreAlreadyLive) {
    SettingsFormValues form = GoodForm("http://192.168.1.10:8080");
    form.deviceTypeIndex = 2;
    form.devicePort = "70000";
    form.deviceUser = "new user";
    DeviceSettings live;
    live.DevicePort = 8000;
    live.DeviceUser = "old";
    // The check stops at the port: 70000 is past 65535.
    EXPECT_EQ(ValidateSettingsForm(form, live), kBadDeviceAddress);
    EXPECT_EQ(live.ServerAddr, form.serverAddr);
    // The selected index 2 is stored as type 3; index -1 gives 0 in the next test, so the type is
    // the index plus one.
    EXPECT_EQ(live.DeviceType, 3);
    EXPECT_EQ(live.DeviceIp, form.deviceIp);
    EXPECT_EQ(live.DevicePort, 8000);   // numbers are kept only when they pass
    EXPECT_EQ(live.DeviceUser, "old");  // not read yet
}

TEST(SettingsFormTest, NoSelectionGivesTypeZeroAndMessagesMatchCodes) {
    SettingsFormValues form = GoodForm("http://192.168.1.10:8080");
    form.deviceTypeIndex = -1;
    DeviceSettings live;
    ASSERT_EQ(ValidateSettingsForm(form, live), kValid);
    EXPECT_EQ(live.DeviceType, 0);
    // The message texts are compared byte for byte, so a change to them must be made here too.
    EXPECT_STREQ(SettingsCheckMessage(kBadServerAddr), "服务器地址设置错误!");
    EXPECT_STREQ(SettingsCheckMessage(kBadChannel), "通道号设置错误:在1-32之间!");
    EXPECT_STREQ(SettingsCheckMessage(kValid), "");
}

}  // namespace
}  // namespace kestrel
