#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/CodePage.h"

namespace kestrel {

// One host request, copied out of its host record. Texts are zero-terminated bytes in the ANSI
// code page in fields of fixed width; a field always holds its terminator.
//
// A task whose endTime is not 0 is a video task; one with endTime 0 and a non-empty certNo is a
// snapshot task; anything else is an empty task, which does nothing.
struct AgentTask {
    char cardNo[20] = {};
    char customerName[20] = {};
    int32_t certType = 0;  // in a video task: the host's request identifier
    char certNo[20] = {};
    uint32_t startTime = 0;  // seconds since 1970 UTC: swipe time, or start of the clip
    uint32_t endTime = 0;    // end of the clip; 0 in a snapshot task
    char filePath[256] = {};

    bool IsVideo() const { return endTime != 0; }
    bool IsSnapshot() const { return endTime == 0 && certNo[0] != '\0'; }
};

// Copies text into a fixed field, cut so that the terminator always fits; the rest is zeroed.
template <size_t N>
void CopyField(char (&field)[N], const char* text, size_t length) {
    size_t n = length < N - 1 ? length : N - 1;
    std::memset(field, 0, N);
    std::memcpy(field, text, n);
}
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    CopyField(field, text.data(), text.size());
}
// The text of a field, up to its first zero or its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The destination of a task as a file-system path: filePath holds text in the agent's code page,
// as the host sends it, which differs from the file names' charset where the site's code page
// is not the locale's.
inline std::string DestinationPath(const AgentTask& task) {
    return CodePage::AnsiToFileSystem(FieldText(task.filePath));
}

}  // namespace kestrel
