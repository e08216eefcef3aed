#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kestrel {

// A file at a path the host program chose (a picture's or a clip's destination), which may lie in
// a folder that other users can write. Its last component is never followed as a symbolic link,
// and only a regular file is written: opening a FIFO, a device or a socket there could block
// without bound or have effects of its own. Folders above it are followed as usual.
//
// On Windows a reparse point (symbolic link, junction) stands for the link, and a pipe or device
// for what is not a regular file.
//
// Thread-safety: the functions keep no state; any thread may call them.
class DestinationFile {
  public:
    // True when nothing is at path or a regular file is (checked without following a link).
    static bool Acceptable(const std::string& path);

    // Replaces the content of the regular file at path with size bytes from data, creating it
    // (mode 0666 less the umask) when absent. False, with nothing written, when path is a
    // symbolic link, is not a regular file or cannot be opened; a write that fails part way
    // removes the file, so no torn picture stays behind.
    static bool Write(const std::string& path, const void* data, size_t size);

    // Write on a thread of its own, waiting for it at most limit: a destination held up in the
    // file system (a hung network share) does not hold the caller. False when the limit passed;
    // the write then ends on its own and its outcome is dropped.
    static bool WriteWithin(const std::string& path, std::string bytes,
                            std::chrono::milliseconds limit);

    // Removes the regular file at path; a link or anything else there is left alone. True when a
    // file was removed.
    static bool RemoveRegular(const std::string& path);
};

}  // namespace kestrel
