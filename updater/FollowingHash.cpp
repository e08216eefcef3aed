/*
 * Hashes, on an idle-priority thread, the bytes a writer reports as written. It reads them back
 * through its own reader. The counters written_ and complete_ are shared under mutex_, and
 * handOver_ stops the thread. Finish() joins the thread and then either returns the thread's
 * digest or hashes the rest itself.
 */
#include "updater/FollowingHash.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/ThreadPriority.h"

namespace kestrel {
namespace {

// Small enough that the thread, at idle priority, hands over soon after it is asked to.
constexpr size_t kPieceBytes = 256 * 1024;

}  // namespace

FollowingHash::FollowingHash(const OutputFile& file)
    : reader_(file.OpenReader()), failed_(!reader_.isOpen()) {
    if (failed_) return;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to spare: Finish() does all the hashing.
    }
}

// The thread must be joined before the members it uses are destroyed. With handOver_ set, it
// returns without hashing the rest.
FollowingHash::~FollowingHash() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handOver_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    CloseFile();
}

void FollowingHash::Written(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ += bytes;
    }
    wake_.notify_one();
}

void FollowingHash::Complete() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        complete_ = true;
    }
    wake_.notify_one();
}

std::string FollowingHash::Finish() {
    uint64_t end = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handOver_ = true;
        // Bytes reported after this snapshot are not hashed.
        end = written_;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    // done_ is set only when the thread saw Complete() and caught up. Once joined, its fields
    // belong to this thread.
    if (done_) return digest_;
    std::vector<char> buffer(kPieceBytes);
    while (!failed_ && hashed_ < end) HashPiece(end, buffer.data(), buffer.size());
    CloseFile();
    return failed_ ? std::string() : hash_.HexDigest();
}

void FollowingHash::Run() {
    LowerCurrentThreadToIdle();  // if refused, it merely competes with the transfer
    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        uint64_t end = 0;
        bool complete = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return handOver_ || complete_ || written_ > hashed_; });
            if (handOver_) return;
            end = written_;
            // Read under the same lock as end, so a complete file's end is its final size.
            complete = complete_;  // written_ no longer grows
        }
        while (hashed_ < end) {
            // handOver_ is atomic and checked between pieces, so a handover waits at most one
            // piece.
            if (handOver_ || !HashPiece(end, buffer.data(), buffer.size())) return;
        }
        if (complete) {
            digest_ = hash_.HexDigest();
            done_ = true;
            CloseFile();
            return;
        }
    }
}

bool FollowingHash::HashPiece(uint64_t end, char* buffer, size_t size) {
    // For example, with end at 300 KiB and hashed_ at 256 KiB, it reads 44 KiB.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, end - hashed_));
    const int64_t n = reader_.ReadAt(hashed_, buffer, want);
    // Zero means the file ended before end.
    if (n <= 0) {
        failed_ = true;
        return false;
    }
    hash_.Update(buffer, static_cast<size_t>(n));
    hashed_ += static_cast<uint64_t>(n);
    return true;
}

void FollowingHash::CloseFile() {
    reader_.Close();
}

}  // namespace kestrel
