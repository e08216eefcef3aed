#include "agent/pipeline/HostRequestIntake.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "agent/pipeline/HostRecords.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

// "%4d-%02d-%02d %02d:%02d:%02d" of a record time in local time.
std::string LocalStamp(uint32_t seconds) {
    const std::tm local = Clock::Local(static_cast<std::time_t>(seconds));
    char text[64];
    std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// "%Y-%m-%d %X" of a record time in local time, %X as the C locale writes it (HH:MM:SS) whatever
// locale the desktop set. A 32-bit record time lies in the years 1970 to 2106, four digits.
std::string HeartbeatStamp(uint32_t seconds) {
    const std::tm local = Clock::Local(static_cast<std::time_t>(seconds));
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The default destination, or "" when the user has no private temporary folder: then no file
// name is made up in a folder that is not the user's own, and the capture fails to write.
std::string DefaultPath(const char* fileName) {
    const std::string folder = Paths::PrivateTempDir();
    // The path travels in the record as text of the agent's code page, as a host's own does.
    return folder.empty() ? std::string() : CodePage::FileSystemToAnsi(folder + fileName);
}

}  // namespace

HostRequestIntake::HostRequestIntake(TaskQueue& queue, DailyLog& log)
    : queue_(queue),
      log_(log),
      swipeFormat_(Ansi("收到刷卡消息,实名卡号:%s,客户姓名:%s,证件类型:%d,证件号码:%s,"
                        "时间:%s,接收消息时间:%02d:%02d:%02d")),
      videoFormat_(Ansi("收到获取视频消息,标识:%d,卡号:%s,文件名称:%s,起始时间:%s,结束时间:%s")),
      heartbeatFormat_(Ansi("收到心跳返回消息,时间:%s")),
      shortRecordFormat_(Ansi("消息长度不足,消息代码:%u,长度:%zu,记录长度:%zu,缺少的字节按0处理")),
      swipeRefusedFormat_(Ansi("任务队列已满(%u个任务),拒绝刷卡消息,实名卡号:%s,证件号码:%s")),
      videoRefusedFormat_(Ansi("任务队列已满(%u个任务),拒绝获取视频消息,标识:%d,卡号:%s")) {}

int HostRequestIntake::OnCopyData(uint32_t code, const void* data, size_t size) {
    if (data == nullptr) size = 0;
    switch (code) {
        case kHeartbeatReply:
            OnHeartbeatReply(data, size);
            break;
        case kCardSwipe:
            OnCardSwipe(data, size);
            break;
        case kVideoRequest:
            OnVideoRequest(data, size);
            break;
        default:
            break;  // not an incoming code: no trace
    }
    return 0;
}

void HostRequestIntake::ReadRecord(uint32_t code, const void* data, size_t size, void* record,
                                   size_t recordSize) {
    std::memset(record, 0, recordSize);
    if (size > 0) std::memcpy(record, data, size < recordSize ? size : recordSize);
    if (size < recordSize) {
        log_.Append(DailyLog::kWarning, shortRecordFormat_.c_str(), code, size, recordSize);
    }
}

void HostRequestIntake::OnCardSwipe(const void* data, size_t size) {
    CardSwipeRecord record;
    ReadRecord(kCardSwipe, data, size, &record, sizeof record);

    auto task = std::make_unique<AgentTask>();
    const std::string cardNo = FieldText(record.cardNo);
    const std::string customerName = FieldText(record.customerName);
    const std::string certNo = FieldText(record.certNo);
    const std::string filePath = FieldText(record.filePath);
    CopyField(task->cardNo, cardNo);
    CopyField(task->customerName, customerName);
    task->certType = record.certType;
    CopyField(task->certNo, certNo);
    task->startTime = record.swipeTime;
    CopyField(task->filePath, filePath.empty() ? DefaultPath(kSnapshotFileName) : filePath);
    if (!queue_.Enqueue(std::move(task))) {
        log_.Append(DailyLog::kWarning, swipeRefusedFormat_.c_str(), queue_.Capacity(),
                    cardNo.c_str(), certNo.c_str());
        return;
    }

    const std::tm received = Clock::Local(Clock::Now());
    log_.Append(DailyLog::kDebug, swipeFormat_.c_str(), cardNo.c_str(), customerName.c_str(),
                record.certType, certNo.c_str(), LocalStamp(record.swipeTime).c_str(),
                received.tm_hour, received.tm_min, received.tm_sec);
}

void HostRequestIntake::OnVideoRequest(const void* data, size_t size) {
    VideoRecord record;
    ReadRecord(kVideoRequest, data, size, &record, sizeof record);

    auto task = std::make_unique<AgentTask>();
    const std::string cardNo = FieldText(record.cardNo);
    const std::string fileName = FieldText(record.filePath);
    CopyField(task->cardNo, cardNo);
    task->certType = record.requestId;
    task->startTime = record.startTime;
    task->endTime = record.endTime;
    CopyField(task->filePath, fileName.empty() ? DefaultPath(kClipFileName) : fileName);
    if (!queue_.Enqueue(std::move(task))) {
        log_.Append(DailyLog::kWarning, videoRefusedFormat_.c_str(), queue_.Capacity(),
                    record.requestId, cardNo.c_str());
        return;
    }

    log_.Append(DailyLog::kDebug, videoFormat_.c_str(), record.requestId, cardNo.c_str(),
                fileName.c_str(), LocalStamp(record.startTime).c_str(),
                LocalStamp(record.endTime).c_str());
}

void HostRequestIntake::OnHeartbeatReply(const void* data, size_t size) {
    HeartbeatReplyRecord record;
    ReadRecord(kHeartbeatReply, data, size, &record, sizeof record);
    log_.Append(DailyLog::kDebug, heartbeatFormat_.c_str(),
                HeartbeatStamp(record.hostTime).c_str());
}

}  // namespace kestrel
