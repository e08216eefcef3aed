#pragma once

#include <QString>
#include <string_view>

namespace kestrel::windowbus {

// How the host link maps top-level windows onto the D-Bus session bus: the window titled T is
// the bus name "org.kestrel.window.T" and serves, at object path "/", interface
// "org.kestrel.Window", the method "CopyData(u code, ay data) -> i". code is the message code, data
// the record bytes, the reply the receiver's result.
inline constexpr const char* kNamePrefix = "org.kestrel.window.";
inline constexpr const char* kObjectPath = "/";
inline constexpr const char* kInterface = "org.kestrel.Window";
inline constexpr const char* kCopyDataMethod = "CopyData";
// "Show() -> b": brings the window to the front; false when the window does not offer it.
inline constexpr const char* kShowMethod = "Show";

// The agent's main window and the host program's window.
inline constexpr const char* kAgentWindowTitle = "QV_AGENT_SNAP";
inline constexpr const char* kHostWindowTitle = "THIRD_AGENT_HEART";

// Longest wait for a receiver to handle one message. A receiver that answers within it has
// handled the message; one that does not is taken as hung and the message as not delivered, so
// a hung host never stops an agent thread for good. Thirty seconds is far above any real
// handler (the agent's own handler only copies, queues and logs) yet short enough for shutdown.
inline constexpr int kDefaultCallTimeoutMs = 30000;

// "org.kestrel.window." + title.
inline QString BusNameFor(std::string_view title) {
    return QString::fromLatin1(kNamePrefix) +
           QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

}  // namespace kestrel::windowbus
