// Decoding speed of the sample-by-sample coders (Vox, G.72x, DWVW) and of
// Apple Lossless against FLAC on the same audio: Apple's encoder's small
// files, and twenty seconds of music-like stereo coded by the library's
// ALAC encoder and by the flac command. The byte rates count the
// decoded samples as the 32-bit integers nb_readf_int gives.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "codecs/coder.hpp"
#include "nimbrel.h"

namespace {

// Times decoding in three ways: coder decodes in memory what the codec's encoder made once,
// coded_seek reads single frames at scattered places of a file it writes itself, and whole_file
// reads a file from end to end. Encoding, file making and opening stay outside the timed loops.
// music_copy and flac_copy make their files in bench_dir on first use and find them there later,
// since a benchmark may be called several times with growing iteration counts.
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

// Encodes one channel of signal() once, then decodes all its bytes in a single call per iteration.
// The output is sized beforehand from max_samples, so this function allocates nothing while the
// clock runs.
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
        // Each pass decodes the same bytes from their beginning, so the state left by the pass
        // before has to go first.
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
        // Without the return to frame 0, the passes after the first would find nothing left to
        // read. The seek is part of the time measured.
        nb_seek(h, 0);
        for (int64_t n; (n = nb_readf_int(h, buf.data(), 4096)) > 0;) frames += n;
    }
    // frames has grown over all iterations, so it is not multiplied by their number as in coder.
    state.SetBytesProcessed(frames * info.channels * static_cast<int64_t>(sizeof(int32_t)));
    state.SetItemsProcessed(frames * info.channels);
    nb_close(h);
}

// Seeks to scattered frames of a ten-minute headerless file (8 kHz mono),
// each followed by a read of one frame, after one read through the whole.
struct seek_files {
    char dir[32] = "/tmp/nimbrel-bench-seek-XXXXXX";
    // Must stay below dir: members are initialised in order of declaration, and mkdtemp rewrites
    // the X's of dir in place.
    bool made = mkdtemp(dir) != nullptr;
    std::vector<std::string> files;
    ~seek_files() {
        // The files go first, as rmdir removes only an empty folder.
        for (const auto& f : files) unlink(f.c_str());
        if (made) rmdir(dir);
    }
};

// Writes the file on the first call for a codec; later calls find it through access, and the
// static tmp keeps it until the program exits. The codec number in the name keeps the codecs'
// files apart.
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
        // Noted before the file is opened, so that one left half written is removed too.
        tmp.files.push_back(path);
        // The write gets a copy, so that info still holds the format, channels and rate asked for
        // when the file is opened to read: without a header, the file cannot supply them.
        nb_info w = info;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &w);
        std::vector<int32_t> s = signal();
        // Repeats the signal until 4,800,000 frames are written: four whole runs of 1,048,576 and
        // a last one cut to 605,696.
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
        // The remainder lies between 0 and frames - 1, so there is a frame to read at each target.
        // As x starts from 1, each call visits the same places in the same order.
        const int64_t to = static_cast<int64_t>(x % static_cast<uint32_t>(info.frames));
        if (nb_seek(h, to) != to || nb_readf_int(h, buf.data(), 1) != 1) {
            state.SkipWithError("seek failed");
            break;
        }
    }
    nb_close(h);
}

const std::string k_data = NIMBREL_TEST_DATA "/alac/";

// A folder of its own for the files the benchmarks make, removed at the
// exit; empty when it cannot be made.
const std::string& bench_dir() {
    struct folder {
        std::string path;
        folder() {
            char dir[] = "/tmp/nimbrel-bench-XXXXXX";
            if (mkdtemp(dir) != nullptr) path = dir;
        }
        ~folder() {
            // The overload with an error code reports failure without throwing, which a destructor
            // must not do.
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    };
    static const folder f;
    return f.path;
}

std::string flac_copy(const std::string& name) {
    // FLAC of the ALAC fixture's source, made by the flac command.
    const std::string& dir = bench_dir();
    const std::string out = dir + "/" + name + ".flac";
    // BENCHMARK_CAPTURE evaluates its arguments at each call of the benchmark, so this test keeps
    // the flac command from running again for a name already made.
    if (!dir.empty() && access(out.c_str(), F_OK) != 0) {
        const std::string cmd = "flac -s -f --channel-map=none -o '" + out + "' '" + k_data + "source_" + name + ".wav' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    return out;
}

// Twenty seconds of music-like stereo: notes of a scale with their
// harmonics and decaying envelopes, panned, a noise floor and two echoes,
// at the given width and rate.
std::vector<int32_t> music(int bits, int rate) {
    const int frames = 20 * rate;
    std::vector<double> l(static_cast<std::size_t>(frames)), r(l.size());
    uint32_t x = 5;
    auto uniform = [&] {
        // The top 24 bits over 2^24 give a value from 0 to just below 1.
        x = x * 1664525u + 1013904223u;
        return static_cast<double>(x >> 8) / 16777216.0;
    };
    static const int k_scale[] = {0, 2, 4, 5, 7, 9, 11};
    for (double at = 0; at < 20;) {
        const double length = 0.15 + uniform();
        for (int voice = 0; voice < 1 + static_cast<int>(uniform() * 3); ++voice) {
            // Notes are numbered as in MIDI, where 69 is 440 Hz: three octaves from 48, so 48 to
            // 83. Note 57 gives 440 * 2^(-12/12) = 220 Hz.
            const int note = 48 + 12 * static_cast<int>(uniform() * 3) + k_scale[static_cast<int>(uniform() * 7)];
            const double f = 440 * std::pow(2.0, (note - 69) / 12.0), decay = 1.5 + 3.5 * uniform();
            const double pan = 0.2 + 0.6 * uniform(), amp = 0.05 + 0.15 * uniform();
            // A note sounds for twice the step to the next one, so neighbours overlap; the end is
            // cut to the buffer.
            const int a = static_cast<int>(at * rate), b = std::min(frames, static_cast<int>((at + 2 * length) * rate));
            for (int i = a; i < b; ++i) {
                const double t = static_cast<double>(i - a) / rate;
                double v = 0;
                for (int h = 1; h <= 8; ++h) v += 0.6 / std::pow(h, 1.3) * std::sin(2 * M_PI * f * h * t + h);
                // A linear rise over the first 10 ms avoids a click at the start of the note.
                v *= amp * std::min(t / 0.01, 1.0) * std::exp(-t * decay);
                l[static_cast<std::size_t>(i)] += v * (1 - pan);
                r[static_cast<std::size_t>(i)] += v * pan;
            }
        }
        at += length;
    }
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] += (uniform() - 0.5) * 1e-3;
        r[i] += (uniform() - 0.5) * 1e-3;
        // The delays are counted in samples: 30 and 50 ms at 44100 Hz, about 14 and 23 ms at
        // 96000. Each side takes from the other's finished samples, echoes included, so the echoes
        // repeat, weakened by 0.2 * 0.12 on each round trip.
        if (i >= 1323) l[i] += 0.2 * r[i - 1323];
        if (i >= 2205) r[i] += 0.12 * l[i - 2205];
    }
    std::vector<int32_t> s(2 * l.size());
    const double full = std::ldexp(1.0, bits - 1) - 1;
    for (std::size_t i = 0; i < l.size(); ++i) {
        // Puts the sample in the top bits of the 32, with zeros below: at 16 bits, 0.5 becomes
        // 16384, then 16384 << 16 = 0x40000000. The shift is done unsigned because the value may
        // be negative.
        s[2 * i] = static_cast<int32_t>(static_cast<uint32_t>(std::lround(std::clamp(l[i], -0.95, 0.95) * full)) << (32 - bits));
        s[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(std::lround(std::clamp(r[i], -0.95, 0.95) * full)) << (32 - bits));
    }
    return s;
}

// The music as a WAV, an ALAC CAF written by the library and a FLAC made
// by the flac command from the WAV (its default level, -5).
std::string music_copy(int bits, int rate, bool alac) {
    const std::string& dir = bench_dir();
    // The name holds the width but not the rate, so each width has to keep to one rate, as in the
    // captures below (16 with 44100, 24 with 96000); a second rate would be given the first one's
    // file.
    const std::string base = dir + "/music_" + std::to_string(bits);
    const std::string out = base + (alac ? ".caf" : ".flac");
    if (dir.empty() || access(out.c_str(), F_OK) == 0) return out;
    const std::vector<int32_t> s = music(bits, rate);
    auto write = [&](const std::string& path, int format) {
        nb_info info{};
        info.format = format;
        info.channels = 2;
        info.samplerate = rate;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
        if (h == nullptr) return false;
        nb_writef_int(h, s.data(), static_cast<int64_t>(s.size() / 2));
        return nb_close(h) == 0;
    };
    if (alac) {
        if (!write(out, NB_FORMAT_CAF | (bits == 16 ? NB_FORMAT_ALAC_16 : NB_FORMAT_ALAC_24))) return {};
    } else {
        const std::string wav = base + ".wav";
        if (!write(wav, NB_FORMAT_WAV | (bits == 16 ? NB_FORMAT_PCM_16 : NB_FORMAT_PCM_24))) return {};
        const std::string cmd = "flac -s -f -o '" + out + "' '" + wav + "' >/dev/null 2>&1";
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
BENCHMARK_CAPTURE(whole_file, alac_music_16, music_copy(16, 44100, true));
BENCHMARK_CAPTURE(whole_file, flac_music_16, music_copy(16, 44100, false));
BENCHMARK_CAPTURE(whole_file, alac_music_24, music_copy(24, 96000, true));
BENCHMARK_CAPTURE(whole_file, flac_music_24, music_copy(24, 96000, false));

BENCHMARK_MAIN();
