/*
 * Builds the capture file paths from the working and temporary folders and does the file work of a
 * snapshot. It rereads a bitmap until it is readable or a deadline passes, writes it as the shared
 * working JPEG, copies that JPEG to a destination within a scaled time limit, and deletes bitmaps.
 * An empty folder gives empty paths, so path getters return "" and the JPEG methods fail.
 */
#include "agent/device/CaptureFiles.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "agent/device/JpegConversion.h"
#include "platform/DestinationFile.h"
#include "platform/Paths.h"
#include "platform/Timing.h"

namespace kestrel {
namespace {

// Pause between two reads of a bitmap that is not whole yet: short against any capture, long
// enough not to spin a core while a library finishes the file.
constexpr std::chrono::milliseconds kBitmapRereadPause{2};

// An empty folder gives "" rather than a bare relative name such as "123.bmp", so a missing folder
// makes captures fail instead of writing where the process happens to run.
std::string In(const std::string& folder, const char* name) {
    return folder.empty() ? std::string() : folder + name;
}

}  // namespace

CaptureFiles::CaptureFiles(std::string workDir, std::string tempDir)
    : workingBitmap_(In(workDir, "123.bmp")),
      workingJpeg_(In(workDir, "123.jpg")),
      tempDir_(std::move(tempDir)) {}

CaptureFiles CaptureFiles::Default() {
    return CaptureFiles(Paths::PrivateWorkDir(), Paths::PrivateTempDir());
}

std::string CaptureFiles::NextStreamBitmapPath() {
    // fetch_add gives concurrent callers distinct numbers (0, then 1: tiandy_0.bmp, tiandy_1.bmp),
    // and the counter advances even when no path is returned.
    const int n = streamBitmapCounter_.fetch_add(1);
    if (tempDir_.empty()) return {};
    return tempDir_ + "tiandy_" + std::to_string(n) + ".bmp";
}

std::string CaptureFiles::WindowStreamBitmapPath() const {
    return In(tempDir_, "tiandy.bmp");
}

std::optional<CapturedBitmap> CaptureFiles::ReadBitmapWithin(const std::string& path,
                                                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Even a zero limit gets one read; the deadline is checked only after a failed read, so the
    // last read may start up to one pause after limit.
    for (;;) {
        if (std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(path)) return bitmap;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kBitmapRereadPause);
    }
}

int CaptureFiles::WriteWorkingJpeg(const CapturedBitmap& bitmap) const {
    if (workingJpeg_.empty()) return -1;
    return CapturedBitmapToJpeg(workingJpeg_, bitmap);
}

bool CaptureFiles::CopyWorkingJpegTo(const std::string& destination) const {
    if (workingJpeg_.empty() || destination.empty()) return false;
    std::ifstream in(workingJpeg_, std::ios::binary);
    if (!in) return false;
    // Only a stream error (bad) fails the copy; reaching the end of the file is the normal stop.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return DestinationFile::WriteWithin(destination, std::move(bytes),
                                        timing::Scaled(kDestinationWriteLimitMs));
}

int CaptureFiles::DeleteBitmap(const std::string& path) {
    // An empty path counts as not deleted without calling remove.
    return !path.empty() && std::remove(path.c_str()) == 0 ? 1 : 0;
}

}  // namespace kestrel
