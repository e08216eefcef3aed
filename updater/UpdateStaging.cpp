/*
 * Stages downloaded files under hidden names in the program folder and swaps them over their
 * targets in one Commit. Each name goes through Open, Close and Flush, and Commit refuses any
 * staged file that has not been flushed. Commit first links every existing target to a backup. It
 * then renames each staging file over its target, and after a failed rename it restores the
 * renamed ones in reverse order.
 */
#include "updater/UpdateStaging.h"

#include <cstring>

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

// Leaves the entry in entries_ with an empty stagingPath and cleared flags, so Open can reuse it
// and Commit skips it.
void UpdateStaging::Drop(Entry& entry) {
    entry.output.Close();
    if (!entry.file.stagingPath.empty()) FileSystem::Remove(entry.file.stagingPath);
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

OutputFile* UpdateStaging::Open(const std::string& localName) {
    Entry* entry = Find(localName);
    if (entry == nullptr) {
        entry = &entries_.emplace_back();
        entry->file.localName = localName;
    } else {
        // Reusing the entry keeps the name's place in first-staged order; if CreateUnique fails
        // below, the entry stays with no staging path.
        Drop(*entry);
    }
    entry->output = OutputFile::CreateUnique(dir_, kPrefix);  // private until Close()
    if (!entry->output.isOpen()) return nullptr;
    entry->file.stagingPath = entry->output.path();
    return &entry->output;
}

bool UpdateStaging::Close(const std::string& localName, int newFileMode) {
    Entry* entry = Find(localName);
    if (entry == nullptr || !entry->output.isOpen() || entry->closed) return false;
    if (!entry->output.TakeModeOf(dir_ + localName, newFileMode)) {
        Drop(*entry);
        return false;
    }
    // Only a start: Flush() waits for the disk.
    entry->output.StartFlush();
    entry->closed = true;
    return true;
}

bool UpdateStaging::Flush(std::string* problem) {
    for (Entry& entry : entries_) {
        if (!entry.closed || entry.flushed) continue;
        bool ok = entry.output.Flush();
        // Close is tried even when Flush failed, and either one failing fails the file.
        ok = entry.output.Close() && ok;
        if (!ok) {
            if (problem != nullptr) *problem = entry.file.localName;
            // One failure discards every staged file, including entries already flushed.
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
            if (!step.backup.empty()) FileSystem::Remove(step.backup);
        }
    };
    for (const Entry& entry : entries_) {
        if (entry.file.stagingPath.empty()) continue;  // dropped after a failed write
        // An entry that was opened but never closed fails the whole Commit here, before any target
        // changes.
        if (!entry.flushed) {
            dropBackups();
            return fail(entry.file.localName);
        }
        Step step{dir_ + entry.file.localName, {}};
        if (FileSystem::Inspect(step.target, nullptr, nullptr)) {
            if (FileSystem::IsFolder(step.target)) {
                dropBackups();
                return fail(entry.file.localName);
            }
            step.backup = entry.file.stagingPath + ".old";
            if (!FileSystem::LinkOrCopy(step.target, step.backup)) {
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
        // steps holds one element for each entry with a staging path, in the same order, so done
        // indexes both.
        if (!FileSystem::Replace(entry.file.stagingPath, steps[done].target)) {
            failed = entry.file.localName;
            break;
        }
        ++done;
    }
    if (!failed.empty()) {
        // Reverse order: a target with no backup was new and is removed; otherwise its backup is
        // renamed back over it.
        for (size_t i = done; i-- > 0;) {
            const Step& step = steps[i];
            if (step.backup.empty()) {
                FileSystem::Remove(step.target);
            } else {
                FileSystem::Replace(step.backup, step.target);
            }
        }
        FileSystem::SyncFolder(dir_);
        dropBackups();
        return fail(failed);
    }
    FileSystem::SyncFolder(dir_);
    dropBackups();
    // No Drop here: each staging file is now its target, and its output was closed by Flush.
    entries_.clear();
    return true;
}

void UpdateStaging::Discard() {
    for (Entry& entry : entries_) Drop(entry);
    entries_.clear();
}

bool UpdateStaging::HasFreeSpace(const std::string& dir, uint64_t bytes) {
    uint64_t free = 0;
    return FileSystem::FreeSpace(dir, &free) && free >= bytes;
}

void UpdateStaging::RemoveLeftovers(const std::string& programDir) {
    std::vector<std::string> names;
    if (!FileSystem::List(programDir, names)) return;
    const size_t prefixLength = std::strlen(kPrefix);
    for (const std::string& name : names) {
        if (name.compare(0, prefixLength, kPrefix) != 0) continue;
        const std::string path = programDir + name;
        bool regular = false;
        // Anything Inspect does not report as a regular file, such as a folder, is left in place.
        if (FileSystem::Inspect(path, &regular, nullptr) && regular) FileSystem::Remove(path);
    }
}

}  // namespace kestrel
