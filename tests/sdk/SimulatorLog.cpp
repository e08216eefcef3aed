/*
 * Collects everything written through a stream into one string under a mutex, and counts the lines
 * of such text that contain a given piece. Single characters arrive through overflow and runs
 * through xsputn, and both append to the text that Text reads.
 */
#include "tests/sdk/SimulatorLog.h"

#include <sstream>

namespace kestrel::test {

int CountLines(const std::string& log, const std::string& piece, const std::string& other) {
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(piece) != std::string::npos &&
            (other.empty() || line.find(other) != std::string::npos)) {
            ++count;
        }
    }
    return count;
}

int SimulatorLog::overflow(int c) {
    // An end-of-file marker is not a character, so nothing is stored; returning 0 rather than eof
    // tells the stream the write did not fail.
    if (c == traits_type::eof()) return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    text_.push_back(static_cast<char>(c));
    return c;
}

std::streamsize SimulatorLog::xsputn(const char* s, std::streamsize n) {
    std::lock_guard<std::mutex> hold(mutex_);
    text_.append(s, static_cast<size_t>(n));
    return n;
}

}  // namespace kestrel::test
