#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "agent/device/CapturedBitmap.h"

namespace kestrel {

// The files of snapshot capture and the lock that serialises the working JPEG.
//
// Working files: "123.bmp" (families 1, 2, 4 capture into it; deleted once read) and "123.jpg"
// (every capture's JPEG; the upload reads it; overwritten by the next capture, never deleted),
// both in the agent's private working folder. Family 3 bitmaps go to the private temporary
// folder: "tiandy_%d.bmp" for a capture made at once on the worker thread (a process-wide
// counter from 0), "tiandy.bmp" for one made on the window thread.
//
// The working JPEG is shared by the worker thread and the window thread (family 3 captures that
// finish from a notification). Whoever writes it holds WorkingJpegLock() from before the write
// until its ReportTaskResult has returned, so an upload always sends the picture of its own
// request. REQUIRES of holders: show no message box and wait for nothing on the window thread
// while holding it (the window thread may be waiting for the lock).
//
// Thread-safety: every member may be called from any thread.
class CaptureFiles {
  public:
    static constexpr int kDestinationWriteLimitMs = 10000;

    // workDir and tempDir end with "/"; an empty one makes every capture that needs it fail.
    CaptureFiles(std::string workDir, std::string tempDir);
    // The agent's folders: Paths::PrivateWorkDir() and Paths::PrivateTempDir().
    static CaptureFiles Default();

    const std::string& WorkingBitmap() const { return workingBitmap_; }
    const std::string& WorkingJpeg() const { return workingJpeg_; }
    bool Usable() const { return !workingJpeg_.empty(); }

    // "tiandy_<n>.bmp" with the next counter value ("" without a temporary folder).
    std::string NextStreamBitmapPath();
    // "tiandy.bmp" ("" without a temporary folder).
    std::string WindowStreamBitmapPath() const;

    // ReadCapturedBitmap, repeated without waiting on anything but the file until it succeeds
    // (a library may still be finishing the file when its capture call returns) or until limit
    // has passed; a short pause between reads keeps the retry from spinning a core. nullopt when
    // the bitmap never became readable: missing, truncated, not 24/32 bits, not a positive size.
    static std::optional<CapturedBitmap> ReadBitmapWithin(const std::string& path,
                                                          std::chrono::milliseconds limit);

    // The bitmap as the working JPEG (quality 60, upright, in its colours). 0 or -1 as BmpToJpeg;
    // on -1 an earlier working JPEG stays as it was. REQUIRES: WorkingJpegLock() held.
    int WriteWorkingJpeg(const CapturedBitmap& bitmap) const;
    // Copies the working JPEG to destination, replacing an existing file, whatever the
    // destination's extension. False when there is no working JPEG or the destination cannot be
    // written (its folder does not exist; a symbolic link, a FIFO or anything but a regular file
    // is there: see DestinationFile), or when the write has not ended within
    // kDestinationWriteLimitMs (scaled): a destination held up in the file system never holds
    // the worker or the window thread for longer.
    // REQUIRES: WorkingJpegLock() held.
    bool CopyWorkingJpegTo(const std::string& destination) const;

    std::unique_lock<std::mutex> WorkingJpegLock() {
        return std::unique_lock<std::mutex>(jpegLock_);
    }
    // The lock if it is free now (owns_lock() tells); for callers that must not wait.
    std::unique_lock<std::mutex> TryWorkingJpegLock() {
        return std::unique_lock<std::mutex>(jpegLock_, std::try_to_lock);
    }

    // Deletes a bitmap; 1 when it was deleted, 0 otherwise (the value the log line shows).
    static int DeleteBitmap(const std::string& path);

  private:
    const std::string workingBitmap_;
    const std::string workingJpeg_;
    const std::string tempDir_;
    std::atomic<int> streamBitmapCounter_{0};
    std::mutex jpegLock_;  // guards the content of workingJpeg_ (see the class comment)
};

}  // namespace kestrel
