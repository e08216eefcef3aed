#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/device/DeviceNotificationWindow.h"
#include "platform/QtWindowThread.h"
#include "platform/winmsg/WinMsg.h"
#include "sdk/nvs/NVSSDK.h"
#include "tests/device/RecorderFixture.h"

namespace kestrel::test {
namespace {

struct Delivery {
    uint16_t code = 0;
    uint16_t status = 0;
    intptr_t param = 0;
    std::string identity;
    int32_t logonId = 0;
};

TEST(DeviceNotificationWindowTest, BringsMessagesToTheWindowThreadWithTheRecordCopied) {
    App();
    QtWindowThread windowThread;
    std::vector<Delivery> got;
    auto window = std::make_unique<DeviceNotificationWindow>(
        windowThread, [&](uint16_t code, uint16_t status, intptr_t param) {
            Delivery d{code, status, param, "", 0};
            if (code == 7 || code == 8) {
                const auto* record = reinterpret_cast<const NvsNotifyRecord*>(param);
                d.identity = record->identity;
                d.logonId = *record->logonId;
            }
            got.push_back(d);
        });
    const uint32_t id = window->WindowId();
    ASSERT_NE(id, 0u);

    char identity[16] = "SERIAL-1";
    int32_t logonId = 17;
    NvsNotifyRecord record{};
    record.identity = identity;
    record.logonId = &logonId;
    ASSERT_EQ(kwin_post_message(id, NVS_MESSAGE, NVS_NOTIFY_LOGON | (0u << 16),
                                reinterpret_cast<intptr_t>(&record)),
              1);
    // The library may end the logon and reuse the record before the window thread gets to it.
    std::strcpy(identity, "REUSED");
    logonId = 99;
    kwin_post_message(id, NVS_MESSAGE, NVS_NOTIFY_DOWNLOAD_DONE | (2u << 16), 1234);
    kwin_post_message(id, 1234, NVS_NOTIFY_LOGON, 0);  // another message: not this window's
    EXPECT_TRUE(got.empty());                          // never on the posting thread

    ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }, 2000));
    EXPECT_EQ(got[0].code, 7);
    EXPECT_EQ(got[0].status, 0);
    EXPECT_EQ(got[0].identity, "SERIAL-1");
    EXPECT_EQ(got[0].logonId, 17);
    EXPECT_EQ(got[1].code, 19);
    EXPECT_EQ(got[1].status, 2);
    EXPECT_EQ(got[1].param, 1234);

    // A delivery still queued when the window goes is dropped; later posts find no window.
    kwin_post_message(id, NVS_MESSAGE, NVS_NOTIFY_DOWNLOAD_ENDED, 5);
    window.reset();
    EXPECT_EQ(kwin_post_message(id, NVS_MESSAGE, NVS_NOTIFY_DOWNLOAD_ENDED, 6), 0);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace kestrel::test
