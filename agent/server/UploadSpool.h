#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class DailyLog;

// Uploads not yet taken by the central server, kept on disk until one delivers them. Each entry
// is the exact request body as it goes on the wire, in a file of its own named by a counter
// ("0000000000000042.upload"), never by anything the customer gave. A file holds one header
// line, "KESTREL-UPLOAD 1 <body length> <BLAKE2b-128 of the body, hex>\n", then the body; a file
// that does not match its header is corrupt and is moved aside into "corrupt/" instead of being
// sent. Files are written under a temporary name and renamed, so an agent that dies leaves
// either a whole entry or a "*.tmp" file that the next Open removes.
// Add does not wait for the disk (a swipe's result must not wait for it either); SyncPending,
// called by the retry thread right after, flushes new entries and the folder, so a power loss
// can only take the entries of the last moments, and those are caught by the header check.
//
// A new upload is stored before its first attempt (Admit) and removed when the server took it,
// so an agent killed in between sends it at its next start; one removed before SyncPending
// costs no flush at all. While the caller tries it, the entry is claimed: Oldest does not hand
// it out, and the retry thread waits behind it.
//
// The spool is bounded by a count of files and a total of bytes; an entry that would pass
// either bound is refused (kFull) and nothing already stored is dropped. The first refusal of a
// full spool is said once on standard error, again only after room was made.
// An entry that cannot be written (a full disk, an unusable folder) is held in memory instead,
// in its place in the order, within a bound of its own (kHeld; past that bound kWriteFailed);
// StoreHeld writes held entries to the folder once it takes them again, and until then they are
// sent from memory. The first entry held is said once on standard error, again only after the
// hold has emptied.
//
// Thread-safety: every member may be called from any thread; the state is guarded by mutex_.
// File writes and reads run outside the lock. Entries are handed out oldest first.
// REQUIRES: log outlives the spool.
class UploadSpool {
  public:
    struct Limits {
        size_t maxFiles = 0;
        uint64_t maxBytes = 0;  // file sizes, header lines included
        // Entries held in memory while they cannot be written.
        size_t maxHeldFiles = 100;
        uint64_t maxHeldBytes = uint64_t{32} << 20;  // bodies
    };
    struct Stats {
        size_t files = 0;  // on disk
        uint64_t bytes = 0;
        size_t heldFiles = 0;  // in memory
        uint64_t heldBytes = 0;
    };
    // One stored upload: its counter and its file name inside the folder.
    struct Entry {
        uint64_t id = 0;
        std::string name;
    };
    enum class AddResult { kStored, kHeld, kFull, kWriteFailed };
    // What became of a new upload handed to Admit.
    struct Admission {
        AddResult result = AddResult::kWriteFailed;
        Entry entry;           // kStored or kHeld
        bool first = false;    // nothing waits before it: the caller may try it at once
        bool claimed = false;  // first and kept (kStored or kHeld): the caller must end the
                               // claim with Remove (delivered) or Release (not delivered)
        std::string error;     // kHeld, kWriteFailed: why it could not be written
    };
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

    // Stores body as the newest entry. name gets the entry's file name (kStored, kHeld); error
    // gets why it could not be written (kHeld, kWriteFailed). kFull leaves the disk as it was.
    AddResult Add(std::string_view body, std::string* name = nullptr, std::string* error = nullptr);
    // Add for an upload about to be tried: when nothing waits before it, the entry is claimed for
    // the caller (see Admission).
    Admission Admit(std::string_view body);
    // Ends a claim without delivery: the entry waits for the retry thread like any other.
    void Release(const Entry& entry);

    // Writes held entries to the folder, oldest first, while it takes them and the spool's
    // bounds allow; claimed ones stay held. Called by the retry thread.
    void StoreHeld();

    // Flushes the entries added since the last call, and the folder, to the disk.
    void SyncPending();

    // The oldest entry, or none when the spool is empty or the oldest is claimed.
    std::optional<Entry> Oldest() const;
    // Reads an entry's body and checks it against its header. kGone: the file went away (the
    // entry is forgotten); kCorrupt: it does not match (the caller moves it aside).
    ReadResult Read(const Entry& entry, std::string& body);
    // The entry was delivered: its file (or its body held in memory) is deleted; a claim ends.
    void Remove(const Entry& entry);
    // Moves a corrupt entry into "corrupt/" with a Warning line saying why; the entry is never
    // handed out again (even when the move itself fails).
    void MoveAside(const Entry& entry, const std::string& reason);

    // The header line of a body; exposed for tests that forge entries.
    static std::string HeaderFor(std::string_view body);

  private:
    bool OpenLocked();  // REQUIRES: mutex_ held
    void Forget(const Entry& entry);
    Admission Store(std::string_view body, bool claim);
    bool WouldPassBoundsLocked(uint64_t size) const;  // REQUIRES: mutex_ held
    bool FirstLocked(uint64_t id) const;              // REQUIRES: mutex_ held
    void SayFullLocked();                             // REQUIRES: mutex_ held

    const std::string folder_;
    const Limits limits_;
    DailyLog& log_;

    mutable std::mutex mutex_;
    bool open_ = false;                     // GUARDED_BY(mutex_)
    std::map<uint64_t, uint64_t> sizes_;    // GUARDED_BY(mutex_): id -> file size, oldest first
    uint64_t bytes_ = 0;                    // GUARDED_BY(mutex_): sum of sizes_
    std::set<uint64_t> reserved_;           // GUARDED_BY(mutex_): entries being written
    uint64_t reservedBytes_ = 0;            // GUARDED_BY(mutex_)
    std::map<uint64_t, std::string> held_;  // GUARDED_BY(mutex_): id -> body not written
    uint64_t heldBytes_ = 0;                // GUARDED_BY(mutex_): sum of held_ bodies
    std::set<uint64_t> claimed_;            // GUARDED_BY(mutex_): tried by an Admit caller
    uint64_t nextId_ = 1;                   // GUARDED_BY(mutex_)
    std::vector<uint64_t> unsynced_;        // GUARDED_BY(mutex_): added, not yet flushed
    bool fullSaid_ = false;                 // GUARDED_BY(mutex_): "full" was said on stderr
    bool heldSaid_ = false;                 // GUARDED_BY(mutex_): "held" was said on stderr
};

}  // namespace kestrel
