#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/OutputFile.h"

namespace kestrel {

// Downloaded files wait under hidden staging names in the program folder, beside the files they
// replace, until every one has arrived; Commit() then renames them over their targets. A
// rename replaces a file whole, so at every moment, also after the process is killed, each
// program file is either the old one or the new one, and nothing but hidden staging files is
// written before Commit().
//
// Staging files are named kPrefix + 6 random characters (+ ".old" for the links that keep the old
// files during Commit), names Windows takes as well. A run killed before it could clean up leaves
// only such names; RemoveLeftovers() deletes them. So does a Commit on Windows that met a file in
// use: the name kept for it cannot be removed while the file is held.
//
// Owned and used by one thread. The destructor discards whatever was not committed.
class UpdateStaging {
  public:
    static constexpr const char* kPrefix = ".update-";

    struct File {
        std::string localName;    // the target's name in the program folder
        std::string stagingPath;  // where its new content waits
    };

    // programDir ends with the platform's separator.
    explicit UpdateStaging(std::string programDir);
    ~UpdateStaging();
    UpdateStaging(const UpdateStaging&) = delete;
    UpdateStaging& operator=(const UpdateStaging&) = delete;

    // A new, empty staging file for localName (a plain file name), open for writing; nullptr when
    // it cannot be made. Staging a name again drops what was staged for it before. The file
    // belongs to the staging; the pointer stays valid until Commit(), Discard() or the staging's
    // end.
    OutputFile* Open(const std::string& localName);
    // Marks the file staged for localName as complete: nothing more is written to it. On Linux it
    // gets the permission bits of the file it will replace, or newFileMode when there is none;
    // the system starts writing it to the disk while the next file downloads. False when the
    // permissions cannot be set (the file is then dropped).
    bool Close(const std::string& localName, int newFileMode);
    // Waits until every complete staged file is on the disk. False when one may not be (its
    // name in *problem); every staged file is then discarded. Commit() flushes what this has not.
    bool Flush(std::string* problem);

    // The staged files in the order they were first staged; a check can read them before Commit.
    std::vector<File> files() const;
    std::string StagingPathOf(const std::string& localName) const;

    // Puts every closed staged file in place. True when all are; false when any could not be,
    // and then every target is as before (files already renamed are put back). *problem names the
    // file that failed. Nothing stays staged afterwards.
    bool Commit(std::string* problem);
    // Deletes every staged file; the targets are untouched.
    void Discard();

    // Whether the file system of dir has at least bytes free for this user.
    static bool HasFreeSpace(const std::string& dir, uint64_t bytes);

    // Deletes staging files that a killed run left in programDir.
    static void RemoveLeftovers(const std::string& programDir);

  private:
    struct Entry {
        File file;
        OutputFile output;    // open until flushed
        bool closed = false;  // complete
        bool flushed = false;
    };
    Entry* Find(const std::string& localName);
    void Drop(Entry& entry);

    std::string dir_;
    std::deque<Entry> entries_;  // a deque: Open() hands out pointers into it
};

}  // namespace kestrel
