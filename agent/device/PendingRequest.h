#pragma once

#include <cstdint>

#include "agent/pipeline/AgentTask.h"

namespace kestrel {

// What a parked request waits for; the values are those of the record's kind field.
enum class PendingKind : int32_t {
    PendingCapture = 0,       // family 3 snapshot waiting for the logon or the stream
    TimerPolledDownload = 1,  // family 1 clip; its key is the id of the window timer polling it
    CallbackDownload = 2,     // family 2 clip; ended by the library's progress callback
    NotifiedDownload = 3,     // family 3 clip; ended by a window notification
};

// One request that waits for an asynchronous device event. It carries its own copy of the
// request, so it outlives the worker's AgentTask.
struct PendingRequest {
    AgentTask task;
    // What the awaited event names: the family 3 logon id (waiting for the logon or the stream),
    // or the transfer handle / transfer id of a download.
    int32_t handle = -1;
    PendingKind kind = PendingKind::PendingCapture;
    // The handle is a family 3 logon id that the record waits on (a capture, or a download not
    // yet started), not a transfer. The library counts logons and transfers apart, so the two
    // kinds of id can be equal; a logon notification concerns only records with this set.
    bool waitsForLogon = false;
};

}  // namespace kestrel
