// System-wide hot keys of a window: registration, keys already held elsewhere, and a key press
// reaching the window.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/GlobalHotKeys.h"
#include "platform/win32/Win32Window.h"

namespace kestrel {
namespace {

class GlobalHotKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        window_ = Win32Window::Create(L"KESTREL_TEST_HOTKEYS", &error);
        ASSERT_NE(window_, nullptr) << error;
        other_ = Win32Window::Create(L"KESTREL_TEST_HOTKEYS_OTHER", &error);
        ASSERT_NE(other_, nullptr) << error;
    }

    std::unique_ptr<Win32Window> window_;
    std::unique_ptr<Win32Window> other_;
};

TEST_F(GlobalHotKeysTest, KeysHeldByAnotherWindowAreRefusedUntilItLetsGo) {
    auto keys = std::make_unique<GlobalHotKeys>(*window_, nullptr);
    EXPECT_TRUE(keys->Register(3, GlobalHotKeys::Key::P));
    EXPECT_TRUE(keys->Register(4, GlobalHotKeys::Key::F1));
    EXPECT_FALSE(keys->Register(3, GlobalHotKeys::Key::F1));      // id in use here
    EXPECT_FALSE(keys->Register(0xC000, GlobalHotKeys::Key::P));  // not an application's id

    GlobalHotKeys others(*other_, nullptr);
    EXPECT_FALSE(others.Register(1, GlobalHotKeys::Key::P));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    keys.reset();  // gives the keys back
    EXPECT_TRUE(others.Register(1, GlobalHotKeys::Key::P));
}

TEST_F(GlobalHotKeysTest, TheKeyPressReachesTheWindowUnderItsId) {
    std::vector<int> activated;
    GlobalHotKeys keys(*window_, [&](int id) { activated.push_back(id); });
    ASSERT_TRUE(keys.Register(7, GlobalHotKeys::Key::F1));

    // WM_HOTKEY posted by anyone else, for an id that is not the window's, is not taken.
    PostMessageW(window_->Handle(), WM_HOTKEY, 99, 0);
    Win32Window::PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(activated.empty());

    INPUT keysDown[6] = {};
    const WORD sequence[3] = {VK_CONTROL, VK_MENU, VK_F1};
    for (int i = 0; i < 3; ++i) {
        keysDown[i].type = INPUT_KEYBOARD;
        keysDown[i].ki.wVk = sequence[i];
        keysDown[5 - i].type = INPUT_KEYBOARD;
        keysDown[5 - i].ki.wVk = sequence[i];
        keysDown[5 - i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    ASSERT_EQ(SendInput(6, keysDown, sizeof(INPUT)), 6u);
    EXPECT_TRUE(Win32Window::PumpUntil([&] { return !activated.empty(); }, 5000));
    EXPECT_EQ(activated, std::vector<int>{7});
}

}  // namespace
}  // namespace kestrel
