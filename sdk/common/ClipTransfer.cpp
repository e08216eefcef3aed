#include "sdk/common/ClipTransfer.h"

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

}  // namespace

ClipTransfer::ClipTransfer(Request request, Progress progress, Finished finished)
    : request_(std::move(request)),
      progress_(std::move(progress)),
      finished_(std::move(finished)) {}

ClipTransfer::~ClipTransfer() {
    Stop();
    if (thread_.joinable()) {
        if (OnTransferThread()) {
            thread_.detach();  // contract breach; never join oneself
        } else {
            thread_.join();
        }
    }
}

void ClipTransfer::Start() {
    if (state_.load() != State::kCreated) return;
    state_ = State::kRunning;
    thread_ = std::thread([this] { Run(); });
}

void ClipTransfer::Stop() {
    cancel_ = true;
    if (!OnTransferThread()) Join();
}

void ClipTransfer::Join() {
    if (thread_.joinable() && !OnTransferThread()) thread_.join();
}

void ClipTransfer::Run() {
    bool ok = Transfer();
    state_ = ok ? State::kDone : State::kFailed;
    if (!cancel_ && finished_) finished_(ok, total_.load(), done_.load());
    threadEnded_ = true;
}

bool ClipTransfer::Transfer() {
    RecorderIdentity identity;
    uint16_t status = 0;
    Socket socket = ConnectAndLogin(request_.endpoint, &identity, &status, &cancel_);
    if (!socket.valid()) return false;

    WireWriter request;
    request.I32(request_.channel);
    request.Time(request_.start);
    request.Time(request_.end);
    Frame answer;
    if (!SendFrame(socket, FrameType::kDownload, 0, request.bytes(), DeadlineIn(kAnswerTimeoutMs),
                   &cancel_) ||
        !ReceiveFrame(socket, &answer, kMaxSmallPayload, DeadlineIn(kAnswerTimeoutMs),
                      kAnswerTimeoutMs, &cancel_) ||
        answer.type != FrameType::kDownload || answer.status != kStatusOk) {
        return false;
    }
    WireReader reader(answer.payload);
    const uint32_t total = reader.U32();
    if (!reader.ok()) return false;
    total_ = total;

    File file(std::fopen(request_.path.c_str(), "wb"));
    if (!file) return false;
    uint32_t done = 0;
    for (;;) {
        Frame piece;
        if (!ReceiveFrame(socket, &piece, kMaxClipChunk, DeadlineIn(kAnswerTimeoutMs),
                          kAnswerTimeoutMs, &cancel_)) {
            return false;
        }
        if (piece.type == FrameType::kClipEnd) break;
        if (piece.type != FrameType::kClipData || piece.payload.size() > total - done) return false;
        if (!piece.payload.empty() && std::fwrite(piece.payload.data(), 1, piece.payload.size(),
                                                  file.get()) != piece.payload.size()) {
            return false;
        }
        done += static_cast<uint32_t>(piece.payload.size());
        if (done < total) {
            done_ = done;
            if (!cancel_ && progress_) progress_(total, done);
        }
    }
    // The last piece is counted only once the file is whole and closed, so that "done == total"
    // always means a complete file on disk.
    if (done != total || std::fclose(file.release()) != 0) return false;
    done_ = done;
    return !cancel_;
}

}  // namespace kestrel::recorder
