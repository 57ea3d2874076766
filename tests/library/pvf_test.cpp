// Reading Portable Voice Format files.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nimbrel.h"
#include "cases.hpp"

using namespace fixture;

namespace {

// "PVF1\n<channels> <rate> <bits>\n" and big-endian samples.
bytes pvf(const std::string& params, int bits, const std::vector<int32_t>& samples, const char* magic = "PVF1\n") {
    builder b(true);
    for (const char* p = magic; *p; ++p) b.u8(static_cast<uint8_t>(*p));
    for (char c : params) b.u8(static_cast<uint8_t>(c));
    // Each sample is cut to its low bits / 8 bytes, highest first: -2 at 16 bits becomes FF FE.
    // The width comes from bits and not from params, so a header can state one width while its
    // samples have another, as the "24 bits" case below does.
    for (int32_t s : samples) b.raw_be(static_cast<uint32_t>(s), bits / 8);
    return b.b;
}

}  // namespace

TEST(PvfRead, EveryWidth) {
    struct pvf_case {
        const char* name;
        bytes file;
        int32_t format, rate, channels;
        int64_t frames;
        double peak;
        std::vector<int32_t> first;
    };
    // Samples read as int sit at the top of 32 bits: 0x4000 from a 16-bit file gives 0x40000000.
    // The peak stays in the file's own units, hence 128 for the 8-bit -128. In the 32-bit file
    // 0x12345678 clips to 0x7FFFFF and, times 256, gives 0x7FFFFF00, which is 2147483392.
    const std::vector<pvf_case> cases = {
        {"8-bit mono", pvf("1 8000 8\n", 8, {-128, 64, 1}), 0x0E0001, 8000, 1, 3, 128, {INT32_MIN, 64 << 24, 1 << 24}},
        {"16-bit stereo", pvf("2 11025 16\n", 16, {0x4000, -2, 32767, -32768}), 0x0E0002, 11025, 2, 2, 32768,
         {0x40000000, -2 << 16, 32767 << 16, INT32_MIN}},
        // 32-bit words hold samples of 24-bit scale; past it they clip.
        {"32-bit mono", pvf("1 44100 32\n", 32, {0x123456, -5, 0x12345678}), 0x0E0004, 44100, 1, 3, 2147483392.0,
         {0x12345600, -5 * 256, 0x7FFFFF00}},
        {"spaces and CR", pvf(" 1  8000\t16 \r\n", 16, {7}), 0x0E0002, 8000, 1, 1, 7, {7 << 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, c.rate);
        EXPECT_EQ(f.info.channels, c.channels);
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        EXPECT_EQ(f.read_all(), c.first);
        EXPECT_TRUE(contains(f.log(), "Bits/sample")) << f.log();
    }
}

TEST(PvfRead, BrokenHeadersFailClearly) {
    // The two huge values fit an unsigned 32-bit number but not a signed one, so they must be
    // refused and not wrap to a negative count or rate. The endless line is 100 digits with no
    // line feed, past the 64 bytes that its error names.
    expect_refused({
        {"text samples", pvf("1 8000 16\n", 16, {}, "PVF2\n"), "PVF2 stores samples as lines of text"},
        {"zero channels", pvf("0 8000 16\n", 16, {1}), "0 channels"},
        {"zero rate", pvf("1 0 16\n", 16, {1}), "sample rate of 0"},
        {"24 bits", pvf("1 8000 24\n", 16, {1}), "24 bits are not supported"},
        {"missing bits", pvf("1 8000\n", 16, {1}), "does not give channels, rate and bits"},
        {"no end of line", pvf("1 8000 16 ", 16, {}), "ends inside the PVF parameter line"},
        {"endless line", pvf(std::string(100, '1'), 16, {}), "longer than 64 bytes"},
        {"huge channels", pvf("4000000000 8000 16\n", 16, {1}), "more than the 1024"},
        {"huge rate", pvf("1 4000000000 16\n", 16, {1}), "out of range"},
    });
}

TEST(PvfRead, PartialFrameIsAWarning) {
    // A frame is two 16-bit samples, 4 bytes, so these 6 bytes hold one frame and half of another.
    bytes file = pvf("2 8000 16\n", 16, {1, 2, 3});
    expect_warned({{"odd sample", file, "not a whole frame", 1}});
}

TEST(PvfRead, TruncatedAtEveryByte) {
    truncation_sweep(pvf("2 8000 16\n", 16, {1, 2, 3, 4, 5, 6}), 3);
}
