// Decoding speed of the sample-by-sample coders (Vox, G.72x, DWVW) and of
// Apple Lossless against FLAC on the same audio. The byte rates count the
// decoded samples as the 32-bit integers nb_readf_int gives.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "codecs/coder.hpp"
#include "nimbrel.h"

namespace {

constexpr std::size_t k_samples = 1 << 20;

std::vector<int32_t> signal() {
    std::vector<int32_t> s(k_samples);
    uint32_t x = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        const double v = 0.6 * std::sin(0.013 * static_cast<double>(i)) + 0.05 * (static_cast<double>(x >> 8) / 16777216.0 - 0.5);
        s[i] = static_cast<int32_t>(v * 2147483647.0);
    }
    return s;
}

void coder(benchmark::State& state, uint16_t codec) {
    const std::vector<int32_t> in = signal();
    auto enc = nb::make_encoder(codec, 1);
    std::vector<uint8_t> bytes;
    enc->encode(in.data(), in.size(), bytes);
    enc->finish(bytes);
    auto dec = nb::make_decoder(codec, 1);
    std::vector<int32_t> out(dec->max_samples(bytes.size()));
    std::size_t n = 0;
    for (auto _ : state) {
        dec->reset();
        n = dec->decode(bytes.data(), bytes.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(int32_t)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Reads a whole file through the library, from the start each time.
void whole_file(benchmark::State& state, const std::string& path) {
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    if (h == nullptr) {
        state.SkipWithError(nb_strerror(nullptr));
        return;
    }
    std::vector<int32_t> buf(4096 * static_cast<std::size_t>(info.channels));
    int64_t frames = 0;
    for (auto _ : state) {
        nb_seek(h, 0);
        for (int64_t n; (n = nb_readf_int(h, buf.data(), 4096)) > 0;) frames += n;
    }
    state.SetBytesProcessed(frames * info.channels * static_cast<int64_t>(sizeof(int32_t)));
    state.SetItemsProcessed(frames * info.channels);
    nb_close(h);
}

// Seeks to scattered frames of a ten-minute headerless file (8 kHz mono),
// each followed by a read of one frame, after one read through the whole.
struct seek_files {
    char dir[32] = "/tmp/nimbrel-bench-seek-XXXXXX";
    bool made = mkdtemp(dir) != nullptr;
    std::vector<std::string> files;
    ~seek_files() {
        for (const auto& f : files) unlink(f.c_str());
        if (made) rmdir(dir);
    }
};

void coded_seek(benchmark::State& state, int32_t codec) {
    static seek_files tmp;
    const char* dir = tmp.dir;
    if (!tmp.made) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/seek_" + std::to_string(codec) + ".raw";
    nb_info info{};
    info.format = NB_FORMAT_RAW | codec;
    info.channels = 1;
    info.samplerate = 8000;
    const int64_t frames = 8000 * 600;
    if (access(path.c_str(), F_OK) != 0) {
        tmp.files.push_back(path);
        nb_info w = info;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &w);
        std::vector<int32_t> s = signal();
        for (int64_t done = 0; h != nullptr && done < frames; done += static_cast<int64_t>(s.size()))
            nb_writef_int(h, s.data(), std::min<int64_t>(static_cast<int64_t>(s.size()), frames - done));
        if (h == nullptr || nb_close(h) != 0) {
            state.SkipWithError(nb_strerror(nullptr));
            return;
        }
    }
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    if (h == nullptr) {
        state.SkipWithError(nb_strerror(nullptr));
        return;
    }
    std::vector<int32_t> buf(4096);
    while (nb_readf_int(h, buf.data(), 4096) > 0) {
    }
    uint32_t x = 1;
    for (auto _ : state) {
        x = x * 1664525u + 1013904223u;
        const int64_t to = static_cast<int64_t>(x % static_cast<uint32_t>(info.frames));
        if (nb_seek(h, to) != to || nb_readf_int(h, buf.data(), 1) != 1) {
            state.SkipWithError("seek failed");
            break;
        }
    }
    nb_close(h);
}

const std::string k_data = NIMBREL_TEST_DATA "/alac/";

std::string flac_copy(const std::string& name) {
    // FLAC of the ALAC fixture's source, made by the flac command.
    static char dir[] = "/tmp/nimbrel-bench-XXXXXX";
    static const bool made = mkdtemp(dir) != nullptr;
    const std::string out = std::string(dir) + "/" + name + ".flac";
    if (made && access(out.c_str(), F_OK) != 0) {
        const std::string cmd = "flac -s -f --channel-map=none -o '" + out + "' '" + k_data + "source_" + name + ".wav' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    return out;
}

}  // namespace

BENCHMARK_CAPTURE(coder, vox, NB_FORMAT_VOX_ADPCM);
BENCHMARK_CAPTURE(coder, g721_32, NB_FORMAT_G721_32);
BENCHMARK_CAPTURE(coder, g723_24, NB_FORMAT_G723_24);
BENCHMARK_CAPTURE(coder, g723_40, NB_FORMAT_G723_40);
BENCHMARK_CAPTURE(coder, dwvw_16, NB_FORMAT_DWVW_16);
BENCHMARK_CAPTURE(coder, dwvw_24, NB_FORMAT_DWVW_24);
BENCHMARK_CAPTURE(coded_seek, vox, NB_FORMAT_VOX_ADPCM)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(coded_seek, g721_32, NB_FORMAT_G721_32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(coded_seek, g723_24, NB_FORMAT_G723_24)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(whole_file, alac_2ch_16, k_data + "alac_2ch_48000_16.caf");
BENCHMARK_CAPTURE(whole_file, flac_2ch_16, flac_copy("2ch_48000_16"));
BENCHMARK_CAPTURE(whole_file, alac_2ch_24, k_data + "alac_2ch_96000_24.caf");
BENCHMARK_CAPTURE(whole_file, flac_2ch_24, flac_copy("2ch_96000_24"));
BENCHMARK_CAPTURE(whole_file, alac_6ch_24, k_data + "alac_6ch_48000_24.caf");
BENCHMARK_CAPTURE(whole_file, flac_6ch_24, flac_copy("6ch_48000_24"));

BENCHMARK_MAIN();
