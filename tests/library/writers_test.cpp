// Writing every container and codec the library writes: a round trip
// through the library gives the samples back, the format's own tools
// accept the file and agree on rate, frames, channels and samples, and the
// metadata the container holds reads back field for field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/codec.hpp"
#include "encoded.hpp"
#include "file.hpp"
#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// Samples that the codec stores exactly, as nb_readf_int gives them: a
// sweep over the whole range cut to the codec's width, or every value a
// companding codec has.
std::vector<int32_t> exact_samples(int codec, int channels, int frames) {
    std::vector<int32_t> s(static_cast<std::size_t>(channels * frames));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const uint32_t sweep = static_cast<uint32_t>(i) * 2654435761u;
        switch (codec) {
        case NB_FORMAT_ULAW: s[i] = nb::ulaw_to_linear(static_cast<uint8_t>(sweep >> 24)) * 65536; break;
        case NB_FORMAT_ALAW: s[i] = nb::alaw_to_linear(static_cast<uint8_t>(sweep >> 24)) * 65536; break;
        case NB_FORMAT_PCM_S8:
        case NB_FORMAT_PCM_U8: s[i] = static_cast<int32_t>(sweep & 0xFF000000u); break;
        case NB_FORMAT_PCM_16: s[i] = static_cast<int32_t>(sweep & 0xFFFF0000u); break;
        case NB_FORMAT_PCM_24:
        case NB_FORMAT_FLOAT: s[i] = static_cast<int32_t>(sweep & 0xFFFFFF00u); break;
        default: s[i] = static_cast<int32_t>(sweep); break;
        }
    }
    return s;
}

struct written {
    int closed = -1;
    std::string error;
};

written write_file_of(const std::string& path, int format, int channels, int rate, const std::vector<int32_t>& s,
                      const std::function<void(nb_handle)>& meta = {}) {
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
    const int64_t frames = static_cast<int64_t>(s.size()) / channels;
    EXPECT_EQ(nb_writef_int(h, s.data(), frames), frames);
    if (meta) meta(h);
    w.closed = nb_close(h);
    if (w.closed != 0) w.error = nb_strerror(nullptr);
    return w;
}

std::vector<int32_t> read_all(const std::string& path, nb_info& info) {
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
std::string command_output(const std::string& cmd, int* status = nullptr) {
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
void expect_sfinfo_agrees(const std::string& path, int channels, int64_t frames, int rate,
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
};

void round_trip(const std::vector<format_case>& cases, const char* suffix) {
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("x") + suffix);
        const std::vector<int32_t> s = exact_samples(c.format & 0xFFFF, c.channels, 1000);
        const written w = write_file_of(path, c.format, c.channels, 44100, s);
        ASSERT_EQ(w.closed, 0) << w.error;
        nb_info info{};
        EXPECT_EQ(read_all(path, info), s);
        EXPECT_EQ(info.format, c.read_format);
        EXPECT_EQ(info.frames, 1000);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplerate, 44100);
        if (c.sfinfo) expect_sfinfo_agrees(path, c.channels, 1000, 44100, s);
    }
}

TEST(Writers, AiffEveryCodecRoundTrips) {
    round_trip(
        {
            {"8-bit", 0x020001, 0x020001, 1, true},
            {"16-bit", 0x020002, 0x020002, 2, true},
            {"24-bit", 0x020003, 0x020003, 3, true},
            {"32-bit", 0x020004, 0x020004, 2, true},
            {"16-bit little-endian", 0x10020002, 0x10020002, 2, true},
            {"24-bit little-endian", 0x10020003, 0x10020003, 1, true},
            {"32-bit little-endian", 0x10020004, 0x10020004, 2, true},
            {"unsigned 8-bit", 0x020005, 0x020005, 1, false},
            {"float", 0x020006, 0x020006, 2, true},
            {"double", 0x020007, 0x020007, 2, true},
            {"u-law", 0x020010, 0x020010, 1, true},
            {"A-law", 0x020011, 0x020011, 2, true},
        },
        ".aiff");
}

TEST(Writers, AiffIsReadByPythonsAifcModule) {
    if (!encoded::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    temp_dir dir;
    const std::string path = dir.file("py.aiff");
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 2, 500);
    ASSERT_EQ(write_file_of(path, 0x020002, 2, 22050, s).closed, 0);
    int status = -1;
    const std::string out = command_output(
        "python3 -W ignore -c \"import aifc,sys; a=aifc.open(sys.argv[1]); "
        "d=a.readframes(500); print(a.getnchannels(), a.getsampwidth(), a.getframerate(), a.getnframes(), "
        "int.from_bytes(d[4:6], 'big', signed=True))\" '" + path + "'",
        &status);
    ASSERT_EQ(status, 0) << out;
    char want[64];
    std::snprintf(want, sizeof want, "2 2 22050 500 %d", s[2] >> 16);
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

// Text items go to NAME, "(c) ", AUTH and ANNO; the first two loops of the
// instrument record become the sustain and release loops of 'INST' with
// their 'MARK' markers. Items AIFF has no chunk for are refused.
TEST(Writers, AiffMetadataReadsBack) {
    temp_dir dir;
    const std::string path = dir.file("meta.aiff");
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 1, 200);
    nb_instrument in{};
    in.base_note = 64;
    in.byte_after_base_note = -7;
    in.gain = -6;
    in.key_lo = 20;
    in.key_hi = 90;
    in.velocity_lo = 1;
    in.velocity_hi = 127;
    in.loop_count = 2;
    in.loops[0] = {NB_LOOP_FORWARD, 10, 100, 0};
    in.loops[1] = {NB_LOOP_ALTERNATING, 120, 180, 0};
    const written w = write_file_of(path, 0x020002, 1, 48000, s, [&](nb_handle h) {
        EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "A title"), 0);
        EXPECT_EQ(nb_set_string(h, NB_STR_ARTIST, "An artist"), 0);
        EXPECT_EQ(nb_set_string(h, NB_STR_COPYRIGHT, "2026 someone"), 0);
        EXPECT_EQ(nb_set_string(h, NB_STR_COMMENT, "odd"), 0);
        EXPECT_NE(nb_set_string(h, NB_STR_GENRE, "none"), 0);
        nb_broadcast b{};
        EXPECT_EQ(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 0);
        h->meta.instrument = in;
        h->meta.has_instrument = true;
    });
    ASSERT_EQ(w.closed, 0) << w.error;
    nb_info info{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "A title");
    EXPECT_STREQ(nb_get_string(r, NB_STR_ARTIST), "An artist");
    EXPECT_STREQ(nb_get_string(r, NB_STR_COPYRIGHT), "2026 someone");
    EXPECT_STREQ(nb_get_string(r, NB_STR_COMMENT), "odd");
    EXPECT_EQ(nb_get_string(r, NB_STR_GENRE), nullptr);
    nb_instrument back{};
    ASSERT_NE(nb_command(r, NB_CMD_GET_INSTRUMENT, &back, sizeof back), 0);
    EXPECT_EQ(std::memcmp(&back, &in, sizeof in), 0);
    nb_close(r);
    if (encoded::have_tool("python3")) {
        const std::string out = command_output(
            "python3 -W ignore -c \"import aifc,sys; a=aifc.open(sys.argv[1]); print(a.getmarkers())\" '" + path + "'");
        EXPECT_NE(out.find("(1, 10, b'loop start'), (2, 100, b'loop end'), (3, 120"), std::string::npos) << out;
    }
}

// Formats a container cannot store fail at the open, and no file is made.
TEST(Writers, RefusedFormatsCreateNoFile) {
    struct refused {
        const char* name;
        int format, channels, rate;
        const char* error;
    };
    const refused cases[] = {
        {"AIFF without channels", 0x020002, 0, 8000, "0 channels"},
        {"AIFF with too many channels", 0x020002, 40000, 8000, "1 to 32767"},
        {"AIFF at rate 0", 0x020002, 1, 0, "rate of 0"},
        {"AIFF little-endian float", 0x10020006, 1, 8000, "does not write little-endian"},
        {"AIFF GSM", 0x020020, 1, 8000, "GSM"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        info.format = c.format;
        info.channels = c.channels;
        info.samplerate = c.rate;
        EXPECT_EQ(nb_open(dir.file("no").c_str(), NB_MODE_WRITE, &info), nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

}  // namespace
