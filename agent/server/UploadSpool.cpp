/*
 * Keeps undelivered uploads as numbered files under folder_, with the bookkeeping in memory:
 * sizes_ for files on disk, reserved_ for writes in progress, held_ for bodies the disk would not
 * take, claimed_ for entries an Admit caller is trying. Store reserves an id and its bytes under
 * the lock, writes a temp file and renames it outside the lock, then commits the entry to sizes_
 * or held_ or gives up. Oldest, Read, Remove and MoveAside serve the retry thread, and Forget
 * drops an entry's bookkeeping. OpenLocked runs lazily from Store and StoreHeld, so a folder that
 * was unusable earlier is tried again on each call.
 */
#include "agent/server/UploadSpool.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <vector>

#include "agent/log/DailyLog.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace kestrel {
namespace {

constexpr std::string_view kMagic = "KESTREL-UPLOAD 1 ";
constexpr std::string_view kSuffix = ".upload";
constexpr std::string_view kTempSuffix = ".tmp";
// 16 hash bytes give 32 hex digits; a 1234-byte body gets a 17 + 4 + 1 + 32 + 1 = 55-byte header,
// and even a 20-digit length stays at 71, below kMaxHeaderBytes.
constexpr size_t kHashBytes = 16;
constexpr size_t kIdDigits = 16;
constexpr size_t kMaxHeaderBytes = 128;

std::string EntryName(uint64_t id) {
    char name[32];
    // Zero-padded to 16 digits, so names sort like their counters: 42 gives
    // "0000000000000042.upload".
    std::snprintf(name, sizeof name, "%016" PRIu64, id);
    return std::string(name) + std::string(kSuffix);
}

// The counter of an entry file name ("<16 digits>.upload"), or 0 for any other name.
uint64_t IdOf(std::string_view name) {
    // Only exactly 16 digits followed by the suffix count: "0000000000000042.upload" gives 42,
    // "42.upload" gives 0. Counters start at 1, so 0 can mean "not an entry".
    if (name.size() != kIdDigits + kSuffix.size() || name.substr(kIdDigits) != kSuffix) return 0;
    uint64_t id = 0;
    for (size_t i = 0; i < kIdDigits; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        id = id * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return id;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Calls visit(name) for every entry of folder except "." and "..". False when it cannot be read.
template <typename Visit>
bool ForEachName(const std::string& folder, Visit visit) {
    std::vector<std::string> names;
    if (!FileSystem::List(folder, names)) return false;
    for (const std::string& name : names) visit(std::string_view(name));
    return true;
}

}  // namespace

UploadSpool::UploadSpool(std::string folder, Limits limits, DailyLog& log)
    : folder_(std::move(folder)), limits_(limits), log_(log) {}

std::string UploadSpool::HeaderFor(std::string_view body) {
    unsigned char hash[kHashBytes];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(body.data()),
                       body.size(), nullptr, 0);
    char hex[2 * kHashBytes + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return std::string(kMagic) + std::to_string(body.size()) + " " + hex + "\n";
}

bool UploadSpool::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return OpenLocked();
}

bool UploadSpool::OpenLocked() {
    if (open_) return true;
    // sodium_init must succeed before crypto_generichash is used. On any failure open_ stays
    // false, so the next Store or StoreHeld tries again.
    if (sodium_init() < 0 || folder_.empty() || !Paths::EnsurePrivateFolder(folder_)) return false;
    std::map<uint64_t, uint64_t> sizes;
    uint64_t bytes = 0;
    uint64_t highest = 0;
    bool listed = ForEachName(folder_, [&](std::string_view name) {
        const std::string path = folder_ + std::string(name);
        if (EndsWith(name, kTempSuffix)) {
            FileSystem::Remove(path);  // a write that never finished
            return;
        }
        const uint64_t id = IdOf(name);
        uint64_t size = 0;
        // Names that are not entries, and entries that cannot be inspected, are left out of the
        // bookkeeping.
        if (id == 0 || !FileSystem::Inspect(path, nullptr, &size)) return;
        highest = std::max(highest, id);
        // Anything but a regular file under an entry's name (size 0 here) is caught as corrupt
        // when read.
        sizes[id] = size;
        bytes += size;
    });
    // When the folder cannot be listed, nothing found so far is committed.
    if (!listed) return false;
    // Counters of moved-aside entries are not used again, so "corrupt/" never holds two files
    // of one name.
    ForEachName(Paths::SubFolder(folder_, "corrupt"),
                [&](std::string_view name) { highest = std::max(highest, IdOf(name)); });
    sizes_ = std::move(sizes);
    bytes_ = bytes;
    // The max keeps any counter already handed out, for instance by a Store while the folder was
    // unusable, from being handed out again.
    nextId_ = std::max(nextId_, highest + 1);
    open_ = true;
    return true;
}

UploadSpool::Stats UploadSpool::GetStats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Stats{sizes_.size(), bytes_, held_.size(), heldBytes_};
}

bool UploadSpool::Empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_.empty() && held_.empty() && reserved_.empty();
}

bool UploadSpool::WouldPassBoundsLocked(uint64_t size) const {
    // Writes in progress count against both bounds, and the +1 is the new entry itself: with
    // maxFiles 10, 9 files and 1 reservation give 11 > 10, so the entry is refused.
    return sizes_.size() + reserved_.size() + 1 > limits_.maxFiles ||
           bytes_ + reservedBytes_ + size > limits_.maxBytes;
}

bool UploadSpool::FirstLocked(uint64_t id) const {
    auto before = [id](const auto& ids) { return !ids.empty() && ids.begin()->first < id; };
    // True when no entry on disk, held or being written has a smaller counter. Store erases its
    // own reservation before calling this.
    return !before(sizes_) && !before(held_) && (reserved_.empty() || *reserved_.begin() >= id);
}

void UploadSpool::SayFullLocked() {
    // Forget clears fullSaid_ once there is room again.
    if (fullSaid_) return;
    fullSaid_ = true;
    std::fprintf(stderr,
                 "Kestrel: the upload spool %s is full (%zu files, %" PRIu64
                 " bytes; limits %zu files, %" PRIu64 " bytes): new failed uploads are not kept\n",
                 folder_.c_str(), sizes_.size() + reserved_.size(), bytes_ + reservedBytes_,
                 limits_.maxFiles, limits_.maxBytes);
    std::fflush(stderr);
}

UploadSpool::AddResult UploadSpool::Add(std::string_view body, std::string* name,
                                        std::string* error) {
    Admission admission = Store(body, /*claim=*/false);
    // A name is reported only when the body was kept, on disk or in memory.
    if (name && (admission.result == AddResult::kStored || admission.result == AddResult::kHeld))
        *name = admission.entry.name;
    if (error) *error = admission.error;
    return admission.result;
}

UploadSpool::Admission UploadSpool::Admit(std::string_view body) {
    return Store(body, /*claim=*/true);
}

UploadSpool::Admission UploadSpool::Store(std::string_view body, bool claim) {
    Admission admission;
    const std::string header = HeaderFor(body);
    const uint64_t size = header.size() + body.size();
    uint64_t id = 0;
    bool usable = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An unusable folder skips the bounds check and falls through to the memory hold, with its
        // own bounds.
        usable = OpenLocked();
        if (usable && WouldPassBoundsLocked(size)) {
            SayFullLocked();
            admission.result = AddResult::kFull;
            admission.first = sizes_.empty() && held_.empty() && reserved_.empty();
            return admission;
        }
        // Reserving the counter and bytes before the write gives concurrent Stores distinct,
        // rising counters and keeps their writes within the bounds.
        id = nextId_++;
        reserved_.insert(id);
        reservedBytes_ += size;
    }

    const std::string entryName = EntryName(id);
    // The reason reported when the folder cannot be used; CreateExclusive and Replace are handed
    // it for their own failures.
    std::string failure = "folder " + folder_ + " cannot be used";
    bool written = false;
    if (usable) {
        const std::string path = folder_ + entryName;
        const std::string temp = path + std::string(kTempSuffix);
        // The body goes to "<name>.tmp" first and is then moved onto the entry's name, so the
        // entry's name only ever holds a whole file; a leftover temp file is removed here or by
        // the next Open.
        written = FileSystem::CreateExclusive(temp, {header, body}, &failure) &&
                  FileSystem::Replace(temp, path, &failure);
        if (!written) FileSystem::Remove(temp);
    }
    // The copy for the hold is made outside the lock, and only when it is needed.
    std::string heldBody;
    if (!written) {
        try {
            // If the copy throws bad_alloc, heldBody comes out shorter than body and the size
            // check below rejects the hold.
            heldBody.assign(body);
        } catch (const std::bad_alloc&) {
            failure += "; no memory to hold it";
        }
    }

    std::lock_guard<std::mutex> lock(mutex_);
    // The reservation is released in every outcome, before the commit.
    reserved_.erase(id);
    reservedBytes_ -= size;
    if (written) {
        sizes_[id] = size;
        bytes_ += size;
        // Marked for SyncPending; the file may not be on the disk yet.
        unsynced_.push_back(id);
        admission.result = AddResult::kStored;
    } else if (heldBody.size() == body.size() && held_.size() < limits_.maxHeldFiles &&
               heldBytes_ + body.size() <= limits_.maxHeldBytes) {
        held_.emplace(id, std::move(heldBody));
        heldBytes_ += body.size();
        admission.result = AddResult::kHeld;
        admission.error = failure;
        if (!heldSaid_) {
            heldSaid_ = true;
            std::fprintf(stderr,
                         "Kestrel: the upload spool %s cannot be written (%s): uploads wait in "
                         "memory (at most %zu, %" PRIu64 " bytes) until it can\n",
                         folder_.c_str(), failure.c_str(), limits_.maxHeldFiles,
                         limits_.maxHeldBytes);
            std::fflush(stderr);
        }
    } else {
        admission.result = AddResult::kWriteFailed;
        // Nothing is kept, and the return comes before entry is set, so the caller gets no entry
        // to Remove or Release.
        admission.error = failure + "; the uploads held in memory are at their bound";
        admission.first = sizes_.empty() && held_.empty() && reserved_.empty();
        return admission;
    }
    admission.entry = Entry{id, entryName};
    admission.first = FirstLocked(id);
    // A claim is made only for an entry that is first, which keeps Oldest from handing it to the
    // retry thread meanwhile.
    if (claim && admission.first) {
        claimed_.insert(id);
        admission.claimed = true;
    }
    return admission;
}

void UploadSpool::Release(const Entry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_.erase(entry.id);
}

void UploadSpool::StoreHeld() {
    for (;;) {
        uint64_t id = 0;
        std::string body;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!OpenLocked()) return;
            auto it = held_.begin();
            while (it != held_.end() && claimed_.count(it->first) != 0) ++it;
            if (it == held_.end()) return;
            id = it->first;
            // The body is copied so the hash and the write run outside the lock.
            body = it->second;
        }
        const std::string header = HeaderFor(body);
        const uint64_t size = header.size() + body.size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A held entry must fit the disk bounds like any other; when it does not, it and all
            // later ones stay in memory.
            if (WouldPassBoundsLocked(size)) return;  // it waits in memory for room
            // The entry keeps its own counter, so it stays in its place in the order once on disk.
            reserved_.insert(id);
            reservedBytes_ += size;
        }
        const std::string path = folder_ + EntryName(id);
        const std::string temp = path + std::string(kTempSuffix);
        const bool written =
            FileSystem::CreateExclusive(temp, {header, body}) && FileSystem::Replace(temp, path);
        if (!written) FileSystem::Remove(temp);
        std::lock_guard<std::mutex> lock(mutex_);
        reserved_.erase(id);
        reservedBytes_ -= size;
        // The first write that fails ends the pass; the rest stay held.
        if (!written) return;  // the disk is still full
        auto it = held_.find(id);
        // If Remove took the body from memory during the write, the new file is not wanted, so it
        // is deleted and never counted.
        if (it == held_.end()) {  // delivered from memory meanwhile
            FileSystem::Remove(path);
            continue;
        }
        heldBytes_ -= it->second.size();
        held_.erase(it);
        sizes_[id] = size;
        bytes_ += size;
        unsynced_.push_back(id);
        if (held_.empty()) heldSaid_ = false;
    }
}

void UploadSpool::SyncPending() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties unsynced_, so entries added during the flush wait for the next call.
        ids.swap(unsynced_);
    }
    if (ids.empty()) return;
    for (uint64_t id : ids) {
        // An entry already delivered and deleted needs nothing.
        FileSystem::SyncFile(folder_ + EntryName(id));
    }
    // The folder is flushed after the files so that their renames are made durable too.
    FileSystem::SyncFolder(folder_);
}

std::optional<UploadSpool::Entry> UploadSpool::Oldest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sizes_.empty() && held_.empty()) return std::nullopt;
    // The smallest counter among entries on disk and held ones; entries still being written are
    // not handed out.
    uint64_t id = sizes_.empty() ? held_.begin()->first : sizes_.begin()->first;
    if (!held_.empty()) id = std::min(id, held_.begin()->first);
    // The caller trying the oldest one is ahead of the retry thread; it waits for it.
    if (claimed_.count(id) != 0) return std::nullopt;
    return Entry{id, EntryName(id)};
}

UploadSpool::ReadResult UploadSpool::Read(const Entry& entry, std::string& body) {
    body.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = held_.find(entry.id);
        if (it != held_.end()) {
            // A held body is served from memory without a header check.
            body = it->second;
            return ReadResult::kOk;
        }
    }
    const std::string path = folder_ + entry.name;
    std::string content;
    // Nothing larger than the whole spool may be stored, so a larger file is not ours; a file
    // that came out shorter than it was fails the length in its header.
    switch (FileSystem::ReadRegular(path, content, limits_.maxBytes, /*noFollow=*/true)) {
        case FileSystem::ReadResult::kOk:
            break;
        case FileSystem::ReadResult::kMissing:
            // Forget clears its bookkeeping so Oldest moves on.
            Forget(entry);  // cleared by hand
            return ReadResult::kGone;
        case FileSystem::ReadResult::kTooLarge:
        case FileSystem::ReadResult::kUnusable:
            return ReadResult::kCorrupt;
    }

    const size_t lineEnd = content.find('\n');
    // The header line must end within its first 128 bytes; a file with no newline is corrupt.
    if (lineEnd == std::string::npos || lineEnd >= kMaxHeaderBytes) return ReadResult::kCorrupt;
    std::string_view header(content.data(), lineEnd + 1);
    std::string_view stored(content.data() + lineEnd + 1, content.size() - lineEnd - 1);
    // The header is rebuilt from the stored bytes and compared whole: a file cut short by 10 bytes
    // gets a different length field, and changed bytes get a different hash.
    if (header != HeaderFor(stored)) return ReadResult::kCorrupt;  // length and hash both
    body.assign(stored);
    return ReadResult::kOk;
}

void UploadSpool::Remove(const Entry& entry) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The claim ends before either path, so a delivered held entry also ends the claim.
        claimed_.erase(entry.id);
        auto it = held_.find(entry.id);
        if (it != held_.end()) {
            heldBytes_ -= it->second.size();
            held_.erase(it);
            if (held_.empty()) heldSaid_ = false;
            return;
        }
    }
    // The file is deleted before the bookkeeping goes, so the counters never show an entry as gone
    // while its file is still being sent.
    FileSystem::Remove(folder_ + entry.name);
    Forget(entry);
}

void UploadSpool::MoveAside(const Entry& entry, const std::string& reason) {
    const std::string aside = Paths::SubFolder(folder_, "corrupt");
    // Counters are never reused, so the moved file keeps its name without clashing in "corrupt/".
    const bool moved = Paths::EnsurePrivateFolder(aside) &&
                       FileSystem::Replace(folder_ + entry.name, aside + entry.name);
    // Forgotten even when the move fails, so it is not sent again in this run; a file left in
    // place is counted again by the next Open.
    Forget(entry);
    if (moved) {
        log_.Append(DailyLog::kWarning, Ansi("上传缓存文件%s已损坏(%s),已移至%s").c_str(),
                    entry.name.c_str(), reason.c_str(), aside.c_str());
    } else {
        log_.Append(DailyLog::kWarning,
                    Ansi("上传缓存文件%s已损坏(%s),无法移至%s,本次运行不再发送").c_str(),
                    entry.name.c_str(), reason.c_str(), aside.c_str());
    }
}

void UploadSpool::Forget(const Entry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_.erase(entry.id);
    // A file gone before it was flushed needs no flush, nor does its folder for it.
    unsynced_.erase(std::remove(unsynced_.begin(), unsynced_.end(), entry.id), unsynced_.end());
    auto it = sizes_.find(entry.id);
    if (it == sizes_.end()) return;
    bytes_ -= it->second;
    sizes_.erase(it);
    const size_t files = sizes_.size() + reserved_.size();
    // fullSaid_ is cleared only when both counts are strictly below their bounds, so the next
    // refusal is reported again.
    if (files < limits_.maxFiles && bytes_ + reservedBytes_ < limits_.maxBytes) fullSaid_ = false;
}

}  // namespace kestrel
