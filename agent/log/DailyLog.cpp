#include "agent/log/DailyLog.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

const char* LevelName(int level, char (&scratch)[16]) {
    switch (level) {
        case DailyLog::kDebug:
            return "Debug";
        case DailyLog::kWarning:
            return "Warning";
        case DailyLog::kError:
            return "Error";
        default:
            std::snprintf(scratch, sizeof scratch, "%d", level);
            return scratch;
    }
}

}  // namespace

DailyLog& DailyLog::Instance() {
    static DailyLog instance(Paths::SubFolder(Paths::ModuleDirectory(), "log"));
    return instance;
}

void DailyLog::Write(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Instance().AppendV(level, format, args);
    va_end(args);
}

DailyLog::DailyLog(std::string folder) : folder_(std::move(folder)) {
    FileSystem::MakeFolder(folder_);
    startStamp_ = Clock::Format(Clock::Now(), "%Y-%m-%d %H:%M:%S");
    logPath_ = folder_ + startStamp_.substr(0, 10) + ".log";
}

DailyLog::~DailyLog() = default;

void DailyLog::Append(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendV(level, format, args);
    va_end(args);
}

void DailyLog::AppendV(int level, const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(logLock_);
    if (levelThreshold_ <= 0 || level < levelThreshold_) return;

    const std::string stamp = Clock::Format(Clock::Now(), "%Y-%m-%d %H:%M:%S");
    // Every line goes to the file of its own local date, so a run across midnight switches files.
    logPath_ = folder_ + stamp.substr(0, 10) + ".log";
    if (logPath_.size() > kPathLimit) return;

    std::FILE* file = std::fopen(logPath_.c_str(), "a");
    if (file == nullptr) return;
    char message[kMessageLimit + 1];
    std::vsnprintf(message, sizeof message, format, args);
    char scratch[16];
    std::fprintf(file, "%s : [%s] %s\n", stamp.c_str(), LevelName(level, scratch), message);
    std::fclose(file);
}

std::string DailyLog::CurrentPath() const {
    std::lock_guard<std::mutex> lock(logLock_);
    return logPath_;
}

}  // namespace kestrel
