// Writing the containers of speech research, numerical tools and samplers
// (HTK, MATLAB 4 and 5, PVF, XI, SDS) and big-endian RIFX: every codec
// each holds round-trips, the records each container keeps read back, and
// what a container cannot hold is refused at the open without a file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "write_support.hpp"

using namespace fixture;
using namespace write_support;

namespace {

std::size_t entries(const std::string& dir) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

TEST(WritersMore, EveryCodecRoundTrips) {
    round_trip(
        {
            {"HTK 16-bit", 0x100002, 0x100002, 1, false, 16000},
            {"HTK 16-bit at 44100 Hz (period 227)", 0x100002, 0x100002, 1, false, 44100},
            {"HTK 16-bit big-endian asked", 0x20100002, 0x100002, 1, false, 8000},
        },
        ".htk");
    round_trip(
        {
            {"PVF 8-bit", 0x0E0001, 0x0E0001, 1, false, 8000},
            {"PVF 16-bit stereo", 0x0E0002, 0x0E0002, 2, false, 9600},
            {"PVF 32-bit, 3 channels", 0x0E0004, 0x0E0004, 3, false, 44100},
        },
        ".pvf");
    round_trip(
        {
            {"MAT4 double", 0x0C0007, 0x0C0007, 1, false},
            {"MAT4 single stereo", 0x0C0006, 0x0C0006, 2, false},
            {"MAT4 int32, 3 channels", 0x0C0004, 0x0C0004, 3, false},
            {"MAT4 int16 stereo", 0x0C0002, 0x0C0002, 2, false},
            {"MAT4 uint8", 0x0C0005, 0x0C0005, 1, false},
            {"MAT4 big-endian int16 stereo", 0x200C0002, 0x200C0002, 2, false},
            {"MAT4 big-endian double, 5 channels", 0x200C0007, 0x200C0007, 5, false},
            {"MAT4 little-endian asked", 0x100C0002, 0x0C0002, 1, false},
        },
        ".mat");
    round_trip(
        {
            {"MAT5 double stereo", 0x0D0007, 0x0D0007, 2, false},
            {"MAT5 single", 0x0D0006, 0x0D0006, 1, false},
            {"MAT5 int8 (an odd size, padded)", 0x0D0001, 0x0D0001, 1, false},
            {"MAT5 uint8 stereo", 0x0D0005, 0x0D0005, 2, false},
            {"MAT5 int16, 4 channels", 0x0D0002, 0x0D0002, 4, false},
            {"MAT5 int32", 0x0D0004, 0x0D0004, 1, false},
            {"MAT5 big-endian int16 stereo", 0x200D0002, 0x200D0002, 2, false},
            {"MAT5 big-endian single, 3 channels", 0x200D0006, 0x200D0006, 3, false},
        },
        ".mat");
}

// Many frames of many channels: the columns are laid out from the scratch
// file in several blocks, and every sample lands in its place.
TEST(WritersMore, MatlabColumnsOfLongFiles) {
    temp_dir dir;
    for (const int format : {0x0C0002, 0x200D0007}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("long.mat");
        const std::vector<int32_t> s = exact_samples(format & 0xFFFF, 3, 300001);
        ASSERT_EQ(write_file_of(path, format, 3, 8000, s).closed, 0);
        nb_info info{};
        EXPECT_EQ(read_all(path, info), s);
        EXPECT_EQ(info.frames, 300001);
        EXPECT_EQ(entries(dir.path()), 1u);  // the scratch file is gone
    }
}

// SciPy's loadmat reads both versions in both byte orders: the rate, the
// matrix's shape (frames by channels) and its numbers.
TEST(WritersMore, MatlabFilesAreReadBySciPy) {
    std::string python;
    for (const char* p : {"python3", "/usr/bin/python3"})
        if (python.empty() && command_output(std::string(p) + " -c 'import scipy.io'").empty()) python = p;
    if (python.empty()) GTEST_SKIP() << "scipy is not installed";
    temp_dir dir;
    for (const int format : {0x0C0002, 0x200C0007, 0x0D0004, 0x200D0006, 0x0D0001}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("sci.mat");
        const std::vector<int32_t> s = exact_samples(format & 0xFFFF, 2, 700);
        ASSERT_EQ(write_file_of(path, format, 2, 22050, s).closed, 0);
        // The numbers as the file stores them: doubles in the codec's units.
        nb_info info{};
        nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(h, nullptr);
        std::vector<double> d(1400);
        ASSERT_EQ(nb_command(h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0), 1);
        ASSERT_EQ(nb_readf_double(h, d.data(), 700), 700);
        nb_close(h);
        int status = -1;
        const std::string out = command_output(
            python + " -c \"import scipy.io,sys; m=scipy.io.loadmat(sys.argv[1]); w=m['wavedata']; "
                     "print(float(m['samplerate'][0][0]), w.shape[0], w.shape[1], repr(float(w[3][0])), "
                     "repr(float(w[699][1])))\" '" + path + "'",
            &status);
        ASSERT_EQ(status, 0) << out;
        double rate = 0, a = 0, b = 0;
        int rows = 0, cols = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %d %d %lf %lf", &rate, &rows, &cols, &a, &b), 5) << out;
        EXPECT_EQ(rate, 22050.0);
        EXPECT_EQ(rows, 700);
        EXPECT_EQ(cols, 2);
        EXPECT_EQ(a, d[6]) << out;
        EXPECT_EQ(b, d[1399]) << out;
    }
}

// What a container cannot hold fails at the open, and no file is made; the
// format check gives the same answer.
TEST(WritersMore, RefusedFormatsCreateNoFile) {
    struct refused {
        const char* name;
        int format, channels, rate;
        const char* error;
    };
    const refused cases[] = {
        {"HTK stereo", 0x100002, 2, 16000, "HTK holds 1 to 1"},
        {"HTK 24-bit", 0x100003, 1, 16000, "24-bit"},
        {"HTK little-endian", 0x10100002, 1, 16000, "big-endian"},
        {"HTK at a rate of no whole period", 0x100002, 1, 30031, "nearest rates it can store are 30030 Hz and 30120 Hz"},
        {"HTK above 1 MHz", 0x100002, 1, 2000000, "up to 1000000 Hz"},
        {"PVF 24-bit", 0x0E0003, 1, 8000, "24-bit"},
        {"PVF little-endian 16-bit", 0x100E0002, 1, 8000, "big-endian"},
        {"PVF 1025 channels", 0x0E0002, 1025, 8000, "1 to 1024"},
        {"PVF without channels", 0x0E0002, 0, 8000, "0 channels"},
        {"MAT4 int8", 0x0C0001, 1, 8000, "8-bit"},
        {"MAT5 A-law", 0x0D0011, 1, 8000, "A-law"},
        {"MAT5 1025 channels", 0x0D0002, 1025, 8000, "1 to 1024"},
        {"MAT4 at rate 0", 0x0C0002, 1, 0, "rate of 0"},
    };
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

// Files that could not be read back as written fail at the close and make
// no file: MATLAB files of no frames, or of one frame of several channels
// (a 1xN matrix, which readers take for N frames of one channel), and HTK
// files of no samples (not recognised as HTK).
TEST(WritersMore, FilesThatWouldReadBackOtherwiseFailAtTheClose) {
    temp_dir dir;
    struct shape {
        int format, channels, frames;
        const char* error;
    };
    for (const shape& c : {shape{0x0C0002, 1, 0, "0 frames"}, shape{0x0D0002, 2, 0, "0 frames"},
                           shape{0x0D0007, 3, 1, "1x3 matrix"}, shape{0x0C0006, 2, 1, "1x2 matrix"},
                           shape{0x100002, 1, 0, "HTK file of no samples"}}) {
        SCOPED_TRACE(c.format);
        const written w = write_file_of(dir.file("x"), c.format, c.channels, 8000,
                                        exact_samples(c.format & 0xFFFF, c.channels, c.frames));
        EXPECT_NE(w.closed, 0);
        EXPECT_NE(w.error.find(c.error), std::string::npos) << w.error;
        EXPECT_EQ(entries(dir.path()), 0u);
    }
    // A single frame of one channel is a 1x1 matrix, which reads back.
    ASSERT_EQ(write_file_of(dir.file("one.mat"), 0x0D0002, 1, 8000, {1 << 16}).closed, 0);
    nb_info info{};
    EXPECT_EQ(read_all(dir.file("one.mat"), info), std::vector<int32_t>{1 << 16});
}

// An abandoned write leaves the old file as it was and no trace (for
// MATLAB's several channels, no scratch file either).
TEST(WritersMore, AbandonLeavesTheOldFile) {
    temp_dir dir;
    struct target {
        int format, channels, rate;
    };
    for (const target& t : {target{0x100002, 1, 16000}, target{0x0E0002, 2, 8000}, target{0x0C0002, 2, 8000},
                            target{0x0D0002, 3, 8000}, target{0x0D0002, 1, 8000}}) {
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

}  // namespace
