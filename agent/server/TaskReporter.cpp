#include "agent/server/TaskReporter.h"

#include <new>
#include <vector>

#include "agent/config/SettingsStore.h"
#include "agent/log/DailyLog.h"
#include "agent/pipeline/HostRecords.h"
#include "agent/pipeline/OutgoingRecords.h"
#include "agent/server/ServerProtocol.h"
#include "agent/server/UploadSpool.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/HostLink.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

// Reads the whole regular file at path as raw bytes, as large as it is when opened. Returns
// false when it cannot be opened or read (missing, not a regular file, read error).
bool ReadPicture(const std::string& path, std::vector<unsigned char>& bytes) {
    std::string content;
    if (FileSystem::ReadRegular(path, content) != FileSystem::ReadResult::kOk) return false;
    bytes.assign(content.begin(), content.end());
    return true;
}

}  // namespace

TaskReporter::TaskReporter(SettingsStore& settings, HostLink& host, std::string workingJpegPath,
                           DailyLog& log, HttpClient::Timeouts timeouts)
    : settings_(settings),
      host_(host),
      workingJpegPath_(std::move(workingJpegPath)),
      log_(log),
      timeouts_(timeouts) {}

TaskReporter::TaskReporter(SettingsStore& settings, HostLink& host, std::string workingJpegPath)
    : TaskReporter(settings, host, std::move(workingJpegPath), DailyLog::Instance()) {}

std::string TaskReporter::DefaultJpegPath() {
    std::string folder = Paths::PrivateWorkDir();
    return folder.empty() ? "" : folder + "123.jpg";
}

void TaskReporter::ReportTaskResult(const AgentTask& task, int success) {
    ReportTaskResult(task, success, success != 0);
}

void TaskReporter::ReportTaskResult(const AgentTask& task, int success, bool pictureTaken) {
    if (task.IsVideo()) {
        // A finished download is reported the same way whatever the flag.
        log_.Append(DailyLog::kDebug,
                    Ansi("向THIRD_AGENT_HEART窗口发送视频通知,标识:%d,文件路径%s").c_str(),
                    task.certType, FieldText(task.filePath).c_str());
        const VideoRecord record = VideoResultFor(task);
        host_.Send(kVideoResult, &record, sizeof record);
        return;
    }

    if (pictureTaken) UploadCapture(task);
    if (success == 0) {
        log_.Append(DailyLog::kError, Ansi("证件号码%s抓图失败").c_str(),
                    FieldText(task.certNo).c_str());
    } else {
        // Written whenever the capture succeeded, whatever became of the upload.
        log_.Append(DailyLog::kDebug, Ansi("证件号码%s抓图成功,文件路径%s").c_str(),
                    FieldText(task.certNo).c_str(), FieldText(task.filePath).c_str());
    }

    const CaptureResultRecord record = CaptureResultFor(task, success);
    host_.Send(kCaptureResult, &record, sizeof record);
}

void TaskReporter::SetSpool(UploadSpool* spool, std::function<void()> retryUploads) {
    spool_ = spool;
    retryUploads_ = std::move(retryUploads);
}

void TaskReporter::UploadCapture(const AgentTask& task) {
    const DeviceSettings settings = settings_.Snapshot();  // settingsLock held only for the copy
    try {
        std::vector<unsigned char> jpeg;
        if (!ReadPicture(workingJpegPath_, jpeg)) return;  // no picture: no upload
        std::string body = CaptureDataBody(
            CaptureDataPrefix(settings.DeviceId, settings.ChannelNo, task, jpeg.size()),
            jpeg.data(), jpeg.size());
        std::vector<unsigned char>().swap(jpeg);  // only the body is needed from here on
        // The wire form is made here, once, so a spooled body is byte for byte what was tried.
        HttpClient::AnsiToUtf8InPlace(body);
        if (spool_ == nullptr) {
            Post(settings.ServerAddr, body);
            return;
        }
        // Stored before the first attempt, so that an agent killed before the server's answer
        // sends it at its next start. It is not flushed here: a delivered entry never needs to
        // be, and the retry round asked for below flushes one that was not delivered.
        const UploadSpool::Admission admission = spool_->Admit(body);
        if (!admission.first) {
            LogNotDelivered(task, admission, Ansi("上传缓存中还有未补传的上传"));
        } else {
            const HttpClient::Reply reply = Post(settings.ServerAddr, body);
            if (reply.Accepted()) {
                if (admission.claimed) spool_->Remove(admission.entry);
            } else {
                if (admission.claimed) spool_->Release(admission.entry);
                LogNotDelivered(task, admission, reply.Failure());
            }
        }
    } catch (const std::bad_alloc&) {
        // Not enough memory for the picture or its body: no upload.
    }
    // Also after a failure: the round flushes the entry and sends what waits behind it.
    if (retryUploads_) retryUploads_();
}

HttpClient::Reply TaskReporter::Post(const std::string& serverAddr, const std::string& wireBody) {
    HttpClient client(timeouts_);
    client.SetStopFlag(&stopping_);
    return client.PostWire(CommandUrl(serverAddr), wireBody);
}

void TaskReporter::LogNotDelivered(const AgentTask& task, const UploadSpool::Admission& admission,
                                   const std::string& why) {
    switch (admission.result) {
        case UploadSpool::AddResult::kStored:
            log_.Append(DailyLog::kWarning,
                        Ansi("证件号码%s上传中心服务器失败(%s),已存入上传缓存%s").c_str(),
                        FieldText(task.certNo).c_str(), why.c_str(), admission.entry.name.c_str());
            break;
        case UploadSpool::AddResult::kHeld:
            log_.Append(
                DailyLog::kWarning,
                Ansi("证件号码%s上传中心服务器失败(%s),无法存入上传缓存(%s),暂存内存等待重试")
                    .c_str(),
                FieldText(task.certNo).c_str(), why.c_str(), admission.error.c_str());
            break;
        case UploadSpool::AddResult::kFull: {
            const UploadSpool::Stats stats = spool_->GetStats();
            log_.Append(
                DailyLog::kError,
                Ansi("上传缓存已满(%zu个文件,%llu字节),证件号码%s的上传(%s)未能保存").c_str(),
                stats.files, static_cast<unsigned long long>(stats.bytes),
                FieldText(task.certNo).c_str(), why.c_str());
            break;
        }
        case UploadSpool::AddResult::kWriteFailed:
            log_.Append(DailyLog::kWarning,
                        Ansi("证件号码%s上传中心服务器失败(%s),无法存入上传缓存:%s").c_str(),
                        FieldText(task.certNo).c_str(), why.c_str(), admission.error.c_str());
            break;
    }
}

}  // namespace kestrel
