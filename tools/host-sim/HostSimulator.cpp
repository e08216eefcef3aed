#include "tools/host-sim/HostSimulator.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/HostRecords.h"
#include "platform/CodePage.h"
#include "tools/host-sim/RecordText.h"

namespace kestrel::hostsim {
namespace {

// Thrown for a bad command line; main prints the text and the usage.
struct UsageError {
    std::string text;
};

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
    const std::string ansi = CodePage::Utf8ToAnsi(o.Get(key));
    if (ansi.size() > N - 1) {
        throw UsageError{"--" + key + " is longer than " + std::to_string(N - 1) +
                         " bytes in the code page " + CodePage::AnsiCodeSet()};
    }
    CopyField(field, ansi);
}

template <typename R>
QByteArray Block(const R& record) {
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace

std::string Options::Get(const std::string& key, const std::string& fallback) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

HostSimulator::HostSimulator(Options options)
    : options_(std::move(options)), toAgent_(windowbus::kAgentWindowTitle) {}

HostSimulator::~HostSimulator() = default;

int HostSimulator::Run() {
    try {
        const std::string& mode = options_.mode;
        if (mode == "listen") {
            countLeft_ = Number(options_, "count", -1);
            return Listen(0);
        }
        if (mode == "swipe") {
            auto r = CardSwipeRecord{};
            std::memset(&r, 0, sizeof r);
            if (!options_.Has("card")) throw UsageError{"swipe needs --card"};
            PutText(r.cardNo, options_, "card");
            PutText(r.customerName, options_, "name");
            r.certType = static_cast<int32_t>(Number(options_, "cert-type", 1));
            PutText(r.certNo, options_, "cert-no");
            r.swipeTime = static_cast<uint32_t>(Number(options_, "time", std::time(nullptr)));
            PutText(r.filePath, options_, "path");
            if (options_.Has("wait-result") && !OpenWindow()) return kNoWindow;
            const int sent =
                SendToAgent(kCardSwipe, Block(r), DescribeRecord(kCardSwipe, Block(r)));
            if (sent != kOk || !options_.Has("wait-result")) return sent;
            countLeft_ = 1;
            return Listen(kCaptureResult);
        }
        if (mode == "video") {
            auto r = VideoRecord{};
            std::memset(&r, 0, sizeof r);
            if (!options_.Has("start") || !options_.Has("end")) {
                throw UsageError{"video needs --start and --end"};
            }
            r.requestId = static_cast<int32_t>(Number(options_, "id", 1));
            PutText(r.cardNo, options_, "card");
            PutText(r.filePath, options_, "path");
            r.startTime = static_cast<uint32_t>(Number(options_, "start", 0));
            r.endTime = static_cast<uint32_t>(Number(options_, "end", 0));
            if (options_.Has("wait-result") && !OpenWindow()) return kNoWindow;
            const int sent =
                SendToAgent(kVideoRequest, Block(r), DescribeRecord(kVideoRequest, Block(r)));
            if (sent != kOk || !options_.Has("wait-result")) return sent;
            countLeft_ = 1;
            return Listen(kVideoResult);
        }
        if (mode == "heartbeat-reply") {
            HeartbeatReplyRecord r{
                static_cast<uint32_t>(Number(options_, "time", std::time(nullptr)))};
            return SendToAgent(kHeartbeatReply, Block(r),
                               DescribeRecord(kHeartbeatReply, Block(r)));
        }
        if (mode == "send") {
            const long code = Number(options_, "code", -1);
            if (code < 0) throw UsageError{"send needs --code"};
            const QByteArray data =
                QByteArray::fromHex(QByteArray::fromStdString(options_.Get("hex")));
            return SendToAgent(static_cast<uint32_t>(code), data,
                               DescribeRecord(static_cast<uint32_t>(code), data));
        }
        throw UsageError{mode.empty() ? "no mode given" : "unknown mode " + mode};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "host-sim: %s\n", e.text.c_str());
        return kUsage;
    }
}

bool HostSimulator::OpenWindow() {
    if (window_) return true;
    window_ = std::make_unique<DbusWindowService>(
        windowbus::kHostWindowTitle,
        [this](uint32_t code, const QByteArray& data) { return OnRecord(code, data); });
    std::string error;
    if (!window_->Start(&error)) {
        std::fprintf(stderr, "host-sim: cannot open the host window: %s\n", error.c_str());
        window_.reset();
        return false;
    }
    return true;
}

int HostSimulator::Listen(uint32_t awaitedCode) {
    awaitedCode_ = awaitedCode;
    if (!OpenWindow()) return kNoWindow;
    if (countLeft_ == 0) return kOk;
    const std::string waitKey = options_.mode == "listen" ? "timeout" : "wait-result";
    if (options_.Has(waitKey)) {
        const long seconds = Number(options_, waitKey, 0);
        // Without a count, listening for a while and ending is success; a missing result is not.
        const int onTimeout = countLeft_ < 0 ? kOk : kNoResult;
        QTimer::singleShot(static_cast<int>(seconds * 1000), this, [this, onTimeout] {
            if (countLeft_ != 0) {
                if (onTimeout != kOk) std::fprintf(stderr, "host-sim: timed out\n");
                Finish(onTimeout);
            }
        });
    }
    QCoreApplication::exec();
    return exitCode_;
}

int HostSimulator::OnRecord(uint32_t code, const QByteArray& data) {
    std::printf("%s\n", DescribeRecord(code, data).c_str());
    std::fflush(stdout);
    if (code == kAgentHeartbeat && options_.flags.count("reply-heartbeats") != 0) {
        // Answered after the heartbeat has been handled, as a host posting its reply would.
        QTimer::singleShot(0, this, [this] { ReplyToHeartbeat(); });
    }
    if (countLeft_ > 0 && (awaitedCode_ == 0 || code == awaitedCode_) && --countLeft_ == 0) {
        QTimer::singleShot(0, this, [this] { Finish(kOk); });
    }
    return 0;
}

void HostSimulator::ReplyToHeartbeat() {
    HeartbeatReplyRecord reply{static_cast<uint32_t>(std::time(nullptr))};
    SendToAgent(kHeartbeatReply, Block(reply), DescribeRecord(kHeartbeatReply, Block(reply)));
}

int HostSimulator::SendToAgent(uint32_t code, const QByteArray& record, const std::string& what) {
    int reply = 0;
    if (!toAgent_.Call(code, record.constData(), static_cast<size_t>(record.size()), &reply)) {
        std::fprintf(stderr,
                     "host-sim: the agent window %s is missing or did not take the message\n",
                     toAgent_.BusName().toStdString().c_str());
        return kNotDelivered;
    }
    std::printf("Sent reply=%d %s\n", reply, what.c_str());
    std::fflush(stdout);
    return kOk;
}

void HostSimulator::Finish(int exitCode) {
    exitCode_ = exitCode;
    QCoreApplication::quit();
}

}  // namespace kestrel::hostsim
