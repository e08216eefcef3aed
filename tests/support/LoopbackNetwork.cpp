// Linux: the interfaces of this process's own network namespace.
#include "tests/support/LoopbackNetwork.h"

#include <fstream>
#include <sstream>

namespace kestrel::test {

bool LoopbackOnlyNetwork() {
    // /proc/self/net/dev lists the interfaces of this process's own network namespace (unlike
    // /sys/class/net, which shows the namespace sysfs was mounted in). Two header lines, then one
    // line per interface: "  name: counters...".
    std::ifstream dev("/proc/self/net/dev");
    if (!dev) return false;
    std::string line;
    int interfaces = 0;
    for (int number = 0; std::getline(dev, line); ++number) {
        if (number < 2) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream name(line.substr(0, colon));
        std::string interface;
        name >> interface;
        if (interface != "lo") return false;
        ++interfaces;
    }
    return interfaces == 1;
}

}  // namespace kestrel::test
