/*
 * Keeps one process-wide divisor for the agent's delays, read from KESTREL_TIME_SCALE on first
 * use, and divides delay lengths by it.
 */
#include "platform/Timing.h"

#include <atomic>
#include <cstdlib>

namespace kestrel::timing {
namespace {

double ScaleFromEnvironment() {
    const char* text = std::getenv("KESTREL_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // Unparsable text or a value below 1, such as "0.5", falls back to 1.
    return (end != text && value >= 1.0) ? value : 1.0;
}

std::atomic<double>& Divisor() {
    static std::atomic<double> divisor{ScaleFromEnvironment()};
    return divisor;
}

}  // namespace

double Scale() {
    return Divisor().load();
}

void SetScale(double divisor) {
    Divisor().store(divisor >= 1.0 ? divisor : 1.0);
}

std::chrono::milliseconds Scaled(int ms) {
    if (ms <= 0) return std::chrono::milliseconds(0);
    auto scaled = static_cast<long long>(ms / Scale());
    // With scale 100, Scaled(30) is 0.3, cut to 0 and raised to 1 ms.
    return std::chrono::milliseconds(scaled < 1 ? 1 : scaled);
}

}  // namespace kestrel::timing
