// Download throughput of an update's file list: 5 files of 10 MB from a real FTP server on
// loopback (pyftpdlib, as in the tests), fetched
//   - Updater/Staged: as an update run fetches them: one FtpClient session, each file into an
//     UpdateStaging file, all of them flushed to disk at the end (Flush), the staging then
//     discarded;
//   - Updater/ClientOnly: the FtpClient alone into plain files, without the flush;
//   - Curl: the curl program fetching the same five URLs in one process (one connection).
// Target: the updater's throughput at least 0.9x curl's. bytes_per_second is the figure to
// compare; the server is the same Python process for all three, so its cost is in every row.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"
#include "updater/FtpClient.h"
#include "updater/UpdateStaging.h"

extern char** environ;

namespace kestrel {
namespace {

constexpr int kFiles = 5;
constexpr size_t kFileBytes = 10u << 20;
constexpr const char* kCurl = "/usr/bin/curl";

std::string FileName(int i) {
    return "part" + std::to_string(i) + ".bin";
}

// One server with the list for the whole run.
test::FtpServer& Server() {
    static test::FtpServer* server = [] {
        auto* s = new test::FtpServer();
        std::string data(kFileBytes, '\0');
        uint32_t seed = 7;
        for (char& c : data) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        for (int i = 0; i < kFiles; ++i) s->Put(FileName(i), data);
        return s;
    }();
    return *server;
}

FtpClient::Server Login() {
    return {"127.0.0.1", Server().port(), test::FtpServer::kUser, test::FtpServer::kPassword};
}

void Report(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileBytes));
}

void Updater_Staged(benchmark::State& state) {
    if (!Server().started()) return state.SkipWithError("no FTP server (python3-pyftpdlib)");
    test::TempDir dir;
    for (auto _ : state) {
        FtpClient ftp(Login());
        UpdateStaging staging(dir.path());
        if (!ftp.Connect() || !ftp.ChangeDirectory("/update/KestrelUpdate")) {
            return state.SkipWithError(ftp.lastError().c_str());
        }
        for (int i = 0; i < kFiles; ++i) {
            OutputFile* file = staging.Open(FileName(i));
            if (file == nullptr ||
                ftp.Download(FileName(i), *file, kFileBytes * 2) != FtpClient::Result::kDone ||
                !staging.Close(FileName(i), 0644)) {
                return state.SkipWithError("download failed");
            }
        }
        if (!staging.Flush(nullptr)) return state.SkipWithError("flush failed");
        staging.Discard();
    }
    Report(state);
}

void Updater_ClientOnly(benchmark::State& state) {
    if (!Server().started()) return state.SkipWithError("no FTP server (python3-pyftpdlib)");
    test::TempDir dir;
    for (auto _ : state) {
        FtpClient ftp(Login());
        if (!ftp.Connect() || !ftp.ChangeDirectory("/update/KestrelUpdate")) {
            return state.SkipWithError(ftp.lastError().c_str());
        }
        for (int i = 0; i < kFiles; ++i) {
            OutputFile file = OutputFile::CreateUnique(dir.path(), FileName(i) + ".");
            const bool ok =
                ftp.Download(FileName(i), file, kFileBytes * 2) == FtpClient::Result::kDone;
            file.Close();
            FileSystem::Remove(file.path());
            if (!ok) return state.SkipWithError("download failed");
        }
    }
    Report(state);
}

void Curl(benchmark::State& state) {
    if (!Server().started()) return state.SkipWithError("no FTP server (python3-pyftpdlib)");
    if (access(kCurl, X_OK) != 0) return state.SkipWithError("no /usr/bin/curl");
    test::TempDir dir;
    std::vector<std::string> args = {
        kCurl,    "-s", "-S",
        "--fail", "-u", std::string(test::FtpServer::kUser) + ":" + test::FtpServer::kPassword};
    for (int i = 0; i < kFiles; ++i) {
        args.push_back("ftp://127.0.0.1:" + std::to_string(Server().port()) +
                       "/update/KestrelUpdate/" + FileName(i));
        args.push_back("-o");
        args.push_back(dir.File(FileName(i)));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawn(&pid, kCurl, nullptr, nullptr, argv.data(), environ) != 0) {
            return state.SkipWithError("curl did not start");
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return state.SkipWithError("curl failed");
        }
    }
    Report(state);
}

BENCHMARK(Updater_Staged)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(Updater_ClientOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(Curl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
