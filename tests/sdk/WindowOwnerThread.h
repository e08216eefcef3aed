#pragma once

#include <functional>
#include <memory>

namespace kestrel::test {

// A thread that owns windows, as the agent's window thread does: runs start on it (the
// constructor returns once start has), then keeps the thread's messages flowing until the object
// goes, and runs stop on it before it ends. On Windows posted window messages reach their handlers
// only through such a loop (win32/WindowOwnerThread.cpp); elsewhere the thread just waits.
class WindowOwnerThread {
  public:
    WindowOwnerThread(std::function<void()> start, std::function<void()> stop);
    ~WindowOwnerThread();
    WindowOwnerThread(const WindowOwnerThread&) = delete;
    WindowOwnerThread& operator=(const WindowOwnerThread&) = delete;

  private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace kestrel::test
