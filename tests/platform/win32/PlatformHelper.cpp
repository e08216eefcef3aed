// A second process for the platform tests.
//   kestrel-platform-helper lock NAME         exit 0 when it took InstanceLock NAME, 1 when
//                                             another process holds it, 2 on failure
//   kestrel-platform-helper args FILE ARG...  writes each ARG as the runtime parsed it to FILE,
//                                             one per line, through a temporary and a rename
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/FileSystem.h"
#include "platform/InstanceLock.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "lock" && argc == 3) {
        kestrel::InstanceLock lock(argv[2]);
        switch (lock.result()) {
            case kestrel::InstanceLock::Result::Acquired:
                return 0;
            case kestrel::InstanceLock::Result::AlreadyRunning:
                return 1;
            case kestrel::InstanceLock::Result::Failed:
                return 2;
        }
    }
    if (command == "args" && argc >= 3) {
        const std::string file = argv[2];
        {
            std::ofstream out(file + ".tmp", std::ios::binary | std::ios::trunc);
            for (int i = 3; i < argc; ++i) out << "[" << argv[i] << "]\n";
        }
        return kestrel::FileSystem::Replace(file + ".tmp", file) ? 0 : 2;
    }
    std::fprintf(stderr, "usage: kestrel-platform-helper lock NAME | args FILE ARG...\n");
    return 2;
}
