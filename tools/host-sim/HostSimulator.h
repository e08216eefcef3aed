#pragma once

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/linux/CopyDataHostLink.h"
#include "platform/linux/DbusWindowService.h"

namespace kestrel::hostsim {

// The parsed command line: a mode, "--key value" options and the one flag --reply-heartbeats.
struct Options {
    std::string mode;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool Has(const std::string& key) const { return values.count(key) != 0; }
    std::string Get(const std::string& key, const std::string& fallback = "") const;
};

// Exit codes of host-sim.
enum ExitCode {
    kOk = 0,
    kNoResult = 1,      // the awaited result or record count did not come in time
    kNotDelivered = 2,  // the agent window is missing or did not take the message
    kNoWindow = 3,      // the host window cannot be owned (bus missing, name taken)
    kUsage = 64,
};

// A stand-in host program: the window "THIRD_AGENT_HEART" that prints what the agent sends,
// answers heartbeats when asked to, and sends the requests of its command line to the agent
// window "QV_AGENT_SNAP".
class HostSimulator : public QObject {
    Q_OBJECT
  public:
    explicit HostSimulator(Options options);
    ~HostSimulator() override;

    // Runs the mode; returns the process exit code. REQUIRES: a QCoreApplication exists.
    int Run();

  private:
    int Listen(uint32_t awaitedCode);
    bool OpenWindow();
    int OnRecord(uint32_t code, const QByteArray& data);
    int SendToAgent(uint32_t code, const QByteArray& record, const std::string& what);
    void ReplyToHeartbeat();
    void Finish(int exitCode);

    Options options_;
    CopyDataHostLink toAgent_;
    std::unique_ptr<DbusWindowService> window_;
    uint32_t awaitedCode_ = 0;  // 0: count every record
    long countLeft_ = -1;       // -1: no limit
    int exitCode_ = kOk;
};

}  // namespace kestrel::hostsim
