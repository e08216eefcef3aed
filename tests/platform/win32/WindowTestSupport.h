#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/win32/Win32Window.h"

namespace kestrel::test {

// Runs fn on a thread of its own while this thread (the window thread) keeps dispatching its
// messages, as the agent's window thread does while a host sends to it; returns fn's result.
template <typename T>
T OffWindowThread(std::function<T()> fn, DWORD timeoutMs = 30000) {
    std::packaged_task<T()> task(std::move(fn));
    std::future<T> result = task.get_future();
    std::thread runner(std::move(task));
    Win32Window::PumpUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        timeoutMs);
    runner.join();
    return result.get();
}

// The folder of the running test program, with a trailing backslash.
inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

}  // namespace kestrel::test
