#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/FileReader.h"
#include "platform/OutputFile.h"
#include "updater/Sha256.h"

namespace kestrel {

// The SHA-256 of a file that another thread is writing, started while it is written: a thread of
// its own reads back (from the page cache) what has been written and hashes it, on processor time
// nothing else wants. Finish() takes over at the caller's priority for whatever is left.
//
// On a fast link hashing runs about as fast as the bytes arrive: done in the receiving thread it
// adds most of its time to the download, and done at full priority beside the transfer it slows
// the transfer down. This way a slow link hashes as the bytes arrive, and a fast one while the
// files are flushed to disk.
//
// The writer calls Written() after each piece it appended, Complete() when the file is whole (the
// thread then ends by itself once it has caught up), and Finish() when it needs the digest.
class FollowingHash {
  public:
    // Reads file (written from its start) through a reader of its own, so the writer may close
    // file before Finish(). A file that is not open has no digest.
    explicit FollowingHash(const OutputFile& file);
    // Stops the hashing thread without hashing the rest.
    ~FollowingHash();
    FollowingHash(const FollowingHash&) = delete;
    FollowingHash& operator=(const FollowingHash&) = delete;

    // bytes more have been written at the end of the file.
    void Written(uint64_t bytes);
    // Nothing more will be written.
    void Complete();
    // The digest of all written bytes as 64 lower-case hex digits, "" when the file could not be
    // read back (it then matches no listed hash). Waits for the thread, or hashes what it has
    // not reached yet. Call once.
    std::string Finish();

  private:
    void Run();
    // Hashes the next piece of the file below end into buffer; false (and failed_) on a read
    // error or a file shorter than written.
    bool HashPiece(uint64_t end, char* buffer, size_t size);
    void CloseFile();

    FileReader reader_;
    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t written_ = 0;  // guarded by mutex_
    bool complete_ = false;
    std::atomic<bool> handOver_{false};  // Finish() or the destructor wants the thread gone

    // Used by the hashing thread until it is joined, then by Finish().
    Sha256 hash_;
    uint64_t hashed_ = 0;
    bool failed_ = false;
    bool done_ = false;  // digest_ holds the digest of the complete file
    std::string digest_;

    std::thread thread_;
};

}  // namespace kestrel
