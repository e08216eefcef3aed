// The updater's Win32 windows under Wine: every control of each template where the template puts
// it, the Chinese labels drawable, and the update window driven as its worker and its user drive
// it (posted requests, keys through SendInput, the close box, the system menu).
#include <gtest/gtest.h>
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideText.h"
#include "tests/support/win32/WindowTestKit.h"
#include "updater/UpdateProcedure.h"
#include "updater/win32/UpdateDialog.h"
#include "updater/win32/UpdateResources.h"

namespace kestrel {
namespace {

using test::ExpectedControl;
using test::ExpectedTemplate;
using test::FromTemplate;
using test::PressKeys;
using test::WhenWindowOpens;
using test::WindowText;

constexpr DWORD kButtonType = 0x0F;  // BS_TYPEMASK
constexpr DWORD kStaticType = 0x1F;  // SS_TYPEMASK

// Template 102: two hidden buttons and the bar, whose marquee style comes at initialisation, not
// from the template.
const ExpectedControl kUpdateControls[] = {
    {IDOK, L"Button", "确定", kButtonType | WS_VISIBLE, BS_DEFPUSHBUTTON, 32, 38, 50, 14},
    {IDCANCEL, L"Button", "取消", kButtonType | WS_VISIBLE, BS_PUSHBUTTON, 125, 38, 50, 14},
    {IDC_PROGRESS, L"msctls_progress32", "Progress1", WS_VISIBLE | PBS_MARQUEE, WS_VISIBLE, 0, 8,
     216, 23},
};

const ExpectedControl kAboutControls[] = {
    // Its text is the icon's resource id as the template holds it: 0xFFFF, then 128.
    {IDC_STATIC, L"Static", "\uFFFF\u0080", kStaticType | WS_VISIBLE, SS_ICON | WS_VISIBLE, 11, 17,
     20, 20},
    {IDC_STATIC, L"Static", "update 1.0 版", kStaticType | SS_NOPREFIX | WS_VISIBLE,
     SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 40, 10, 119, 8},
    {IDC_STATIC, L"Static", "Kestrel 程序更新", kStaticType | WS_VISIBLE, SS_LEFT | WS_VISIBLE, 40,
     25, 119, 8},
    {IDOK, L"Button", "确定", kButtonType | WS_TABSTOP | WS_VISIBLE,
     BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 178, 7, 50, 14},
};

const ExpectedTemplate kTemplates[] = {
    {"update window", IDD_UPDATE, "更新进度", 216, 52, kUpdateControls, std::size(kUpdateControls)},
    {"About", IDD_ABOUTBOX, "关于 update", 235, 55, kAboutControls, std::size(kAboutControls)},
};

TEST(UpdaterTemplates, EveryControlAsTheTemplatesSay) {
    test::ExpectTemplates(kTemplates, std::size(kTemplates));
    // Shown in the taskbar. (The bar's border is the template's; with the visual styles of
    // Common Controls 6 the bar draws its own frame and takes the border bits off its window.)
    HWND update = FromTemplate(IDD_UPDATE);
    EXPECT_TRUE(GetWindowLongW(update, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    DestroyWindow(update);
}

// Every Chinese text of the windows has its glyphs in the font the dialogs are drawn with.
TEST(UpdaterTemplates, ChineseLabelsHaveTheirGlyphs) {
    std::vector<std::wstring> texts = test::TemplateTexts(kTemplates, std::size(kTemplates));
    texts.push_back(Utf8ToWide("关于 update(&A)..."));
    test::ExpectGlyphs(IDD_UPDATE, texts);
}

// A stand-in worker: a thread that runs the given steps, then waits until released (a download
// that goes on), so that the window can be seen not to wait for it.
class Worker {
  public:
    explicit Worker(std::function<void()> steps = {}) : steps_(std::move(steps)) {}
    ~Worker() {
        Release();
        if (thread_.joinable()) thread_.join();
    }
    void Start() {
        ++starts;
        thread_ = std::thread([this] {
            if (steps_) steps_();
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait(lock, [this] { return release_; });
        });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }
    int starts = 0;

  private:
    std::function<void()> steps_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

// The message boxes a dialog's prompts showed: their texts and owners; each is answered OK.
struct SeenBoxes {
    struct Box {
        std::string caption;
        std::string text;
        HWND owner;
    };
    explicit SeenBoxes(UpdateDialog& dialog) {
        dialog.prompts().SetBoxOpenedForTesting([this](HWND box) {
            HWND label = GetDlgItem(box, 0xFFFF);  // the message box's text
            boxes.push_back({WindowText(box), WindowText(label), GetWindow(box, GW_OWNER)});
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
    }
    std::vector<Box> boxes;
};

TEST(Win32UpdateDialogTest, InitStartsTheWorkerOnceWithAMovingBarTheAboutEntryAndTheIcon) {
    Worker worker;
    UpdateDialog dialog([&] { worker.Start(); });
    SeenBoxes seen(dialog);
    WhenWindowOpens shown(L"#32770", Utf8ToWide("更新进度").c_str(), [&](HWND window) {
        SetForegroundWindow(window);
        Win32Window::PumpUntil([] { return false; }, 800);  // the block well under way
        EXPECT_TRUE(test::SaveScreenshot(window, "update-window.png"));
        dialog.PostClose();  // as the worker does at its end
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(shown.Seen());
    EXPECT_EQ(worker.starts, 1);
    EXPECT_TRUE(seen.boxes.empty());
    EXPECT_FALSE(IsWindowVisible(dialog.Handle()));

    EXPECT_TRUE(GetWindowLongW(dialog.control(IDC_PROGRESS), GWL_STYLE) & PBS_MARQUEE);
    for (int id : {IDOK, IDCANCEL}) EXPECT_FALSE(IsWindowVisible(dialog.control(id))) << id;

    // The system menu ends with a separator and command 16.
    HMENU menu = GetSystemMenu(dialog.Handle(), FALSE);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), UpdateDialog::kAboutCommand);
    wchar_t about[64] = {};
    GetMenuStringW(menu, count - 1, about, 64, MF_BYPOSITION);
    EXPECT_EQ(WideToUtf8(about), "关于 update(&A)...");
    EXPECT_EQ(GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR,
              static_cast<UINT>(MF_SEPARATOR));

    EXPECT_NE(SendMessageW(dialog.Handle(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(dialog.Handle(), WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_EQ(SendMessageW(dialog.Handle(), WM_QUERYDRAGICON, 0, 0),
              reinterpret_cast<LRESULT>(dialog.appIcon()));
}

TEST(Win32UpdateDialogTest, EnterEscapeAndTheCloseBoxEndItAtOnceMidDownload) {
    const struct {
        const char* how;
        WORD key;  // 0: the close box
        INT_PTR result;
    } cases[] = {
        {"Enter", VK_RETURN, IDOK}, {"Escape", VK_ESCAPE, IDCANCEL}, {"close box", 0, IDCANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::atomic<bool> downloading{false};
        Worker worker([&] { downloading = true; });
        UpdateDialog dialog([&] { worker.Start(); });
        SeenBoxes seen(dialog);
        WhenWindowOpens shown(L"#32770", Utf8ToWide("更新进度").c_str(), [&](HWND window) {
            Win32Window::PumpUntil([&] { return downloading.load(); }, 5000);
            if (c.key != 0) {
                SetForegroundWindow(window);
                EXPECT_TRUE(PressKeys({c.key}));
            } else {
                SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
        });
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_LT(GetTickCount64() - start, 10000u);
        EXPECT_TRUE(downloading);  // ended while the worker still works, without a question
        EXPECT_TRUE(seen.boxes.empty());
    }
}

// A download failure: the window shows its message once, owned by itself, then closes by
// itself. The worker's own boxes (success, failed connection) are owned by the window too.
TEST(Win32UpdateDialogTest, MessagesAreShownOnceOwnedByTheWindowThenItCloses) {
    const struct {
        const char* how;
        std::function<void(UpdateDialog&)> workerSteps;  // as the worker: post, never wait
        const char* text;
    } cases[] = {
        {"download failure", [](UpdateDialog& view) { view.PostDownloadFailed(); },
         UpdateProcedure::kDownloadFailedText},
        {"the worker's box",
         [](UpdateDialog& view) {
             view.prompts().Inform(UpdateProcedure::kCaption,
                                   UpdateProcedure::kConnectionFailedText, UserPrompts::Icon::None);
             view.PostClose();
         },
         UpdateProcedure::kConnectionFailedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        UpdateDialog* view = nullptr;
        Worker worker([&] { c.workerSteps(*view); });
        UpdateDialog dialog([&] { worker.Start(); });
        view = &dialog;
        SeenBoxes seen(dialog);
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        // Nothing more comes after the window has closed.
        Win32Window::PumpUntil([] { return false; }, 200);
        ASSERT_EQ(seen.boxes.size(), 1u);
        EXPECT_EQ(seen.boxes[0].caption, "提示");
        EXPECT_EQ(seen.boxes[0].text, c.text);
        EXPECT_EQ(seen.boxes[0].owner, dialog.Handle());
    }
}

TEST(Win32UpdateDialogTest, AboutFromTheSystemMenuWhileTheWorkerGoesOn) {
    UpdateDialog* view = nullptr;
    std::atomic<bool> workerDone{false};
    Worker worker([&] {
        Sleep(50);
        workerDone = true;
        view->PostClose();
    });
    UpdateDialog dialog([&] { worker.Start(); });
    view = &dialog;
    HWND owner = nullptr;
    WhenWindowOpens about(L"#32770", Utf8ToWide("关于 update").c_str(), [&](HWND box) {
        owner = GetWindow(box, GW_OWNER);
        EXPECT_TRUE(test::SaveScreenshot(box, "about-update.png"));
        // The worker finishes while the box is open.
        for (int i = 0; i < 500 && !workerDone; ++i) Sleep(10);
        EXPECT_TRUE(workerDone);
        SetForegroundWindow(box);
        EXPECT_TRUE(PressKeys({VK_RETURN}));  // its default button
    });
    PostMessageW(dialog.Handle(), WM_SYSCOMMAND, UpdateDialog::kAboutCommand, 0);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);  // then the worker's close
    EXPECT_TRUE(about.Seen());
    EXPECT_EQ(owner, dialog.Handle());
}

}  // namespace
}  // namespace kestrel
