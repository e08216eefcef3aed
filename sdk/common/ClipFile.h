#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace kestrel::recorder {

struct ClipFileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using ClipFile = std::unique_ptr<std::FILE, ClipFileCloser>;

// The destination of a downloaded clip, created or emptied, opened for binary writing. Only a
// regular file is accepted, and a link at path is never followed: the host program names the
// path, and the folder may be one other users can write. Null when path is anything else or
// cannot be opened. Never blocks on what lies at path (a FIFO or a pipe fails instead).
ClipFile OpenClipDestination(const std::string& path);

}  // namespace kestrel::recorder
