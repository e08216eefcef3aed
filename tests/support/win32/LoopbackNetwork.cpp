// Windows: loopback-only when the system lists no network adapter but loopback
// (GetAdaptersAddresses) and a socket of this process has no route to any address beyond
// loopback. Under Wine the two answers come from different places: the adapters from the
// prefix's device service, the sockets from the prefix's wineserver, each in the network
// namespace of the program that started it. A wineserver left running by a program started
// outside the loopback-only namespace makes sockets there, whatever namespace the test runs in:
// only the route check sees that.
#include "tests/support/LoopbackNetwork.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// (after winsock2.h, which it needs)
#include <iphlpapi.h>

#include <vector>

namespace kestrel::test {
namespace {

bool OnlyLoopbackAdapters() {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result =
            GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return false;  // ERROR_NO_DATA: not even loopback
    int loopbacks = 0;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK) return false;
        ++loopbacks;
    }
    return loopbacks >= 1;
}

// Whether a socket has a route to address: connecting a UDP socket only picks the route and sends
// nothing.
bool Routable(int family, const char* address) {
    sockaddr_storage target{};
    int length = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&target);
        in->sin_family = AF_INET;
        in->sin_port = htons(9);
        inet_pton(AF_INET, address, &in->sin_addr);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(9);
        inet_pton(AF_INET6, address, &in6->sin6_addr);
        length = sizeof *in6;
    }
    const SOCKET s = socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    const bool routed = connect(s, reinterpret_cast<const sockaddr*>(&target), length) == 0;
    closesocket(s);
    return routed;
}

bool NoRouteBeyondLoopback() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    // The private ranges a site's LAN uses, a public address and a global IPv6 one.
    const bool routed = Routable(AF_INET, "10.0.0.1") || Routable(AF_INET, "172.16.0.1") ||
                        Routable(AF_INET, "192.168.0.1") || Routable(AF_INET, "198.51.100.1") ||
                        Routable(AF_INET6, "2001:db8::1");
    WSACleanup();
    return !routed;
}

}  // namespace

bool LoopbackOnlyNetwork() {
    return OnlyLoopbackAdapters() && NoRouteBeyondLoopback();
}

}  // namespace kestrel::test
