// The pipeline tests' event loop on Windows: the main thread's window messages.
#include <windows.h>

#include <chrono>
#include <thread>

#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace kestrel::test {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    return WaitPumping(done, std::chrono::milliseconds(timeoutMs), [] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
}

}  // namespace kestrel::test
