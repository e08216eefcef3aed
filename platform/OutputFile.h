#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/FileReader.h"

namespace kestrel {

// A new file that one writer fills from its start, made under a name of its own so that nothing
// else writes there: a download staged beside the file it will replace. Only this user can open
// it (Linux: mode 0600 until TakeModeOf; Windows: the folder's access list). Others may read it
// while it is written (OpenReader), and it may be renamed or removed while a reader holds it.
//
// The flushes are the caller's to choose: StartFlush() hands the written bytes to the disk without
// waiting, Flush() waits until they are there. Close() alone promises nothing about the disk.
//
// Owned and used by one thread; the file's name is not removed when the object goes (the owner
// decides). Move-only; closes the file when it goes.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { Close(); }
    OutputFile(OutputFile&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
    OutputFile& operator=(OutputFile&& other) noexcept {
        if (this != &other) {
            Close();
            path_ = std::move(other.path_);
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates and opens a new file in folder (which ends with a separator) named namePrefix
    // followed by 6 random letters and digits, never an existing file. An object that is not
    // open when that fails (the folder is missing or not writable).
    static OutputFile CreateUnique(const std::string& folder, const std::string& namePrefix);

    bool isOpen() const;
    // The file's full path, "" when none was made.
    const std::string& path() const { return path_; }

    // Appends size bytes at the end of what was written. False when not all could be written
    // (the disk is full); the file then holds an unknown part of them.
    bool Write(const void* data, size_t size);

    // Linux: gives the file the permission bits of the regular file at other (links followed),
    // or fallbackMode when there is none. Windows: nothing to do (the access list stays the
    // folder's). False when the bits could not be set.
    bool TakeModeOf(const std::string& other, int fallbackMode);

    // Starts writing what has been written to the disk and returns at once (Linux:
    // sync_file_range; Windows: nothing, the system's own write-behind does it).
    void StartFlush();
    // Waits until the written bytes are on the disk. False when they may not be.
    bool Flush();
    // Closes the file; false when the system reports a write that failed. Nothing more can be
    // written; the name stays.
    bool Close();

    // A reader of this file with a handle of its own: it reads what the writer has written,
    // and stays usable after Close(). Not open when the file is not.
    FileReader OpenReader() const;

  private:
    std::string path_;
    std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1: none
};

}  // namespace kestrel
