/*
 * Builds each record the agent sends to the host, returned by value. Each builder starts from a
 * zero-filled record and copies texts with CopyField, which cuts a text to its field width minus
 * one and zeroes the rest.
 */
#include "agent/pipeline/OutgoingRecords.h"

#include <cstring>

namespace kestrel {

CaptureResultRecord CaptureResultFor(const AgentTask& task, int32_t success) {
    CaptureResultRecord record{};
    record.result = success;
    CopyField(record.cardNo, FieldText(task.cardNo));
    CopyField(record.customerName, FieldText(task.customerName));
    record.certType = task.certType;
    CopyField(record.certNo, FieldText(task.certNo));
    // The task's startTime holds the swipe time taken from the 2053 record.
    record.swipeTime = task.startTime;
    record.one1 = 1;
    record.one2 = 1;
    CopyField(record.filePath, FieldText(task.filePath));
    return record;
}

VideoRecord VideoResultFor(const AgentTask& task) {
    VideoRecord record{};
    record.requestId = task.certType;
    CopyField(record.cardNo, FieldText(task.cardNo));
    CopyField(record.filePath, FieldText(task.filePath));
    record.startTime = task.startTime;
    record.endTime = task.endTime;
    return record;
}

VideoRecord VideoRefusalFor(const AgentTask& task) {
    VideoRecord record{};
    record.requestId = 0;
    // Fixed texts: a refusal names neither the card nor the host's request.
    CopyField(record.cardNo, std::string("0000"));
    CopyField(record.filePath, std::string("00000"));
    record.startTime = task.startTime;
    record.endTime = task.endTime;
    return record;
}

AgentHeartbeatRecord AgentHeartbeatFor(const std::string& exePath, const std::string& deviceSerial,
                                       uint32_t now) {
    AgentHeartbeatRecord record{};
    CopyField(record.exePath, exePath);
    // strnlen stops at the first zero byte, so a serial with an embedded zero is sent only up to
    // it.
    CopyField(record.deviceSerial, deviceSerial.c_str(),
              strnlen(deviceSerial.c_str(), deviceSerial.size()));
    record.now = now;
    record.one = 1;
    return record;
}

}  // namespace kestrel
