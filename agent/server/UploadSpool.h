#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class DailyLog;

// Uploads the central server did not take, kept on disk until a retry delivers them. Each entry
// is the exact request body as it went (or would have gone) on the wire, in a file of its own
// named by a counter ("0000000000000042.upload"), never by anything the customer gave. A file
// holds one header line, "KESTREL-UPLOAD 1 <body length> <BLAKE2b-128 of the body, hex>\n", then
// the body; a file that does not match its header is corrupt and is moved aside into
// "corrupt/" instead of being sent. Files are written under a temporary name and renamed, so an
// agent that dies leaves either a whole entry or a "*.tmp" file that the next Open removes.
// Add does not wait for the disk (a swipe's result must not wait for it either); SyncPending,
// called by the retry thread right after, flushes new entries and the folder, so a power loss
// can only take the entries of the last moments, and those are caught by the header check.
//
// The spool is bounded by a count of files and a total of bytes; an entry that would pass
// either bound is refused (Add answers kFull) and nothing already stored is dropped. The first
// refusal of a full spool is said once on standard error, again only after room was made.
//
// Thread-safety: every member may be called from any thread; the state is guarded by mutex_.
// File writes and reads run outside the lock. Entries are handed out oldest first.
// REQUIRES: log outlives the spool.
class UploadSpool {
  public:
    struct Limits {
        size_t maxFiles = 0;
        uint64_t maxBytes = 0;  // file sizes, header lines included
    };
    struct Stats {
        size_t files = 0;
        uint64_t bytes = 0;
    };
    // One stored upload: its counter and its file name inside the folder.
    struct Entry {
        uint64_t id = 0;
        std::string name;
    };
    enum class AddResult { kStored, kFull, kWriteFailed };
    enum class ReadResult { kOk, kCorrupt, kGone };

    // folder ends with "/". Nothing touches the disk before Open.
    UploadSpool(std::string folder, Limits limits, DailyLog& log);
    UploadSpool(const UploadSpool&) = delete;
    UploadSpool& operator=(const UploadSpool&) = delete;

    // Makes the folder (mode 0700; an existing one must be this user's and private), removes
    // the temporary files of an interrupted write and takes stock of the entries earlier runs
    // left. False when the folder is unusable; Add then tries again each time.
    bool Open();

    const std::string& Folder() const { return folder_; }
    const Limits& limits() const { return limits_; }
    Stats GetStats() const;
    bool Empty() const;

    // Stores body as the newest entry. name gets the entry's file name (kStored); error gets why
    // it could not be written (kWriteFailed). kFull leaves the disk as it was.
    AddResult Add(std::string_view body, std::string* name = nullptr, std::string* error = nullptr);

    // Flushes the entries added since the last call, and the folder, to the disk.
    void SyncPending();

    // The oldest entry, or none when the spool is empty.
    std::optional<Entry> Oldest() const;
    // Reads an entry's body and checks it against its header. kGone: the file went away (the
    // entry is forgotten); kCorrupt: it does not match (the caller moves it aside).
    ReadResult Read(const Entry& entry, std::string& body);
    // The entry was delivered: its file is deleted.
    void Remove(const Entry& entry);
    // Moves a corrupt entry into "corrupt/" with a Warning line saying why; the entry is never
    // handed out again (even when the move itself fails).
    void MoveAside(const Entry& entry, const std::string& reason);

    // The header line of a body; exposed for tests that forge entries.
    static std::string HeaderFor(std::string_view body);

  private:
    bool OpenLocked();  // REQUIRES: mutex_ held
    void Forget(const Entry& entry);

    const std::string folder_;
    const Limits limits_;
    DailyLog& log_;

    mutable std::mutex mutex_;
    bool open_ = false;                   // GUARDED_BY(mutex_)
    std::map<uint64_t, uint64_t> sizes_;  // GUARDED_BY(mutex_): id -> file size, oldest first
    uint64_t bytes_ = 0;                  // GUARDED_BY(mutex_): sum of sizes_
    size_t reservedFiles_ = 0;            // GUARDED_BY(mutex_): entries being written
    uint64_t reservedBytes_ = 0;          // GUARDED_BY(mutex_)
    uint64_t nextId_ = 1;                 // GUARDED_BY(mutex_)
    std::vector<uint64_t> unsynced_;      // GUARDED_BY(mutex_): added, not yet flushed
    bool fullSaid_ = false;               // GUARDED_BY(mutex_): "full" was said on stderr
};

}  // namespace kestrel
