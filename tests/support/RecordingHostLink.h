#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HostLink.h"

namespace kestrel::test {

// A host that records every message it is sent. With present cleared it plays the missing host
// window: nothing is delivered and Send answers false.
class RecordingHostLink : public HostLink {
  public:
    struct Message {
        uint32_t code;
        std::string record;
    };

    bool present = true;

    bool HostPresent() override { return present; }
    bool Send(uint32_t code, const void* record, size_t size) override {
        if (!present) return false;
        std::lock_guard<std::mutex> lock(messagesLock_);
        messages_.push_back({code, std::string(static_cast<const char*>(record), size)});
        return true;
    }

    std::vector<Message> Messages() const {
        std::lock_guard<std::mutex> lock(messagesLock_);
        return messages_;
    }
    // A message's record as T (the test checks the size separately).
    template <typename T>
    static T As(const Message& message) {
        T value{};
        std::memcpy(&value, message.record.data(), std::min(sizeof value, message.record.size()));
        return value;
    }

  private:
    mutable std::mutex messagesLock_;
    std::vector<Message> messages_;  // guarded by messagesLock_
};

}  // namespace kestrel::test
