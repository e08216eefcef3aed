#pragma once

#include <cstdarg>
#include <mutex>
#include <string>

namespace kestrel {

// The agent's diary: one file per local date, "<program folder>/log/YYYY-MM-DD.log", one line per
// call in the form "%s : [%s] %s\n" (local time, level name, message). Every line is opened,
// appended and closed under one lock, so it is on disk when Write returns and lines from
// different threads never interleave. Failures are silent: a line that cannot be written is
// lost and the next call tries again. Messages are bytes in the ANSI code page; control
// characters in them (a line break in a host record, a server reply) are written as escapes
// ("\n", "\r", "\t", "\xNN"), so one call is always one line. Longer messages are cut after
// escaping.
//
// Levels: 1 "Debug", 2 "Warning", 3 "Error"; below 1 nothing is written; a level above 3 has no
// name in the log format and is written with its number as the name ("[4]").
class DailyLog {
  public:
    enum Level { kDebug = 1, kWarning = 2, kError = 3 };

    // Longest message kept; longer ones are cut.
    static constexpr size_t kMessageLimit = 2047;
    // Longest file path used; a log path that would be longer is not written to.
    static constexpr size_t kPathLimit = 4095;

    // The process-wide log in the "log" folder beside the executable. The first call creates the
    // folder (one level, not its parents); call it early in main().
    static DailyLog& Instance();
    // Shorthand for Instance().Append(level, format, ...).
    static void Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A log writing into folder (which should end with "/"); used by Instance() and by tests.
    explicit DailyLog(std::string folder);
    virtual ~DailyLog();
    DailyLog(const DailyLog&) = delete;
    DailyLog& operator=(const DailyLog&) = delete;

    void Append(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void AppendV(int level, const char* format, va_list args);

    // Path of the file the last line went to (or will go to before the first line).
    std::string CurrentPath() const;

  private:
    const int levelThreshold_ = 1;
    const std::string folder_;
    std::string startStamp_;  // local time of construction; its date names the first file
    std::string logPath_;
    mutable std::mutex logLock_;
};

}  // namespace kestrel
