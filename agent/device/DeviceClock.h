#pragma once

#include <ctime>

namespace kestrel {

// A local date and time as the recorder libraries take it.
struct DeviceTime {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The time sent to a family 1 or 2 recorder right after a capture's login: the PC's local time
// at now with two seconds added, to cover the time the call takes; at seconds 58 and 59 (and a
// leap second) the seconds become 0 and the minute is left as it is, so the sent time never
// carries into the next minute, hour or day.
DeviceTime CaptureClockTime(std::time_t now);

// The exact local time at now, as a family 3 logon notification sends it.
DeviceTime ExactClockTime(std::time_t now);

}  // namespace kestrel
