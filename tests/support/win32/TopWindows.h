#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kestrel::test {

// Finding and driving the windows of programs a Windows test started, as a user at the desktop
// would reach them.

// The top-level windows of process pid (any process when 0) with the given title (any title
// when null).
std::vector<HWND> WindowsOf(DWORD pid, const wchar_t* title);

// The window's text (a caption, a control's label).
std::wstring TextOf(HWND window);

// The message box of process pid (any process when 0) showing text; null when there is none.
HWND MessageBoxOf(DWORD pid, const std::wstring& text);

// Presses the box's button id as a click would.
void PressButton(HWND box, int id);

// SendMessage that gives up after ten seconds when the window's thread does not answer; whether
// it was handled.
bool SendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kestrel::test
