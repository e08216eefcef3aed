#pragma once

#include <cstdint>
#include <string>

#include "sdk/netsdk/NetSDK.h"

namespace kestrel {

// The receiver of every NetSDK (family 4) call. The library keeps its state itself, so this
// object only forwards; the agent holds one for the whole run. Any thread may call.
class NorvelSdk {
  public:
    // The family as the diagnostic lines name it.
    static constexpr const char* kFamilyName = "4 (Norvel, NetSDK)";
    // NetSDK ordinal 1 with 0, 0; the result is ignored.
    void Init();
    // Ordinal 5 with a zeroed 424-byte information block and an error code set to 0. The login
    // id, or -1 when the library answers 0.
    int32_t Login(const std::string& ip, int32_t port, const std::string& user,
                  const std::string& password);
    void Logout(int32_t loginId);  // ordinal 7
    // Ordinal 15; channelNo is the configured ChannelNo (counted from 1), passed on as
    // channelNo - 1 with mode and window in the 20-byte request. The live-view handle, or -1 when
    // the library answers 0.
    int32_t StartRealPlay(int32_t loginId, int channelNo, int32_t mode, uint32_t window);
    // Ordinal 66. True when the low 8 bits of the library's result are nonzero.
    bool CapturePicture(int32_t realHandle, const std::string& bmpPath);

  private:
    NetSdkClient client_;
};

}  // namespace kestrel
