#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/log/DailyLog.h"
#include "agent/pipeline/TaskQueue.h"

namespace kestrel {

// The handler of messages from the host program (the agent window's CopyData): turns a card
// swipe (2053) or a video request (2075) into a zero-filled AgentTask, queues it and then logs
// one Debug line; logs a heartbeat reply (2065); ignores every other code without a trace. The
// host waits for it, so it only copies, queues and logs: no device, no network.
//
// A request the queue refuses because it is full (see TaskQueue) is not queued: one Warning line
// names it in place of the Debug line, and the host gets no answer for it.
//
// Texts pass through byte for byte (the ANSI code page, GBK on the sites). Malformed blocks:
//   - a block shorter than its record is read as far as it goes and the rest counts as zero
//     bytes (an empty text, a zero number), so a request is never lost for lack of trailing
//     fields; a Warning line records the shortfall;
//   - bytes after the record are ignored;
//   - a text that fills its whole field without a terminator is cut to the field width minus
//     one byte in the task (every task field keeps its terminator); the log line shows it as
//     received, bounded by its field.
// Nothing is read past the block and nothing is written past a task field.
//
// Threads: the window thread calls OnCopyData; the queue and the log have their own locks.
class HostRequestIntake {
  public:
    // Default destinations, appended to the user's private temporary folder.
    static constexpr const char* kSnapshotFileName = "capture.bmp";
    static constexpr const char* kClipFileName = "capture.mp4";

    explicit HostRequestIntake(TaskQueue& queue, DailyLog& log = DailyLog::Instance());

    // Handles one message; returns 0, the result of the default processing (the host attaches
    // no meaning to it). data may be null when size is 0.
    int OnCopyData(uint32_t code, const void* data, size_t size);

  private:
    void OnCardSwipe(const void* data, size_t size);
    void OnVideoRequest(const void* data, size_t size);
    void OnHeartbeatReply(const void* data, size_t size);
    // Copies the block into record, zero-padding a short block; logs the shortfall.
    void ReadRecord(uint32_t code, const void* data, size_t size, void* record, size_t recordSize);

    TaskQueue& queue_;
    DailyLog& log_;
    // Log formats in the ANSI code page, converted once.
    const std::string swipeFormat_;
    const std::string videoFormat_;
    const std::string heartbeatFormat_;
    const std::string shortRecordFormat_;
    const std::string swipeRefusedFormat_;
    const std::string videoRefusedFormat_;
};

}  // namespace kestrel
