// Reading sound saved in MATLAB 4 MAT-files.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nimbrel.h"
#include "cases.hpp"

using namespace fixture;

namespace {

// P digit of the type: 0 double, 1 single, 2 int32, 3 int16, 4 uint16, 5 uint8.
void put_number(builder& b, unsigned precision, double v) {
    // Signed values pass through int32_t because converting a negative double straight to an
    // unsigned type is undefined. For example, -4 becomes 0xFFFFFFFC in case 2 and 0xFFFC in case
    // 3. The last branch converts directly, so its values must lie in 0 to 255.
    switch (precision) {
    case 0: b.f64(v); break;
    case 1: b.f32(static_cast<float>(v)); break;
    case 2: b.u32(static_cast<uint32_t>(static_cast<int32_t>(v))); break;
    case 3: case 4: b.u16(static_cast<uint16_t>(static_cast<int32_t>(v))); break;
    default: b.u8(static_cast<uint8_t>(v)); break;
    }
}

// One variable as mat4() writes it. The header fields and the values are independent, so a test
// can make the header claim something the data does not back up.
struct mat4_var {
    std::string name;
    unsigned precision = 0;
    uint32_t rows = 1, cols = 1;
    std::vector<double> values;  // column by column
    // Last decimal digit of the type word. 0 is used for the numeric matrices here, and 1 makes
    // the variable text.
    unsigned kind = 0;
    // Only sets the header word. A test that sets it must append the imaginary numbers to values
    // itself, after all the real ones.
    uint32_t imagf = 0;
    // Zero or more replaces rows in the header without changing the values; a negative number
    // means no override.
    int64_t rows_override = -1;
};

bytes mat4(const std::vector<mat4_var>& vars, bool be = false) {
    builder b(be);
    for (const auto& v : vars) {
        // The type word is decimal: thousands for byte order, tens for the number class, units for
        // the kind. Little-endian int16 gives 30, big-endian int32 gives 1020.
        b.u32((be ? 1000 : 0) + v.precision * 10 + v.kind);
        b.u32(v.rows_override >= 0 ? static_cast<uint32_t>(v.rows_override) : v.rows).u32(v.cols).u32(v.imagf);
        // The stored length counts the byte that ends the name, so "samplerate" is written with
        // length 11.
        b.u32(static_cast<uint32_t>(v.name.size() + 1)).text(v.name, v.name.size() + 1);
        for (double x : v.values) put_number(b, v.precision, x);
    }
    return b.b;
}

mat4_var rate_var(double rate, unsigned precision = 0) { return {"samplerate", precision, 1, 1, {rate}}; }

}  // namespace

TEST(Mat4Read, EveryClassAndBothByteOrders) {
    struct class_case {
        const char* name;
        unsigned precision;
        bool be;
        std::vector<double> values;  // 3 frames x 2 channels, column by column
        // Big-endian files add 0x20000000 to the code, as the two double rows show: 0x0C0007 and
        // 0x200C0007.
        int32_t format;
        // In the units of the stored class: full scale is 1 for doubles but 32768 for int16. uint8
        // is measured from its midpoint 128, so a stored 0 counts as 128.
        double peak;
        std::vector<int32_t> ints;  // interleaved
    };
    // The values go in by column and come out by frame, scaled to the top of 32 bits. In the int16
    // row the columns are 100, -32768, 3 and 4, 5, 6, so the frames are (100, 4), (-32768, 5), (3,
    // 6), each shifted left by 16. A double of 1 has no int32 equal and becomes INT32_MAX.
    const std::vector<class_case> cases = {
        {"double", 0, false, {0.5, -0.25, 0, 0.125, 1, -1}, 0x0C0007, 1,
         {0x40000000, 0x10000000, -0x20000000, INT32_MAX, 0, INT32_MIN}},
        {"double big-endian", 0, true, {0.5, -0.25, 0, 0.125, 1, -1}, 0x200C0007, 1,
         {0x40000000, 0x10000000, -0x20000000, INT32_MAX, 0, INT32_MIN}},
        {"single", 1, false, {0.5, 0, 0, 0, 0, -0.75}, 0x0C0006, 0.75, {0x40000000, 0, 0, 0, 0, -0x60000000}},
        {"int32", 2, true, {1 << 20, 2, 3, -4, 5, 6}, 0x200C0004, 1 << 20, {1 << 20, -4, 2, 5, 3, 6}},
        {"int16", 3, false, {100, -32768, 3, 4, 5, 6}, 0x0C0002, 32768, {100 << 16, 4 << 16, INT32_MIN, 5 << 16, 3 << 16, 6 << 16}},
        {"uint8", 5, false, {128, 255, 0, 129, 128, 128}, 0x0C0005, 128, {0, 1 << 24, 127 << 24, 0, INT32_MIN, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(mat4({rate_var(22050), {"wavedata", c.precision, 3, 2, c.values}}, c.be));
        opened f(t);
        // A failed ASSERT leaves the whole test function, so f.info is not examined without a
        // handle, and the remaining rows do not run.
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, 22050);
        EXPECT_EQ(f.info.channels, 2);
        EXPECT_EQ(f.info.frames, 3);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        EXPECT_EQ(f.read_all(), c.ints);
        EXPECT_TRUE(contains(f.log(), "read as 3 frames (rows) of 2 channels")) << f.log();
    }
}

TEST(Mat4Read, LayoutsAndRateClasses) {
    // A row vector is one channel; a 2 x 2000 matrix is two channels of
    // interleaved frames; the rate may be of any class; wavedata may come first.
    std::vector<double> row(5, 0.5);
    std::vector<double> wide(2 * 2000, 0.0);
    wide[1] = -0.5;  // frame 0, channel 1
    struct layout_case {
        const char* name;
        bytes file;
        int32_t rate, channels;
        int64_t frames;
        // Element 1 of the interleaved output: frame 1 of the mono file, but channel 1 of frame 0
        // of the stereo one. Were the 2 x 2000 matrix taken as 2 frames, this element would be 0
        // instead of -0.5.
        int32_t second_sample;
    };
    // The rate's class must be wide enough for its value: 8000 fits int16, while 48000 exceeds
    // 32767 and is written as int32.
    const std::vector<layout_case> cases = {
        {"row vector", mat4({rate_var(8000, 3), {"wavedata", 0, 1, 5, row}}), 8000, 1, 5, 0x40000000},
        {"channels as rows", mat4({{"wavedata", 0, 2, 2000, wide}, rate_var(48000, 2)}), 48000, 2, 2000, -0x40000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.samplerate, c.rate);
        EXPECT_EQ(f.info.channels, c.channels);
        EXPECT_EQ(f.info.frames, c.frames);
        const auto s = f.read_all();
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(s[1], c.second_sample);
    }
}

TEST(Mat4Read, BadVariablesFailClearly) {
    const mat4_var wave{"wavedata", 3, 2, 1, {1, 2}};
    mat4_var text_wave = wave;
    text_wave.kind = 1;
    mat4_var uint16_wave = wave;
    // int16 and uint16 are written with the same bytes, so this file differs from a good one only
    // in the type word, 40 instead of 30.
    uint16_wave.precision = 4;
    mat4_var empty{"wavedata", 3, 0, 2, {}};
    expect_refused({
        {"no samplerate", mat4({wave}), "no variable 'samplerate'"},
        {"no wavedata", mat4({rate_var(8000)}), "no variable 'wavedata'"},
        {"zero rate", mat4({rate_var(0), wave}), "not a usable sample rate"},
        {"negative rate", mat4({rate_var(-5), wave}), "not a usable sample rate"},
        {"text samples", mat4({rate_var(8000), text_wave}), "'wavedata' is not a numeric matrix"},
        {"uint16 samples", mat4({rate_var(8000), uint16_wave}), "uint16 numbers"},
        {"empty matrix", mat4({rate_var(8000), empty}), "empty matrix"},
        {"huge planar stereo", [] {
             mat4_var w{"wavedata", 3, 2, 2, {1, 2, 3, 4}};
             // With two columns stored one after the other, the second channel would begin
             // 0x7FFFFFFF * 2 bytes after the first, far past the 8 bytes present. No stereo frame
             // can be built, hence a refusal, whereas the same lie about a mono matrix is only a
             // warning.
             w.rows_override = 0x7FFFFFFF;
             return mat4({rate_var(8000), w});
         }(), "the last channel is missing"},
    });
}

TEST(Mat4Read, LyingSizesAreWarnings) {
    mat4_var mono{"wavedata", 3, 4, 1, {1, 2, 3, 4}};
    // Four int16 samples make the 8 bytes the warning mentions, and those 4 frames stay readable.
    mono.rows_override = 1000000000;
    // The second column has only 5, 6, 7, so three frames have both channels.
    mat4_var stereo{"wavedata", 3, 4, 2, {1, 2, 3, 4, 5, 6, 7}};  // one sample short
    mat4_var complex{"wavedata", 3, 2, 1, {1, 2, 0, 0}};
    complex.imagf = 1;
    bytes tail = mat4({rate_var(8000), {"wavedata", 3, 2, 1, {1, 2}}});
    tail.insert(tail.end(), {1, 2, 3});
    // The number ending each row is the count of frames still expected from the file.
    expect_warned({
        {"rows past the end", mat4({rate_var(8000), mono}), "only 8 bytes are left", 4},
        {"last channel short", mat4({rate_var(8000), stereo}), "reading 3", 3},
        {"complex", mat4({rate_var(8000), complex}), "imaginary part is ignored", 2},
        {"bytes after the variables", tail, "too few for a variable header", 2},
        {"fractional rate", mat4({rate_var(8000.4), {"wavedata", 3, 2, 1, {1, 2}}}), "not a whole number", 2},
    });
}

TEST(Mat4Read, ProbeWantsAPlausibleFirstVariable) {
    // Zeros look like a double variable's type, but have no name.
    temp_file zeros(bytes(64, 0));
    opened f(zeros);
    EXPECT_EQ(f.h, nullptr);
    // No handle exists after a failed open, so the reason is fetched with a null one.
    EXPECT_TRUE(contains(nb_strerror(nullptr), "not a sound file")) << nb_strerror(nullptr);
}

TEST(Mat4Read, TruncatedAtEveryByte) {
    // Both files hold 3 stereo frames. The first is 80 bytes, 39 for the rate variable and 41 for
    // the sound, so the cuts fall in headers, names and numbers alike.
    truncation_sweep(mat4({rate_var(8000), {"wavedata", 3, 3, 2, {1, 2, 3, 4, 5, 6}}}), 3);
    truncation_sweep(mat4({rate_var(8000), {"wavedata", 0, 3, 2, {1, 2, 3, 4, 5, 6}}}, true), 3);
}
