/*
 * Checks that the device clock conversions copy the PC's local time field by field, the capture
 * time adding two seconds to the second field alone.
 */
#include <gtest/gtest.h>

#include "agent/device/DeviceClock.h"
#include "tests/support/LocalTime.h"

namespace kestrel {
namespace {

using test::LocalTime;

TEST(DeviceClockTest, CaptureTimeAddsTwoSecondsButNeverCarries) {
    struct Case {
        int second;
        int expected;
    } cases[] = {{0, 2}, {30, 32}, {57, 59}, {58, 0}, {59, 0}};
    for (const Case& c : cases) {
        // The last second of the year, so any carry would change every field checked below.
        DeviceTime t = CaptureClockTime(LocalTime(2024, 12, 31, 23, 59, c.second));
        EXPECT_EQ(t.second, c.expected) << "at second " << c.second;
        // The minute, hour, day, month and year stay those of the PC clock.
        EXPECT_EQ(t.year, 2024);
        EXPECT_EQ(t.month, 12);
        EXPECT_EQ(t.day, 31);
        EXPECT_EQ(t.hour, 23);
        EXPECT_EQ(t.minute, 59);
    }
}

TEST(DeviceClockTest, ExactTimeIsTheLocalTime) {
    DeviceTime t = ExactClockTime(LocalTime(2025, 3, 6, 8, 7, 58));
    EXPECT_EQ(t.year, 2025);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 6);
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.minute, 7);
    EXPECT_EQ(t.second, 58);
}

}  // namespace
}  // namespace kestrel
