// What verifying a signed release costs against downloading it: a 50 MB release from the loopback
// FTP server (pyftpdlib), through the whole update run, with and without a publisher key.
//
// Figures (medians over the rounds):
//   download          the release's file fetched by FtpClient into a file and flushed, nothing
//                     checked: the download time the cost is weighed against;
//   run without key / run with key   whole RunUpdate calls of the release (the same work plus the
//                     log-in, the list, the staging and the renames), alternating which goes first;
//   verification      what the key adds to a run: the median of the per-round differences between
//                     the run with key and the run without (the signature file, the signature, the
//                     sizes, the hashes, the version);
//   hashing apart     the same bytes hashed in memory on one thread, with the signature checked:
//                     what verifying would cost if it were done after the download instead of
//                     alongside it (the updater hashes each file while it arrives and is flushed);
//   hash speed        the updater's SHA-256 alone (OpenSSL's), against libsodium's portable
//                     one: whether it uses the processor's SHA instructions where the bench runs.
//
//   signed_update_bench [--mb N] [--rounds N]
//
// Exit status 0 when verification costs at most 10% of the download, 1 otherwise. The run's
// settings (the installed release it records) go to a folder of the bench's own, on Windows to the
// build's Wine prefix.
//
// Linux: inside the loopback-only namespace,
//   scripts/loopback-only.sh build/bench/bin/signed_update_bench
// Windows (the same program, built only when named, run under Wine; the FTP server is the Linux
// one, started beside it):
//   cmake --build --preset windows --target signed_update_bench
//   scripts/loopback-only.sh scripts/wine-session.sh scripts/wine-run.sh
//   build-windows/bench/bin/signed_update_bench.exe
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/updater/ThreadCpuTime.h"
#include "platform/OutputFile.h"
#include "platform/Timing.h"
#include "tests/support/FtpServer.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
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
using bench::ThreadCpuMs;

class QuietView : public UpdateView {
  public:
    void PostDownloadFailed() override {}
    void PostClose() override {}
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
    // A keyed run records the release it installed in the user's settings: never the real ones.
    test::TempDir home;
    for (const char* folder : {"tmp", "config"}) {
        std::filesystem::create_directory(std::filesystem::u8path(home.File(folder)));
        std::filesystem::permissions(std::filesystem::u8path(home.File(folder)),
                                     std::filesystem::perms::owner_all);
    }
    test::UsePrivateFolders(home.File("tmp"), home.File("config"));
    test::FtpServer server;
    if (!server.started()) {
        std::fprintf(stderr, "the FTP server did not start: %s\n", server.Output().c_str());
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

    auto wholeRun = [&](bool withKey) {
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
        // Only the pause is scaled down: the bounds stay whole, so a busy machine does not fail
        // the run on a connection slower than a hundredth of a second.
        setup.connect = std::chrono::milliseconds(timing::kFtpConnectMs);
        setup.stall = std::chrono::milliseconds(timing::kFtpStallMs);
        setup.deadline = std::chrono::milliseconds(timing::kUpdateDeadlineMs);
        QuietView view;
        test::RecordingPrompts prompts;
        UpdateProcedure procedure(std::move(setup), view, prompts);
        const auto start = Clock::now();
        const UpdateProcedure::Outcome outcome = procedure.RunUpdate();
        const double ms = MsSince(start);
        if (outcome != UpdateProcedure::Outcome::kUpdated) {
            std::fprintf(stderr, "run failed: %s\n", procedure.problem().c_str());
            return -1.0;
        }
        return ms;
    };

    // The updater's hash against libsodium's portable one over the same bytes (best of three):
    // whether the updater's uses the processor's SHA instructions where the bench runs.
    double updaterHashMs = 1e9, portableHashMs = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        Sha256 updaterHash;
        updaterHash.Update(payload.data(), payload.size());
        const bool same = updaterHash.HexDigest() == digest;
        updaterHashMs = std::min(updaterHashMs, MsSince(start));
        start = Clock::now();
        unsigned char portable[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(portable, reinterpret_cast<const unsigned char*>(payload.data()),
                           payload.size());
        portableHashMs = std::min(portableHashMs, MsSince(start));
        if (!same) return 2;
    }

    std::vector<double> download, apart, apartCpu, unsignedRun, signedRun, extra;
    for (int round = 0; round < rounds; ++round) {
        {  // the bare download
            test::TempDir dir;
            FtpClient ftp(
                {"127.0.0.1", server.port(), test::FtpServer::kUser, test::FtpServer::kPassword});
            if (!ftp.Connect() || !ftp.ChangeDirectory(UpdateProcedure::kUpdateFolder)) {
                std::fprintf(stderr, "no FTP session: %s\n", ftp.lastError().c_str());
                return 2;
            }
            OutputFile file = OutputFile::CreateUnique(dir.path(), "payload.bin.");
            const auto start = Clock::now();
            const FtpClient::Result result = ftp.Download("payload.bin", file, payload.size());
            file.Flush();
            download.push_back(MsSince(start));
            file.Close();
            if (result != FtpClient::Result::kDone) {
                std::fprintf(stderr, "download failed: %s\n", ftp.lastError().c_str());
                return 2;
            }
        }
        {  // the checks done apart, over the same bytes in memory
            const auto start = Clock::now();
            const double cpuStart = ThreadCpuMs();
            UpdateVerifier verifier(keyText);
            Sha256 check;
            check.Update(payload.data(), payload.size());
            const bool ok =
                verifier.CheckSignature(list, &signatureText) && check.HexDigest() == digest;
            apart.push_back(MsSince(start));
            apartCpu.push_back(ThreadCpuMs() - cpuStart);
            if (!ok) {
                std::fprintf(stderr, "the release does not verify\n");
                return 2;
            }
        }
        // Whole runs, the keyed one first in every other round.
        const bool keyFirst = round % 2 == 1;
        const double first = wholeRun(keyFirst);
        const double second = wholeRun(!keyFirst);
        if (first < 0 || second < 0) return 2;
        const double withKey = keyFirst ? first : second;
        const double withoutKey = keyFirst ? second : first;
        signedRun.push_back(withKey);
        unsignedRun.push_back(withoutKey);
        extra.push_back(withKey - withoutKey);
    }

    const double share = Median(extra) / Median(download);
    std::printf("release of %d MB, %d rounds (medians)\n", megabytes, rounds);
    std::printf("  download           %8.1f ms\n", Median(download));
    std::printf("  run without key    %8.1f ms  (best %.1f ms)\n", Median(unsignedRun),
                Best(unsignedRun));
    std::printf("  run with key       %8.1f ms  (best %.1f ms)\n", Median(signedRun),
                Best(signedRun));
    std::printf("  verification       %+8.1f ms  (%.1f%% of the download; target at most 10%%)\n",
                Median(extra), share * 100);
    std::printf(
        "  hashing apart      %8.1f ms  (CPU %.1f ms; %.1f%% of the download if done "
        "after it)\n",
        Median(apart), Median(apartCpu), Median(apart) / Median(download) * 100);
    std::printf("  hash speed         %8.0f MB/s  (libsodium's portable SHA-256: %.0f MB/s)\n",
                megabytes / updaterHashMs * 1e3, megabytes / portableHashMs * 1e3);
    return share <= 0.10 ? 0 : 1;
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) {
    int megabytes = 50;
    int rounds = 31;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0) megabytes = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        return kestrel::Run(megabytes, rounds);
    } catch (const std::exception& e) {  // the Windows FTP server throws when it does not start
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
