// Helpers shared by the fuzz targets: output buffers filled with a pattern
// and followed by a guard, and full reads of an open file in blocks.
//
// A broken promise of the C interface (a record written past its size, a
// read returning more frames than asked, two reads of the same samples that
// differ) ends the run with abort(), so libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "nimbrel.h"

namespace fuzz {

constexpr uint8_t k_pattern = 0xA5;
constexpr std::size_t k_guard = 64;
// Channels and frames per call stay small, whatever the file claims, so
// that buffers fit in memory; the total per pass is capped so that a small
// input cannot ask for hours of decoding.
constexpr int k_max_channels = 1 << 16;
constexpr int64_t k_samples_per_call = 1 << 14;
constexpr int64_t k_samples_per_pass = 1 << 23;

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

// A heap block of size bytes followed by a guard; both hold the pattern
// until the library writes the block.
class guarded {
public:
    explicit guarded(std::size_t size) : size_(size), mem_(size + k_guard) { refill(); }
    void* data() { return mem_.data(); }
    std::size_t size() const { return size_; }
    void refill() { std::memset(mem_.data(), k_pattern, mem_.size()); }
    void check(const char* what) const {
        for (std::size_t i = size_; i < mem_.size(); ++i)
            if (mem_[i] != k_pattern) broken(what);
    }

private:
    std::size_t size_;
    std::vector<uint8_t> mem_;
};

// A temporary directory of the run (in TMPDIR, else /tmp), made on the
// first call and removed at the exit.
inline const std::string& run_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/nimbrel-fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) broken("no temporary directory");
        dir = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    return dir;
}

inline uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

struct pass_result {
    int64_t frames = 0;
    uint64_t hash = 0;
    bool capped = false;  // stopped by k_samples_per_pass, not at the end
};

// Frames per call for a file of channels channels: at least 1.
inline int64_t frames_per_call(int channels) {
    const int64_t n = k_samples_per_call / channels;
    return n > 0 ? n : 1;
}

// Reads from the current position to the end (or the cap) with
// nb_readf_int, in blocks of varying size, and hashes the samples.
inline pass_result read_int_pass(nb_handle h, int channels, int64_t frames_known) {
    pass_result r;
    const int64_t per_call = frames_per_call(channels);
    guarded buf(static_cast<std::size_t>(per_call) * channels * sizeof(int32_t));
    int64_t ask = 1;
    while (r.frames * channels < k_samples_per_pass) {
        buf.refill();
        const int64_t n = nb_readf_int(h, static_cast<int32_t*>(buf.data()), ask);
        buf.check("nb_readf_int wrote past the frames asked for");
        if (n < 0 || n > ask) broken("nb_readf_int returned more frames than asked for");
        if (n == 0) return r;
        const auto* s = static_cast<const int32_t*>(buf.data());
        for (int64_t i = 0; i < n * channels; ++i) r.hash = mix(r.hash, static_cast<uint32_t>(s[i]));
        r.frames += n;
        if (frames_known != NB_FRAMES_UNKNOWN && r.frames > frames_known)
            broken("nb_readf_int gave more frames than the file has");
        // 1, 3, 7, ... frames, then full blocks: odd sizes find block edges.
        ask = ask * 2 + 1 < per_call ? ask * 2 + 1 : per_call;
    }
    r.capped = true;
    return r;
}

// The same with nb_readf_double, in full blocks.
inline pass_result read_double_pass(nb_handle h, int channels, int64_t frames_known) {
    pass_result r;
    const int64_t per_call = frames_per_call(channels);
    guarded buf(static_cast<std::size_t>(per_call) * channels * sizeof(double));
    while (r.frames * channels < k_samples_per_pass) {
        buf.refill();
        const int64_t n = nb_readf_double(h, static_cast<double*>(buf.data()), per_call);
        buf.check("nb_readf_double wrote past the frames asked for");
        if (n < 0 || n > per_call) broken("nb_readf_double returned more frames than asked for");
        if (n == 0) return r;
        r.frames += n;
        if (frames_known != NB_FRAMES_UNKNOWN && r.frames > frames_known)
            broken("nb_readf_double gave more frames than the file has");
    }
    r.capped = true;
    return r;
}

}  // namespace fuzz
