// What the writer tests share: samples each codec stores exactly, writing
// a file through the library and reading it back, outside tools' output,
// and a table-driven round trip.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/codec.hpp"
#include "encoded.hpp"
#include "fixture.hpp"
#include "nimbrel.h"

namespace write_support {

using namespace fixture;


// Samples that the codec stores exactly, as nb_readf_int gives them: a
// sweep over the whole range cut to the codec's width, or every value a
// companding codec has.
inline std::vector<int32_t> exact_samples(int codec, int channels, int frames) {
    std::vector<int32_t> s(static_cast<std::size_t>(channels * frames));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const uint32_t sweep = static_cast<uint32_t>(i) * 2654435761u;
        switch (codec) {
        case NB_FORMAT_ULAW: s[i] = nb::ulaw_to_linear(static_cast<uint8_t>(sweep >> 24)) * 65536; break;
        case NB_FORMAT_ALAW: s[i] = nb::alaw_to_linear(static_cast<uint8_t>(sweep >> 24)) * 65536; break;
        case NB_FORMAT_PCM_S8:
        case NB_FORMAT_DPCM_8:
        case NB_FORMAT_PCM_U8: s[i] = static_cast<int32_t>(sweep & 0xFF000000u); break;
        case NB_FORMAT_PCM_16:
        case NB_FORMAT_DPCM_16: s[i] = static_cast<int32_t>(sweep & 0xFFFF0000u); break;
        case NB_FORMAT_PCM_24:
        case NB_FORMAT_FLOAT: s[i] = static_cast<int32_t>(sweep & 0xFFFFFF00u); break;
        default: s[i] = static_cast<int32_t>(sweep); break;
        }
    }
    return s;
}

// Signal to noise of a lossy copy, in dB.
inline double snr_db(const std::vector<int32_t>& in, const std::vector<int32_t>& out) {
    double err = 0, sig = 0;
    for (std::size_t k = 0; k < in.size() && k < out.size(); ++k) {
        err += std::pow((static_cast<double>(out[k]) - in[k]) / 65536.0, 2);
        sig += std::pow(in[k] / 65536.0, 2);
    }
    return 10 * std::log10(sig / (err > 0 ? err : 1e-12));
}

struct written {
    int closed = -1;
    std::string error;
};

inline written write_file_of(const std::string& path, int format, int channels, int rate, const std::vector<int32_t>& s,
                      const std::function<void(nb_handle)>& meta = {},
                      const std::function<void(nb_handle)>& before = {}) {
    nb_info info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    written w;
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    if (h == nullptr) {
        w.error = nb_strerror(nullptr);
        return w;
    }
    if (before) before(h);
    const int64_t frames = static_cast<int64_t>(s.size()) / channels;
    EXPECT_EQ(nb_writef_int(h, s.data(), frames), frames);
    if (meta) meta(h);
    w.closed = nb_close(h);
    if (w.closed != 0) w.error = nb_strerror(nullptr);
    return w;
}

inline std::vector<int32_t> read_all(const std::string& path, nb_info& info) {
    info = nb_info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
    if (h == nullptr) return {};
    std::vector<int32_t> s(static_cast<std::size_t>(info.frames * info.channels) + 16);
    const int64_t got = nb_readf_int(h, s.data(), info.frames + 1);
    s.resize(static_cast<std::size_t>(got * info.channels));
    nb_close(h);
    return s;
}

// The output of a command, with its status.
inline std::string command_output(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = ::pclose(p);
    if (status) *status = st;
    return out;
}

// sfinfo agrees on channels, frames and rate, and sfconvert's RIFF/WAVE
// copy holds the same samples as the library reads from the file.
inline void expect_sfinfo_agrees(const std::string& path, int channels, int64_t frames, int rate,
                          const std::vector<int32_t>& samples) {
    if (!encoded::have_tool("sfinfo")) return;
    const std::string info = command_output("sfinfo '" + path + "'");
    char want[96];
    std::snprintf(want, sizeof want, "%d channel%s, %lld frames", channels, channels == 1 ? "" : "s",
                  static_cast<long long>(frames));
    EXPECT_NE(info.find(want), std::string::npos) << info;
    std::snprintf(want, sizeof want, "Sampling Rate  %d.00 Hz", rate);
    EXPECT_NE(info.find(want), std::string::npos) << info;
    const std::string copy = path + ".sf.wav";
    int status = -1;
    const std::string out = command_output("sfconvert '" + path + "' '" + copy + "' format wave", &status);
    ASSERT_EQ(status, 0) << out;
    nb_info ci{};
    EXPECT_EQ(read_all(copy, ci), samples);
    std::filesystem::remove(copy);
}

struct format_case {
    const char* name;
    int format;
    int read_format;  // as the file reads back
    int channels;
    bool sfinfo;      // sfinfo knows this coding
    int rate = 44100;
};

inline void round_trip(const std::vector<format_case>& cases, const char* suffix) {
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("x") + suffix);
        const std::vector<int32_t> s = exact_samples(c.format & 0xFFFF, c.channels, 1000);
        const written w = write_file_of(path, c.format, c.channels, c.rate, s);
        ASSERT_EQ(w.closed, 0) << w.error;
        nb_info info{};
        EXPECT_EQ(read_all(path, info), s);
        EXPECT_EQ(info.format, c.read_format);
        EXPECT_EQ(info.frames, 1000);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplerate, c.rate);
        if (c.sfinfo) expect_sfinfo_agrees(path, c.channels, 1000, c.rate, s);
    }
}

// Entries of a folder.
inline std::size_t entries(const std::string& dir) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

struct refused_format {
    const char* name;
    int format, channels, rate;
    const char* error;  // found in the open's error text
};

// Each format fails the format check and the open, with its error, and no
// file is made.
inline void expect_refused_formats(const std::vector<refused_format>& cases) {
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        info.format = c.format;
        info.channels = c.channels;
        info.samplerate = c.rate;
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), 0);
        EXPECT_EQ(nb_open(dir.file("no").c_str(), NB_MODE_WRITE, &info), nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
        EXPECT_EQ(entries(dir.path()), 0u);
    }
}

struct write_target {
    int format, channels, rate;
};

// An abandoned write of each leaves the old file of its name as it was,
// and nothing else behind.
inline void expect_abandon_keeps_old_file(const std::vector<write_target>& targets) {
    temp_dir dir;
    for (const write_target& t : targets) {
        SCOPED_TRACE(t.format);
        const std::string path = dir.file("keep");
        write_file(path, bytes{1, 2, 3});
        nb_info info{};
        info.format = t.format;
        info.channels = t.channels;
        info.samplerate = t.rate;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, t.channels, 5000);
        EXPECT_EQ(nb_writef_int(h, s.data(), 5000), 5000);
        EXPECT_EQ(nb_abandon(h), 0);
        EXPECT_EQ(read_file(path), (bytes{1, 2, 3}));
        EXPECT_EQ(entries(dir.path()), 1u);
    }
}

}  // namespace write_support
