// What verifying a signed release costs against downloading it: a 50 MB release from the loopback
// FTP server (pyftpdlib), through the whole update run, with and without a publisher key.
//
// Figures (medians over the rounds):
//   download      the release's file fetched by FtpClient into a file, nothing checked;
//   verification  the same bytes hashed (SHA-256) plus the list's signature checked, in memory:
//                 the work a key adds to an update (wall time, and the thread's CPU time, which
//                 a loaded machine does not inflate);
//   run unsigned / run signed   a whole RunUpdate of the release without and with the key.
//
//   signed_update_bench [--mb N] [--rounds N]
//
// Exit status 0 when verification costs at most 10% of the download, 1 otherwise.
#include <fcntl.h>
#include <sodium.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Timing.h"
#include "tests/support/FtpServer.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TempDir.h"
#include "updater/Base64Text.h"
#include "updater/FtpClient.h"
#include "updater/PublisherKey.h"
#include "updater/Sha256.h"
#include "updater/UpdateProcedure.h"
#include "updater/UpdateVerifier.h"
#include "updater/UpdateView.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;

class QuietView : public UpdateView {
  public:
    void PostDownloadFailed() override {}
    void PostClose() override {}
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread: what the checks cost the machine, whatever else runs on it.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double Best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int Run(int megabytes, int rounds) {
    if (sodium_init() < 0) return 2;
    timing::SetScale(1000);  // the pause before each file is not what is measured
    test::FtpServer server;
    if (!server.started()) {
        std::fprintf(stderr, "the FTP server did not start: %s\n",
                     server.process().Stderr().c_str());
        return 2;
    }

    // The release: one file of incompressible bytes, listed, stamped and signed.
    std::string payload(static_cast<size_t>(megabytes) << 20, '\0');
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= payload.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(&payload[i], &word, 8);
    }
    Sha256 hash;
    hash.Update(payload.data(), payload.size());
    const std::string digest = hash.HexDigest();
    const std::string list =
        "[TextCaption]\r\nfileName=BenchAgent\r\nversion=1.0.4\r\nfilecount=1\r\n"
        "filename0=payload.bin\r\nfilesize0=" +
        std::to_string(payload.size()) + "\r\nfilehash0=" + digest + "\r\n";
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(list.data()),
                         list.size(), secretKey);
    const std::string signatureText = EncodeBase64(signature, sizeof signature) + "\n";
    const std::string keyText = PublisherKey::FromBytes(publicKey).ToText();
    server.Put("payload.bin", payload);
    server.Put("update.ini", list);
    server.Put("update.ini.sig", signatureText);

    std::vector<double> download, verification, verificationCpu, unsignedRun, signedRun;
    for (int round = 0; round < rounds; ++round) {
        {  // the bare download
            test::TempDir dir;
            FtpClient ftp(
                {"127.0.0.1", server.port(), test::FtpServer::kUser, test::FtpServer::kPassword});
            if (!ftp.Connect() || !ftp.ChangeDirectory(UpdateProcedure::kUpdateFolder)) {
                std::fprintf(stderr, "no FTP session: %s\n", ftp.lastError().c_str());
                return 2;
            }
            const int fd = open(dir.File("payload.bin").c_str(), O_WRONLY | O_CREAT, 0644);
            const auto start = Clock::now();
            const FtpClient::Result result = ftp.Download("payload.bin", fd, payload.size());
            fsync(fd);
            download.push_back(MsSince(start));
            close(fd);
            if (result != FtpClient::Result::kDone) {
                std::fprintf(stderr, "download failed: %s\n", ftp.lastError().c_str());
                return 2;
            }
        }
        {  // the checks a key adds, over the same bytes in memory
            const auto start = Clock::now();
            const double cpuStart = ThreadCpuMs();
            UpdateVerifier verifier(keyText);
            Sha256 check;
            check.Update(payload.data(), payload.size());
            const bool ok =
                verifier.CheckSignature(list, &signatureText) && check.HexDigest() == digest;
            verification.push_back(MsSince(start));
            verificationCpu.push_back(ThreadCpuMs() - cpuStart);
            if (!ok) {
                std::fprintf(stderr, "the release does not verify\n");
                return 2;
            }
        }
        for (const bool withKey : {false, true}) {  // whole runs
            test::TempDir dir;
            test::TempDir::Write(dir.File("update.ini"), "[TextCaption]\nfileName=BenchAgent\n");
            test::TempDir::Write(dir.File("BenchAgent.ini"),
                                 "[General]\nShowUpdateTip=1\n[Update]\nKestrel.exe=1.0.3\n");
            UpdateProcedure::Setup setup;
            setup.programDir = dir.path();
            setup.iniPath = dir.File("update.ini");
            setup.commandLine = "127.0.0.1";
            setup.ftp = {test::FtpServer::kUser, test::FtpServer::kPassword, server.port(),
                         withKey ? keyText : std::string()};
            setup.open = [](const std::string&) { return true; };
            QuietView view;
            test::RecordingPrompts prompts;
            UpdateProcedure procedure(std::move(setup), view, prompts);
            const auto start = Clock::now();
            const UpdateProcedure::Outcome outcome = procedure.RunUpdate();
            (withKey ? signedRun : unsignedRun).push_back(MsSince(start));
            if (outcome != UpdateProcedure::Outcome::kUpdated) {
                std::fprintf(stderr, "run failed: %s\n", procedure.problem().c_str());
                return 2;
            }
        }
    }

    const double share = Median(verification) / Median(download);
    std::printf("release of %d MB, %d rounds (medians)\n", megabytes, rounds);
    std::printf("  download           %8.1f ms\n", Median(download));
    std::printf("  verification       %8.1f ms  (%.1f%% of the download; target at most 10%%)\n",
                Median(verification), share * 100);
    std::printf("  verification CPU   %8.1f ms  (%.1f%% of the download)\n",
                Median(verificationCpu), Median(verificationCpu) / Median(download) * 100);
    // Whole runs now and then wait about a second on the FTP server, with or without a key: the
    // best run shows the work, the median the waits.
    std::printf("  run without key    %8.1f ms  (best %.1f ms)\n", Median(unsignedRun),
                Best(unsignedRun));
    std::printf("  run with key       %8.1f ms  (best %.1f ms, %+.1f%%)\n", Median(signedRun),
                Best(signedRun), (Best(signedRun) / Best(unsignedRun) - 1) * 100);
    return share <= 0.10 ? 0 : 1;
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    int megabytes = 50;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0) megabytes = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    return kestrel::Run(megabytes, rounds);
}
