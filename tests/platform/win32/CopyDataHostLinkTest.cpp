// The host link as WM_COPYDATA inside one process: a receiving window on the test's thread (the
// window thread) and links sending to it from other threads, the way the agent and the host
// program meet.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/CopyDataHostLink.h"
#include "platform/win32/CopyDataReceiver.h"
#include "platform/win32/Win32Window.h"
#include "tests/platform/win32/WindowTestSupport.h"

namespace kestrel {
namespace {

constexpr wchar_t kTitle[] = L"KESTREL_TEST_COPYDATA";

struct Received {
    uint32_t code;
    std::string bytes;
    bool dataNull;
};

class CopyDataHostLinkTest : public ::testing::Test {
  protected:
    void Open() {
        std::string error;
        window_ = Win32Window::Create(kTitle, &error);
        ASSERT_NE(window_, nullptr) << error;
        receiver_ = std::make_unique<CopyDataReceiver>(
            *window_, [this](uint32_t code, const void* data, size_t size) {
                std::lock_guard<std::mutex> lock(lock_);
                received_.push_back({code,
                                     data != nullptr
                                         ? std::string(static_cast<const char*>(data), size)
                                         : std::string(size, '\0'),
                                     data == nullptr});
                if (onReceive_) onReceive_(code);
                return 42;
            });
    }
    void TearDown() override {
        receiver_.reset();
        window_.reset();
    }
    std::vector<Received> Got() {
        std::lock_guard<std::mutex> lock(lock_);
        return received_;
    }
    // A raw WM_COPYDATA with any COPYDATASTRUCT, as a careless or hostile sender makes it.
    LRESULT SendRaw(ULONG_PTR code, const void* data, DWORD size, bool withStruct = true) {
        COPYDATASTRUCT cds{code, size, const_cast<void*>(data)};
        return test::OffWindowThread<LRESULT>([&] {
            return SendMessageW(window_->Handle(), WM_COPYDATA, 0,
                                withStruct ? reinterpret_cast<LPARAM>(&cds) : 0);
        });
    }

    std::unique_ptr<Win32Window> window_;
    std::unique_ptr<CopyDataReceiver> receiver_;
    std::mutex lock_;
    std::vector<Received> received_;
    std::function<void(uint32_t)> onReceive_;
};

TEST_F(CopyDataHostLinkTest, ARecordArrivesWholeWithItsCodeAndTheHandlersResult) {
    Open();
    CopyDataHostLink link(kTitle);
    std::string record(336, '\0');
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7);
    LRESULT reply = -1;
    EXPECT_TRUE(link.HostPresent());
    ASSERT_TRUE(test::OffWindowThread<bool>(
        [&] { return link.Call(2055, record.data(), record.size(), &reply); }));
    EXPECT_EQ(reply, 42);
    const auto got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 2055u);
    EXPECT_EQ(got[0].bytes, record);
}

TEST_F(CopyDataHostLinkTest, AMissingWindowGetsNothingAndIsFoundOnceItExists) {
    CopyDataHostLink link(kTitle);
    const uint32_t time = 1425637200;
    EXPECT_FALSE(link.HostPresent());
    EXPECT_FALSE(link.Send(2064, &time, sizeof time));
    Open();  // looked up anew for every message
    EXPECT_TRUE(test::OffWindowThread<bool>([&] { return link.Send(2064, &time, sizeof time); }));
    EXPECT_EQ(Got().size(), 1u);
}

// Blocks no sender may have handed on: no structure, a missing data pointer, a code beyond
// 32 bits (cut, it would read as a card swipe). Empty, short and long blocks are handed on with
// exactly their size, for the intake to judge.
TEST_F(CopyDataHostLinkTest, ASecondStartBringsTheHiddenWindowToTheFront) {
    CopyDataHostLink link(kTitle);
    EXPECT_FALSE(link.ShowWindow());
    Open();
    ASSERT_FALSE(IsWindowVisible(window_->Handle()));
    EXPECT_TRUE(test::OffWindowThread<bool>([&] { return link.ShowWindow(); }));
    EXPECT_TRUE(IsWindowVisible(window_->Handle()));
}

TEST_F(CopyDataHostLinkTest, MalformedMessagesAreBoundedOrRefused) {
    Open();
    const std::string block(900, 'x');
    EXPECT_EQ(SendRaw(2053, nullptr, 0, /*withStruct=*/false), 0);
    EXPECT_EQ(SendRaw(2053, nullptr, 16), 0);
    EXPECT_EQ(SendRaw((ULONG_PTR{1} << 32) | 2053, block.data(), 324), 0);
    EXPECT_TRUE(Got().empty());

    EXPECT_EQ(SendRaw(2053, nullptr, 0), 42);
    EXPECT_EQ(SendRaw(2053, block.data(), 30), 42);
    EXPECT_EQ(SendRaw(2075, block.data(), 900), 42);
    const auto got = Got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].dataNull);
    EXPECT_EQ(got[0].bytes.size(), 0u);
    EXPECT_EQ(got[1].bytes, block.substr(0, 30));
    EXPECT_EQ(got[2].code, 2075u);
    EXPECT_EQ(got[2].bytes, block);
}

// The window thread sends to the host; the host, while handling it, sends back to the window
// thread's own window. The window thread serves that message while it waits.
TEST_F(CopyDataHostLinkTest, ASendFromTheWindowThreadServesTheReceiversCallBack) {
    Open();
    std::atomic<bool> callBackDelivered{false};
    std::atomic<HWND> hostWindow{nullptr};
    std::atomic<bool> hostDone{false};
    // The host window lives on a thread of its own, as in another program.
    std::thread hostThread([&] {
        auto window = Win32Window::Create(L"KESTREL_TEST_HOST");
        CopyDataReceiver receiver(*window, [&](uint32_t, const void*, size_t) {
            const char back[4] = {1, 2, 3, 4};
            callBackDelivered = CopyDataHostLink(kTitle).Send(2053, back, sizeof back);
            return 0;
        });
        hostWindow = window->Handle();
        Win32Window::PumpUntil([&] { return hostDone.load(); }, 30000);
    });
    ASSERT_TRUE(Win32Window::PumpUntil([&] { return hostWindow.load() != nullptr; }, 10000));
    const char result[8] = {};
    CopyDataHostLink toHost(L"KESTREL_TEST_HOST");
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(toHost.Send(2055, result, sizeof result));  // on the window thread
    EXPECT_LT(GetTickCount64() - start, 10000u);
    hostDone = true;
    hostThread.join();
    EXPECT_TRUE(callBackDelivered);
    const auto got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, std::string("\x01\x02\x03\x04", 4));
}

TEST_F(CopyDataHostLinkTest, AHungReceiverCostsOneTimeoutNotTheThread) {
    // A window whose thread never dispatches its messages.
    std::atomic<bool> release{false};
    std::atomic<bool> created{false};
    std::thread hung([&] {
        auto window = Win32Window::Create(L"KESTREL_TEST_HUNG");
        created = true;
        while (!release) Sleep(10);
    });
    while (!created) Sleep(5);
    CopyDataHostLink link(L"KESTREL_TEST_HUNG", 300);
    const uint32_t time = 1;
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(link.Send(2064, &time, sizeof time));
    EXPECT_LT(GetTickCount64() - start, 10000u);
    release = true;
    hung.join();
}

TEST_F(CopyDataHostLinkTest, SendsFromManyThreadsAtOnce) {
    Open();
    CopyDataHostLink link(kTitle);
    constexpr int kThreads = 4, kEach = 50;
    std::atomic<int> delivered{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int32_t id = t * 1000 + i;
                if (link.Send(2076, &id, sizeof id)) ++delivered;
            }
        });
    }
    EXPECT_TRUE(Win32Window::PumpUntil([&] { return delivered == kThreads * kEach; }, 60000));
    for (auto& s : senders) s.join();
    EXPECT_EQ(Got().size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace kestrel
