/*
 * Turns a time_t into DeviceTime fields through Clock::Local, either exactly or two seconds ahead
 * for a capture's login.
 */
#include "agent/device/DeviceClock.h"

#include "platform/Clock.h"

namespace kestrel {

DeviceTime ExactClockTime(std::time_t now) {
    std::tm local = Clock::Local(now);
    DeviceTime time;
    // std::tm counts years from 1900 and months from 0.
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    return time;
}

DeviceTime CaptureClockTime(std::time_t now) {
    DeviceTime time = ExactClockTime(now);
    // Example: 57 becomes 59, while 58 becomes 0 and the minute stays unchanged.
    time.second = time.second < 58 ? time.second + 2 : 0;
    return time;
}

}  // namespace kestrel
