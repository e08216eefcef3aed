/*
 * Carries out the host-sim modes on top of HostDesktop: it turns options into zeroed record
 * blocks, sends them to the agent, and for listen or --wait-result owns the host window and runs
 * the event loop. Run picks the mode and turns any UsageError thrown beneath it into kUsage. In
 * the waiting modes the request state lives in members: SendNext sends one request and arms its
 * timeout, OnRecord counts matching records, times round trips and posts the next send or Finish.
 * Finish is the single way out of the loop and acts only on its first call.
 */
#include "tools/host-sim/HostSimulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/HostRecords.h"
#include "platform/CodePage.h"
#include "tools/host-sim/RecordText.h"

namespace kestrel::hostsim {
namespace {

// Thrown for a bad command line; Run prints the text.
struct UsageError {
    std::string text;
};

// Absent keys give fallback. strtol with base 0 also takes "0x1f" as hex and a leading 0 as octal.
// The empty check is needed because strtol on "" leaves end at the terminator and would return 0
// as if valid.
long Number(const Options& o, const std::string& key, long fallback) {
    if (!o.Has(key)) return fallback;
    const std::string text = o.Get(key);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') throw UsageError{"--" + key + " needs a number"};
    return value;
}

// The option's UTF-8 text in the ANSI code page, checked to fit its field with a terminator.
template <size_t N>
void PutText(char (&field)[N], const Options& o, const std::string& key) {
    // An absent key gives "", so the field stays empty. For a char[20] field the limit is 19
    // bytes, which are counted after conversion to the code page.
    const std::string ansi = CodePage::Utf8ToAnsi(o.Get(key));
    if (ansi.size() > N - 1) {
        throw UsageError{"--" + key + " is longer than " + std::to_string(N - 1) +
                         " bytes in the code page " + CodePage::AnsiCodeSet()};
    }
    CopyField(field, ansi);
}

// Zeroing through memset clears padding and the unused bytes of every text field, because Block
// sends the raw object bytes.
template <typename R>
R Zeroed() {
    R record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// The record's in-memory bytes, sizeof record long, are exactly what the agent is given.
template <typename R>
std::string Block(const R& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace

std::string Options::Get(const std::string& key, const std::string& fallback) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

HostSimulator::HostSimulator(Options options, HostDesktop& desktop)
    : options_(std::move(options)), desktop_(desktop) {}

// Modes other than heartbeat-reply and send may return the exit code of the event loop. A
// UsageError thrown by Number or PutText in any helper called from here still lands in the catch
// below.
int HostSimulator::Run() {
    try {
        const std::string& mode = options_.mode;
        if (mode == "listen") return Listen();
        if (mode == "swipe") return Swipe();
        if (mode == "video") return Video();
        if (mode == "heartbeat-reply") {
            const HeartbeatReplyRecord r{
                static_cast<uint32_t>(Number(options_, "time", std::time(nullptr)))};
            return SendToAgent(kHeartbeatReply, Block(r));
        }
        if (mode == "send") {
            // -1 stands for an absent --code, so an absent code and a negative one are rejected
            // alike.
            const long code = Number(options_, "code", -1);
            if (code < 0) throw UsageError{"send needs --code"};
            std::string data;
            // An absent --hex reads as "", which ParseHex accepts as an empty block, so "send
            // --code 5" sends zero bytes.
            if (!ParseHex(options_.Get("hex"), &data)) {
                throw UsageError{"--hex needs two hexadecimal digits per byte"};
            }
            return SendToAgent(static_cast<uint32_t>(code), data);
        }
        throw UsageError{mode.empty() ? "no mode given" : "unknown mode " + mode};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "host-sim: %s\n", e.text.c_str());
        return kUsage;
    }
}

int HostSimulator::Swipe() {
    auto r = Zeroed<CardSwipeRecord>();
    // Only --card is required. The other texts may stay empty, cert-type defaults to 1 and time to
    // now.
    if (!options_.Has("card")) throw UsageError{"swipe needs --card"};
    PutText(r.cardNo, options_, "card");
    PutText(r.customerName, options_, "name");
    r.certType = static_cast<int32_t>(Number(options_, "cert-type", 1));
    PutText(r.certNo, options_, "cert-no");
    r.swipeTime = static_cast<uint32_t>(Number(options_, "time", std::time(nullptr)));
    PutText(r.filePath, options_, "path");
    const long repeat = Number(options_, "repeat", 1);
    // Number accepts 0 or negatives, so the count is checked here.
    if (repeat < 1) throw UsageError{"--repeat needs a count of at least 1"};
    return Request(kCardSwipe, Block(r), kCaptureResult, repeat);
}

int HostSimulator::Video() {
    auto r = Zeroed<VideoRecord>();
    if (!options_.Has("start") || !options_.Has("end")) {
        throw UsageError{"video needs --start and --end"};
    }
    r.requestId = static_cast<int32_t>(Number(options_, "id", 1));
    PutText(r.cardNo, options_, "card");
    PutText(r.filePath, options_, "path");
    r.startTime = static_cast<uint32_t>(Number(options_, "start", 0));
    r.endTime = static_cast<uint32_t>(Number(options_, "end", 0));
    return Request(kVideoRequest, Block(r), kVideoResult, 1);
}

int HostSimulator::Request(uint32_t code, const std::string& record, uint32_t resultCode,
                           long repeat) {
    // Without --wait-result the host window is never opened. The request goes out repeat times
    // back to back, and the first failed send ends the run with its code.
    if (!options_.Has("wait-result")) {
        for (long i = 0; i < repeat; ++i) {
            const int sent = SendToAgent(code, record);
            if (sent != kOk) return sent;
        }
        return kOk;
    }
    // The host window is there before the request leaves, and what is awaited is known: the
    // result can come back while the agent is still handling the request.
    if (!OpenWindow()) return kNoWindow;
    awaitedCode_ = resultCode;
    countLeft_ = repeat;
    requestCode_ = code;
    request_ = record;
    sendsLeft_ = repeat;
    // The statistics line appears only when --repeat was given, even as --repeat 1.
    timeRoundTrips_ = options_.Has("repeat");
    SendNext();
    // SendNext may already have called Finish when the first send failed. Its code is then
    // returned directly instead of entering a loop that a Quit issued before the loop started is
    // not relied on to end.
    return finished_ ? exitCode_ : desktop_.Run();
}

void HostSimulator::SendNext() {
    if (finished_ || sendsLeft_ == 0) return;
    --sendsLeft_;
    // expected is the round-trip count reached once this request's result is in. A timer left from
    // an earlier request then does nothing: the first send has expected 1, its result makes
    // roundTrips_ 1, and its timer firing later sees 1 >= 1.
    const long expected = roundTrips_ + 1;
    // The clock starts before the send because the result can arrive while SendToAgent is still
    // waiting.
    sentAt_ = Clock::now();
    const int sent = SendToAgent(requestCode_, request_);
    if (sent != kOk) {
        Finish(sent);
        return;
    }
    // A bad value already threw here on the first call, inside Run's try. Later calls from posted
    // tasks therefore see a valid number.
    const long seconds = Number(options_, "wait-result", 0);
    const bool armed = desktop_.After(static_cast<int>(seconds * 1000), [this, expected] {
        if (finished_ || roundTrips_ >= expected) return;
        std::fprintf(stderr, "host-sim: timed out\n");
        Finish(kNoResult);
    });
    if (!armed) {
        std::fprintf(stderr, "host-sim: cannot start a timer for the wait\n");
        Finish(kNoResult);
    }
}

// A count of -1 (no --count) never counts down, so only --timeout or a stop from outside ends the
// loop. --count 0 ends with kOk right after the window is owned.
int HostSimulator::Listen() {
    countLeft_ = Number(options_, "count", -1);
    if (!OpenWindow()) return kNoWindow;
    if (countLeft_ == 0) return kOk;
    if (options_.Has("timeout")) {
        // Without a count, listening for a while and ending is success; a missing record is not.
        const long seconds = Number(options_, "timeout", 0);
        // With --count, the timeout means the count was not reached (kNoResult). Without it, the
        // timeout is the planned end (kOk).
        const bool counting = countLeft_ > 0;
        const bool armed = desktop_.After(static_cast<int>(seconds * 1000), [this, counting] {
            if (finished_) return;
            if (counting) std::fprintf(stderr, "host-sim: timed out\n");
            Finish(counting ? kNoResult : kOk);
        });
        if (!armed) {
            std::fprintf(stderr, "host-sim: cannot start a timer for --timeout\n");
            return kNoResult;
        }
    }
    return desktop_.Run();
}

bool HostSimulator::OpenWindow() {
    std::string error;
    if (desktop_.OpenHostWindow(
            [this](uint32_t code, std::string_view data) { return OnRecord(code, data); },
            &error)) {
        return true;
    }
    std::fprintf(stderr, "host-sim: cannot open the host window: %s\n", error.c_str());
    return false;
}

// Each record is printed and flushed at once, so a reader on a pipe sees it while the sender still
// waits. The 0 returned is the message's result to the agent.
int HostSimulator::OnRecord(uint32_t code, std::string_view data) {
    std::printf("%s\n", DescribeRecord(code, data).c_str());
    std::fflush(stdout);
    if (code == kAgentHeartbeat && options_.flags.count("reply-heartbeats") != 0) {
        // Answered after the heartbeat has been handled, as a host posting its reply would.
        desktop_.Post([this] { ReplyToHeartbeat(); });
    }
    // The -1 in listen mode never counts. awaitedCode_ 0 (listen) counts any code, while a request
    // counts only its result code.
    if (countLeft_ > 0 && (awaitedCode_ == 0 || code == awaitedCode_)) {
        // requestCode_ is set only by a waiting Request, so listen mode records no timings.
        if (requestCode_ != 0) {
            const std::chrono::duration<double, std::milli> took = Clock::now() - sentAt_;
            total_ += took;
            slowest_ = std::max(slowest_, took);
            ++roundTrips_;
        }
        if (--countLeft_ == 0) {
            // Finish and SendNext are posted instead of called, so they run inside the loop after
            // this message returns. This holds even when the result came while the first request
            // was still being sent, before Run was entered.
            desktop_.Post([this] { Finish(kOk); });
        } else if (sendsLeft_ > 0) {
            desktop_.Post([this] { SendNext(); });
        }
    }
    return 0;
}

void HostSimulator::ReplyToHeartbeat() {
    // The host's current time. A failed send is only reported by SendToAgent and does not end the
    // run.
    const HeartbeatReplyRecord reply{static_cast<uint32_t>(std::time(nullptr))};
    SendToAgent(kHeartbeatReply, Block(reply));
}

// Maps a failed delivery to kNotDelivered. On success it prints the "Sent reply=" line and returns
// kOk.
int HostSimulator::SendToAgent(uint32_t code, std::string_view record) {
    int reply = 0;
    if (!desktop_.SendToAgent(code, record, &reply)) {
        std::fprintf(stderr,
                     "host-sim: the agent window %s is missing or did not take the message\n",
                     desktop_.AgentWindowName().c_str());
        return kNotDelivered;
    }
    std::printf("Sent reply=%d %s\n", reply, DescribeRecord(code, record).c_str());
    std::fflush(stdout);
    return kOk;
}

void HostSimulator::PrintRoundTrips() const {
    // The mean is total over count, for example three trips totalling 30 ms give 10. It is 0.0
    // when there were none.
    std::printf("RoundTrips count=%ld total_ms=%.3f mean_ms=%.3f slowest_ms=%.3f\n", roundTrips_,
                total_.count(), roundTrips_ > 0 ? total_.count() / roundTrips_ : 0.0,
                slowest_.count());
    std::fflush(stdout);
}

void HostSimulator::Finish(int exitCode) {
    // Only the first exit code counts, so a late timer or a second post cannot change it.
    if (finished_) return;
    finished_ = true;
    exitCode_ = exitCode;
    if (exitCode == kOk && timeRoundTrips_) PrintRoundTrips();
    desktop_.Quit(exitCode);
}

}  // namespace kestrel::hostsim
