// Reading RIFF/WAVE files of every plain codec: info, samples and peaks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>

#include "fixture.hpp"
#include "opened.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// Builds small WAVE files in memory, opens them through the library and checks the info, samples,
// peak, log and error texts that come back. The codec test walks a table whose rows pair a file
// with the values expected from it; two helpers make the rows that need float values or raw 8-bit
// codes. Reads share the handle's position, so a test that reads twice either seeks back first or
// checks that the position stayed put. Damaged files fall into two groups: some must be refused
// with an error, others must open with a warning in the log.
struct codec_case {
    const char* name;
    bytes file;
    int32_t format;
    double peak;
    int32_t first_int;     // first sample through nb_readf_int
    double first_double;   // first sample through nb_readf_double, normalised
    double first_units;    // first sample with double scaling off
};

// Any bits value other than 32 gives doubles. The byte order has to reach the builder, the fmt
// body, both chunk headers and the RIFF header alike; if one of them missed it, the file would mix
// byte orders.
bytes float_wav(uint16_t bits, std::initializer_list<double> values, bool big_endian = false) {
    builder d(big_endian);
    for (double v : values) bits == 32 ? d.f32(static_cast<float>(v)) : d.f64(v);
    return riff_wave({chunk("fmt ", fmt_body(3, 1, 8000, bits, big_endian), big_endian), chunk("data", d.b, big_endian)},
                     big_endian);
}

bytes byte_wav(uint16_t tag, std::initializer_list<uint8_t> values) {
    builder d;
    for (uint8_t v : values) d.u8(v);
    return riff_wave({chunk("fmt ", fmt_body(tag, 1, 8000, 8)), chunk("data", d.b)});
}

// Integers come back left-justified: the 16-bit sample -16384 is 0xC000 and is read as 0xC0000000.
// The normalised double divides by full scale, giving -0.5, while the units column keeps the
// stored -16384. The peak is in those units too.
std::vector<codec_case> codec_cases() {
    std::vector<codec_case> v;
    // Unsigned 8-bit has its zero at 128, so 0xC0 is 192 - 128 = 64, or 64 / 128 = 0.5. The peak
    // comes from the byte 0, which stands for -128.
    v.push_back({"u8", pcm_wav(1, 8000, 8, {0xC0, 255, 0, 128}), 0x010005, 128, 0x40 << 24, 0.5, 64});
    v.push_back({"s16", pcm_wav(1, 8000, 16, {-16384, 12, -32768, 32767}), 0x010002, 32768,
                 static_cast<int32_t>(0xC0000000), -0.5, -16384});
    v.push_back({"s24", pcm_wav(1, 8000, 24, {0x400000, 0x7FFFFF, -8, 3}), 0x010003, 8388607, 0x40000000, 0.5,
                 4194304});
    // As a 24-bit value 0x800000 is -8388608, one more in magnitude than the largest positive
    // sample, so the peak must come from the negative side.
    v.push_back({"s24 min", pcm_wav(1, 8000, 24, {0, 1, 0x800000, 0}), 0x010003, 8388608, 0, 0, 0});
    // The magnitude 2147483648 does not fit an int32, so the peak has to be a double. The sample
    // sits in the second channel, where a scan of one channel would miss it.
    v.push_back({"s32", pcm_wav(2, 8000, 32, {0x40000000, -2147483647 - 1, 5, 6}), 0x010004, 2147483648.0,
                 0x40000000, 0.5, 1073741824.0});
    v.push_back({"float", float_wav(32, {0.25, -0.5, 0.125}), 0x010006, 0.5, 0x20000000, 0.25, 0.25});
    v.push_back({"double", float_wav(64, {-0.75, 0.5, 2.0}), 0x010007, 2.0, -0x60000000, -0.75, -0.75});
    v.push_back({"float big-endian", float_wav(32, {0.5, -1.5}, true), 0x20010006, 1.5, 0x40000000, 0.5, 0.5});
    // A-law 0xD5 and u-law 0xFF are the codes nearest zero.
    v.push_back({"alaw", byte_wav(6, {0xD5, 0xAA, 0x2A}), 0x010011, 32256, 8 << 16, 8 / 32768.0, 8});
    // Code 0xFF decodes to exactly 0, while A-law has no zero code and its 0xD5 decodes to 8.
    v.push_back({"ulaw", byte_wav(7, {0xFF, 0x80, 0x00}), 0x010010, 32124, 0, 0, 0});
    // The IBM tags some writers use for every G.711 file.
    v.push_back({"IBM u-law 0x0101", byte_wav(0x0101, {0xFF, 0x80, 0x00}), 0x010010, 32124, 0, 0, 0});
    v.push_back({"IBM A-law 0x0102", byte_wav(0x0102, {0xD5, 0xAA, 0x2A}), 0x010011, 32256, 8 << 16, 8 / 32768.0, 8});
    {
        builder d(true);
        d.u16(0x4000).u16(0x8000);
        v.push_back({"s16 RIFX", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, true), true), chunk("data", d.b, true)}, true),
                     0x20010002, 32768, 0x40000000, 0.5, 16384});
    }
    {
        // 24 valid bits in 32-bit containers, extensible, 5.1.
        builder d;
        // One frame of six channels, silent but for the first. The scale follows the 32-bit
        // container: the expected unit value is 1073741824, not the 4194304 of a 24-bit scale.
        for (int i = 0; i < 6; ++i) d.u32(i == 0 ? 0x40000000u : 0u);
        v.push_back({"extensible 24 in 32", riff_wave({chunk("fmt ", fmt_extensible_body(1, 6, 48000, 32, 24, 0x3F)), chunk("data", d.b)}),
                     0x010004, 1073741824.0, 0x40000000, 0.5, 1073741824.0});
    }
    return v;
}

}  // namespace

TEST(WavRead, EveryPlainCodec) {
    for (const auto& c : codec_cases()) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);

        int32_t i[8] = {};
        ASSERT_EQ(nb_readf_int(f.h, i, 1), 1);
        EXPECT_EQ(i[0], c.first_int);

        ASSERT_EQ(nb_seek(f.h, 0), 0);
        double d[8] = {};
        ASSERT_EQ(nb_readf_double(f.h, d, 1), 1);
        EXPECT_DOUBLE_EQ(d[0], c.first_double);

        ASSERT_EQ(nb_seek(f.h, 0), 0);
        // The handle gives file units from here on, so this check comes last; the normalised read
        // above would fail after it.
        nb_command(f.h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
        ASSERT_EQ(nb_readf_double(f.h, d, 1), 1);
        EXPECT_DOUBLE_EQ(d[0], c.first_units);
    }
}

// The samples run from -1500 to 1497, so the peak is the first one, already read when peak() is
// called. The scan must cover the whole file and then restore the position: the next read gives
// frame 10, which is 10 * 3 - 1500 = -1470.
TEST(WavRead, PeakLeavesThePositionAlone) {
    std::vector<int32_t> s;
    for (int k = 0; k < 1000; ++k) s.push_back(k * 3 - 1500);
    temp_file t(pcm_wav(1, 8000, 16, s));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    int32_t buf[10];
    ASSERT_EQ(nb_readf_int(f.h, buf, 10), 10);
    EXPECT_EQ(f.peak(), 1500);
    ASSERT_EQ(nb_readf_int(f.h, buf, 1), 1);
    EXPECT_EQ(buf[0], (10 * 3 - 1500) * 65536);
}

// The 2002 samples make 1001 stereo frames: one full read of 600, a short one of 401, then 0.
TEST(WavRead, ReadsToTheEndAndThenGivesZero) {
    std::vector<int32_t> s(2 * 1001, 7);
    temp_file t(pcm_wav(2, 8000, 16, s));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.info.frames, 1001);
    std::vector<int32_t> buf(2 * 600);
    EXPECT_EQ(nb_readf_int(f.h, buf.data(), 600), 600);
    EXPECT_EQ(nb_readf_int(f.h, buf.data(), 600), 401);
    EXPECT_EQ(nb_readf_int(f.h, buf.data(), 600), 0);
}

// Comparisons with NaN are false, so a careless maximum could stick at NaN or lose what came
// before it. The 0.5 expected here comes from the sample after the NaN.
TEST(WavRead, FloatPeakIgnoresNaNAndSeesInfinity) {
    temp_file nan(float_wav(32, {0.25, NAN, -0.5}));
    opened a(nan);
    ASSERT_NE(a.h, nullptr);
    EXPECT_DOUBLE_EQ(a.peak(), 0.5);
    temp_file inf(float_wav(64, {0.25, -INFINITY}));
    opened b(inf);
    ASSERT_NE(b.h, nullptr);
    EXPECT_TRUE(std::isinf(b.peak()));
}

TEST(WavRead, SilenceHasPeakZero) {
    temp_file t(pcm_wav(1, 8000, 16, std::vector<int32_t>(100, 0)));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.peak(), 0.0);
}

// Offsets are those of the chunk headers. 'fmt ' starts after the 12-byte RIFF header and takes 8
// + 16 bytes, so JUNK is at 36; 8 + 28 more puts iXML at 72. Its 5 bytes need a pad byte, so data
// is at 72 + 8 + 5 + 1 = 86.
TEST(WavRead, LogDescribesTheChunks) {
    temp_file t(pcm_wav(2, 44100, 16, {1, 2, 3, 4}, {chunk("JUNK", bytes(28, 0)), chunk("iXML", bytes(5, 'x'))}));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    const std::string log = f.log();
    EXPECT_NE(log.find("'fmt ' at offset 12, 16 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("Sample rate     : 44100"), std::string::npos) << log;
    EXPECT_NE(log.find("'JUNK' at offset 36, 28 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("padding"), std::string::npos) << log;
    EXPECT_NE(log.find("'iXML' at offset 72, 5 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("'data' at offset 86, 8 bytes"), std::string::npos) << log;
}

struct bad_case {
    const char* name;
    bytes file;
    const char* error;  // part of nb_strerror(NULL)
};

TEST(WavRead, BrokenFilesFailClearly) {
    const bytes good_fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
    const std::vector<bad_case> cases = {
        {"empty", {}, "empty"},
        {"not a sound file", bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, "not a sound file"},
        {"no fmt", riff_wave({chunk("data", bytes(4, 0))}), "no 'fmt ' chunk"},
        {"no data", riff_wave({good_fmt}), "no 'data' chunk"},
        {"zero channels", riff_wave({chunk("fmt ", fmt_body(1, 0, 8000, 16)), chunk("data", bytes(4, 0))}), "0 channels"},
        {"zero rate", riff_wave({chunk("fmt ", fmt_body(1, 1, 0, 16)), chunk("data", bytes(4, 0))}), "sample rate of 0"},
        {"short fmt", riff_wave({chunk("fmt ", bytes(10, 1)), chunk("data", bytes(4, 0))}), "fewer than the 16"},
        {"mp3", riff_wave({chunk("fmt ", fmt_body(0x55, 1, 8000, 0)), chunk("data", bytes(4, 0))}), "MPEG Layer 3"},
        {"PCM of 40 bits", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 40)), chunk("data", bytes(5, 0))}), "40 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        nb_info info{};
        nb_handle h = nb_open(t.c_str(), NB_MODE_READ, &info);
        EXPECT_EQ(h, nullptr);
        // EXPECT_EQ does not end the test, so a handle from an open that wrongly succeeded is
        // still closed.
        nb_close(h);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
        // The log names what was found wrong; an empty file has nothing
        // to name beyond the error text, which the log never repeats.
        if (!c.file.empty()) {
            EXPECT_NE(failed_open_log().find("Error : "), std::string::npos) << failed_open_log();
        }
        EXPECT_FALSE(failed_open_log_repeats_error()) << failed_open_log();
    }
}

// The frame count must come from the bytes present, whatever the headers claim: 8 bytes of 16-bit
// mono are 4 frames even if the chunk claims 1000. Ten bytes of 16-bit stereo hold 2 whole frames,
// and the 2 bytes left over are dropped.
TEST(WavRead, ToleratedInconsistenciesAreWarnings) {
    struct warn_case {
        const char* name;
        bytes file;
        const char* warning;
        int64_t frames;
    };
    const bytes fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
    const std::vector<warn_case> cases = {
        {"data runs past the end", riff_wave({fmt, chunk("data", bytes(8, 0), false, 1000)}), "claims 1000 bytes, the file has 8",
         4},
        {"RIFF size too big", riff_wave({fmt, chunk("data", bytes(8, 0))}, false, 5000), "RIFF size says", 4},
        {"byte rate wrong", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, false, -1, 1234)), chunk("data", bytes(8, 0))}),
         "byte rate is 1234", 4},
        {"partial frame", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000, 16)), chunk("data", bytes(10, 0))}), "not a whole frame", 2},
        {"odd chunk without pad", riff_wave({fmt, chunk("abcd", bytes(3, 1), false, -1, false), chunk("data", bytes(8, 0))}),
         "no pad byte", 4},
        {"chunk after data too long", riff_wave({fmt, chunk("data", bytes(8, 0)), chunk("LIST", bytes(4, 0), false, 99)}),
         "claims 99 bytes, only 4", 4},
        {"block align 0", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, false, 0, 16000)), chunk("data", bytes(8, 0))}),
         "block align is 0", 4},
        {"block align too small", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000, 16, false, 2)), chunk("data", bytes(8, 0))}),
         "using 4 bytes per frame", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.frames, c.frames);
        const std::string log = f.log();
        EXPECT_NE(log.find(std::string("Warning : ")), std::string::npos) << log;
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

// Cuts the file to each length from 0 to one byte short of whole. A cut file may either fail with
// a message or open, but if it opens, the frames it promises must be exactly the frames a read
// delivers.
TEST(WavRead, TruncatedAtEveryByteNeverCrashes) {
    std::vector<int32_t> s(64, 1000);
    const bytes whole = pcm_wav(2, 8000, 16, s, {chunk("LIST", bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 0, 0})});
    for (std::size_t n = 0; n < whole.size(); ++n) {
        temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        opened f(t);
        if (f.h == nullptr) {
            EXPECT_STRNE(nb_strerror(nullptr), "");
            continue;
        }
        EXPECT_LE(f.info.frames, 64);
        std::vector<int32_t> buf(2 * 64);
        EXPECT_EQ(nb_readf_int(f.h, buf.data(), 64), f.info.frames);
        f.peak();
    }
}

TEST(WavRead, OpensDirectoriesAndMissingFilesWithAClearError) {
    nb_info info{};
    EXPECT_EQ(nb_open("/", NB_MODE_READ, &info), nullptr);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("directory"), std::string::npos);
    EXPECT_EQ(nb_open("/no/such/file.wav", NB_MODE_READ, &info), nullptr);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("does not exist"), std::string::npos);
}

TEST(WavRead, AFifoIsRefusedAtOnce) {
    // Opening a FIFO for reading would wait for a writer forever.
    temp_dir d;
    // Nothing ever opens the other end, so if the library did wait for a writer this test would
    // hang instead of failing.
    const std::string path = d.file("pipe.wav");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    nb_info info{};
    EXPECT_EQ(nb_open(path.c_str(), NB_MODE_READ, &info), nullptr);
    EXPECT_TRUE(contains(nb_strerror(nullptr), "not a regular file")) << nb_strerror(nullptr);
}

TEST(WavRead, FramesAcrossMappedWindowsAreAllRead) {
    // 24-bit stereo frames do not divide the library's window size, so some
    // frame always straddles two windows; the last sample holds the peak.
    const int64_t frames = 1'000'000;
    // A frame is 2 * 3 = 6 bytes, which makes 6,000,000 bytes of data. All other samples are 1, so
    // a scan that stops early reports a peak of 1.
    std::vector<int32_t> s(static_cast<std::size_t>(2 * frames), 1);
    s.back() = -1234567;
    temp_file t(pcm_wav(2, 48000, 24, s));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.peak(), 1234567);
    std::vector<int32_t> buf(2 * 100000);
    int64_t total = 0, n = 0;
    while ((n = nb_readf_int(f.h, buf.data(), 100000)) > 0) total += n;
    EXPECT_EQ(total, frames);
}

// Compares peak() with a maximum taken one sample at a time in 64 bits, where negating the lowest
// 32-bit value cannot overflow.
TEST(WavRead, PeakKernelsAgreeWithAPlainLoop) {
    // Lengths around the vector widths, values at the extremes.
    for (int bits : {16, 24, 32}) {
        for (int n : {1, 7, 9, 10, 11, 17, 33, 100}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(n) + " samples");
            const int64_t full = int64_t{1} << (bits - 1);
            std::vector<int32_t> s;
            uint32_t x = 99u + static_cast<uint32_t>(n);
            int64_t want = 0;
            for (int i = 0; i < n; ++i) {
                x = x * 1664525u + 1013904223u;
                // The remainder shifted down by full lies in -full to full - 1, the whole range of
                // the sample size. For 32 bits 2 * full is 2^32, which needs the 64-bit type.
                int64_t v = static_cast<int64_t>(x % static_cast<uint64_t>(2 * full)) - full;
                // With this sample in place the peak is full in every run, for example 32768 at 16
                // bits, which a 16-bit absolute value cannot hold.
                if (i == n / 2) v = -full;  // the most negative value
                s.push_back(static_cast<int32_t>(v));
                want = std::max(want, v < 0 ? -v : v);
            }
            temp_file t(pcm_wav(1, 8000, static_cast<uint16_t>(bits), s));
            opened f(t);
            ASSERT_NE(f.h, nullptr);
            EXPECT_EQ(f.peak(), static_cast<double>(want));
        }
    }
}
