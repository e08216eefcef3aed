/*
 * Checks dialog templates built into the test program against expected layouts, checks that their
 * font has a glyph for every text, saves window screenshots as PNG files and drives windows of the
 * test's thread. FromTemplate creates a dialog with a procedure that does nothing, and
 * ExpectControls measures it in pixels through DialogRect and compares it control by control in
 * child order; ExpectTemplates and ExpectGlyphs create and destroy their own dialogs.
 * WhenWindowOpens polls with a thread timer registered in a map keyed by timer id and calls its
 * function once when a visible window of the wanted class and caption appears.
 */
#include "tests/support/win32/WindowTestKit.h"

// GDI+ needs the COM types that WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <objidl.h>
// clang-format off
#include <gdiplus.h>
// clang-format on

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/Paths.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Window.h"

namespace kestrel::test {
namespace {

// OnTimer receives only a timer id, so this map leads back to its watch; the constructor adds an
// entry, and firing or destruction removes it.
std::map<UINT_PTR, WhenWindowOpens*>& Watches() {
    static std::map<UINT_PTR, WhenWindowOpens*> watches;  // the test thread's only
    return watches;
}

// Carries the search into MatchWindow through LPARAM; found stays null when no window matches.
struct FindArgs {
    const std::wstring* className;
    const std::wstring* caption;
    bool anyCaption;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM lParam) {
    auto* args = reinterpret_cast<FindArgs*>(lParam);
    // Hidden windows never match, so a watch fires only once its window is shown.
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    // The class name must match exactly, and the caption only when a caption was given; both are
    // read into fixed buffers and cut at 63 and 255 characters.
    if (*args->className != className) return TRUE;
    if (!args->anyCaption) {
        wchar_t caption[256] = {};
        GetWindowTextW(window, caption, 256);
        if (*args->caption != caption) return TRUE;
    }
    args->found = window;
    // FALSE ends the enumeration at the first match.
    return FALSE;
}

// The GDI+ encoder of a MIME type.
bool EncoderOf(const wchar_t* mime, CLSID* clsid) {
    UINT count = 0;
    UINT size = 0;
    // The first call gives the count and the byte size; the buffer is sized in bytes because the
    // encoder records are followed by their strings.
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
    std::unique_ptr<char[]> buffer(new char[size]);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.get());
    if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        // The first encoder whose MIME type matches exactly is taken.
        if (std::wstring(encoders[i].MimeType) == mime) {
            *clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}

std::string ScreenshotFolder() {
    const char* folder = std::getenv("KESTREL_SCREENSHOT_DIR");
    // An empty variable counts as unset; the default lies two folders above the module's folder.
    if (folder != nullptr && *folder != '\0') return folder;
    return Paths::ModuleDirectory() + "..\\..\\screenshots";
}

INT_PTR CALLBACK InertDialogProc(HWND, UINT message, WPARAM, LPARAM) {
    // TRUE for WM_INITDIALOG lets the system set the focus; every other message is left to default
    // handling, so the dialog shows its layout with no behaviour.
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The control's rectangle in the dialog's client coordinates.
RECT PlaceOf(HWND dialog, HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    // The two corner points are mapped from screen coordinates into the dialog's client area.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

}  // namespace

HWND FromTemplate(int resource) {
    // The common control classes are registered first, since a dialog with a control of an
    // unregistered class cannot be created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // Modeless and ownerless, so the caller destroys it.
    return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), nullptr,
                              &InertDialogProc, 0);
}

RECT DialogRect(HWND dialog, int x, int y, int width, int height) {
    // The RECT carries x, y, width and height through MapDialogRect and is then turned into edges:
    // with a mapping that doubles, {7, 7, 50, 14} becomes {14, 14, 100, 28} and then {14, 14, 114,
    // 42}.
    RECT units{x, y, width, height};
    MapDialogRect(dialog, &units);
    return RECT{units.left, units.top, units.left + units.right, units.top + units.bottom};
}

void ExpectControls(HWND dialog, const ExpectedTemplate& expected) {
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(WindowText(dialog), expected.caption);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
    // All four of these bits must be set, and neither of the next line's.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
    RECT client;
    GetClientRect(dialog, &client);
    // The template's size in dialog units, mapped to pixels, must equal the client area.
    const RECT size = DialogRect(dialog, 0, 0, expected.width, expected.height);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    // The font "宋体" at 9 points.
    const auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW logFont{};
    ASSERT_NE(GetObjectW(font, sizeof logFont, &logFont), 0);
    EXPECT_EQ(WideToUtf8(logFont.lfFaceName), "宋体");
    HDC screen = GetDC(nullptr);
    // A negative lfHeight is the character height in pixels: at 96 dpi, 9 points give -MulDiv(9,
    // 96, 72) = -12.
    EXPECT_EQ(logFont.lfHeight, -MulDiv(9, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);

    // The children in template order.
    HWND child = GetWindow(dialog, GW_CHILD);
    // The template's index and the next child in window order advance together, so each child is
    // compared with the entry at its place.
    for (size_t i = 0; i < expected.count; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        const ExpectedControl& c = expected.controls[i];
        SCOPED_TRACE(std::string("control ") + std::to_string(i) + " id " + std::to_string(c.id) +
                     " " + c.text);
        // Fewer children than entries ends the check here.
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        wchar_t className[32] = {};
        GetClassNameW(child, className, 32);
        // Class names are compared without regard to case.
        EXPECT_STRCASEEQ(WideToUtf8(className).c_str(), WideToUtf8(c.className).c_str());
        EXPECT_EQ(WindowText(child), c.text);
        const DWORD childStyle = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
        // Only the bits in the entry's mask are compared; the whole style is printed in hex on
        // failure.
        EXPECT_EQ(childStyle & c.styleMask, c.style) << std::hex << childStyle;
        if (std::wstring(c.className) == L"Edit") {
            // An edit counts as framed by either a border style or a client-edge extended style.
            const bool framed = (childStyle & WS_BORDER) != 0 ||
                                (GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
            EXPECT_TRUE(framed);
        }

        const RECT want = DialogRect(dialog, c.x, c.y, c.width, c.height);
        const RECT got = PlaceOf(dialog, child);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        if (std::wstring(c.className) == L"Static" && (childStyle & SS_TYPEMASK) == SS_ICON) {
            continue;  // sized to its picture
        }
        EXPECT_EQ(got.right, want.right);
        if (std::wstring(c.className) == L"ComboBox") {
            // The template's height is the dropped-down list's; the closed box is one line.
            // Windows counts the closed box into the dropped rectangle; Wine counts the list
            // alone, less the box's 2-pixel frame.
            RECT dropped;
            SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            const LONG listHeight = dropped.bottom - dropped.top;
            const LONG wantHeight = want.bottom - want.top;
            const LONG closedHeight = got.bottom - got.top;
            // Example: a template height of 100 px with a closed box of 20 px passes with a
            // dropped list of 100 px as on Windows, or 78 px as on Wine, since 78 + 20 + 2 = 100.
            EXPECT_TRUE(listHeight == wantHeight || listHeight + closedHeight + 2 == wantHeight)
                << listHeight << " " << closedHeight << " " << wantHeight;
        } else {
            EXPECT_EQ(got.bottom, want.bottom);
        }
    }
    // Once the entries are used up, no child may be left.
    EXPECT_EQ(child, nullptr) << "a control beyond the template's";
}

void ExpectTemplates(const ExpectedTemplate* templates, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        HWND dialog = FromTemplate(templates[i].resource);
        // A dialog that cannot be created stops the remaining templates.
        ASSERT_NE(dialog, nullptr) << templates[i].name;
        ExpectControls(dialog, templates[i]);
        // Each dialog is destroyed before the next is created.
        DestroyWindow(dialog);
    }
}

std::vector<std::wstring> TemplateTexts(const ExpectedTemplate* templates, size_t count) {
    std::vector<std::wstring> texts;
    for (size_t i = 0; i < count; ++i) {
        // The caption comes first, then each control's text; texts beginning with 0xFFFF are not
        // collected.
        texts.push_back(Utf8ToWide(templates[i].caption));
        for (size_t c = 0; c < templates[i].count; ++c) {
            const std::wstring text = Utf8ToWide(templates[i].controls[c].text);
            // Empty texts are kept here; ExpectGlyphs skips them.
            if (text.empty() || text[0] != 0xFFFF) texts.push_back(text);
        }
    }
    return texts;
}

void ExpectGlyphs(int resource, const std::vector<std::wstring>& texts) {
    HWND dialog = FromTemplate(resource);
    ASSERT_NE(dialog, nullptr);
    HDC dc = GetDC(dialog);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    // The dialog's font is selected so that the glyph lookup and the face name reflect the font
    // the system realised for it.
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    std::vector<std::string> missing;
    for (const std::wstring& text : texts) {
        if (text.empty()) continue;
        // One slot per UTF-16 unit; GGI_MARK_NONEXISTING_GLYPHS marks a missing glyph as 0xFFFF,
        // and each is recorded as one unit.
        std::vector<WORD> glyphs(text.size());
        GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                         GGI_MARK_NONEXISTING_GLYPHS);
        for (size_t i = 0; i < text.size(); ++i) {
            if (glyphs[i] == 0xFFFF) missing.push_back(WideToUtf8(text.substr(i, 1)));
        }
    }
    // The previous object is put back before the device context is released.
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    DestroyWindow(dialog);
    // Missing glyphs skip the test when the code page is not 936, and fail it otherwise.
    if (!missing.empty() && GetACP() != 936) {
        GTEST_SKIP() << "the system's code page is " << GetACP()
                     << ", not 936: Wine stands no Chinese font in for 宋体 (realised as "
                     << WideToUtf8(face) << "), so " << missing.size()
                     << " Chinese characters have no glyph; run inside a Chinese Wine session";
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " characters without a glyph in "
                                 << WideToUtf8(face) << ", first " << missing.front();
}

bool EndSession(HWND window) {
    DWORD_PTR answer = 0;
    // WM_ENDSESSION follows only when the window answers the query with TRUE; SMTO_ABORTIFHUNG
    // gives up early on a hung window.
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer) ||
        answer != TRUE) {
        return false;
    }
    return SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 30000, &answer) !=
           0;
}

bool PressKeys(const std::vector<WORD>& keys) {
    // Two events per key: the presses in order at the front and the releases in reverse at the
    // back, so {Ctrl, C} gives Ctrl down, C down, C up, Ctrl up.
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
    // True only when SendInput inserted every event.
    return sent == events.size();
}

WhenWindowOpens::WhenWindowOpens(const wchar_t* className, const wchar_t* caption,
                                 std::function<void(HWND)> fn)
    : className_(className),
      caption_(caption != nullptr ? caption : L""),
      anyCaption_(caption == nullptr),
      fn_(std::move(fn)) {
    // A thread timer with no window, firing every 10 ms and only while this thread dispatches
    // messages.
    timer_ = SetTimer(nullptr, 0, 10, &WhenWindowOpens::OnTimer);
    Watches()[timer_] = this;
}

WhenWindowOpens::~WhenWindowOpens() {
    // timer_ is 0 once the watch has fired, so only a live timer is killed.
    if (timer_ != 0) KillTimer(nullptr, timer_);
    Watches().erase(timer_);
}

void CALLBACK WhenWindowOpens::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    // A tick already queued for a timer that is gone finds no entry and is ignored.
    auto it = Watches().find(id);
    if (it == Watches().end()) return;
    WhenWindowOpens* watch = it->second;
    FindArgs args{&watch->className_, &watch->caption_, watch->anyCaption_, nullptr};
    // Only the calling thread's top-level windows are searched.
    EnumThreadWindows(GetCurrentThreadId(), &MatchWindow, reinterpret_cast<LPARAM>(&args));
    if (args.found == nullptr) return;
    // Once: the timer goes before fn runs, since fn may run a modal loop of its own.
    KillTimer(nullptr, watch->timer_);
    Watches().erase(watch->timer_);
    watch->timer_ = 0;
    watch->seen_ = true;
    // fn gets the window that was found, after the watch has been taken out of the map.
    watch->fn_(args.found);
}

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One extra character holds the terminator; the text read may be shorter than the length
    // reported, and zero or less gives an empty string.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return WideToUtf8(text);
}

bool SaveScreenshot(HWND window, const std::string& fileName) {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    // GDI+ is started here and shut down at the end of each call.
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
    bool saved = false;
    // Painted, and what was painted given time to reach the screen.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // The predicate is never true, so messages are pumped for the whole 200 ms.
    Win32Window::PumpUntil([] { return false; }, 200);
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, picture);
    // The pixels are copied from the screen at the window's place, so anything covering the window
    // is captured too.
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);
    {
        Gdiplus::Bitmap bitmap(picture, nullptr);
        CLSID png;
        const std::string folder = ScreenshotFolder();
        // Only the last folder is created, and a failure, such as one that already exists, is
        // ignored.
        CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr);
        const std::wstring path = Utf8ToWide(folder + "\\" + fileName);
        // A window of zero width or height, a missing PNG encoder or a failed save gives false.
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
