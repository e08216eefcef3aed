#include "agent/server/UploadSpool.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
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
constexpr size_t kHashBytes = 16;
constexpr size_t kIdDigits = 16;
constexpr size_t kMaxHeaderBytes = 128;

std::string EntryName(uint64_t id) {
    char name[32];
    std::snprintf(name, sizeof name, "%016" PRIu64, id);
    return std::string(name) + std::string(kSuffix);
}

// The counter of an entry file name ("<16 digits>.upload"), or 0 for any other name.
uint64_t IdOf(std::string_view name) {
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
        if (id == 0 || !FileSystem::Inspect(path, nullptr, &size)) return;
        highest = std::max(highest, id);
        // Anything but a regular file under an entry's name (size 0 here) is caught as corrupt
        // when read.
        sizes[id] = size;
        bytes += size;
    });
    if (!listed) return false;
    // Counters of moved-aside entries are not used again, so "corrupt/" never holds two files
    // of one name.
    ForEachName(Paths::SubFolder(folder_, "corrupt"),
                [&](std::string_view name) { highest = std::max(highest, IdOf(name)); });
    sizes_ = std::move(sizes);
    bytes_ = bytes;
    nextId_ = std::max(nextId_, highest + 1);
    open_ = true;
    return true;
}

UploadSpool::Stats UploadSpool::GetStats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Stats{sizes_.size(), bytes_};
}

bool UploadSpool::Empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_.empty() && reservedFiles_ == 0;
}

UploadSpool::AddResult UploadSpool::Add(std::string_view body, std::string* name,
                                        std::string* error) {
    const std::string header = HeaderFor(body);
    const uint64_t size = header.size() + body.size();
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!OpenLocked()) {
            if (error) *error = "folder " + folder_ + " cannot be used";
            return AddResult::kWriteFailed;
        }
        const size_t files = sizes_.size() + reservedFiles_;
        const uint64_t bytes = bytes_ + reservedBytes_;
        if (files + 1 > limits_.maxFiles || bytes + size > limits_.maxBytes) {
            if (!fullSaid_) {
                fullSaid_ = true;
                std::fprintf(stderr,
                             "Kestrel: the upload spool %s is full (%zu files, %" PRIu64
                             " bytes; limits %zu files, %" PRIu64
                             " bytes): new failed uploads are not kept\n",
                             folder_.c_str(), files, bytes, limits_.maxFiles, limits_.maxBytes);
                std::fflush(stderr);
            }
            return AddResult::kFull;
        }
        id = nextId_++;
        ++reservedFiles_;
        reservedBytes_ += size;
    }

    const std::string entryName = EntryName(id);
    const std::string path = folder_ + entryName;
    const std::string temp = path + std::string(kTempSuffix);
    std::string failure;
    const bool written = FileSystem::CreateExclusive(temp, {header, body}, &failure) &&
                         FileSystem::Replace(temp, path, &failure);
    if (!written) FileSystem::Remove(temp);

    std::lock_guard<std::mutex> lock(mutex_);
    --reservedFiles_;
    reservedBytes_ -= size;
    if (!written) {
        if (error) *error = failure;
        return AddResult::kWriteFailed;
    }
    sizes_[id] = size;
    bytes_ += size;
    unsynced_.push_back(id);
    if (name) *name = entryName;
    return AddResult::kStored;
}

void UploadSpool::SyncPending() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ids.swap(unsynced_);
    }
    if (ids.empty()) return;
    for (uint64_t id : ids) {
        // An entry already delivered and deleted needs nothing.
        FileSystem::SyncFile(folder_ + EntryName(id));
    }
    FileSystem::SyncFolder(folder_);
}

std::optional<UploadSpool::Entry> UploadSpool::Oldest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sizes_.empty()) return std::nullopt;
    const uint64_t id = sizes_.begin()->first;
    return Entry{id, EntryName(id)};
}

UploadSpool::ReadResult UploadSpool::Read(const Entry& entry, std::string& body) {
    body.clear();
    const std::string path = folder_ + entry.name;
    std::string content;
    // Nothing larger than the whole spool may be stored, so a larger file is not ours; a file
    // that came out shorter than it was fails the length in its header.
    switch (FileSystem::ReadRegular(path, content, limits_.maxBytes, /*noFollow=*/true)) {
        case FileSystem::ReadResult::kOk:
            break;
        case FileSystem::ReadResult::kMissing:
            Forget(entry);  // cleared by hand
            return ReadResult::kGone;
        case FileSystem::ReadResult::kTooLarge:
        case FileSystem::ReadResult::kUnusable:
            return ReadResult::kCorrupt;
    }

    const size_t lineEnd = content.find('\n');
    if (lineEnd == std::string::npos || lineEnd >= kMaxHeaderBytes) return ReadResult::kCorrupt;
    std::string_view header(content.data(), lineEnd + 1);
    std::string_view stored(content.data() + lineEnd + 1, content.size() - lineEnd - 1);
    if (header != HeaderFor(stored)) return ReadResult::kCorrupt;  // length and hash both
    body.assign(stored);
    return ReadResult::kOk;
}

void UploadSpool::Remove(const Entry& entry) {
    FileSystem::Remove(folder_ + entry.name);
    Forget(entry);
}

void UploadSpool::MoveAside(const Entry& entry, const std::string& reason) {
    const std::string aside = Paths::SubFolder(folder_, "corrupt");
    const bool moved = Paths::EnsurePrivateFolder(aside) &&
                       FileSystem::Replace(folder_ + entry.name, aside + entry.name);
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
    auto it = sizes_.find(entry.id);
    if (it == sizes_.end()) return;
    bytes_ -= it->second;
    sizes_.erase(it);
    const size_t files = sizes_.size() + reservedFiles_;
    if (files < limits_.maxFiles && bytes_ + reservedBytes_ < limits_.maxBytes) fullSaid_ = false;
}

}  // namespace kestrel
