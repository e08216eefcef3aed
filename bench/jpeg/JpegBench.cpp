// A capture's conversion, bitmap file to JPEG file (ReadCapturedBitmap, PixelsToRgb, BmpToJpeg,
// and the CapturedBitmapToJpeg shortcut), on a 1920x1080 picture of 24 and of 32 bits, beside:
//   - cjpeg -quality 60 -baseline run as a process on the same bitmap file (what a site would
//     otherwise script), and
//   - a bare libjpeg compression of the same pixels, already RGB and in memory (the floor).
// Targets: our median at most 0.8x cjpeg's and at most 1.3x the bare compression.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/device/CapturedBitmap.h"
#include "agent/device/JpegConversion.h"

// After the headers it needs (size_t, FILE).
#include <jpeglib.h>

extern char** environ;

namespace kestrel {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kCjpeg = "/usr/bin/cjpeg";

// A camera-like frame: smooth gradients, a few hard-edged shapes and sensor noise, so the
// entropy coder has the kind of work a real capture gives it.
std::vector<std::uint8_t> Frame() {
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            int r = x * 255 / kWidth;
            int g = y * 255 / kHeight;
            int b = 128 + ((x / 160 + y / 120) % 2 ? 60 : -60);
            if ((x - 960) * (x - 960) + (y - 540) * (y - 540) < 300 * 300) r = g = 230;
            auto clamp = [](int v) {
                return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            std::uint8_t* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
            p[0] = clamp(r + noise);
            p[1] = clamp(g + noise);
            p[2] = clamp(b + noise);
        }
    }
    return rgb;
}

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The frame as a bottom-up bitmap file of `bits` bits per pixel.
std::string WriteBitmap(const std::vector<std::uint8_t>& rgb, int bits, const std::string& path) {
    const int pixelBytes = bits / 8;
    const std::size_t rowBytes = (std::size_t(kWidth) * pixelBytes + 3) / 4 * 4;
    std::string out = "BM";
    PutU32(out, static_cast<std::uint32_t>(54 + rowBytes * kHeight));
    PutU32(out, 0);
    PutU32(out, 54);
    PutU32(out, 40);
    PutU32(out, kWidth);
    PutU32(out, kHeight);
    out += std::string("\x01\x00", 2);
    out.push_back(static_cast<char>(bits));
    out.push_back('\0');
    for (int i = 0; i < 6; ++i) PutU32(out, 0);
    for (int row = kHeight - 1; row >= 0; --row) {
        std::size_t n = 0;
        for (int x = 0; x < kWidth; ++x, n += pixelBytes) {
            const std::uint8_t* p = &rgb[(std::size_t(row) * kWidth + x) * 3];
            out.push_back(static_cast<char>(p[2]));
            out.push_back(static_cast<char>(p[1]));
            out.push_back(static_cast<char>(p[0]));
            if (pixelBytes == 4) out.push_back('\0');
        }
        out.append(rowBytes - n, '\0');
    }
    std::ofstream(path, std::ios::binary) << out;
    return path;
}

struct Files {
    std::string folder;
    std::string bitmap24, bitmap32, output;
    std::vector<std::uint8_t> rgb;  // the frame, top row first
    Files() {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/jpeg-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern + "/";
        rgb = Frame();
        bitmap24 = WriteBitmap(rgb, 24, folder + "frame24.bmp");
        bitmap32 = WriteBitmap(rgb, 32, folder + "frame32.bmp");
        output = folder + "out.jpg";
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    const std::string& Bitmap(int bits) const { return bits == 32 ? bitmap32 : bitmap24; }
};

Files& Shared() {
    static Files files;
    return files;
}

void BM_BitmapFileToJpegFile(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const Files& files = Shared();
    for (auto _ : state) {
        std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(files.Bitmap(bits));
        if (!bitmap) {
            state.SkipWithError("bitmap not read");
            break;
        }
        PixelsToRgb(*bitmap);
        if (BmpToJpeg(files.output, {bitmap->pixels.get(), bitmap->size}, bitmap->width,
                      bitmap->height, 3) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.counters["jpeg_bytes"] = static_cast<double>(std::filesystem::file_size(files.output));
}

// The same conversion through CapturedBitmapToJpeg: the bitmap's own pixel order handed to
// libjpeg-turbo (same JPEG bytes, no separate pass over the pixels).
void BM_BitmapFileToJpegFileDirect(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const Files& files = Shared();
    for (auto _ : state) {
        std::optional<CapturedBitmap> bitmap = ReadCapturedBitmap(files.Bitmap(bits));
        if (!bitmap || CapturedBitmapToJpeg(files.output, *bitmap) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.counters["jpeg_bytes"] = static_cast<double>(std::filesystem::file_size(files.output));
}

void BM_CjpegProcess(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const Files& files = Shared();
    std::string output = files.folder + "cjpeg.jpg";
    std::vector<std::string> args = {kCjpeg, "-quality",        "60", "-baseline", "-outfile",
                                     output, files.Bitmap(bits)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, kCjpeg, nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("cjpeg failed");
            break;
        }
    }
    state.counters["jpeg_bytes"] = static_cast<double>(std::filesystem::file_size(output));
}

// The floor: the same pixels, already RGB and top row first in memory, into a memory JPEG.
void BM_BareInMemoryCompression(benchmark::State& state) {
    const Files& files = Shared();
    const std::size_t rowBytes = std::size_t(kWidth) * 3;
    unsigned long size = 0;
    for (auto _ : state) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 60, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(&files.rgb[cinfo.next_scanline * rowBytes]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(size);
}

void Settings(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_BitmapFileToJpegFile)->Arg(24)->Arg(32)->Apply(Settings);
BENCHMARK(BM_BitmapFileToJpegFileDirect)->Arg(24)->Arg(32)->Apply(Settings);
BENCHMARK(BM_CjpegProcess)->Arg(24)->Arg(32)->Apply(Settings);
BENCHMARK(BM_BareInMemoryCompression)->Apply(Settings);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
