#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace kestrel {

// The wall clock as the agent reads it. Tests replace the source to move across midnight or
// to pin the time stamped into records; production reads std::time.
class Clock {
  public:
    using Source = std::function<std::time_t()>;

    static std::time_t Now();
    // Local broken-down time of t (localtime_r).
    static std::tm Local(std::time_t t);
    // Formats t as local time with a strftime pattern.
    static std::string Format(std::time_t t, const char* pattern);

    // REQUIRES: no other thread reads the clock while the source is swapped.
    static void SetSourceForTesting(Source source);
    static void ResetForTesting();
};

}  // namespace kestrel
