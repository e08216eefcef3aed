#pragma once

#include <cstdint>
#include <string>

#include "agent/pipeline/AgentTask.h"
#include "agent/pipeline/HostRecords.h"

namespace kestrel {

// Every record the agent sends to the host is built here, so each field's content (the constant
// ones, the cut of a long text, the zeroed rest) is decided in one place. Texts are copied in the
// agent's code page as they stand, cut to their field with the terminator kept.

// CaptureResult (2055) for a finished snapshot task; success is 1 when a picture was taken.
CaptureResultRecord CaptureResultFor(const AgentTask& task, int32_t success);

// VideoResult (2076) for a finished clip: the host's request identifier, the card and the file.
VideoRecord VideoResultFor(const AgentTask& task);

// VideoResult (2076) refusing a video request while the central server says the agent is not
// normal: identifier 0, card "0000", file "00000", the request's span.
VideoRecord VideoRefusalFor(const AgentTask& task);

// AgentHeartbeat (2064): the agent's executable path, the recorder's serial (up to its first
// zero byte), the time.
AgentHeartbeatRecord AgentHeartbeatFor(const std::string& exePath, const std::string& deviceSerial,
                                       uint32_t now);

}  // namespace kestrel
