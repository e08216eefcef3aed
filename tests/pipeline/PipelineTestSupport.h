#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HostLink.h"
#include "tests/support/RecordingHostLink.h"

class QCoreApplication;

namespace kestrel::test {

// The process's QCoreApplication, made on first use (on the main thread, the window thread).
// Linux only: the Windows tests have no Qt.
QCoreApplication& QtApp();

// Runs the main thread's event loop (Qt's; on Windows the thread's window messages) until done()
// or the time is up; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Runs fn on a thread of its own while the main thread keeps its event loop going (as the
// window thread does while a host calls it), and returns fn's result.
template <typename T>
T OffMainThread(std::function<T()> fn, int timeoutMs = 30000);

// The lines of a log file, without their line ends (read as text: "\r\n" ends a line on Windows).
std::vector<std::string> ReadLines(const std::string& file);

// Record helpers: a record of type R built field by field, as a byte string of its size.
template <typename R>
std::string Bytes(const R& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}
template <typename R>
R Zeroed() {
    R record;
    std::memset(&record, 0, sizeof record);
    return record;
}
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

}  // namespace kestrel::test

#include <future>
#include <thread>

template <typename T>
T kestrel::test::OffMainThread(std::function<T()> fn, int timeoutMs) {
    std::packaged_task<T()> task(std::move(fn));
    std::future<T> result = task.get_future();
    std::thread runner(std::move(task));
    WaitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              timeoutMs);
    runner.join();
    return result.get();
}
