#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/device/DeviceNotificationWindow.h"
#include "platform/WinMsg.h"
#include "sdk/nvs/NVSSDK.h"
#include "tests/device/TestWindowThread.h"

namespace kestrel::test {
namespace {

#ifdef _WIN32
// Posting is PostMessage: the message waits in the window's queue and the window reads the
// record on its own thread.
constexpr bool kReadOnThePostingThread = false;
#else
constexpr bool kReadOnThePostingThread = true;
#endif

struct Delivery {
    uint16_t code = 0;
    uint16_t status = 0;
    intptr_t param = 0;
    std::string identity;
    int32_t logonId = 0;
};

// A notification window on the window thread of the build, with what its receiver got.
class DeviceNotificationWindowTest : public ::testing::Test {
  protected:
    DeviceNotificationWindowTest() {
        window_ = std::make_unique<DeviceNotificationWindow>(
            windowThread_, [this](uint16_t code, uint16_t status, intptr_t param) {
                Delivery d{code, status, param, "", 0};
                if (code == 7 || code == 8) {
                    const auto* record = reinterpret_cast<const NvsNotifyRecord*>(param);
                    d.identity = record->identity;
                    d.logonId = *record->logonId;
                }
                got_.push_back(d);
            });
        record_.identity = identity_;
        record_.logonId = &logonId_;
    }

    // Posts code 7 with the record as the library does.
    int PostLogon() {
        return kwin_post_message(window_->WindowId(), NVS_MESSAGE, NVS_NOTIFY_LOGON | (0u << 16),
                                 reinterpret_cast<intptr_t>(&record_));
    }

    TestWindowThread windowThread_;
    std::vector<Delivery> got_;
    std::unique_ptr<DeviceNotificationWindow> window_;
    char identity_[16] = "SERIAL-1";
    int32_t logonId_ = 17;
    NvsNotifyRecord record_{};
};

TEST_F(DeviceNotificationWindowTest, BringsMessagesToTheWindowThreadWithTheRecordCopied) {
    const uint32_t id = window_->WindowId();
    ASSERT_NE(id, 0u);

    ASSERT_EQ(PostLogon(), 1);
    kwin_post_message(id, NVS_MESSAGE, NVS_NOTIFY_DOWNLOAD_DONE | (2u << 16), 1234);
    kwin_post_message(id, 1234, NVS_NOTIFY_LOGON, 0);  // another message: not this window's
    EXPECT_TRUE(got_.empty());                         // never on the posting thread

    ASSERT_TRUE(PumpUntil([&] { return got_.size() == 2; }, 2000));
    EXPECT_EQ(got_[0].code, 7);
    EXPECT_EQ(got_[0].status, 0);
    EXPECT_EQ(got_[0].identity, "SERIAL-1");
    EXPECT_EQ(got_[0].logonId, 17);
    EXPECT_EQ(got_[1].code, 19);
    EXPECT_EQ(got_[1].status, 2);
    EXPECT_EQ(got_[1].param, 1234);

    // A delivery still queued when the window goes is dropped; later posts find no window.
    kwin_post_message(id, NVS_MESSAGE, NVS_NOTIFY_DOWNLOAD_ENDED, 5);
    window_.reset();
    EXPECT_EQ(kwin_post_message(id, NVS_MESSAGE, NVS_NOTIFY_DOWNLOAD_ENDED, 6), 0);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(got_.size(), 2u);
}

// The library may end the logon and reuse the record before the window thread gets to it.
TEST_F(DeviceNotificationWindowTest, RecordReusedRightAfterThePostArrivesAsPosted) {
    if (!kReadOnThePostingThread) {
        GTEST_SKIP() << "the window reads the record on its own thread, after the post; the "
                        "library keeps the record for that (1024 logoffs, NVSSDK.h)";
    }
    ASSERT_EQ(PostLogon(), 1);
    std::strcpy(identity_, "REUSED");
    logonId_ = 99;
    ASSERT_TRUE(PumpUntil([&] { return got_.size() == 1; }, 2000));
    EXPECT_EQ(got_[0].identity, "SERIAL-1");
    EXPECT_EQ(got_[0].logonId, 17);
}

}  // namespace
}  // namespace kestrel::test
