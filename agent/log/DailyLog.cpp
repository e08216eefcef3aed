#include "agent/log/DailyLog.h"

#include <cstdio>
#include <string>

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

// Appends message to line with every control character written as an escape ("\n", "\r",
// "\t", "\xNN"), so that one call is one line whatever the texts from outside (host records,
// server replies, file names) hold. Bytes from 0x80 up pass as they are: in the ANSI code page
// (GBK) no byte of a multi-byte character lies below 0x40, so no character is split.
void AppendEscaped(std::string& line, const char* message) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char* at = message; *at != '\0'; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c >= 0x20 && c != 0x7F) {
            line.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else {
            line += "\\x";
            line.push_back(kHex[c >> 4]);
            line.push_back(kHex[c & 15]);
        }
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
    std::string escaped;
    AppendEscaped(escaped, message);
    if (escaped.size() > kMessageLimit) escaped.resize(kMessageLimit);
    char scratch[16];
    std::fprintf(file, "%s : [%s] %s\n", stamp.c_str(), LevelName(level, scratch), escaped.c_str());
    std::fclose(file);
}

std::string DailyLog::CurrentPath() const {
    std::lock_guard<std::mutex> lock(logLock_);
    return logPath_;
}

}  // namespace kestrel
