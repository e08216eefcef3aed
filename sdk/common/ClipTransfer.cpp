/*
 * Runs one clip download on its own thread. Start launches Run, and Run calls Transfer: log in on
 * a fresh connection, request the span, append each piece to the destination file. Run then
 * reports the outcome through finished. Everything the thread touches lives in Shared, held by
 * both sides through a shared_ptr. callbackMutex pairs each callback with Stop, and endMutex with
 * endCv lets Join wait a bounded time for the thread.
 */
#include "sdk/common/ClipTransfer.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "sdk/common/ClipFile.h"
#include "sdk/common/FrameIo.h"
#include "sdk/common/WireBuffer.h"

namespace kestrel::recorder {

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
    // Start takes effect once; calling it again, or after the transfer ended, does nothing.
    if (shared_->state.load() != State::kCreated) return;
    shared_->state = State::kRunning;
    // The lambda holds its own copy of the shared_ptr, so Shared outlives this object if the
    // thread is left running.
    thread_ = std::thread([shared = shared_] { Run(shared); });
    // Recorded so OnTransferThread can recognise a call made from inside a callback, where joining
    // would deadlock.
    threadId_ = thread_.get_id();
}

void ClipTransfer::Stop() {
    if (OnTransferThread()) {
        shared_->cancel = true;  // inside a callback, which holds callbackMutex
        return;
    }
    {
        // Taking the lock waits for a callback in progress to return; any callback after it sees
        // cancel set and is skipped.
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
    // Set before finished runs, so the callback and any reader of state() already see the outcome.
    shared->state = ok ? State::kDone : State::kFailed;
    {
        std::lock_guard<std::mutex> hold(shared->callbackMutex);
        if (!shared->cancel && shared->finished) {
            shared->finished(ok, shared->total.load(), shared->done.load());
        }
    }
    {
        // threadEnded is set under endMutex so Join cannot test the predicate and then miss this
        // notify.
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

    ClipFile file = OpenClipDestination(request_.path);
    if (!file) return false;
    uint32_t done = 0;
    for (;;) {
        Frame piece;
        if (!ReceiveFrame(socket, &piece, kMaxClipChunk, DeadlineIn(kAnswerTimeoutMs),
                          kAnswerTimeoutMs, &shared.cancel)) {
            return false;
        }
        if (piece.type == FrameType::kClipEnd) break;
        // done never exceeds total, so total - done cannot wrap; a piece that would overshoot the
        // announced size fails the transfer, while an empty piece only advances the loop.
        if (piece.type != FrameType::kClipData || piece.payload.size() > total - done) return false;
        // Each piece reaches the file at once, so the file grows as the transfer goes on.
        if (!piece.payload.empty() && (std::fwrite(piece.payload.data(), 1, piece.payload.size(),
                                                   file.get()) != piece.payload.size() ||
                                       std::fflush(file.get()) != 0)) {
            return false;
        }
        done += static_cast<uint32_t>(piece.payload.size());
        // The piece that completes the clip triggers no progress call. For total 100000 and pieces
        // of 65536 and 34464 there is one call, (100000, 65536), and done() shows 100000 only
        // after the close below.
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
    // A cancel that arrives during the last piece still reports failure, even though the file is
    // complete.
    return !shared.cancel;
}

}  // namespace kestrel::recorder
