/*
 * Finds and acts on windows of the test thread, types keys through the system input, reads window
 * text and saves PNG screenshots for the Win32 tests. WhenWindowOpens starts a thread timer and
 * records itself in a map keyed by the timer id; OnTimer looks itself up by that id, enumerates
 * the thread's windows through MatchWindow and, on a match, stops the watch before calling its
 * function. SaveScreenshot copies the window's rectangle from the screen into a GDI bitmap and
 * hands it to GDI+, which EncoderOf supplies with a PNG encoder.
 */
#include "tests/app/win32/WindowTestKit.h"

// GDI+ needs the COM types that WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <objidl.h>
// clang-format off
#include <gdiplus.h>
// clang-format on

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/Paths.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Window.h"

namespace kestrel::test {
namespace {

// Every WhenWindowOpens lives here between its constructor and its first match or destruction, so
// the static OnTimer callback can get from a timer id back to its object.
std::map<UINT_PTR, WhenWindowOpens*>& Watches() {
    static std::map<UINT_PTR, WhenWindowOpens*> watches;  // the test thread's only
    return watches;
}

// The search of one OnTimer call: the class and caption to match, and the first matching window,
// left null when none is found.
struct FindArgs {
    const std::wstring* className;
    const std::wstring* caption;
    bool anyCaption;
    HWND found;
};

// Skips hidden windows and stops the enumeration by returning FALSE at the first visible window
// whose class, and unless anyCaption is set its caption, are equal to the wanted ones. Names
// longer than the 64 or 256 character buffers are cut short and so never match a longer wanted
// name.
BOOL CALLBACK MatchWindow(HWND window, LPARAM lParam) {
    auto* args = reinterpret_cast<FindArgs*>(lParam);
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (*args->className != className) return TRUE;
    if (!args->anyCaption) {
        wchar_t caption[256] = {};
        GetWindowTextW(window, caption, 256);
        if (*args->caption != caption) return TRUE;
    }
    args->found = window;
    return FALSE;
}

// The GDI+ encoder of a MIME type.
bool EncoderOf(const wchar_t* mime, CLSID* clsid) {
    UINT count = 0;
    UINT size = 0;
    // size is in bytes and covers the codec records together with the strings they point to, so
    // the buffer is sized from it rather than from count.
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
    std::unique_ptr<char[]> buffer(new char[size]);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.get());
    if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(encoders[i].MimeType) == mime) {
            *clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}

std::string ScreenshotFolder() {
    // A non-empty KESTREL_SCREENSHOT_DIR wins; an empty value counts as unset.
    const char* folder = std::getenv("KESTREL_SCREENSHOT_DIR");
    if (folder != nullptr && *folder != '\0') return folder;
    return Paths::ModuleDirectory() + "..\\..\\screenshots";
}

}  // namespace

// Down events fill the vector from the front in key order and up events from the back. For {Ctrl,
// V}: Ctrl down, V down, V up, Ctrl up.
bool PressKeys(const std::vector<WORD>& keys) {
    std::vector<INPUT> events(keys.size() * 2);
    for (size_t i = 0; i < keys.size(); ++i) {
        INPUT& down = events[i];
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = keys[i];
        INPUT& up = events[events.size() - 1 - i];
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = keys[i];
        up.ki.dwFlags = KEYEVENTF_KEYUP;
    }
    const UINT sent = SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
    // SendInput returns how many events it inserted; fewer than all means some input was blocked.
    return sent == events.size();
}

WhenWindowOpens::WhenWindowOpens(const wchar_t* className, const wchar_t* caption,
                                 std::function<void(HWND)> fn)
    : className_(className),
      caption_(caption != nullptr ? caption : L""),
      anyCaption_(caption == nullptr),
      fn_(std::move(fn)) {
    // A timer with no window gets an id chosen by the system, and that id is the key under which
    // this object is found again.
    timer_ = SetTimer(nullptr, 0, 10, &WhenWindowOpens::OnTimer);
    Watches()[timer_] = this;
}

WhenWindowOpens::~WhenWindowOpens() {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    Watches().erase(timer_);
}

// An id missing from the map belongs to a watch that has already fired or been destroyed, and is
// ignored.
void CALLBACK WhenWindowOpens::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    auto it = Watches().find(id);
    if (it == Watches().end()) return;
    WhenWindowOpens* watch = it->second;
    FindArgs args{&watch->className_, &watch->caption_, watch->anyCaption_, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), &MatchWindow, reinterpret_cast<LPARAM>(&args));
    if (args.found == nullptr) return;
    // Once: the timer goes before fn runs, since fn may run a modal loop of its own.
    KillTimer(nullptr, watch->timer_);
    Watches().erase(watch->timer_);
    watch->timer_ = 0;
    watch->seen_ = true;
    watch->fn_(args.found);
}

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One extra character for the terminating null that GetWindowTextW writes.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    // Trims to the characters actually copied; a failed or empty read gives an empty string.
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return WideToUtf8(text);
}

bool SaveScreenshot(HWND window, const std::string& fileName) {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
    bool saved = false;
    // Painted, and what was painted given time to reach the screen.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Pumps messages for 200 ms with a condition that is never met, so the pending paint reaches
    // the screen first.
    Win32Window::PumpUntil([] { return false; }, 200);
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, picture);
    // Copies from the screen, not from the window, so anything covering the window is in the
    // picture too.
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);
    {
        // In its own block so the GDI+ Bitmap is destroyed before the GDI bitmap is deleted and
        // GDI+ is shut down.
        Gdiplus::Bitmap bitmap(picture, nullptr);
        CLSID png;
        const std::string folder = ScreenshotFolder();
        // The result is not checked: a folder that already exists is fine, and a failure shows up
        // as a failed Save.
        CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr);
        const std::wstring path = Utf8ToWide(folder + "\\" + fileName);
        saved = width > 0 && height > 0 && EncoderOf(L"image/png", &png) &&
                bitmap.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    Gdiplus::GdiplusShutdown(token);
    return saved;
}

}  // namespace kestrel::test
