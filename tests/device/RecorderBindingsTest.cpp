// The registry of recorder families and what each family's binding declares about itself: the
// channel rule and the courses its requests take.
#include <gtest/gtest.h>

#include <optional>
#include <set>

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

// Libraries start in the documented order (NetSDK before NVSSDK), each family once.
TEST(RecorderBindingsTest, EveryFamilyOnceInItsStartOrder) {
    const RecorderBindings bindings;
    std::vector<int> order;
    std::set<const char*> names;
    for (const auto& binding : bindings.InStartOrder()) {
        order.push_back(binding->Type());
        names.insert(binding->Name());
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(names.size(), order.size());
}

}  // namespace
}  // namespace kestrel
