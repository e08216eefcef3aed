#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kestrel {

// A file read at given offsets, which may still be growing in another thread's hands (see
// OutputFile::OpenReader): a read never moves any position a writer relies on. On Windows the
// file is opened sharing read, write and delete, so the writer, a rename and a removal all go on.
//
// Used by one thread at a time (it may be handed to another). Move-only; closes the file when it
// goes.
class FileReader {
  public:
    FileReader() = default;
    ~FileReader() { Close(); }
    FileReader(FileReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    FileReader& operator=(FileReader&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file at path for reading (links followed). Not open when it cannot be.
    static FileReader Open(const std::string& path);

    bool isOpen() const { return handle_ != -1; }
    // Reads up to size bytes at offset into buffer. Returns how many were read: 0 at the end of
    // the file, -1 on a read error or when not open. Interrupted reads are retried.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size);
    void Close();

  private:
    friend class OutputFile;
    explicit FileReader(std::intptr_t handle) : handle_(handle) {}

    std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1: none
};

}  // namespace kestrel
