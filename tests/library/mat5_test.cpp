// Reading sound saved in MATLAB 5 MAT-files.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nimbrel.h"
#include "cases.hpp"

using namespace fixture;

namespace {

// Element types and array classes.
enum : uint32_t { mi_int8 = 1, mi_uint8 = 2, mi_int16 = 3, mi_int32 = 5, mi_uint32 = 6, mi_single = 7, mi_double = 9,
                  mi_matrix = 14, mi_compressed = 15 };
// Element types and array classes are numbered separately: 9 is double as an element type but
// uint8 as a class. Passing one for the other compiles without complaint.
enum : uint32_t { mx_char = 4, mx_double = 6, mx_single = 7, mx_int8 = 8, mx_uint8 = 9, mx_int16 = 10, mx_int32 = 12 };

void element(builder& b, uint32_t type, const bytes& body, int64_t size_override = -1) {
    // Two int16 samples fill 4 bytes, so they take the word 0x00040003 and the data, 8 bytes in
    // all. An overridden size needs the full 32-bit size word, and a matrix is always given the
    // long form, so both bypass this branch.
    if (body.size() <= 4 && size_override < 0 && type != mi_matrix) {
        // The small form: size and type in one word.
        b.u32(static_cast<uint32_t>(body.size()) << 16 | type).data(body).zeros(4 - body.size());
        return;
    }
    b.u32(type).u32(size_override >= 0 ? static_cast<uint32_t>(size_override) : static_cast<uint32_t>(body.size()));
    // Padding follows the real body length, even when the size word lies, so the next element
    // still starts on a multiple of 8. A body of 12 bytes gets 4 zeros; the outer remainder turns
    // 8 into 0 for a body that already fits.
    b.data(body).zeros((8 - body.size() % 8) % 8);
}

struct mat5_var {
    std::string name;
    // cls is the array's class in MATLAB, stored is the element type its numbers are written in.
    // They may differ, as with whole-number doubles saved as int16.
    uint32_t cls = mx_double, stored = mi_double;
    uint32_t rows = 1, cols = 1;
    std::vector<double> values;  // column by column
    // Zero or more replaces the size in the tag of the real part; the data itself stays as it is.
    int64_t real_size_override = -1;
    // Dimensions after rows and cols. They change only the dimensions element, and no values are
    // added for them.
    std::vector<int32_t> extra_dims{};
};

// Builds the inside of a matrix element: flags, dimensions, name, then the real part. The format
// fixes this order. Each piece is padded to 8 bytes, so the whole body is a multiple of 8 too.
bytes matrix_body(const mat5_var& v, bool be) {
    builder m(be);
    builder flags(be);
    flags.u32(v.cls).u32(0);
    element(m, mi_uint32, flags.b);
    builder dims(be);
    dims.u32(v.rows).u32(v.cols);
    for (int32_t d : v.extra_dims) dims.u32(static_cast<uint32_t>(d));
    element(m, mi_int32, dims.b);
    element(m, mi_int8, bytes(v.name.begin(), v.name.end()));
    builder data(be);
    for (double x : v.values) {
        // The element type picks the encoding, not the class. The last branch serves int8 and
        // uint8 alike: going through int32_t turns -128 into 0x80 and leaves 255 as 0xFF.
        switch (v.stored) {
        case mi_double: data.f64(x); break;
        case mi_single: data.f32(static_cast<float>(x)); break;
        case mi_int32: data.u32(static_cast<uint32_t>(static_cast<int32_t>(x))); break;
        case mi_int16: data.u16(static_cast<uint16_t>(static_cast<int32_t>(x))); break;
        default: data.u8(static_cast<uint8_t>(static_cast<int32_t>(x))); break;
        }
    }
    element(m, v.stored, data.b, v.real_size_override);
    return m.b;
}

// Raw elements are copied as they are, ahead of the variables, so the caller must build them in
// the same byte order as the file.
bytes mat5(const std::vector<mat5_var>& vars, bool be = false, std::vector<bytes> raw_elements = {}) {
    builder b(be);
    // 116 bytes of text, 8 zeros, a 2-byte version and the 2-byte endian mark make the 128-byte
    // header.
    b.text("MATLAB 5.0 MAT-file, written by the nimbrel tests", 116).zeros(8).u16(0x0100);
    // The mark is the 16-bit number 'M' * 256 + 'I' in the file's own byte order, which gives "IM"
    // on disk when little-endian.
    b.u8(be ? 'M' : 'I').u8(be ? 'I' : 'M');
    for (const auto& r : raw_elements) b.data(r);
    for (const auto& v : vars) {
        builder e(be);
        element(e, mi_matrix, matrix_body(v, be));
        b.data(e.b);
    }
    return b.b;
}

mat5_var rate_var(double rate, uint32_t cls = mx_double, uint32_t stored = mi_double) {
    return {"samplerate", cls, stored, 1, 1, {rate}};
}

}  // namespace

TEST(Mat5Read, EveryClassAndBothByteOrders) {
    struct class_case {
        const char* name;
        uint32_t cls, stored;
        bool be;
        std::vector<double> values;  // 2 frames x 2 channels, column by column
        int32_t format;
        double peak;
        std::vector<int32_t> ints;
    };
    // The format follows the stored type, not the class: the last row is a double matrix but opens
    // as 0x0D0002 with a peak of 10, the same code as the int16 row. Its columns 7, 8 and 9, 10
    // come out as frames (7, 9) and (8, 10).
    const std::vector<class_case> cases = {
        {"double", mx_double, mi_double, false, {0.5, -0.25, 0.125, -1}, 0x0D0007, 1,
         {0x40000000, 0x10000000, -0x20000000, INT32_MIN}},
        {"double big-endian", mx_double, mi_double, true, {0.5, -0.25, 0.125, -1}, 0x200D0007, 1,
         {0x40000000, 0x10000000, -0x20000000, INT32_MIN}},
        {"single", mx_single, mi_single, true, {0.5, 0, 0, -0.75}, 0x200D0006, 0.75, {0x40000000, 0, 0, -0x60000000}},
        {"int16", mx_int16, mi_int16, false, {100, -32768, 3, 4}, 0x0D0002, 32768, {100 << 16, 3 << 16, INT32_MIN, 4 << 16}},
        {"int32", mx_int32, mi_int32, false, {1 << 20, 2, -3, 4}, 0x0D0004, 1 << 20, {1 << 20, -3, 2, 4}},
        {"uint8", mx_uint8, mi_uint8, false, {128, 255, 0, 128}, 0x0D0005, 128, {0, INT32_MIN, 127 << 24, 0}},
        {"int8", mx_int8, mi_int8, false, {-128, 1, 2, 3}, 0x0D0001, 128, {INT32_MIN, 2 << 24, 1 << 24, 3 << 24}},
        {"double stored as int16", mx_double, mi_int16, false, {7, 8, 9, 10}, 0x0D0002, 10, {7 << 16, 9 << 16, 8 << 16, 10 << 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(mat5({rate_var(16000), {"wavedata", c.cls, c.stored, 2, 2, c.values}}, c.be));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, 16000);
        EXPECT_EQ(f.info.channels, 2);
        EXPECT_EQ(f.info.frames, 2);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        EXPECT_EQ(f.read_all(), c.ints);
    }
}

TEST(Mat5Read, RateOfAnyClassAndOtherVariables) {
    // A rate saved compactly as uint16 (MATLAB does this for whole numbers),
    // a text variable and a struct-like element before the sound.
    mat5_var text{"comment", mx_char, mi_uint8, 1, 3, {'a', 'b', 'c'}};
    builder junk;
    // Twelve bytes need the long form and 4 bytes of padding, 24 bytes in all. The reader must
    // step over the padding as well to find the next element.
    element(junk, 18, bytes(12, 0));  // an element of a type not read here
    // The rate is one int32, 4 bytes, so it is written in the small form, while the 12 bytes of
    // samples use the long one.
    temp_file t(mat5({text, rate_var(44100, mx_double, mi_int32), {"wavedata", mx_single, mi_single, 3, 1, {0.5, 0, 0}}},
                     false, {junk.b}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.samplerate, 44100);
    EXPECT_EQ(f.info.channels, 1);
    EXPECT_EQ(f.info.frames, 3);
    const std::string log = f.log();
    EXPECT_TRUE(contains(log, "Variable 'comment'")) << log;
    EXPECT_TRUE(contains(log, "Element of type 18")) << log;
    EXPECT_TRUE(contains(log, "Stored as       : int32")) << log;
}

TEST(Mat5Read, BadFilesFailClearly) {
    const mat5_var wave{"wavedata", mx_int16, mi_int16, 2, 1, {1, 2}};
    bytes bad_endian = mat5({rate_var(8000), wave});
    // Offset 126 is the first byte of the endian mark, after 116 + 8 + 2 bytes.
    bad_endian[126] = 'X';
    builder packed;
    // The file has no other variable, so the expected message shows that the compressed element
    // itself was recognised rather than reported as a missing samplerate.
    element(packed, mi_compressed, bytes(40, 0x78));
    bytes short_header = mat5({});
    short_header.resize(100);
    mat5_var three_d = wave;
    // The dimensions become 2 x 1 x 2.
    three_d.extra_dims = {2};
    expect_refused({
        {"endian indicator", bad_endian, "neither \"IM\" nor \"MI\""},
        {"compressed", mat5({}, false, {packed.b}), "compressed variables (saved with -v7)"},
        {"no samplerate", mat5({wave}), "no variable 'samplerate'"},
        {"zero rate", mat5({rate_var(0), wave}), "not a usable sample rate"},
        {"three dimensions", mat5({rate_var(8000), three_d}), "not a numeric matrix"},
        {"short header", short_header, "shorter than the 128 bytes"},
    });
}

TEST(Mat5Read, LyingSizesAreWarnings) {
    mat5_var lying{"wavedata", mx_int16, mi_int16, 4, 1, {1, 2, 3, 4}};
    // 0x7FFFFFF0 is the 2147483632 in the expected warning. The dimensions are honest here, and
    // all 4 frames are present.
    lying.real_size_override = 0x7FFFFFF0;
    // The opposite lie: the data size is true, but the dimensions promise a million frames where 2
    // exist.
    mat5_var many_rows{"wavedata", mx_int16, mi_int16, 1000000, 1, {1, 2}};
    expect_warned({
        {"real part past the end", mat5({rate_var(8000), lying}), "claims 2147483632 bytes", 4},
        {"more rows than data", mat5({rate_var(8000), many_rows}), "needs 1000000 frames", 2},
    });
}

TEST(Mat5Read, TruncatedAtEveryByte) {
    // The file is 288 bytes: the header and two variables of 80 bytes each. Its 12 bytes of
    // samples are followed by 4 of padding, so the shortest cuts lose no sample.
    truncation_sweep(mat5({rate_var(8000), {"wavedata", mx_int16, mi_int16, 3, 2, {1, 2, 3, 4, 5, 6}}}), 3);
    truncation_sweep(mat5({rate_var(8000), {"wavedata", mx_double, mi_double, 3, 1, {0.1, 0.2, 0.3}}}, true), 3);
}
