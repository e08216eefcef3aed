// The owner thread's message loop on Windows: posted messages are dispatched to their window
// procedures here; WM_QUIT, posted to the thread by the destructor, ends it.
#include "tests/sdk/WindowOwnerThread.h"

#include <windows.h>

#include <future>
#include <thread>

namespace kestrel::test {

struct WindowOwnerThread::Loop {
    std::thread thread;
    DWORD threadId = 0;
};

WindowOwnerThread::WindowOwnerThread(std::function<void()> start, std::function<void()> stop)
    : loop_(std::make_unique<Loop>()) {
    std::promise<DWORD> started;
    std::future<DWORD> threadId = started.get_future();
    loop_->thread = std::thread([&started, start = std::move(start), stop = std::move(stop)] {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for WM_QUIT
        start();
        started.set_value(GetCurrentThreadId());
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        stop();
    });
    loop_->threadId = threadId.get();
}

WindowOwnerThread::~WindowOwnerThread() {
    PostThreadMessageW(loop_->threadId, WM_QUIT, 0, 0);
    loop_->thread.join();
}

}  // namespace kestrel::test
