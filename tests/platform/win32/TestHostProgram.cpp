// kestrel-test-host: a small host program for the tests, the site's registration software as the
// agent meets it: a window titled "THIRD_AGENT_HEART" that takes the agent's records, and
// WM_COPYDATA sent to the agent's window "QV_AGENT_SNAP".
//
//   kestrel-test-host CODE HEX [WAIT_CODE TIMEOUT_MS OUT_FILE]
//
// Sends the block HEX (two hexadecimal digits a byte, may be empty) under message code CODE to the
// agent and prints "sent reply=<result>". With WAIT_CODE, then waits up to TIMEOUT_MS for a
// record with that code from the agent and writes its block, byte for byte, to OUT_FILE.
// Exit: 0 done, 1 no record in time, 2 the agent's window missing or not answering, 3 the host
// window unavailable, 64 a bad command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/CopyDataHostLink.h"
#include "platform/win32/CopyDataReceiver.h"
#include "platform/win32/Win32Window.h"

namespace {

bool ParseHex(const char* text, std::string* bytes) {
    const std::string hex(text);
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return false;
        bytes->push_back(static_cast<char>(value));
    }
    return true;
}

bool ParseNumber(const char* text, unsigned long long* value) {
    char* end = nullptr;
    *value = std::strtoull(text, &end, 10);
    return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long code = 0, waitCode = 0, timeoutMs = 0;
    std::string block;
    if ((argc != 3 && argc != 6) || !ParseNumber(argv[1], &code) || code > 0xFFFFFFFFull ||
        !ParseHex(argv[2], &block) ||
        (argc == 6 && (!ParseNumber(argv[3], &waitCode) || !ParseNumber(argv[4], &timeoutMs)))) {
        std::fprintf(stderr, "usage: kestrel-test-host CODE HEX [WAIT_CODE TIMEOUT_MS OUT_FILE]\n");
        return 64;
    }

    std::string error;
    auto window = kestrel::Win32Window::Create(L"THIRD_AGENT_HEART", &error);
    if (window == nullptr) {
        std::fprintf(stderr, "kestrel-test-host: no host window: %s\n", error.c_str());
        return 3;
    }
    bool got = false;
    std::string record;
    kestrel::CopyDataReceiver receiver(*window,
                                       [&](uint32_t received, const void* data, size_t size) {
                                           if (argc == 6 && !got && received == waitCode) {
                                               record.assign(static_cast<const char*>(data), size);
                                               got = true;
                                           }
                                           return 0;
                                       });

    kestrel::CopyDataHostLink toAgent(L"QV_AGENT_SNAP");
    LRESULT reply = 0;
    if (!toAgent.Call(static_cast<uint32_t>(code), block.data(), block.size(), &reply)) {
        std::fprintf(stderr, "kestrel-test-host: the agent's window did not take the message\n");
        return 2;
    }
    std::printf("sent reply=%lld\n", static_cast<long long>(reply));
    std::fflush(stdout);
    if (argc != 6) return 0;

    if (!kestrel::Win32Window::PumpUntil([&] { return got; }, static_cast<DWORD>(timeoutMs))) {
        std::fprintf(stderr, "kestrel-test-host: no record %llu in time\n", waitCode);
        return 1;
    }
    FILE* out = std::fopen(argv[5], "wb");
    if (out == nullptr || std::fwrite(record.data(), 1, record.size(), out) != record.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "kestrel-test-host: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
