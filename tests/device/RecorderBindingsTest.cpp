// The registry of recorder families and what each family's binding declares about itself: the
// channel rule and the courses its requests take.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/device/RecorderBindings.h"

namespace kestrel {
namespace {

TEST(RecorderBindingsTest, ChannelRuleAndCoursesByFamily) {
    struct Case {
        int type;
        int live;
        std::optional<int> clip;
        CaptureCourse capture;
        std::optional<PendingKind> clipKind;
        bool logonCompletesLater;
    } cases[] = {
        {1, 5, 5, CaptureCourse::kLiveView, PendingKind::TimerPolledDownload, false},
        {2, 4, 4, CaptureCourse::kLiveView, PendingKind::CallbackDownload, false},
        {3, 4, 4, CaptureCourse::kStream, PendingKind::NotifiedDownload, true},
        {4, 4, std::nullopt, CaptureCourse::kLiveView, std::nullopt, false},
    };
    const RecorderBindings bindings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const RecorderBinding* binding = bindings.ForType(c.type);
        ASSERT_NE(binding, nullptr);
        EXPECT_EQ(binding->Type(), c.type);
        EXPECT_EQ(binding->LiveViewChannel(5), c.live);
        EXPECT_EQ(binding->ClipChannel(5), c.clip);
        EXPECT_EQ(binding->Capture(), c.capture);
        EXPECT_EQ(binding->ClipKind(), c.clipKind);
        EXPECT_EQ(binding->LogonCompletesLater(), c.logonCompletesLater);
    }
    EXPECT_EQ(bindings.ForType(0), nullptr);
    EXPECT_EQ(bindings.ForType(5), nullptr);
    EXPECT_EQ(bindings.ForType(-1), nullptr);
}

// Libraries start with NetSDK before NVSSDK and end with dhnetsdk before HCNetSDK and NVSSDK;
// every family is there once in each order.
TEST(RecorderBindingsTest, EveryFamilyOnceInItsStartAndCleanupOrder) {
    const RecorderBindings bindings;
    std::vector<int> start;
    std::set<std::string> names;
    for (const auto& binding : bindings.InStartOrder()) {
        start.push_back(binding->Type());
        names.insert(binding->Name());
    }
    std::vector<int> cleanup;
    for (const RecorderBinding* binding : bindings.InCleanupOrder()) {
        cleanup.push_back(binding->Type());
    }
    EXPECT_EQ(start, (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(cleanup, (std::vector<int>{2, 1, 3, 4}));
    EXPECT_EQ(names.size(), start.size());
}

}  // namespace
}  // namespace kestrel
