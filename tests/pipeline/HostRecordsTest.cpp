// The host records travel as raw bytes between programs written in any language: every field
// must sit at its agreed offset with its agreed width, little-endian.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/OutgoingRecords.h"

namespace kestrel {
namespace {

// Pairs the offset and width measured from the compiled struct with the agreed ones; the name is
// streamed into each failure message, so a mismatch names its field.
struct FieldLayout {
    const char* name;
    size_t offset;
    size_t width;
    size_t expectedOffset;
    size_t expectedWidth;
};

// Stringizes record and field into a "Record.field" label; sizeof(R::f) names a non-static member
// in an unevaluated operand, which C++11 allows, and offsetof needs a standard-layout record.
#define FIELD(R, f, off, w) \
    { #R "." #f, offsetof(R, f), sizeof(R::f), off, w }

// Within each record every expected offset is the previous offset plus its width
// (CaptureResultRecord: filePath at 80 = 76 + 4), so the table leaves no gap for padding anywhere
// inside a record.
const FieldLayout kLayouts[] = {
    FIELD(CardSwipeRecord, cardNo, 0, 20),
    FIELD(CardSwipeRecord, customerName, 20, 20),
    FIELD(CardSwipeRecord, certType, 40, 4),
    FIELD(CardSwipeRecord, certNo, 44, 20),
    FIELD(CardSwipeRecord, swipeTime, 64, 4),
    FIELD(CardSwipeRecord, filePath, 68, 256),
    FIELD(CaptureResultRecord, result, 0, 4),
    FIELD(CaptureResultRecord, cardNo, 4, 20),
    FIELD(CaptureResultRecord, customerName, 24, 20),
    FIELD(CaptureResultRecord, certType, 44, 4),
    FIELD(CaptureResultRecord, certNo, 48, 20),
    FIELD(CaptureResultRecord, swipeTime, 68, 4),
    FIELD(CaptureResultRecord, one1, 72, 4),
    FIELD(CaptureResultRecord, one2, 76, 4),
    FIELD(CaptureResultRecord, filePath, 80, 256),
    FIELD(AgentHeartbeatRecord, exePath, 0, 256),
    FIELD(AgentHeartbeatRecord, deviceSerial, 256, 128),
    FIELD(AgentHeartbeatRecord, now, 384, 4),
    FIELD(AgentHeartbeatRecord, one, 388, 4),
    FIELD(HeartbeatReplyRecord, hostTime, 0, 4),
    FIELD(VideoRecord, requestId, 0, 4),
    FIELD(VideoRecord, cardNo, 4, 20),
    FIELD(VideoRecord, filePath, 24, 256),
    FIELD(VideoRecord, startTime, 280, 4),
    FIELD(VideoRecord, endTime, 284, 4),
};

#undef FIELD

// Field checks alone miss padding after the last field, so the total sizes are checked too.
TEST(HostRecordsTest, EveryFieldAtItsOffsetWithItsWidth) {
    for (const FieldLayout& f : kLayouts) {
        EXPECT_EQ(f.offset, f.expectedOffset) << f.name;
        EXPECT_EQ(f.width, f.expectedWidth) << f.name;
    }
    // 324 = filePath's offset 68 + its width 256; likewise 336 = 80 + 256, 392 = 388 + 4 and 288 =
    // 284 + 4.
    EXPECT_EQ(sizeof(CardSwipeRecord), 324u);
    EXPECT_EQ(sizeof(CaptureResultRecord), 336u);
    EXPECT_EQ(sizeof(AgentHeartbeatRecord), 392u);
    EXPECT_EQ(sizeof(HeartbeatReplyRecord), 4u);
    EXPECT_EQ(sizeof(VideoRecord), 288u);
}

// The bytes are laid out by hand, low byte first, and copied into the record with memcpy, so the
// integers only come out as written where the machine's own byte order matches that order.
TEST(HostRecordsTest, IntegersAreLittleEndianAtTheirBytes) {
    unsigned char bytes[sizeof(VideoRecord)] = {};
    // Request identifier 0x01020304 at 0, start 0x11223344 at 280, end 0x55667788 at 284.
    const unsigned char id[] = {0x04, 0x03, 0x02, 0x01};
    const unsigned char start[] = {0x44, 0x33, 0x22, 0x11};
    const unsigned char end[] = {0x88, 0x77, 0x66, 0x55};
    std::memcpy(bytes + 0, id, 4);
    // Only the four characters are written; the rest of the 20-byte field stays zero from the
    // array's initializer, which gives FieldText its terminator.
    std::memcpy(bytes + 4, "1234", 4);
    std::memcpy(bytes + 24, "/clips/a.mp4", 12);
    std::memcpy(bytes + 280, start, 4);
    std::memcpy(bytes + 284, end, 4);
    VideoRecord record;
    std::memcpy(&record, bytes, sizeof record);
    // Read low byte first, 04 03 02 01 becomes 0x01020304.
    EXPECT_EQ(record.requestId, 0x01020304);
    EXPECT_EQ(FieldText(record.cardNo), "1234");
    EXPECT_EQ(FieldText(record.filePath), "/clips/a.mp4");
    EXPECT_EQ(record.startTime, 0x11223344u);
    EXPECT_EQ(record.endTime, 0x55667788u);
}

// A default task is neither kind, a certNo makes it a snapshot, and a non-zero endTime makes it a
// video and no longer a snapshot, so endTime outranks certNo.
TEST(HostRecordsTest, TaskKinds) {
    AgentTask task;
    EXPECT_FALSE(task.IsVideo());
    EXPECT_FALSE(task.IsSnapshot());  // empty task
    CopyField(task.certNo, std::string("110101"));
    EXPECT_TRUE(task.IsSnapshot());
    task.endTime = 5;
    EXPECT_TRUE(task.IsVideo());
    EXPECT_FALSE(task.IsSnapshot());
}

// What the host reads from each outgoing record: texts cut to their field with the terminator
// kept, the constant fields, nothing left over from an earlier record.
TEST(HostRecordsTest, OutgoingRecordsCarryTheTaskAndTheirConstants) {
    AgentTask task;
    // 40 characters into the 20-byte field: 19 are kept and byte 19 holds the terminator, as
    // checked below.
    CopyField(task.cardNo, std::string(40, '9'));                   // longer than any field: cut
    // The bytes are copied with no charset conversion and must come back identical.
    CopyField(task.customerName, std::string("\xd5\xc5\xc8\xfd"));  // GBK bytes as they stand
    task.certType = 7;
    CopyField(task.certNo, std::string("110101"));
    task.startTime = 1700000000;
    CopyField(task.filePath, std::string("/tmp/a.jpg"));

    // The second argument becomes the record's result field; the constant fields one1 and one2 are
    // always 1.
    const CaptureResultRecord capture = CaptureResultFor(task, 1);
    EXPECT_EQ(capture.result, 1);
    EXPECT_EQ(FieldText(capture.cardNo), std::string(19, '9'));
    EXPECT_EQ(capture.cardNo[19], '\0');
    EXPECT_EQ(FieldText(capture.customerName), "\xd5\xc5\xc8\xfd");
    EXPECT_EQ(capture.certType, 7);
    EXPECT_EQ(FieldText(capture.certNo), "110101");
    EXPECT_EQ(capture.swipeTime, 1700000000u);
    EXPECT_EQ(capture.one1, 1);
    EXPECT_EQ(capture.one2, 1);
    EXPECT_EQ(FieldText(capture.filePath), "/tmp/a.jpg");
    EXPECT_EQ(CaptureResultFor(task, 0).result, 0);

    task.endTime = 1700000060;
    const VideoRecord result = VideoResultFor(task);
    // The video result takes its request identifier from the task's certType, here 7.
    EXPECT_EQ(result.requestId, 7);
    EXPECT_EQ(FieldText(result.filePath), "/tmp/a.jpg");
    EXPECT_EQ(result.startTime, 1700000000u);
    EXPECT_EQ(result.endTime, 1700000060u);

    // A refusal carries identifier 0 and the fixed texts "0000" and "00000" instead of the task's,
    // but keeps the task's start and end times.
    const VideoRecord refusal = VideoRefusalFor(task);
    EXPECT_EQ(refusal.requestId, 0);
    EXPECT_EQ(FieldText(refusal.cardNo), "0000");
    EXPECT_EQ(FieldText(refusal.filePath), "00000");
    EXPECT_EQ(refusal.startTime, 1700000000u);
    EXPECT_EQ(refusal.endTime, 1700000060u);

    // The 12-byte string has a NUL after "DS-7104"; the copy stops there, so byte 8, after the
    // terminator at 7, is still zero and "junk" never reaches the field.
    const AgentHeartbeatRecord beat =
        AgentHeartbeatFor("/opt/kestrel/Kestrel", std::string("DS-7104\0junk", 12), 42);
    EXPECT_EQ(FieldText(beat.exePath), "/opt/kestrel/Kestrel");
    EXPECT_EQ(FieldText(beat.deviceSerial), "DS-7104");
    EXPECT_EQ(beat.deviceSerial[8], '\0');  // nothing after the serial's own end
    EXPECT_EQ(beat.now, 42u);
    EXPECT_EQ(beat.one, 1);
}

}  // namespace
}  // namespace kestrel
