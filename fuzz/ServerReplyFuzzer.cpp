// Any reply body the central server (or whatever answers at its address) sends to "version" and
// "Online".
#include <cstdlib>

#include "agent/server/ServerProtocol.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    const std::string reply(fuzz::AsText(data, size));
    const VersionReply version = ReadVersionReply(reply);
    if (version.ftpAddress.size() > reply.size()) std::abort();
    const OnlineReply online = ReadOnlineReply(reply);
    if (online.remind == RemindChange::kArm && online.remindText.empty()) std::abort();
    if (online.remindText.size() > reply.size()) std::abort();
    return 0;
}
