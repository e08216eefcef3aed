/*
 * Supplies the agent's wall-clock time from std::time, unless a test has installed a replacement
 * source, and renders it as local time with strftime.
 */
#include "platform/Clock.h"

#include <string>

namespace kestrel {
namespace {

Clock::Source& CurrentSource() {
    static Clock::Source source;
    return source;
}

}  // namespace

std::time_t Clock::Now() {
    const Source& source = CurrentSource();
    return source ? source() : std::time(nullptr);
}

std::tm Clock::Local(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

std::string Clock::Format(std::time_t t, const char* pattern) {
    std::tm local = Local(t);
    char buffer[128];
    // strftime returns 0 when the result does not fit in 128 bytes, so an overlong pattern yields
    // an empty string.
    size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, n);
}

void Clock::SetSourceForTesting(Source source) {
    CurrentSource() = std::move(source);
}

void Clock::ResetForTesting() {
    CurrentSource() = nullptr;
}

}  // namespace kestrel
