#pragma once
// The tests' wait for a condition that another thread, process or event loop makes true.
#include <chrono>
#include <thread>

namespace kestrel::test {

// Asks done() until it holds or timeout has passed, calling between() after each no (one turn of
// an event loop, a pause); asks once more when the time is up, so a condition made true during the
// last turn is not reported as missed.
template <typename Done, typename Between>
bool WaitPumping(Done&& done, std::chrono::milliseconds timeout, Between&& between) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        between();
    }
    return true;
}

// WaitPumping with a pause of `pause` between asks.
template <typename Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    return WaitPumping(done, timeout, [pause] { std::this_thread::sleep_for(pause); });
}

}  // namespace kestrel::test
