#include "platform/win32/DesktopPrompts.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/WideText.h"

namespace kestrel {

// The box that MessageBoxW is about to show on this thread: a CBT hook learns its handle when it
// is first activated. One box is awaited at a time per thread (the hook ends with that box).
struct MessageBoxWatch {
    HHOOK hook = nullptr;
    HWND box = nullptr;
};

namespace {

bool IsMessageBox(HWND window) {
    wchar_t className[16] = {};
    return GetClassNameW(window, className, 16) > 0 && std::wcscmp(className, L"#32770") == 0;
}

thread_local MessageBoxWatch* tWatch = nullptr;

LRESULT CALLBACK WatchForBox(int code, WPARAM wParam, LPARAM lParam) {
    MessageBoxWatch* watch = tWatch;
    if (watch == nullptr) return CallNextHookEx(nullptr, code, wParam, lParam);
    const HHOOK hook = watch->hook;
    if (code == HCBT_ACTIVATE && watch->box == nullptr) {
        HWND window = reinterpret_cast<HWND>(wParam);
        if (IsMessageBox(window)) {
            watch->box = window;
            UnhookWindowsHookEx(hook);
            watch->hook = nullptr;
            tWatch = nullptr;
        }
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

DesktopPrompts::DesktopPrompts(WindowThread& windowThread, HWND owner)
    : windowThread_(windowThread), windowThreadId_(GetCurrentThreadId()), owner_(owner) {}

DesktopPrompts::~DesktopPrompts() {
    *alive_ = false;
}

void DesktopPrompts::PostHere(std::function<void()> fn) {
    windowThread_.Post([alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

void DesktopPrompts::Inform(const std::string& caption, const std::string& text, Icon icon) {
    if (OnWindowThread()) {
        ShowHere(Kind::Inform, caption, text, icon);
    } else {
        ShowFromOtherThread(Kind::Inform, caption, text, icon);
    }
}

bool DesktopPrompts::AskYesNo(const std::string& caption, const std::string& text) {
    if (OnWindowThread()) return ShowHere(Kind::YesNo, caption, text, Icon::Question);
    return ShowFromOtherThread(Kind::YesNo, caption, text, Icon::Question);
}

void DesktopPrompts::BeginShutdown() {
    shuttingDown_ = true;
    { std::lock_guard<std::mutex> lock(waitMutex_); }
    answered_.notify_all();
    if (OnWindowThread()) {
        CloseOpenBoxes();
    } else {
        PostHere([this] { CloseOpenBoxes(); });
    }
}

void DesktopPrompts::CloseOpenBoxes() {
    // EndDialog from the box's own thread ends its modal loop, which is running beneath us.
    for (const auto& watch : openBoxes_) {
        if (watch->box != nullptr && IsWindow(watch->box)) EndDialog(watch->box, IDCANCEL);
    }
}

bool DesktopPrompts::ShowHere(Kind kind, const std::string& caption, const std::string& text,
                              Icon icon) {
    if (shuttingDown_) return false;
    if (unattended_.on) return unattended_.Answer(kind == Kind::YesNo, caption, text);
    UINT style = (kind == Kind::YesNo ? MB_YESNO : MB_OK);
    switch (icon) {
        case Icon::None:
            break;
        case Icon::Question:
            style |= MB_ICONQUESTION;
            break;
        case Icon::Information:
            style |= MB_ICONINFORMATION;
            break;
    }
    const std::wstring wideCaption = Utf8ToWide(caption);
    const std::wstring wideText = Utf8ToWide(text);

    // The box's handle is learnt when it comes up (its activation, inside MessageBoxW before its
    // modal loop runs), so that shutdown can close it and tests can answer it.
    auto watch = std::make_shared<MessageBoxWatch>();
    MessageBoxWatch* outer = tWatch;
    watch->hook = SetWindowsHookExW(WH_CBT, &WatchForBox, nullptr, GetCurrentThreadId());
    tWatch = watch->hook != nullptr ? watch.get() : outer;
    openBoxes_.push_back(watch);
    if (boxOpened_) {
        // Runs from the box's modal loop, once the box is up.
        PostHere([this, seen = std::weak_ptr<MessageBoxWatch>(watch)] {
            const std::shared_ptr<MessageBoxWatch> box = seen.lock();
            if (box != nullptr && box->box != nullptr && boxOpened_) boxOpened_(box->box);
        });
    }
    const int result = MessageBoxW(owner_, wideText.c_str(), wideCaption.c_str(), style);
    if (watch->hook != nullptr) UnhookWindowsHookEx(watch->hook);
    watch->hook = nullptr;
    tWatch = outer;
    openBoxes_.pop_back();
    return kind == Kind::YesNo ? result == IDYES : true;
}

bool DesktopPrompts::ShowFromOtherThread(Kind kind, const std::string& caption,
                                         const std::string& text, Icon icon) {
    struct Pending {
        bool done = false;
        bool answer = false;
    };
    auto pending = std::make_shared<Pending>();
    PostHere([this, pending, kind, caption, text, icon] {
        const bool answer = ShowHere(kind, caption, text, icon);
        std::lock_guard<std::mutex> lock(waitMutex_);
        pending->answer = answer;
        pending->done = true;
        answered_.notify_all();
    });
    std::unique_lock<std::mutex> lock(waitMutex_);
    answered_.wait(lock, [&] { return pending->done || shuttingDown_.load(); });
    return pending->done && pending->answer;
}

}  // namespace kestrel
