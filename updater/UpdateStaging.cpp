#include "updater/UpdateStaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/FileSystem.h"

namespace kestrel {

UpdateStaging::UpdateStaging(std::string programDir) : dir_(std::move(programDir)) {}

UpdateStaging::~UpdateStaging() {
    Discard();
}

UpdateStaging::Entry* UpdateStaging::Find(const std::string& localName) {
    for (Entry& entry : entries_) {
        if (entry.file.localName == localName) return &entry;
    }
    return nullptr;
}

void UpdateStaging::Drop(Entry& entry) {
    if (entry.fd >= 0) close(entry.fd);
    entry.fd = -1;
    if (!entry.file.stagingPath.empty()) unlink(entry.file.stagingPath.c_str());
    entry.file.stagingPath.clear();
    entry.closed = false;
    entry.flushed = false;
}

std::vector<UpdateStaging::File> UpdateStaging::files() const {
    std::vector<File> out;
    for (const Entry& entry : entries_) out.push_back(entry.file);
    return out;
}

std::string UpdateStaging::StagingPathOf(const std::string& localName) const {
    for (const Entry& entry : entries_) {
        if (entry.file.localName == localName) return entry.file.stagingPath;
    }
    return {};
}

int UpdateStaging::Open(const std::string& localName) {
    Entry* entry = Find(localName);
    if (entry == nullptr) {
        entries_.push_back(Entry{File{localName, {}}});
        entry = &entries_.back();
    } else {
        Drop(*entry);
    }
    std::string path = dir_ + kPrefix + "XXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);  // mode 0600 until Close()
    if (fd < 0) return -1;
    entry->file.stagingPath = path;
    entry->fd = fd;
    return fd;
}

bool UpdateStaging::Close(const std::string& localName, mode_t newFileMode) {
    Entry* entry = Find(localName);
    if (entry == nullptr || entry->fd < 0 || entry->closed) return false;
    struct stat target {};
    mode_t mode = stat((dir_ + localName).c_str(), &target) == 0 && S_ISREG(target.st_mode)
                      ? (target.st_mode & 07777)
                      : newFileMode;
    if (fchmod(entry->fd, mode) != 0) {
        Drop(*entry);
        return false;
    }
    // Only a start: Flush() waits for the disk.
    sync_file_range(entry->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    entry->closed = true;
    return true;
}

bool UpdateStaging::Flush(std::string* problem) {
    for (Entry& entry : entries_) {
        if (!entry.closed || entry.flushed) continue;
        bool ok = fsync(entry.fd) == 0;
        ok = close(entry.fd) == 0 && ok;
        entry.fd = -1;
        if (!ok) {
            if (problem != nullptr) *problem = entry.file.localName;
            Discard();
            return false;
        }
        entry.flushed = true;
    }
    return true;
}

bool UpdateStaging::Commit(std::string* problem) {
    auto fail = [this, problem](const std::string& name) {
        if (problem != nullptr) *problem = name;
        Discard();
        return false;
    };
    if (!Flush(problem)) return false;
    // Before anything is replaced: every file complete and on the disk, every target
    // replaceable, and a link to every old file, so the old files can be put back.
    struct Step {
        std::string target;
        std::string backup;  // "" when there was no old file
    };
    std::vector<Step> steps;
    auto dropBackups = [&steps] {
        for (const Step& step : steps) {
            if (!step.backup.empty()) unlink(step.backup.c_str());
        }
    };
    for (const Entry& entry : entries_) {
        if (entry.file.stagingPath.empty()) continue;  // dropped after a failed write
        if (!entry.flushed) {
            dropBackups();
            return fail(entry.file.localName);
        }
        Step step{dir_ + entry.file.localName, {}};
        struct stat st {};
        if (lstat(step.target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                dropBackups();
                return fail(entry.file.localName);
            }
            step.backup = entry.file.stagingPath + ".old";
            if (link(step.target.c_str(), step.backup.c_str()) != 0) {
                dropBackups();
                return fail(entry.file.localName);
            }
        }
        steps.push_back(std::move(step));
    }

    size_t done = 0;
    std::string failed;
    for (const Entry& entry : entries_) {
        if (entry.file.stagingPath.empty()) continue;
        if (rename(entry.file.stagingPath.c_str(), steps[done].target.c_str()) != 0) {
            failed = entry.file.localName;
            break;
        }
        ++done;
    }
    if (!failed.empty()) {
        for (size_t i = done; i-- > 0;) {
            const Step& step = steps[i];
            if (step.backup.empty()) {
                unlink(step.target.c_str());
            } else {
                rename(step.backup.c_str(), step.target.c_str());
            }
        }
        FileSystem::SyncFolder(dir_);
        dropBackups();
        return fail(failed);
    }
    FileSystem::SyncFolder(dir_);
    dropBackups();
    entries_.clear();
    return true;
}

void UpdateStaging::Discard() {
    for (Entry& entry : entries_) Drop(entry);
    entries_.clear();
}

bool UpdateStaging::HasFreeSpace(const std::string& dir, uint64_t bytes) {
    struct statvfs info {};
    if (statvfs(dir.c_str(), &info) != 0) return false;
    const unsigned __int128 free = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    return free >= bytes;
}

void UpdateStaging::RemoveLeftovers(const std::string& programDir) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(programDir.c_str()), closedir);
    if (!dir) return;
    const size_t prefixLength = std::strlen(kPrefix);
    while (dirent* item = readdir(dir.get())) {
        if (std::strncmp(item->d_name, kPrefix, prefixLength) != 0) continue;
        const std::string path = programDir + item->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
}

}  // namespace kestrel
