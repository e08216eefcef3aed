/*
 * Checks UploadSpool, which keeps upload bodies as numbered files in a folder and hands them back
 * oldest first. Open scans the folder, discards leftovers of interrupted writes and continues the
 * counter. Oldest, Read, Remove and MoveAside form the delivery loop, and Add refuses new entries
 * once the file or byte limit is reached. Admit stores an entry and may claim it for its caller
 * until Remove or Release. The cases also cover corrupt files, an unusable folder with an
 * in-memory hold, and files deleted by hand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/log/DailyLog.h"
#include "agent/server/UploadSpool.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace kestrel {
namespace {

using test::TempDir;

// Each test gets its own temporary folder; limits_ allows 100 files and 1 << 20 bytes, far more
// than the tests store unless they set their own limits.
class UploadSpoolTest : public ::testing::Test {
  protected:
    std::string LogText() {
        return TempDir::Exists(log_.CurrentPath()) ? TempDir::Read(log_.CurrentPath()) : "";
    }
    // Every body the spool hands out, oldest first, removing each.
    static std::vector<std::string> Drain(UploadSpool& spool) {
        std::vector<std::string> bodies;
        // Oldest() yields nothing once the spool is empty or its oldest entry is claimed, which
        // ends the loop; the Remove after each Read is what moves it on to the next entry.
        while (auto entry = spool.Oldest()) {
            std::string body;
            EXPECT_EQ(spool.Read(*entry, body), UploadSpool::ReadResult::kOk) << entry->name;
            bodies.push_back(body);
            spool.Remove(*entry);
        }
        return bodies;
    }

    TempDir dir_;
    std::string folder_ = dir_.File("spool/");
    DailyLog log_{dir_.File("log/")};
    UploadSpool::Limits limits_{100, 1 << 20};
};

TEST_F(UploadSpoolTest, EntriesComeBackOldestFirstAcrossARestart) {
    // A body with every byte value, a zero and a line end among them, comes back unchanged.
    std::string binary;
    // All 256 byte values, a zero and a line end among them, so the body only comes back whole if
    // the spool stores it by length and not as text lines.
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    const std::vector<std::string> bodies = {"CmdType=SaveCaptureData&Name=\xE5\xBC\xA0", binary,
                                             ""};
    std::vector<std::string> names;
    {
        // Scoped so this spool is gone before the folder is reopened, leaving the reopened one
        // only what was left on disk.
        UploadSpool spool(folder_, limits_, log_);
        ASSERT_TRUE(spool.Open());
        for (const auto& body : bodies) {
            std::string name;
            ASSERT_EQ(spool.Add(body, &name), UploadSpool::AddResult::kStored);
            names.push_back(name);
        }
        EXPECT_EQ(spool.GetStats().files, 3u);
    }
    // Names are a 16-digit zero-padded counter that starts at 1, so name order is age order.
    EXPECT_EQ(names, (std::vector<std::string>{"0000000000000001.upload", "0000000000000002.upload",
                                               "0000000000000003.upload"}));
    EXPECT_TRUE(Paths::IsPrivateFolder(folder_));  // the modes: UploadSpoolModesTest.cpp
    // What an interrupted write left behind is not an entry and is cleared at the next open.
    TempDir::Write(folder_ + "0000000000000009.upload.tmp", "half");

    UploadSpool reopened(folder_, limits_, log_);
    ASSERT_TRUE(reopened.Open());
    // Reopening counts the three stored entries, ignores the .tmp leftover and deletes it.
    EXPECT_EQ(reopened.GetStats().files, 3u);
    EXPECT_FALSE(TempDir::Exists(folder_ + "0000000000000009.upload.tmp"));
    std::string name;
    ASSERT_EQ(reopened.Add("fourth", &name), UploadSpool::AddResult::kStored);
    EXPECT_EQ(name, "0000000000000004.upload") << "the counter goes on from the stored entries";

    std::vector<std::string> expected = bodies;
    expected.push_back("fourth");
    EXPECT_EQ(Drain(reopened), expected);
    EXPECT_TRUE(reopened.Empty());
    EXPECT_EQ(reopened.GetStats().bytes, 0u);
}

TEST_F(UploadSpoolTest, AFullSpoolRefusesTheNewEntryAndKeepsTheOldOnes) {
    const std::string body(100, 'x');
    // One entry's size on disk is its header plus its body. With the byte limit at 2 × entryBytes
    // + 10, two entries fit, but a third needs entryBytes more while only 10 bytes are spare.
    const uint64_t entryBytes = UploadSpool::HeaderFor(body).size() + body.size();
    struct Case {
        const char* what;
        UploadSpool::Limits limits;
    };
    const Case cases[] = {
        {"count", {2, 1 << 20}},
        {"bytes", {100, 2 * entryBytes + 10}},
    };
    // Each case uses a fresh folder so the count case and the byte case share no entries.
    for (const Case& c : cases) {
        TempDir dir;
        UploadSpool spool(dir.File("spool/"), c.limits, log_);
        ASSERT_TRUE(spool.Open());
        ASSERT_EQ(spool.Add(body), UploadSpool::AddResult::kStored) << c.what;
        ASSERT_EQ(spool.Add(body), UploadSpool::AddResult::kStored) << c.what;
        EXPECT_EQ(spool.Add(body), UploadSpool::AddResult::kFull) << c.what;
        EXPECT_EQ(spool.GetStats().files, 2u) << c.what;
        // The oldest still having id 1 shows that the refusal dropped the new entry, not an old
        // one.
        EXPECT_EQ(spool.Oldest()->id, 1u) << c.what << ": nothing old was dropped";
        // Room made by a delivery is room for the next one.
        spool.Remove(*spool.Oldest());
        EXPECT_EQ(spool.Add(body), UploadSpool::AddResult::kStored) << c.what;
    }
}

TEST_F(UploadSpoolTest, CorruptFilesAreCaughtAndMovedAside) {
    const std::string good = "CmdType=SaveCaptureData&PicData=ffd8";
    const std::string header = UploadSpool::HeaderFor(good);
    struct Case {
        const char* what;
        std::string content;
    };
    // Each case damages a stored entry in a different way; the one-byte change keeps the length
    // the same, so a length check alone would not catch it.
    const std::vector<Case> cases = {
        {"truncated body", header + good.substr(0, 10)},
        {"body longer than its header says", header + good + "&more"},
        {"one byte changed", header + "X" + good.substr(1)},
        {"truncated header", header.substr(0, 12)},
        {"empty file", ""},
        {"garbage", std::string(5000, '\xAB')},
    };
    UploadSpool writer(folder_, limits_, log_);
    ASSERT_TRUE(writer.Open());
    // Entries 1 to 6 are overwritten with the damaged contents; entry 7, added after the loop,
    // stays sound.
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string name;
        ASSERT_EQ(writer.Add(good, &name), UploadSpool::AddResult::kStored);
        TempDir::Write(folder_ + name, cases[i].content);
    }
    ASSERT_EQ(writer.Add(good), UploadSpool::AddResult::kStored);  // the last one is sound
    // A folder under an entry's name is no upload either.
    ASSERT_TRUE(std::filesystem::create_directory(folder_ + "0000000000000099.upload"));

    UploadSpool spool(folder_, limits_, log_);
    ASSERT_TRUE(spool.Open());
    size_t corrupt = 0;
    std::vector<std::string> sent;
    // Walks the spool as a sender would: a corrupt entry is moved into corrupt/ and the walk goes
    // on, while a sound entry is taken and removed.
    while (auto entry = spool.Oldest()) {
        std::string body;
        auto result = spool.Read(*entry, body);
        if (result == UploadSpool::ReadResult::kCorrupt) {
            // Bounds the loop, so an entry left in place by MoveAside fails the test instead of
            // spinning forever.
            ASSERT_LT(corrupt, cases.size() + 1);
            spool.MoveAside(*entry, "test");
            EXPECT_TRUE(TempDir::Exists(folder_ + "corrupt/" + entry->name)) << entry->name;
            ++corrupt;
        } else {
            ASSERT_EQ(result, UploadSpool::ReadResult::kOk);
            sent.push_back(body);
            spool.Remove(*entry);
        }
    }
    // Six damaged files plus the folder named like entry 99 make seven corrupt entries.
    EXPECT_EQ(corrupt, cases.size() + 1);
    EXPECT_EQ(sent, std::vector<std::string>{good});
    EXPECT_NE(LogText().find("[Warning] "), std::string::npos) << LogText();

    // Counters of moved-aside entries are never given out again.
    UploadSpool later(folder_, limits_, log_);
    ASSERT_TRUE(later.Open());
    std::string name;
    ASSERT_EQ(later.Add(good, &name), UploadSpool::AddResult::kStored);
    // The highest counter seen was 99, from the folder that was moved aside, so the next entry
    // gets 100.
    EXPECT_EQ(name, "0000000000000100.upload");
}

// An entry that cannot be written is held in memory within the hold's bound; past it, or
// without a hold, the write fails with a reason.
TEST_F(UploadSpoolTest, AnUnusableFolderHoldsTheEntryOrFailsTheWriteWithAReason) {
    TempDir::Write(dir_.File("blocked"), "a file where the folder should be");
    // A hold of 0 allows no entry in memory; a hold of 1 allows one.
    for (size_t hold : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(hold);
        UploadSpool::Limits limits = limits_;
        limits.maxHeldFiles = hold;
        UploadSpool spool(dir_.File("blocked/"), limits, log_);
        // Open fails because a plain file stands where the folder should be.
        EXPECT_FALSE(spool.Open());
        std::string error;
        EXPECT_EQ(spool.Add("body", nullptr, &error),
                  hold == 0 ? UploadSpool::AddResult::kWriteFailed : UploadSpool::AddResult::kHeld);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(spool.Empty(), hold == 0);
        // The second Add fails in both passes; with a hold of 1, the single place is already
        // taken.
        EXPECT_EQ(spool.Add("more"), UploadSpool::AddResult::kWriteFailed);
        // Drain reads the held entry back from memory, so a held upload can still be delivered.
        EXPECT_EQ(Drain(spool),
                  hold == 0 ? std::vector<std::string>{} : std::vector<std::string>{"body"});
    }
}

// A new upload is on the disk before its first attempt. While its caller tries it, the entry
// is claimed: the retry side does not get it, nor anything behind it, until the claim ends.
TEST_F(UploadSpoolTest, ANewUploadIsStoredBeforeItsAttemptAndClaimedWhenNothingWaits) {
    UploadSpool spool(folder_, limits_, log_);
    ASSERT_TRUE(spool.Open());
    // With nothing waiting, the first admitted upload is stored and claimed at once by its caller.
    const UploadSpool::Admission first = spool.Admit("first");
    EXPECT_EQ(first.result, UploadSpool::AddResult::kStored);
    EXPECT_TRUE(first.first);
    EXPECT_TRUE(first.claimed);
    EXPECT_TRUE(TempDir::Exists(folder_ + first.entry.name));
    // A second admission while the first is still claimed is only stored.
    const UploadSpool::Admission second = spool.Admit("second");
    EXPECT_EQ(second.result, UploadSpool::AddResult::kStored);
    EXPECT_FALSE(second.first) << "it waits behind the first";
    EXPECT_FALSE(second.claimed);
    // A claimed oldest entry hides everything behind it, which keeps the delivery order.
    EXPECT_FALSE(spool.Oldest()) << "the oldest is claimed";

    spool.Release(first.entry);  // not delivered: the retry side takes both, in order
    EXPECT_EQ(Drain(spool), (std::vector<std::string>{"first", "second"}));

    // Nothing waits now, so the third entry is claimed again; Remove after a delivery deletes its
    // file.
    const UploadSpool::Admission third = spool.Admit("third");
    ASSERT_TRUE(third.claimed);
    spool.Remove(third.entry);  // delivered
    EXPECT_FALSE(TempDir::Exists(folder_ + third.entry.name));
    EXPECT_TRUE(spool.Empty());
}

TEST_F(UploadSpoolTest, AFileRemovedByHandIsForgotten) {
    UploadSpool spool(folder_, limits_, log_);
    ASSERT_TRUE(spool.Open());
    std::string name;
    ASSERT_EQ(spool.Add("one", &name), UploadSpool::AddResult::kStored);
    ASSERT_EQ(spool.Add("two"), UploadSpool::AddResult::kStored);
    // Deletes the first entry's file without the spool knowing.
    ASSERT_EQ(std::remove((folder_ + name).c_str()), 0);
    std::string body;
    // kGone also drops the entry; otherwise Drain would meet it again and fail its kOk check.
    EXPECT_EQ(spool.Read(*spool.Oldest(), body), UploadSpool::ReadResult::kGone);
    EXPECT_EQ(Drain(spool), std::vector<std::string>{"two"});
}

}  // namespace
}  // namespace kestrel
