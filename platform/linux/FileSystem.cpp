/*
 * Implements the platform file operations with POSIX calls: bounded reads of regular files,
 * exclusive creation, durable replacement through a temporary file and rename, copying, hard
 * links, listing, syncing, free space and a writability check. The writers share WriteAll for
 * partial writes and Tell for turning an errno into text, and each one deletes its partial file on
 * failure before reporting. Errno is captured right after the failing step, because later close or
 * unlink calls may change it.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/FileDescriptor.h"

namespace kestrel {
namespace {

// A write of zero bytes counts as failure so the loop cannot spin; errno is left for the caller to
// read.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Tell(std::string* error, int code) {
    // A code of 0 becomes EIO, so a failure that set no errno still gets a message; a null error
    // pointer skips the text.
    if (error) *error = std::strerror(code != 0 ? code : EIO);
}

}  // namespace

FileSystem::ReadResult FileSystem::ReadRegular(const std::string& path, std::string& bytes,
                                               uint64_t maxSize, bool noFollow) {
    // Cleared first, so every result except kOk leaves bytes empty.
    bytes.clear();
    if (path.empty()) return ReadResult::kMissing;
    // O_NONBLOCK: something other than a file in its place must not block the open.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    FileDescriptor file(open(path.c_str(), flags));
    if (file.get() < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kUnusable;
    struct stat info {};
    // The descriptor is checked rather than the path, so the file that is read is the file that
    // was tested.
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return ReadResult::kUnusable;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > maxSize) return ReadResult::kTooLarge;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        // A failed allocation is reported as too large instead of being thrown.
        return ReadResult::kTooLarge;
    }
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return ReadResult::kUnusable;
        }
        if (n == 0) break;  // the file shrank since it was opened
        got += static_cast<size_t>(n);
    }
    // Shrinks bytes to what was read; a file that grew in the meantime yields only its first size
    // bytes.
    bytes.resize(got);
    return ReadResult::kOk;
}

bool FileSystem::Inspect(const std::string& path, bool* regular, uint64_t* size) {
    struct stat info {};
    // lstat means a link reports as not regular, with size 0.
    if (lstat(path.c_str(), &info) != 0) return false;
    const bool isRegular = S_ISREG(info.st_mode);
    if (regular) *regular = isRegular;
    if (size) *size = isRegular ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

bool FileSystem::IsFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileSystem::CreateExclusive(const std::string& path,
                                 std::initializer_list<std::string_view> parts,
                                 std::string* error) {
    // O_EXCL fails when anything already has the name, a link included, so an existing file is
    // never overwritten.
    FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        Tell(error, errno);
        return false;
    }
    bool written = true;
    // After one part fails, the && skips the rest, so errno still holds that failure.
    for (std::string_view part : parts) written = written && WriteAll(file.get(), part);
    int failure = written ? 0 : errno;
    if (!file.Close() && written) {
        written = false;
        failure = errno;
    }
    if (!written) {
        unlink(path.c_str());
        Tell(error, failure);
    }
    return written;
}

bool FileSystem::Replace(const std::string& from, const std::string& to, std::string* error) {
    // rename replaces the target in one step, but only within one filesystem; across filesystems
    // it fails with EXDEV.
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    Tell(error, errno);
    return false;
}

bool FileSystem::CopyOver(const std::string& from, const std::string& to, std::string* error) {
    FileDescriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (in.get() < 0 || fstat(in.get(), &info) != 0) {
        Tell(error, errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        Tell(error, EINVAL);
        return false;
    }
    // A name of this copy's own: two starts at once never write into one temporary.
    std::string temp = to + ".XXXXXX";
    // The temporary sits next to the target so the final rename stays on one filesystem; mkostemp
    // replaces the six X's.
    FileDescriptor out(mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) {
        Tell(error, errno);
        return false;
    }
    // mkostemp creates the file as 0600; the source's permission bits are then copied, with the
    // setuid, setgid and sticky bits dropped by the 0777 mask.
    bool copied = fchmod(out.get(), info.st_mode & 0777) == 0;
    char buffer[64 * 1024];
    while (copied) {
        const ssize_t n = read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read of 0 is the end of the source and ends the copy successfully.
            copied = n == 0;
            break;
        }
        copied = WriteAll(out.get(), std::string_view(buffer, static_cast<size_t>(n)));
    }
    int failure = copied ? 0 : errno;
    // On the disk before its name replaces the old file: a power cut leaves one or the other.
    if (copied && fsync(out.get()) != 0) {
        copied = false;
        failure = errno;
    }
    if (!out.Close() && copied) {
        copied = false;
        failure = errno;
    }
    if (copied && rename(temp.c_str(), to.c_str()) != 0) {
        copied = false;
        failure = errno;
    }
    if (!copied) {
        unlink(temp.c_str());
        Tell(error, failure);
    }
    return copied;
}

bool FileSystem::WriteReplacing(const std::string& path, std::string_view content, int mode,
                                std::string* error) {
    // A name no other write uses, in this process or another: the process id and a count, made
    // with O_EXCL so that a leftover of a crashed write is never written into.
    static std::atomic<unsigned> count{0};
    // For path a.ini in process 42 the first name tried is a.ini.new42.1. Up to 100 names are
    // tried while each one already exists, and any other open error stops the loop at once.
    const std::string prefix = path + ".new" + std::to_string(getpid()) + ".";
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + std::to_string(++count);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  mode == kDefaultMode ? 0644 : 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    FileDescriptor out(fd);
    if (out.get() < 0) {
        Tell(error, errno);
        return false;
    }
    // fsync runs before the rename, so the new name never points at content that is still only in
    // memory.
    bool written = (mode == kDefaultMode || fchmod(out.get(), static_cast<mode_t>(mode)) == 0) &&
                   WriteAll(out.get(), content) && fsync(out.get()) == 0;
    int failure = written ? 0 : errno;
    if (!out.Close() && written) {
        written = false;
        failure = errno;
    }
    if (written && rename(temp.c_str(), path.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        unlink(temp.c_str());
        Tell(error, failure);
        return false;
    }
    const size_t slash = path.rfind('/');
    // Syncing the folder makes the rename itself durable. For a path without a slash the current
    // folder is used; for /x/a.ini it is /x/.
    SyncFolder(slash == std::string::npos ? "." : path.substr(0, slash + 1));
    return true;
}

bool FileSystem::OpenFileSize(std::FILE* file, uint64_t* size) {
    struct stat info {};
    // A negative st_size is refused rather than turned into a huge unsigned size.
    if (file == nullptr || fstat(fileno(file), &info) != 0 || info.st_size < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool FileSystem::LinkOrCopy(const std::string& from, const std::string& to, std::string* error) {
    // Makes a hard link only; any link failure, such as EXDEV across filesystems, is returned as
    // the error.
    if (link(from.c_str(), to.c_str()) == 0) return true;
    Tell(error, errno);
    return false;
}

bool FileSystem::FreeSpace(const std::string& folder, uint64_t* bytes) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return false;
    // f_bavail counts the blocks free to unprivileged users; a product that would overflow
    // saturates at UINT64_MAX.
    const uint64_t blocks = info.f_bavail;
    const uint64_t blockSize = info.f_frsize;
    *bytes = blockSize != 0 && blocks > UINT64_MAX / blockSize ? UINT64_MAX : blocks * blockSize;
    return true;
}

bool FileSystem::Remove(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool FileSystem::SyncFile(const std::string& path) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // fdatasync flushes the data and the metadata needed to read it back; O_NOFOLLOW refuses a
    // link.
    return file.get() >= 0 && fdatasync(file.get()) == 0;
}

void FileSystem::SyncFolder(const std::string& folder) {
    FileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
}

bool FileSystem::List(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    // Names come back in readdir order, unsorted.
    while (dirent* item = readdir(dir)) {
        std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    closedir(dir);
    return true;
}

bool FileSystem::MakeFolder(const std::string& path) {
    struct stat st {};
    // The mkdir result is ignored and the second stat decides. A folder that already exists, or
    // one made meanwhile by another process, counts as success, while a file at the path fails.
    // stat follows links, so a link to a folder also counts.
    if (!path.empty() && stat(path.c_str(), &st) != 0) mkdir(path.c_str(), 0755);
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FileSystem::WriteProblem(const std::string& path) {
    // A link is written through: what counts is its target and the target's folder.
    std::string file = path;
    char resolved[PATH_MAX];
    // realpath fails for a file that does not exist yet, and the path is then used as given.
    if (realpath(path.c_str(), resolved) != nullptr) file = resolved;
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    // Creating the file or a temporary next to it needs write and search access on the folder.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return "the folder " + folder + " is not writable (" + std::strerror(errno) + ")";
    }
    // A missing file needs only a writable folder; an empty result means neither check failed.
    if (access(file.c_str(), F_OK) == 0 && access(file.c_str(), W_OK) != 0) {
        return "the settings file " + file + " is not writable (" + std::strerror(errno) + ")";
    }
    return "";
}

}  // namespace kestrel
