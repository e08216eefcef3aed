#include "agent/server/UploadSpool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "agent/log/DailyLog.h"
#include "platform/CodePage.h"
#include "platform/FileDescriptor.h"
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

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Makes a rename inside folder durable.
void SyncFolder(const std::string& folder) {
    FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
}

// Calls visit(name) for every entry of folder except "." and "..". False when it cannot be read.
template <typename Visit>
bool ForEachName(const std::string& folder, Visit visit) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (dirent* item = readdir(dir)) {
        std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        visit(name);
    }
    closedir(dir);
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
            unlink(path.c_str());  // a write that never finished
            return;
        }
        const uint64_t id = IdOf(name);
        struct stat info {};
        if (id == 0 || lstat(path.c_str(), &info) != 0) return;
        highest = std::max(highest, id);
        // Anything but a regular file under an entry's name is caught as corrupt when read.
        const uint64_t size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
        sizes[id] = size;
        bytes += size;
    });
    if (!listed) return false;
    // Counters of moved-aside entries are not used again, so "corrupt/" never holds two files
    // of one name.
    ForEachName(folder_ + "corrupt/",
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
    bool written = false;
    int failure = 0;
    {
        FileDescriptor file(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        written = file.get() >= 0 && WriteAll(file.get(), header) && WriteAll(file.get(), body);
        failure = errno;
        written = file.Close() && written;
        if (written && rename(temp.c_str(), path.c_str()) != 0) {
            failure = errno;
            written = false;
        }
        if (!written) unlink(temp.c_str());
    }

    std::lock_guard<std::mutex> lock(mutex_);
    --reservedFiles_;
    reservedBytes_ -= size;
    if (!written) {
        if (error) *error = std::strerror(failure != 0 ? failure : EIO);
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
        FileDescriptor file(
            open((folder_ + EntryName(id)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.get() >= 0) fdatasync(file.get());
    }
    SyncFolder(folder_);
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
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (file.get() < 0 && errno == ENOENT) {
        Forget(entry);  // cleared by hand
        return ReadResult::kGone;
    }
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadResult::kCorrupt;
    }
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    // Nothing larger than the whole spool may be stored, so a larger file is not ours.
    if (fileSize > limits_.maxBytes) return ReadResult::kCorrupt;

    std::string content;
    try {
        content.resize(static_cast<size_t>(fileSize));
    } catch (const std::bad_alloc&) {
        return ReadResult::kCorrupt;
    }
    size_t got = 0;
    while (got < content.size()) {
        ssize_t n = read(file.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got != content.size()) return ReadResult::kCorrupt;

    const size_t lineEnd = content.find('\n');
    if (lineEnd == std::string::npos || lineEnd >= kMaxHeaderBytes) return ReadResult::kCorrupt;
    std::string_view header(content.data(), lineEnd + 1);
    std::string_view stored(content.data() + lineEnd + 1, content.size() - lineEnd - 1);
    if (header != HeaderFor(stored)) return ReadResult::kCorrupt;  // length and hash both
    body.assign(stored);
    return ReadResult::kOk;
}

void UploadSpool::Remove(const Entry& entry) {
    unlink((folder_ + entry.name).c_str());
    Forget(entry);
}

void UploadSpool::MoveAside(const Entry& entry, const std::string& reason) {
    const std::string aside = folder_ + "corrupt/";
    const bool moved = Paths::EnsurePrivateFolder(aside) &&
                       rename((folder_ + entry.name).c_str(), (aside + entry.name).c_str()) == 0;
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
