// One agent per session: a second holder of the lock is refused until the first lets go.
#include <gtest/gtest.h>

#include <memory>

#include "platform/InstanceLock.h"

namespace kestrel {
namespace {

TEST(InstanceLockTest, SecondHolderSeesAlreadyRunningUntilTheFirstGoes) {
    auto first = std::make_unique<InstanceLock>("KestrelTest");
    ASSERT_EQ(first->result(), InstanceLock::Result::Acquired);
    {
        InstanceLock second("KestrelTest");
        EXPECT_EQ(second.result(), InstanceLock::Result::AlreadyRunning);
    }
    first.reset();
    InstanceLock third("KestrelTest");
    EXPECT_EQ(third.result(), InstanceLock::Result::Acquired);
}

}  // namespace
}  // namespace kestrel
