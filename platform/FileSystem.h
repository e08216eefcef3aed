#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// The file operations the core needs beyond the standard library: regular files read without
// following a link or blocking on a FIFO, files created privately and put in place by an atomic
// rename, and the flushes that make such a file and its name last through a power cut. On
// Linux they are the POSIX calls; on Windows the Win32 ones (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, FlushFileBuffers).
//
// Paths are narrow text in the file-system charset. Thread-safety: nothing here keeps state; any
// thread may call. Failures are returned, never thrown; *error (when given) then says why, in
// the system's words.
class FileSystem {
  public:
    enum class ReadResult {
        kOk,
        kMissing,   // nothing at path
        kTooLarge,  // a regular file larger than the limit: nothing read
        kUnusable,  // not a regular file (or a link, with noFollow), or unreadable
    };
    // Reads the whole regular file at path into bytes, as large as it is when opened (a file
    // that shrinks meanwhile gives what is there). Opening never waits for a writer, as opening
    // a FIFO would. With noFollow a symbolic link at path is refused (kUnusable).
    static ReadResult ReadRegular(const std::string& path, std::string& bytes,
                                  uint64_t maxSize = UINT64_MAX, bool noFollow = false);

    // What is at path, without following a link there: false when nothing is; *regular says
    // whether it is a regular file and *size its size (0 for anything else).
    static bool Inspect(const std::string& path, bool* regular, uint64_t* size);
    // Whether a folder is at path; a link there is not followed (Windows: a folder that is a
    // reparse point does not count).
    static bool IsFolder(const std::string& path);

    // Creates a new file at path that only this user can open (never an existing one), writes
    // the parts one after another and closes it. On failure a file it made is removed.
    static bool CreateExclusive(const std::string& path,
                                std::initializer_list<std::string_view> parts,
                                std::string* error = nullptr);

    // Renames from over to in one step: a reader sees the old file or the new one, never a mix.
    // On Windows the rename is written through to the disk before it returns.
    static bool Replace(const std::string& from, const std::string& to,
                        std::string* error = nullptr);

    // Copies the file at from over to in one step: the copy is written beside to under a name of
    // its own (to + a unique suffix), flushed to the disk and renamed over it, so a program
    // running from to is never overwritten in place and two copies at once never mix. On Linux
    // the copy takes from's permission bits; on Windows a program running from to keeps its file
    // in use and the rename fails. On failure to is as it was and the temporary is removed.
    static bool CopyOver(const std::string& from, const std::string& to,
                         std::string* error = nullptr);

    // Writes content as the whole of the file at path in one step, for files someone relies on:
    // the content goes to a temporary beside path named path + ".new" + the process id + a
    // unique suffix, is flushed to the disk, and is renamed over path; then the folder is flushed
    // so the new name lasts. A reader sees the old file or the new one, never a mix. mode (Linux)
    // is the new file's permission bits exactly; kDefaultMode gives 0644 less the umask. On
    // failure path is as it was and the temporary is removed.
    static constexpr int kDefaultMode = -1;
    static bool WriteReplacing(const std::string& path, std::string_view content,
                               int mode = kDefaultMode, std::string* error = nullptr);

    // The size of the open file now; false when the system cannot tell.
    static bool OpenFileSize(std::FILE* file, uint64_t* size);

    // Gives the file at from a second name, to, without touching what from names: a hard link,
    // so that a later rename over from leaves to holding the old file. Never replaces anything at
    // to. A link at from is linked itself, not its target. On Windows a volume without hard links
    // (FAT) gets a copy instead; on Linux such a file system fails here.
    static bool LinkOrCopy(const std::string& from, const std::string& to,
                           std::string* error = nullptr);

    // The bytes this user may still write on the file system of folder (a quota counted where
    // the system counts one). False when the system cannot tell.
    static bool FreeSpace(const std::string& folder, uint64_t* bytes);

    // Removes the file at path (a link itself, not its target); true when one was removed.
    static bool Remove(const std::string& path);

    // Flushes the content of the file at path to the disk (a link there is not followed).
    // False when it is not there or the flush failed.
    static bool SyncFile(const std::string& path);

    // Makes the names created or renamed in folder last (POSIX: fsync of the folder; Windows:
    // written through by Replace, nothing more to do).
    static void SyncFolder(const std::string& folder);

    // The names in folder except "." and "..", in no particular order. False when the folder
    // cannot be read.
    static bool List(const std::string& folder, std::vector<std::string>& names);

    // Makes the folder (one level) when nothing is at path: mode 0755 less the umask on Linux,
    // the parent's access list on Windows. True when a folder is there afterwards.
    static bool MakeFolder(const std::string& path);

    // Why the file at path could not be written, for the person who set the agent up ("the
    // folder /opt/kestrel/ is not writable (Permission denied)"); "" when nothing is seen to
    // stand in the way. A link is judged by its target.
    static std::string WriteProblem(const std::string& path);
};

}  // namespace kestrel
