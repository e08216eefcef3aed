#include "sdk/common/ClipTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include "sdk/common/FrameIo.h"
#include "sdk/common/WireBuffer.h"

namespace kestrel::recorder {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The destination, created or emptied, as a regular file that is not a symbolic link. Opened
// without blocking, so a FIFO nobody reads fails here instead of holding the thread.
File OpenDestination(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) : errno != ENOENT) return nullptr;
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return File(file);
}

}  // namespace

ClipTransfer::ClipTransfer(Request request, Progress progress, Finished finished)
    : shared_(std::make_shared<Shared>()) {
    shared_->request = std::move(request);
    shared_->progress = std::move(progress);
    shared_->finished = std::move(finished);
}

ClipTransfer::~ClipTransfer() {
    Stop();
    // Stop has joined or left the thread, unless this runs on the transfer thread itself.
    if (thread_.joinable()) thread_.detach();
}

void ClipTransfer::Start() {
    if (shared_->state.load() != State::kCreated) return;
    shared_->state = State::kRunning;
    thread_ = std::thread([shared = shared_] { Run(shared); });
    threadId_ = thread_.get_id();
}

void ClipTransfer::Stop() {
    if (OnTransferThread()) {
        shared_->cancel = true;  // inside a callback, which holds callbackMutex
        return;
    }
    {
        std::lock_guard<std::mutex> hold(shared_->callbackMutex);
        shared_->cancel = true;
    }
    Join();
}

void ClipTransfer::Join() {
    if (!thread_.joinable() || OnTransferThread()) return;
    bool ended = false;
    {
        std::unique_lock<std::mutex> hold(shared_->endMutex);
        ended = shared_->endCv.wait_for(hold, std::chrono::milliseconds(kStopWaitMs),
                                        [&] { return shared_->threadEnded.load(); });
    }
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();  // held up outside our control; it owns what it uses
    }
}

void ClipTransfer::Run(const std::shared_ptr<Shared>& shared) {
    const bool ok = Transfer(*shared);
    shared->state = ok ? State::kDone : State::kFailed;
    {
        std::lock_guard<std::mutex> hold(shared->callbackMutex);
        if (!shared->cancel && shared->finished) {
            shared->finished(ok, shared->total.load(), shared->done.load());
        }
    }
    {
        std::lock_guard<std::mutex> hold(shared->endMutex);
        shared->threadEnded = true;
    }
    shared->endCv.notify_all();
}

bool ClipTransfer::Transfer(Shared& shared) {
    const Request& request_ = shared.request;
    RecorderIdentity identity;
    uint16_t status = 0;
    Socket socket = ConnectAndLogin(request_.endpoint, &identity, &status, &shared.cancel);
    if (!socket.valid()) return false;

    WireWriter request;
    request.I32(request_.channel);
    request.Time(request_.start);
    request.Time(request_.end);
    Frame answer;
    if (!SendFrame(socket, FrameType::kDownload, 0, request.bytes(), DeadlineIn(kAnswerTimeoutMs),
                   &shared.cancel) ||
        !ReceiveFrame(socket, &answer, kMaxSmallPayload, DeadlineIn(kAnswerTimeoutMs),
                      kAnswerTimeoutMs, &shared.cancel) ||
        answer.type != FrameType::kDownload || answer.status != kStatusOk) {
        return false;
    }
    WireReader reader(answer.payload);
    const uint32_t total = reader.U32();
    if (!reader.ok()) return false;
    shared.total = total;

    File file = OpenDestination(request_.path);
    if (!file) return false;
    uint32_t done = 0;
    for (;;) {
        Frame piece;
        if (!ReceiveFrame(socket, &piece, kMaxClipChunk, DeadlineIn(kAnswerTimeoutMs),
                          kAnswerTimeoutMs, &shared.cancel)) {
            return false;
        }
        if (piece.type == FrameType::kClipEnd) break;
        if (piece.type != FrameType::kClipData || piece.payload.size() > total - done) return false;
        // Each piece reaches the file at once, so the file grows as the transfer goes on.
        if (!piece.payload.empty() && (std::fwrite(piece.payload.data(), 1, piece.payload.size(),
                                                   file.get()) != piece.payload.size() ||
                                       std::fflush(file.get()) != 0)) {
            return false;
        }
        done += static_cast<uint32_t>(piece.payload.size());
        if (done < total) {
            shared.done = done;
            std::lock_guard<std::mutex> hold(shared.callbackMutex);
            if (!shared.cancel && shared.progress) shared.progress(total, done);
        }
    }
    // The last piece is counted only once the file is whole and closed, so that "done == total"
    // always means a complete file on disk.
    if (done != total || std::fclose(file.release()) != 0) return false;
    shared.done = done;
    return !shared.cancel;
}

}  // namespace kestrel::recorder
