/*
 * Tests the registry that parks requests under unsigned 32-bit keys. Keys start at 2 and rise by
 * one, wrap from 0xFFFFFFFF back to 2, and skip 0, the two window timer ids and any key still
 * parked. Lookups by handle return the lowest matching key for a kind filter. A locked view runs
 * several steps under one lock, and removal by handle gives each record to exactly one caller even
 * when two threads race for it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "agent/device/PendingRequests.h"

namespace kestrel {
namespace {

// waitsForLogon stays at its default; these tests look only at keys, handles, kinds and card
// numbers.
std::unique_ptr<PendingRequest> Record(int32_t handle, PendingKind kind, const char* cardNo = "") {
    auto record = std::make_unique<PendingRequest>();
    record->handle = handle;
    record->kind = kind;
    CopyField(record->task.cardNo, std::string(cardNo));
    return record;
}

TEST(PendingRequestsTest, KeysStartAtTwoAndGrowByOne) {
    PendingRequests pending;
    EXPECT_EQ(pending.NextKey(), 2u);
    EXPECT_EQ(pending.Add(Record(5, PendingKind::PendingCapture)), 2u);
    EXPECT_EQ(pending.Add(Record(6, PendingKind::CallbackDownload)), 3u);
    EXPECT_EQ(pending.Add(Record(7, PendingKind::TimerPolledDownload)), 4u);
    EXPECT_EQ(pending.NextKey(), 5u);
    EXPECT_EQ(pending.Size(), 3u);
}

TEST(PendingRequestsTest, WrapAroundContinuesAtTwo) {
    PendingRequests pending;
    // Puts the counter two short of the top to see the last two keys handed out and the wrap.
    pending.SetNextKeyForTesting(0xFFFFFFFEu);
    EXPECT_EQ(pending.Add(Record(1, PendingKind::TimerPolledDownload)), 0xFFFFFFFEu);
    EXPECT_EQ(pending.Add(Record(2, PendingKind::TimerPolledDownload)), 0xFFFFFFFFu);
    EXPECT_EQ(pending.NextKey(), 2u);
    EXPECT_EQ(pending.Add(Record(3, PendingKind::TimerPolledDownload)), 2u);
}

TEST(PendingRequestsTest, NeverHandsOutTheWindowTimerIds) {
    PendingRequests pending;
    // From 998 the keys run 998, 999, 1001, 1002: 1000 is skipped.
    pending.SetNextKeyForTesting(998);
    std::vector<uint32_t> keys;
    for (int i = 0; i < 4; ++i)
        keys.push_back(pending.Add(Record(i, PendingKind::TimerPolledDownload)));
    EXPECT_EQ(keys, (std::vector<uint32_t>{998, 999, 1001, 1002}));

    // A counter put at 0 or 1 still never yields the hide timer or 0.
    for (uint32_t start : {0u, 1u, 1000u}) {
        PendingRequests other;
        other.SetNextKeyForTesting(start);
        uint32_t key = other.Add(Record(1, PendingKind::CallbackDownload));
        EXPECT_NE(key, 0u);
        EXPECT_NE(key, PendingRequests::kHideTimerId);
        EXPECT_NE(key, PendingRequests::kReminderTimerId);
    }
}

TEST(PendingRequestsTest, WrapAroundSkipsKeysStillParked) {
    PendingRequests pending;
    // Key 2 stays parked, so after the wrap the counter passes over it and hands out 3.
    ASSERT_EQ(pending.Add(Record(1, PendingKind::CallbackDownload)), 2u);  // stays parked
    pending.SetNextKeyForTesting(0xFFFFFFFFu);
    EXPECT_EQ(pending.Add(Record(2, PendingKind::CallbackDownload)), 0xFFFFFFFFu);
    EXPECT_EQ(pending.Add(Record(3, PendingKind::CallbackDownload)), 3u);
    EXPECT_EQ(pending.Find(2)->record.handle, 1);
}

TEST(PendingRequestsTest, LookupsFollowKeyOrderAndKind) {
    PendingRequests pending;
    pending.Add(Record(40, PendingKind::NotifiedDownload, "a"));  // 2
    pending.Add(Record(40, PendingKind::PendingCapture, "b"));    // 3
    pending.Add(Record(41, PendingKind::PendingCapture, "c"));    // 4
    pending.Add(Record(40, PendingKind::PendingCapture, "d"));    // 5

    // Handle 40 has keys 2, 3 and 5; the lowest key wins, and a kind filter skips records of other
    // kinds.
    auto any = pending.FindFirstByHandle(40, KindFilter::Any());
    ASSERT_TRUE(any);
    EXPECT_EQ(any->key, 2u);
    EXPECT_EQ(FieldText(any->record.task.cardNo), "a");

    auto capture = pending.FindFirstByHandle(40, PendingKind::PendingCapture);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->key, 3u);

    EXPECT_FALSE(pending.FindFirstByHandle(40, PendingKind::CallbackDownload));
    EXPECT_FALSE(pending.FindFirstByHandle(99, KindFilter::Any()));
    EXPECT_FALSE(pending.Find(6));
    EXPECT_EQ(FieldText(pending.Find(4)->record.task.cardNo), "c");

    uint32_t key = 0;
    // The removed key comes back through the out-parameter, and the next capture for handle 40
    // becomes key 5.
    auto removed = pending.RemoveFirstByHandle(40, PendingKind::PendingCapture, &key);
    ASSERT_TRUE(removed);
    EXPECT_EQ(key, 3u);
    EXPECT_EQ(FieldText(removed->task.cardNo), "b");
    EXPECT_EQ(pending.FindFirstByHandle(40, PendingKind::PendingCapture)->key, 5u);

    // SetHandle moves a record to a new handle under the same key and fails for a key that is no
    // longer parked.
    EXPECT_TRUE(pending.SetHandle(2, 77));
    EXPECT_EQ(pending.FindFirstByHandle(77, PendingKind::NotifiedDownload)->key, 2u);
    EXPECT_FALSE(pending.SetHandle(3, 77));  // already removed

    EXPECT_TRUE(pending.Remove(4));
    EXPECT_FALSE(pending.Remove(4));

    // What remains comes back in key order, 2 then 5, and the registry is left empty.
    auto rest = pending.RemoveAll();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(FieldText(rest[0]->task.cardNo), "a");
    EXPECT_EQ(FieldText(rest[1]->task.cardNo), "d");
    EXPECT_EQ(pending.Size(), 0u);
}

TEST(PendingRequestsTest, LockedStepsSeeEachOther) {
    PendingRequests pending;
    // Calls on the locked view see each other's changes without the lock being released between
    // them.
    auto locked = pending.Lock();
    uint32_t key = locked.Add(Record(9, PendingKind::CallbackDownload));
    uint32_t found = 0;
    ASSERT_NE(locked.FindFirstByHandle(9, PendingKind::CallbackDownload, &found), nullptr);
    EXPECT_EQ(found, key);
    EXPECT_NE(locked.Find(key), nullptr);
}

// Two end events for one record from two threads: exactly one of them gets it.
TEST(PendingRequestsTest, ConcurrentRemovalHandsEachRecordToOneThread) {
    PendingRequests pending;
    constexpr int kRecords = 2000;
    for (int i = 0; i < kRecords; ++i) pending.Add(Record(i, PendingKind::CallbackDownload));
    std::atomic<int> taken{0};
    auto remover = [&] {
        // Both threads try every handle; the shared total of exactly kRecords shows no record was
        // handed out twice or lost.
        for (int i = 0; i < kRecords; ++i) {
            if (pending.RemoveFirstByHandle(i, PendingKind::CallbackDownload)) ++taken;
        }
    };
    std::thread a(remover), b(remover);
    a.join();
    b.join();
    EXPECT_EQ(taken.load(), kRecords);
    EXPECT_EQ(pending.Size(), 0u);
}

}  // namespace
}  // namespace kestrel
