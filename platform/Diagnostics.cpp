/*
 * Writes "Kestrel: "-prefixed lines to standard error or to a test sink, with one shared mutex
 * serializing every call. It keeps the last text said for each topic so that repeats are
 * suppressed.
 */
#include "platform/Diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace kestrel {
namespace {

struct State {
    std::mutex lock;
    std::map<std::string, std::string> lastSaid;  // topic -> text
    std::function<void(const std::string&)> sink;
};

State& Shared() {
    // Never deleted, so the state stays usable by threads still running during static destruction.
    static State* state = new State;  // used by threads that may outlive static destruction
    return *state;
}

void Emit(State& state, const std::string& text) {
    const std::string line = "Kestrel: " + text + "\n";
    if (state.sink) {
        state.sink(line);
        return;
    }
    size_t done = 0;
    // Loops over partial writes and retries on EINTR; any other failure drops the rest of the
    // line.
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // no standard error: nobody to tell
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void Diagnostics::Say(const std::string& text) {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    Emit(state, text);
}

void Diagnostics::SayChanged(const std::string& topic, const std::string& text) {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    // operator[] creates an empty entry for a new topic, so an empty text on a new topic is never
    // emitted.
    std::string& last = state.lastSaid[topic];
    if (last == text) return;
    last = text;
    Emit(state, text);
}

void Diagnostics::Clear(const std::string& topic) {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.lastSaid.erase(topic);
}

void Diagnostics::SetSinkForTesting(std::function<void(const std::string& line)> sink) {
    State& state = Shared();
    std::lock_guard<std::mutex> hold(state.lock);
    state.sink = std::move(sink);
}

}  // namespace kestrel
