// Building the "SaveCaptureData" body for pictures of 100 KB, 1 MB and 10 MB: the hexadecimal
// encoding alone, the whole body with its UTF-8 conversion, and a plain copy of the body's size
// for scale. Throughput is counted in picture bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "agent/server/HexEncode.h"
#include "agent/server/HttpClient.h"
#include "agent/server/ServerProtocol.h"
#include "platform/CodePage.h"

namespace {

// Each call seeds mt19937 with 42, so every run and every size gets the same picture bytes.
std::vector<unsigned char> Picture(size_t size) {
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(42);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// The customer name is given as GBK bytes, so the body's UTF-8 conversion in WholeBody has
// non-ASCII text to convert.
kestrel::AgentTask Task() {
    kestrel::AgentTask task;
    kestrel::CopyField(task.cardNo, std::string("C0001"));
    kestrel::CopyField(task.customerName, std::string("\xD5\xC5\xC8\xFD"));  // GBK name
    kestrel::CopyField(task.certNo, std::string("110101199001011234"));
    task.startTime = 1704164645;
    return task;
}

// The output buffer is sized once outside the loop, at two hex characters per picture byte, so
// only the encoding is timed.
void HexOnly(benchmark::State& state) {
    auto picture = Picture(static_cast<size_t>(state.range(0)));
    std::string out(2 * picture.size(), '\0');
    for (auto _ : state) {
        kestrel::HexEncode(picture.data(), picture.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts picture bytes, not the doubled output, so the three rows compare directly;
    // for example, 50 iterations at 1 MiB report 50 MiB processed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// GBK is set as the ANSI code set before the loop, so AnsiToUtf8InPlace reads the name as GBK.
// Each iteration builds a new body string, so its allocation is in the figure.
void WholeBody(benchmark::State& state) {
    kestrel::CodePage::SetAnsiCodeSet("GBK");
    auto picture = Picture(static_cast<size_t>(state.range(0)));
    kestrel::AgentTask task = Task();
    for (auto _ : state) {
        std::string body =
            kestrel::CaptureDataBody(kestrel::CaptureDataPrefix("DEV1", 1, task, picture.size()),
                                     picture.data(), picture.size());
        kestrel::HttpClient::AnsiToUtf8InPlace(body);  // what PostForm does with the body
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void CopyOfBodySize(benchmark::State& state) {
    // Twice the picture for the hex text plus 200 bytes of allowance for the prefix; 100 KiB gives
    // 204,800 + 200 = 205,000 bytes.
    size_t size = 2 * static_cast<size_t>(state.range(0)) + 200;
    std::string from(size, 'a');
    std::string to(size, '\0');
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The sizes are 102,400, 1,048,576 and 10,485,760 bytes.
BENCHMARK(HexOnly)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20);
BENCHMARK(WholeBody)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20);
BENCHMARK(CopyOfBodySize)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20);

BENCHMARK_MAIN();
